// Entries of the hive files that every layer above the property-list codec reads the same way.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <algorithm>

namespace varnoth::stores {

// A key exists exactly when its group holds this entry, its default value.
inline constexpr QLatin1String kDefaultEntry("@");

// The settings key of the default value of a key path ("A/B" -> "A/B/@"), written in one
// allocation: every key creation and existence check forms one.
inline QString defaultValueEntry(QStringView path)
{
    const bool slash = !path.endsWith(u'/');
    QString entry(path.size() + (slash ? 2 : 1), Qt::Uninitialized);
    QChar* out = std::copy_n(path.data(), path.size(), entry.data());
    if (slash)
        *out++ = u'/';
    *out = u'@';
    return entry;
}

// A delta entry holding this text hides the base entry of the same key.
inline constexpr QLatin1String kRemovedMarker("QUARN_MORV_REG_REMOVED");

// A default-value entry holding this text holds no value, hiding the base file's default (an
// entry holding no value at all lets the base show through).
inline constexpr QLatin1String kNoValueMarker("QUARN_MORV_REG_NO_VALUE");

}  // namespace varnoth::stores
