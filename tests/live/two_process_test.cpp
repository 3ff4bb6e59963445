// Two real processes on one hive: what one saves, the other's next call returns, through the
// handle it already holds; and a writer that never saves loses at most the save delay when killed.
#include "live/live_fixture.h"

#include <QRandomGenerator>

#include <csignal>

namespace {

struct SeenCase {
    const char* name;
    const char* action;    // A's command on its handle
    const char* question;  // B's command, asked once afterwards
    const char* expected;  // B's answer
    bool flush;            // A saves itself, or waits for its write-behind
};

const SeenCase kSeenCases[] = {
    {"SetValueFlushed", "set Fresh new", "get Fresh", "new", true},
    {"SetValueWrittenBehind", "set Fresh new", "get Fresh", "new", false},
    {"ChangedValueFlushed", "set Old changed", "get Old", "changed", true},
    {"ChangedValueWrittenBehind", "set Old changed", "get Old", "changed", false},
    {"DeletedValueFlushed", "delvalue Old", "get Old", "absent", true},
    {"DeletedValueWrittenBehind", "delvalue Old", "get Old", "absent", false},
    {"CreatedKeyFlushed", "mkkey NewKey", "haskey NewKey", "yes", true},
    {"CreatedKeyWrittenBehind", "mkkey NewKey", "haskey NewKey", "yes", false},
    {"DeletedKeyFlushed", "delkey OldKey", "haskey OldKey", "no", true},
    {"DeletedKeyWrittenBehind", "delkey OldKey", "haskey OldKey", "no", false},
};

class OtherProcessSaves : public LiveTest, public ::testing::WithParamInterface<SeenCase> {};

// B runs with its handle open and a change of its own not yet saved (its delay is long); A changes
// the hive and saves. B's next call, once its thread has read the file event, sees A's change,
// and B's own change survives the reload and reaches the file.
TEST_P(OtherProcessSaves, TheOtherProcessSeesTheChangeOnItsNextCall)
{
    const SeenCase& row = GetParam();
    Child a(childEnvironment("50"), "Software\\Shared");
    ASSERT_EQ(a.ask("set Old old"), "ok");
    ASSERT_EQ(a.ask("mkkey OldKey"), "ok");
    ASSERT_EQ(a.ask("flush"), "ok");

    Child b(childEnvironment("60000"), "Software\\Shared");
    ASSERT_EQ(b.ask("get Old"), "old");
    ASSERT_EQ(b.ask("set BOwn pending"), "ok");

    ASSERT_EQ(a.ask(row.action), "ok");
    if (row.flush)
        ASSERT_EQ(a.ask("flush"), "ok");
    else
        ASSERT_TRUE(onDiskWithin(5000, [&](const QSettings::SettingsMap& hive) {
            const QString base = "HKEY_CURRENT_USER/SOFTWARE/SHARED/";
            const std::string action = row.action;
            if (action == "set Fresh new")
                return hive.value(base + "FRESH") == QVariant("new");
            if (action == "set Old changed")
                return hive.value(base + "OLD") == QVariant("changed");
            if (action == "delvalue Old")
                return !hive.contains(base + "OLD");
            if (action == "mkkey NewKey")
                return hive.contains(base + "NEWKEY/@");
            return !hive.contains(base + "OLDKEY/@");
        })) << "A's write-behind did not save";
    ASSERT_EQ(b.ask("settle"), "ok");  // B's thread has read the file event

    EXPECT_EQ(b.ask(row.question), row.expected);
    EXPECT_EQ(b.ask("get BOwn"), "pending");
    EXPECT_EQ(b.ask("flush"), "ok");
    EXPECT_EQ(readHive(deltaPath()).value("HKEY_CURRENT_USER/SOFTWARE/SHARED/BOWN"), QVariant("pending"));
}

INSTANTIATE_TEST_SUITE_P(Live, OtherProcessSaves, ::testing::ValuesIn(kSeenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A new handle opened after the other process's save sees it too, as does this process through
// the library in the test itself.
TEST_F(LiveTest, ThisProcessSeesAnotherProcesssSaveThroughOldAndNewHandles)
{
    HKEY held = createKey(L"Software\\Shared");
    ASSERT_EQ(setText(held, L"Value", L"mine"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(held), ERROR_SUCCESS);

    Child other(childEnvironment("off"), "Software\\Shared");
    ASSERT_EQ(other.ask("set Value theirs"), "ok");
    ASSERT_EQ(other.ask("flush"), "ok");
    varnoth::live::detail::waitUntilIdle();

    EXPECT_EQ(text(held, L"Value"), L"theirs");
    HKEY fresh = nullptr;
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, L"Software\\Shared", &fresh), ERROR_SUCCESS);
    EXPECT_EQ(text(fresh, L"Value"), L"theirs");
    RegCloseKey(fresh);
    RegCloseKey(held);
}

// The race that loses acknowledged writes when a save trusts a stale copy: B holds a change of its
// own over what it last read, A writes a value and its flush returns, then B saves. B's save must
// merge over the file as A left it, every round (bench_saves race runs it 10,000 times).
TEST_F(LiveTest, AFlushedValueSurvivesTheNextSaveOfAProcessWithAStaleCopy)
{
    constexpr int kRounds = 150;
    Child a(childEnvironment("off"), "Software\\Race");
    Child b(childEnvironment("off"), "Software\\Race");
    for (int round = 0; round < kRounds; ++round) {
        const std::string r = std::to_string(round);
        ASSERT_EQ(b.ask("set B" + r + " b" + r), "ok");
        ASSERT_EQ(a.ask("set A" + r + " a" + r), "ok");
        ASSERT_EQ(a.ask("flush"), "ok");
        ASSERT_EQ(b.ask("flush"), "ok");
    }
    const QSettings::SettingsMap hive = readHive(deltaPath());
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        for (const char* writer : {"A", "B"}) {
            const QString name = QStringLiteral("%1%2").arg(QLatin1String(writer)).arg(round);
            lost += hive.value("HKEY_CURRENT_USER/SOFTWARE/RACE/" + name) != QVariant(name.toLower());
        }
    }
    EXPECT_EQ(lost, 0) << "of " << 2 * kRounds << " acknowledged values";
}

// A writer that never saves is killed at random moments: every value it had set longer ago than
// the save delay and a margin for the save itself is in the file.
TEST_F(LiveTest, KilledWriterLosesOnlyTheLastSaveDelay)
{
    constexpr long long kDelay = 100, kMargin = 400;
    QRandomGenerator random(20261225);
    long long checked = 0;
    for (int round = 0; round < 15; ++round) {
        QProcess writer;
        writer.setProcessEnvironment(childEnvironment(QString::number(kDelay)));
        const QString prefix = QStringLiteral("r%1v").arg(round);
        writer.start(QStringLiteral(VARNOTH_LIVE_CHILD), {"write", prefix});
        ASSERT_TRUE(writer.waitForStarted(10000));
        writer.waitForReadyRead(10000);
        pause(int(random.bounded(150, 900)));
        const long long killedAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10000));

        const QSettings::SettingsMap hive = readHive(deltaPath());
        for (const QByteArray& line : writer.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() != 2 || fields[1].toLongLong() > killedAt - kDelay - kMargin)
                continue;
            const QString name = prefix + QString::fromLatin1(fields[0]);
            ASSERT_EQ(hive.value("HKEY_CURRENT_USER/SOFTWARE/CRASH/" + name.toUpper()), QVariant("data of " + name))
                << "round " << round << ": " << name.toStdString() << " was set "
                << killedAt - fields[1].toLongLong() << " ms before the kill";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no value was older than the save delay at the kill";
}

}  // namespace
