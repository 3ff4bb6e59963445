// vregedit: a window onto the registry hives, working through libVarnoth's public interface only.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hive_options.h"
#include "main_window.h"

namespace {

const char kUsage[] =
    "Usage: vregedit [--hklm FILE] [--hkcu-base FILE] [--hkcu-delta FILE] [--machine-edit] [KEY]\n"
    "\n"
    "  --hklm FILE        the machine hive file\n"
    "  --hkcu-base FILE   the user hive's read-only base file\n"
    "  --hkcu-delta FILE  the user hive's writable delta file\n"
    "  --machine-edit     allow changes to the machine hive (read-only otherwise)\n"
    "  KEY                the key to show first, for example HKCU\\Software\n"
    "Without hive options the hives are found as the library finds them (MORV_* variables, bundle,\n"
    "product identity); when nothing is configured, under ${XDG_DATA_HOME:-$HOME/.local/share}/varnoth/.\n";

}  // namespace

int main(int argc, char** argv)
{
    QApplication::setApplicationName(QStringLiteral("vregedit"));
    QApplication::setOrganizationName(QStringLiteral("varnoth"));
    QApplication::setDesktopFileName(QStringLiteral("vregedit"));
    // Qt takes its own options (-style NAME, -platform NAME ...) out of argv; no registry call
    // happens before the hives are chosen below.
    QApplication app(argc, argv);
    std::vector<std::string> words(argv + 1, argv + argc);
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h")
            return std::printf("%s", kUsage), 0;
    }
    std::vector<std::string> keys;
    std::string error;
    while (!words.empty()) {
        if (!vreg::applyHiveOptions(&words, &error)) {
            std::fprintf(stderr, "vregedit: %s\n%s", error.c_str(), kUsage);
            return 1;
        }
        if (!words.empty()) {
            keys.push_back(words.front());
            words.erase(words.begin());
        }
    }
    if (!std::getenv("MESKAR_LOG_LEVEL"))
        ::setenv("MESKAR_LOG_LEVEL", "off", 1);  // errors are shown in the window, in words

    vregedit::MainWindow window;
    for (const std::string& key : keys) window.goTo(QString::fromStdString(key));
    window.show();
    const int result = app.exec();
    OnRegistryTerminate();
    return result;
}
