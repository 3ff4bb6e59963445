// Writes a few values into a user hive (a base file and a delta file in one folder) through the
// layered store, saves it, and reads the values back from a fresh store on the same files.
#include <varnoth/SplittedQSettings.h>

#include <QDir>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath() + "/example-hive";
    QDir().mkpath(folder);
    const std::wstring base = (folder + "/HKCU.plist").toStdWString();
    const std::wstring delta = (folder + "/HKCU_V1.plist").toStdWString();
    {
        CSplittedQSettings store(base, delta);
        store.setValue("HKEY_CURRENT_USER/SOFTWARE/EXAMPLE/@", QVariant());
        store.setValue("HKEY_CURRENT_USER/SOFTWARE/EXAMPLE/NAME", QStringLiteral("Varnoth example"));
        store.setValue("HKEY_CURRENT_USER/SOFTWARE/EXAMPLE/COUNT", 42);
        store.setValue("HKEY_CURRENT_USER/SOFTWARE/EXAMPLE/BIG", QVariant::fromValue(Q_UINT64_C(18446744073709551615)));
        store.sync();
    }
    CSplittedQSettings store(base, delta);
    std::printf("delta file: %s\n", QString::fromStdWString(delta).toUtf8().constData());
    for (const QString& name : store.childValues("HKEY_CURRENT_USER/SOFTWARE/EXAMPLE")) {
        const QVariant value = store.value("HKEY_CURRENT_USER/SOFTWARE/EXAMPLE/" + name);
        std::printf("  %-6s %-10s %s\n", name.toUtf8().constData(), value.typeName() ? value.typeName() : "(none)",
                    value.toString().toUtf8().constData());
    }
    return 0;
}
