// The key tree: the two roots, each key's subkeys read from the registry only when the key is
// first expanded, so that a hive of any size opens at once.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <memory>
#include <vector>

#include "registry_access.h"

namespace vregedit {

using vreg::KeyPath;

// Subkey names in the order the tree shows them (and the search walks them): by name, case ignored.
std::vector<std::wstring> sortedSubkeys(HKEY key);
bool sameName(const std::wstring& a, const std::wstring& b);
std::wstring foldedName(const std::wstring& name);  // for ordering and comparing without case
// foldedName(a) < foldedName(b), without making either.
bool foldedLess(const std::wstring& a, const std::wstring& b);

class KeyTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit KeyTreeModel(QObject* parent = nullptr);
    ~KeyTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    KeyPath keyPath(const QModelIndex& index) const;
    // The index of path, reading keys on the way as needed; the deepest existing key of the
    // path (and false) when path itself does not exist.
    QModelIndex find(const KeyPath& path, bool* exists = nullptr);

    // Reads again the subkeys of every key read so far below index (all of them for an invalid
    // index), keeping the rows of keys that still exist.
    void refresh(const QModelIndex& index = {});

    std::size_t loadedKeys() const { return mLoaded; }

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(Node* node) const;
    std::vector<std::unique_ptr<Node>> readChildren(Node* node);
    void refreshNode(Node* node);

    std::unique_ptr<Node> mTop;
    std::size_t mLoaded = 0;
    QIcon mDriveIcon, mFolderIcon;
};

}  // namespace vregedit
