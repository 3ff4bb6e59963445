/*
 * Presents the values of one registry key as a flat table of name, type and data. Loading opens
 * the key, lists names and types, puts the rows in display order and marks their data as unread.
 * The data is fetched through the key kept in mKey when a data cell is drawn or row() is called,
 * and then stays in mRows until the next load. The rows and the open key therefore belong together
 * and are replaced together.
 */
#include "value_list_model.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "key_tree_model.h"
#include "value_format.h"

namespace vregedit {
namespace {

// Draws on a QPixmap, so a model can be constructed only once the GUI application object exists.
// The half-pixel offsets of the rectangle put its one-pixel outline on whole pixels.
QIcon letterIcon(const QString& letters, const QColor& color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color.darker(140), 1));
    painter.setBrush(color.lighter(170));
    painter.drawRoundedRect(QRectF(0.5, 1.5, 15, 13), 2, 2);
    QFont font = painter.font();
    font.setPixelSize(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(color.darker(160));
    painter.drawText(QRect(0, 1, 16, 14), Qt::AlignCenter, letters);
    return QIcon(pixmap);
}

bool isText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Names and types of every value, without their data. The buffer holds the longest name
// allowed, so no size query (which would read every value's data) is needed first.
std::vector<vreg::Value> valueNames(HKEY key)
{
    constexpr DWORD kLongestName = 16383;
    // The size passed to RegEnumValueW counts the terminating null, so the buffer needs room
    // beyond the longest name.
    std::vector<wchar_t> name(kLongestName + 2);
    std::vector<vreg::Value> values;
    for (DWORD index = 0;; ++index) {
        // Must be set again on each pass: the call overwrites it with the length of the name
        // found, which would be too small a limit for a longer name next.
        DWORD size = DWORD(name.size());
        vreg::Value value;
        const LONG result = RegEnumValueW(key, index, name.data(), &size, nullptr, &value.type, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS)
            continue;
        value.name.assign(name.data(), size);
        values.push_back(std::move(value));
    }
    return values;
}

}  // namespace

// Takes the values by copy and moves them into the rows. The default value goes first under the
// name "@", or a placeholder marked notSet takes its place; the others follow by folded name.
std::vector<ValueRow> orderedValues(std::vector<vreg::Value> values)
{
    std::vector<ValueRow> rows;
    rows.reserve(values.size() + 1);
    auto isDefault = [](const vreg::Value& value) { return value.name == L"@" || value.name.empty(); };
    // The default value is left where it was listed (usually first) and skipped below, rather
    // than erased, which would move every value after it.
    const auto defaultValue = std::find_if(values.begin(), values.end(), isDefault);
    if (defaultValue != values.end()) {
        defaultValue->name = L"@";
        rows.push_back({std::move(*defaultValue), false});
    } else {
        vreg::Value unset;
        unset.name = L"@";
        unset.type = REG_SZ;
        rows.push_back({unset, true});
    }
    // Recognizes the default value by position, not by name, because its contents have already
    // been moved into the first row.
    const auto named = [&](std::size_t i) { return values.begin() + std::ptrdiff_t(i) != defaultValue; };
    // The key lists its values sorted, upper-cased unless written by a case-sensitive handle:
    // mostly the order shown already, which one comparison per name confirms.
    const vreg::Value* previous = nullptr;
    bool shownOrder = true;
    for (std::size_t i = 0; i < values.size() && shownOrder; ++i) {
        if (!named(i))
            continue;
        // Equal neighbours count as ordered; only a name that sorts before its predecessor ends
        // the check. Nothing has been moved yet, so the sort below still finds each name intact.
        shownOrder = !previous || !foldedLess(values[i].name, previous->name);
        previous = &values[i];
    }
    if (shownOrder) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (named(i))
                rows.push_back({std::move(values[i]), false});
        }
        return rows;
    }
    // Each name is folded once here instead of in each comparison. The index leads back to the
    // value and breaks ties, so names that fold alike keep their listed order: "b" at 0 and "A" at
    // 1 come out as A, b.
    std::vector<std::pair<std::wstring, std::size_t>> order;
    order.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (named(i))
            order.emplace_back(foldedName(values[i].name), i);
    }
    std::sort(order.begin(), order.end());
    for (const auto& entry : order) rows.push_back({std::move(values[entry.second]), false});
    return rows;
}

ValueListModel::ValueListModel(QObject* parent)
    : QAbstractTableModel(parent),
      mTextIcon(letterIcon(QStringLiteral("ab"), QColor(0xb0, 0x30, 0x30))),
      mBinaryIcon(letterIcon(QStringLiteral("01"), QColor(0x20, 0x50, 0xb0)))
{
}

bool ValueListModel::load(const vreg::KeyPath& path)
{
    const bool opened = vreg::openKey(path, &mKey) == ERROR_SUCCESS;
    beginResetModel();
    mRows = opened ? orderedValues(valueNames(mKey.get())) : std::vector<ValueRow>();
    // Only the placeholder counts as read, as there is nothing stored to fetch; the other rows are
    // left for row() to fill.
    for (ValueRow& row : mRows) row.hasData = row.notSet;
    endResetModel();
    return opened;
}

void ValueListModel::clear()
{
    beginResetModel();
    mRows.clear();
    mKey = vreg::OpenKey();
    endResetModel();
}

int ValueListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(mRows.size());
}

QVariant ValueListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= mRows.size())
        return {};
    // Only the text of the data column goes through row(), which may read the registry; names,
    // types and icons come from what load listed. The bounds test above ensures that row() does
    // not return null here.
    const ValueRow* entry =
        index.column() == DataColumn && role == Qt::DisplayRole ? row(index.row()) : &mRows[std::size_t(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case NameColumn:
                return displayName(entry->value.name);
            case TypeColumn:
                return typeName(entry->value.type);
            default:
                return entry->notSet ? tr("(value not set)") : dataText(entry->value);
        }
    }
    if (role == Qt::DecorationRole && index.column() == NameColumn)
        return isText(entry->value.type) ? mTextIcon : mBinaryIcon;
    return {};
}

QVariant ValueListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case NameColumn:
            return tr("Name");
        case TypeColumn:
            return tr("Type");
        default:
            return tr("Data");
    }
}

// Fills in the data on first use, which is why mRows is mutable. The pointer holds only until the
// next load or clear; an index outside the list gives null.
const ValueRow* ValueListModel::row(int row) const
{
    if (row < 0 || std::size_t(row) >= mRows.size())
        return nullptr;
    ValueRow& entry = mRows[std::size_t(row)];
    if (!entry.hasData) {
        // Set before the read, so a value that cannot be read is tried once and keeps its listed
        // type and empty data, instead of being retried at each repaint.
        entry.hasData = true;
        vreg::Value read;
        if (vreg::readValue(mKey.get(), entry.value.name, &read) == ERROR_SUCCESS) {
            entry.value.type = read.type;
            entry.value.data = std::move(read.data);
        }
    }
    return &entry;
}

int ValueListModel::rowOf(const std::wstring& name) const
{
    // The default value's row is named "@" even when unset, so an empty name finds row 0 of any
    // loaded key.
    const std::wstring wanted = name.empty() ? L"@" : name;
    for (std::size_t i = 0; i < mRows.size(); ++i) {
        if (sameName(mRows[i].value.name, wanted))
            return int(i);
    }
    return -1;
}

int ValueListModel::storedCount() const
{
    // No rows at all means no key is loaded, and front() needs at least one. An opened key without
    // values has just the placeholder row and gives 1 - 1 = 0.
    if (mRows.empty())
        return 0;
    return int(mRows.size()) - (mRows.front().notSet ? 1 : 0);
}

}  // namespace vregedit
