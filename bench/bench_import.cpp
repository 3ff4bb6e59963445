// vreg import of a .reg file of n REG_SZ values under one key into a fresh user hive, as a user
// runs it: the whole process, from its start to its exit after the save. Each iteration imports
// into hive files of its own, so that no run finds the values already there.
// Run: build/bench/bench_import (both save settings: VARNOTH_SAVE_DELAY_MS unset and "off").
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>


namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir* dir = new QTemporaryDir(QDir::tempPath() + "/varnoth-import-XXXXXX");
    return *dir;
}

// A 5.00 file in UTF-16LE after its byte-order mark, as the Windows editor exports one.
QString writeRegFile(int values)
{
    const QString path = folder().path() + "/import-" + QString::number(values) + ".reg";
    if (QFile::exists(path))
        return path;
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Imported]\r\n");
    for (int i = 0; i < values; ++i)
        text += QStringLiteral("\"Value%1\"=\"text number %1\"\r\n").arg(i);
    text += QStringLiteral("\r\n");
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("\xFF\xFE", 2);
    file.write(reinterpret_cast<const char*>(text.utf16()), qint64(text.size()) * 2);
    return path;
}

void Vreg_Import(benchmark::State& s)
{
    const QString regFile = writeRegFile(int(s.range(0)));
    int run = 0;
    for (auto _ : s) {
        s.PauseTiming();
        const QString hives = folder().path() + "/run" + QString::number(++run);
        QDir().mkpath(hives);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("MORV_BASE_HKCU_FULLPATH", hives + "/HKCU.plist");
        environment.insert("MORV_DELTA_HKCU_FULLPATH", hives + "/HKCU_V1.plist");
        environment.insert("MORV_HKLM_FULLPATH", hives + "/HKLM.plist");
        environment.insert("MESKAR_LOG_LEVEL", "off");
        QProcess vreg;
        vreg.setProcessEnvironment(environment);
        vreg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        s.ResumeTiming();
        vreg.start(QStringLiteral(VREG_PROGRAM), {"import", regFile});
        vreg.waitForFinished(-1);
        s.PauseTiming();
        if (vreg.exitCode() != 0)
            s.SkipWithError("vreg import failed");
        QDir(hives).removeRecursively();
        s.ResumeTiming();
    }
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
BENCHMARK(Vreg_Import)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
