// Arbitrary bytes as a hive file: reading must never crash, and whatever loads must list, read,
// write and read back again.
#include "plist/settings_format.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

namespace {

void touch(const QVariant& value, int depth)
{
    if (depth > 600)
        std::abort();
    (void)value.toString();
    (void)value.toByteArray();
    if (value.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            touch(it.value(), depth + 1);
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& element : value.toList())
            touch(element, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QSettings::SettingsMap map;
    if (!varnoth::plist::readHiveBytes(bytes, &map))
        return 0;
    for (auto it = map.begin(); it != map.end(); ++it)
        touch(it.value(), 0);
    // What this library writes it must be able to read: a save that cannot be read back would
    // lose the whole hive.
    QSettings::SettingsMap again;
    if (!varnoth::plist::readHiveBytes(varnoth::plist::writeHiveBytes(map), &again))
        std::abort();
    if (again.keys() != map.keys())
        std::abort();
    return 0;
}
