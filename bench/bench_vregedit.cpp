// The registry editor's first paint: the window opened on a hive whose key holds 100,000 values
// (and whose parent holds 1,000 subkeys), the tree expanded down to that key, and everything
// painted. The hive file is written directly in the hive format, so the first figure includes
// reading it. Run: build/bench/bench_vregedit (offscreen unless QT_QPA_PLATFORM says otherwise).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include "main_window.h"

namespace {

constexpr int kValues = 100000;
constexpr int kSiblings = 1000;

QTemporaryDir& folder()
{
    static QTemporaryDir dir(QDir::tempPath() + "/vregedit-bench-XXXXXX");
    return dir;
}

// Keys as the hive format stores them: upper-cased names joined with "." under the root.
void writeHive(const QString& file)
{
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    auto entry = [&xml](const QByteArray& key, const QByteArray& value) {
        xml += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
    };
    entry("HKEY_CURRENT_USER.@", "@Invalid()");
    entry("HKEY_CURRENT_USER.SOFTWARE.@", "@Invalid()");
    entry("HKEY_CURRENT_USER.SOFTWARE.BENCH.@", "@Invalid()");
    for (int i = 0; i < kSiblings; ++i)
        entry("HKEY_CURRENT_USER.SOFTWARE.BENCH.SIBLING" + QByteArray::number(i) + ".@", "@Invalid()");
    entry("HKEY_CURRENT_USER.SOFTWARE.BENCH.LARGE.@", "@Invalid()");
    for (int i = 0; i < kValues; ++i)
        entry("HKEY_CURRENT_USER.SOFTWARE.BENCH.LARGE.VALUE" + QByteArray::number(i),
              "text number " + QByteArray::number(i));
    xml += "</dict>\n</plist>\n";
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(xml);
}

void paintOnce(benchmark::State& state)
{
    vregedit::MainWindow window;
    window.resize(1000, 700);
    window.show();
    window.goTo(QStringLiteral("HKCU\\Software\\Bench\\Large"));
    window.keyView()->expand(window.keyView()->currentIndex().parent());
    window.repaint();
    benchmark::DoNotOptimize(window.grab());
    state.counters["values"] = double(window.valueView()->model()->rowCount());
}

// The first window of the process: the hive file is read here.
void BM_FirstPaintColdHive(benchmark::State& state)
{
    for (auto _ : state) paintOnce(state);
}
BENCHMARK(BM_FirstPaintColdHive)->Iterations(1)->Unit(benchmark::kMillisecond);

// Later windows on the hive already read.
void BM_FirstPaintWarmHive(benchmark::State& state)
{
    for (auto _ : state) paintOnce(state);
}
BENCHMARK(BM_FirstPaintWarmHive)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString hive = folder().path() + "/HKCU.plist";
    writeHive(hive);
    qputenv("MORV_BASE_HKCU_FULLPATH", hive.toUtf8());
    qputenv("MORV_DELTA_HKCU_FULLPATH", (folder().path() + "/HKCU_V1.plist").toUtf8());
    qputenv("MORV_HKLM_FULLPATH", (folder().path() + "/HKLM.plist").toUtf8());
    qputenv("XDG_CONFIG_HOME", (folder().path() + "/config").toUtf8());
    qputenv("MESKAR_LOG_LEVEL", "off");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
