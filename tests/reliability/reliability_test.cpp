// What users fear most: losing settings. A writer killed at random moments, and two writers on
// one hive at once.
#include "plist/settings_format.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using testing_support::TempDir;

// Starts writer processes on hive files in a temporary folder and then parses the files directly,
// without the registry API, to see what survived. Reliability supplies the folder, the environment
// and the start of a writer. One test kills a hundred writers in turn and looks for each value
// they had confirmed on standard output; the other two let twoWritersOnOneHive() run a pair at
// once and count the values that are missing.
QSettings::SettingsMap readHive(const QString& path, bool* parsed)
{
    QSettings::SettingsMap map;
    *parsed = varnoth::plist::readHiveBytes(testing_support::readFile(path), &map);
    return map;
}

class Reliability : public ::testing::Test {
protected:
    QProcessEnvironment environment(bool machine) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All three hive paths lie in the test's own folder, which keeps the writers away from the
        // user's real settings.
        env.insert("MORV_HKLM_FULLPATH", mDir.path("HKLM.plist"));
        env.insert("MORV_BASE_HKCU_FULLPATH", mDir.path("HKCU.plist"));
        env.insert("MORV_DELTA_HKCU_FULLPATH", mDir.path("HKCU_V1.plist"));
        env.insert("MESKAR_LOG_LEVEL", "off");
        // The variable is removed in the other case, because it could be inherited from the
        // environment of the test run.
        if (machine)
            env.insert("QUARN_MORV_LMEDITMODE", "1");
        else
            env.remove("QUARN_MORV_LMEDITMODE");
        return env;
    }
    void startWriter(QProcess* process, bool machine, const QString& prefix, int count) const
    {
        process->setProcessEnvironment(environment(machine));
        process->start(QStringLiteral(VARNOTH_WRITER_CHILD), {machine ? "machine" : "user", prefix, QString::number(count)});
        ASSERT_TRUE(process->waitForStarted(10000));
    }
    static QString key(const QString& hiveRoot, const QString& name)
    {
        // Names are stored in upper case: after2 is looked up as
        // HKEY_CURRENT_USER/SOFTWARE/RELIABILITY/AFTER2, while its data keeps the original case.
        return hiveRoot + "/SOFTWARE/RELIABILITY/" + name.toUpper();
    }
    TempDir mDir;
};

// A writer saves after every value and says so; it is killed at random moments. Every value it
// reported is in the file afterwards, the file always parses, and nothing left behind stops the
// next writer.
TEST_F(Reliability, KilledWriterLosesNothingItHadSaved)
{
    QRandomGenerator random(20261222);
    int confirmedTotal = 0;
    for (int round = 0; round < 100; ++round) {
        QProcess writer;
        // A prefix per round, such as r7v, keeps the names apart. The rounds share one folder, so
        // each writer starts on what the killed one before it left.
        const QString prefix = QStringLiteral("r%1v").arg(round);
        startWriter(&writer, false, prefix, 0);
        // Killed at a random moment once it is writing, however slow the machine is to start it.
        writer.waitForReadyRead(10000);
        // bounded() excludes its upper end, so the delay is 0 to 24 ms. SIGKILL can't be caught,
        // so no save at exit can help the writer.
        QThread::msleep(random.bounded(0, 25));
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));
        const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');

        bool parsed = false;
        const QSettings::SettingsMap hive = readHive(mDir.path("HKCU_V1.plist"), &parsed);
        // The file may be absent if the kill came before the first save; once it exists, it has to
        // parse.
        ASSERT_TRUE(parsed || !QFile::exists(mDir.path("HKCU_V1.plist"))) << "round " << round;
        for (const QByteArray& line : lines) {
            // split() gives an empty last piece after the final newline.
            if (line.isEmpty())
                continue;
            const QString name = prefix + QString::fromLatin1(line);
            ASSERT_EQ(hive.value(key("HKEY_CURRENT_USER", name)), QVariant("data of " + name))
                << "round " << round << ", value " << name.toStdString();
            ++confirmedTotal;
        }
    }
    EXPECT_GT(confirmedTotal, 0) << "the writers were killed before saving anything";

    QProcess last;
    startWriter(&last, false, "after", 3);
    // A lock that keeps the next writer waiting would show up as this timeout, so the folder's
    // files go into the message.
    if (!last.waitForFinished(20000)) {
        QString listing;
        for (const QFileInfo& file : QDir(mDir.path()).entryInfoList(QDir::Files))
            listing += file.fileName() + " (" + QString::number(file.size()) + " bytes)\n";
        FAIL() << "a file left behind stopped the next writer:\n" << listing.toStdString();
    }
    EXPECT_EQ(last.exitCode(), 0);
    bool parsed = false;
    EXPECT_TRUE(readHive(mDir.path("HKCU_V1.plist"), &parsed).contains(key("HKEY_CURRENT_USER", "after2")));
}

// startWriter() is protected and out of reach for a free function, so the tests pass it in as a
// lambda.
void twoWritersOnOneHive(Reliability* test, bool machine, const QString& file, const QString& root,
                         std::function<void(QProcess*, bool, const QString&, int)> start)
{
    constexpr int kCount = 150;
    QProcess first, second;
    // Both are started before either is waited for, so that their saves can overlap.
    start(&first, machine, "a", kCount);
    start(&second, machine, "b", kCount);
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    ASSERT_EQ(first.exitCode(), 0);
    ASSERT_EQ(second.exitCode(), 0);
    bool parsed = false;
    const QSettings::SettingsMap hive = readHive(file, &parsed);
    ASSERT_TRUE(parsed);
    // Counts instead of stopping at the first gap, so a failure shows how many of the 300 values
    // were lost.
    int missing = 0;
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kCount; ++i) {
            const QString name = QString(prefix) + QString::number(i);
            if (hive.value(root + "/SOFTWARE/RELIABILITY/" + name.toUpper()) != QVariant("data of " + name))
                ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
}

TEST_F(Reliability, TwoWritersOnTheUserHiveKeepEachOthersValues)
{
    twoWritersOnOneHive(this, false, mDir.path("HKCU_V1.plist"), "HKEY_CURRENT_USER",
                        [this](QProcess* p, bool m, const QString& prefix, int n) { startWriter(p, m, prefix, n); });
}

TEST_F(Reliability, TwoWritersOnTheMachineHiveInMachineEditModeKeepEachOthersValues)
{
    twoWritersOnOneHive(this, true, mDir.path("HKLM.plist"), "HKEY_LOCAL_MACHINE",
                        [this](QProcess* p, bool m, const QString& prefix, int n) { startWriter(p, m, prefix, n); });
}

}  // namespace
