// The values of one key: name, type and data, the default value first as "(Default)", then by
// name with case ignored (the order the search walks them in, too).
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <vector>

#include "registry_access.h"

namespace vregedit {

struct ValueRow {
    vreg::Value value;    // name "@" for the default value
    bool notSet = false;  // the default value shown while it holds nothing
    bool hasData = true;  // false until the data is read (the list reads it for rows shown)
};

// The rows of a key's values in the order shown, with the default value's row always first.
std::vector<ValueRow> orderedValues(std::vector<vreg::Value> values);

class ValueListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, TypeColumn, DataColumn, ColumnCount };

    explicit ValueListModel(QObject* parent = nullptr);

    // Reads the values of path; false when the key cannot be opened (the list is then empty).
    bool load(const vreg::KeyPath& path);
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The row with its data read.
    const ValueRow* row(int row) const;
    int rowOf(const std::wstring& name) const;  // -1 when absent
    // The number of values actually stored (the default value's placeholder row not counted).
    int storedCount() const;

private:
    // Names and types are read for the whole key at once; the data of a row only when it is
    // shown or asked for, so that a key of 100,000 values is listed at once.
    mutable std::vector<ValueRow> mRows;
    vreg::OpenKey mKey;
    QIcon mTextIcon, mBinaryIcon;
};

}  // namespace vregedit
