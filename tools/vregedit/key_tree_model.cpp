/*
 * Presents registry keys as a tree of Nodes that is filled on demand: fetchMore() reads a key's
 * subkeys once, and refresh() later merges what the registry holds into the rows already there.
 * The invisible mTop stands for the invalid index, with the served roots as its children, and
 * nodeOf() and indexOf() convert between the two forms. An index carries a pointer to its Node,
 * and a Node's row must match its place in its parent. The name functions at the top give the
 * order and equality that the merge, find() and the key search rely on.
 */
#include "key_tree_model.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <algorithm>
#include <cwctype>

namespace vregedit {

namespace {

// Below this many subkeys each one is asked whether it has subkeys of its own, so that leaves
// show no expander; above it the question waits for the expansion.
constexpr std::size_t kProbeLimit = 200;

}  // namespace

// Folds one character at a time by the C library's locale, so that the result has the length of
// name.
std::wstring foldedName(const std::wstring& name)
{
    std::wstring upper = name;
    for (wchar_t& c : upper) c = wchar_t(std::towupper(wint_t(c)));
    return upper;
}

// Names listed together share long beginnings: equal characters fold alike, so only where they
// differ is the case mapping (a call into the C library) asked.
bool foldedLess(const std::wstring& a, const std::wstring& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] == b[i])
            continue;
        const wint_t x = std::towupper(wint_t(a[i]));
        const wint_t y = std::towupper(wint_t(b[i]));
        // "ab" against "AC": a and A fold alike and are passed over, then B < C decides.
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

bool sameName(const std::wstring& a, const std::wstring& b)
{
    return foldedName(a) == foldedName(b);
}

std::vector<std::wstring> sortedSubkeys(HKEY key)
{
    std::vector<std::wstring> listed = vreg::listSubkeys(key);
    // Mostly in the order shown already (see orderedValues).
    const auto shownBefore = [](const std::wstring& a, const std::wstring& b) {
        // Names equal but for case are ordered by their exact spelling, as the sort of pairs below
        // does: "A" before "a". The two orders must agree, or the result would depend on which
        // path was taken.
        return foldedLess(a, b) || (!foldedLess(b, a) && a < b);
    };
    if (std::is_sorted(listed.begin(), listed.end(), shownBefore))
        return listed;
    std::vector<std::pair<std::wstring, std::wstring>> named;
    // Folding once per name spares it in the sort's comparisons. std::move is just a cast here;
    // the name is moved when the pair is built, after foldedName() has read it.
    for (std::wstring& name : listed) named.emplace_back(foldedName(name), std::move(name));
    std::sort(named.begin(), named.end());
    std::vector<std::wstring> names;
    names.reserve(named.size());
    for (auto& entry : named) names.push_back(std::move(entry.second));
    return names;
}

// One key. Indexes point straight at it, so it has to keep its address while its siblings move;
// the unique_ptr in children sees to that.
struct KeyTreeModel::Node {
    std::wstring name;
    Node* parent = nullptr;
    int row = 0;
    HKEY root = nullptr;
    // Set once the subkeys were asked for, even when there were none or the key did not open.
    bool fetched = false;
    bool mayHaveChildren = true;
    // Whether the key still has to be asked if it has subkeys: asked only when the view wants
    // to know (a row shown and not read yet), since the question costs the library a walk of
    // the key's whole branch, and keys read on the way to a deeper one never need it.
    bool probe = false;
    std::vector<std::unique_ptr<Node>> children;
};

// The style makes a standard icon anew, from its image files, at every call: once here.
KeyTreeModel::KeyTreeModel(QObject* parent)
    : QAbstractItemModel(parent),
      mTop(std::make_unique<Node>()),
      mDriveIcon(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon)),
      mFolderIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon))
{
    // mTop is no key: its rows are filled here, so it must not be read by fetchMore().
    mTop->fetched = true;
    for (const vreg::RootKey& root : vreg::servedRoots()) {
        auto node = std::make_unique<Node>();
        node->name = QString::fromLatin1(root.name).toStdWString();
        node->root = root.root;
        node->parent = mTop.get();
        node->row = int(mTop->children.size());
        mTop->children.push_back(std::move(node));
    }
}

KeyTreeModel::~KeyTreeModel() = default;

KeyTreeModel::Node* KeyTreeModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : mTop.get();
}

QModelIndex KeyTreeModel::indexOf(Node* node) const
{
    return node == mTop.get() ? QModelIndex() : createIndex(node->row, 0, node);
}

QModelIndex KeyTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    Node* node = nodeOf(parent);
    if (column != 0 || row < 0 || std::size_t(row) >= node->children.size())
        return {};
    return createIndex(row, 0, node->children[std::size_t(row)].get());
}

QModelIndex KeyTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    return indexOf(nodeOf(child)->parent);
}

int KeyTreeModel::rowCount(const QModelIndex& parent) const
{
    return int(nodeOf(parent)->children.size());
}

bool KeyTreeModel::hasChildren(const QModelIndex& parent) const
{
    Node* node = nodeOf(parent);
    if (node->fetched)
        return !node->children.empty();
    if (node->probe) {
        node->probe = false;
        // A key that cannot be opened keeps 1 and so its expander, until fetchMore() finds nothing
        // under it.
        DWORD count = 1;
        vreg::OpenKey key;
        if (vreg::openKey(keyPath(parent), &key) == ERROR_SUCCESS)
            RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
        node->mayHaveChildren = count > 0;
    }
    return node->mayHaveChildren;
}

bool KeyTreeModel::canFetchMore(const QModelIndex& parent) const
{
    return !nodeOf(parent)->fetched;
}

std::vector<std::unique_ptr<KeyTreeModel::Node>> KeyTreeModel::readChildren(Node* node)
{
    const KeyPath path = keyPath(indexOf(node));
    std::vector<std::unique_ptr<Node>> children;
    vreg::OpenKey key;
    if (vreg::openKey(path, &key) != ERROR_SUCCESS)
        return children;
    const std::vector<std::wstring> names = sortedSubkeys(key.get());
    for (const std::wstring& name : names) {
        auto child = std::make_unique<Node>();
        child->name = name;
        child->parent = node;
        child->root = node->root;
        child->row = int(children.size());
        // With 200 subkeys each is asked, with 201 none is, and those show an expander until they
        // are read.
        child->probe = names.size() <= kProbeLimit;
        children.push_back(std::move(child));
    }
    return children;
}

void KeyTreeModel::fetchMore(const QModelIndex& parent)
{
    Node* node = nodeOf(parent);
    if (node->fetched)
        return;
    node->fetched = true;
    auto children = readChildren(node);
    mLoaded += children.size();
    // Handled apart because beginInsertRows() would get the range 0 to -1. With fetched set,
    // hasChildren() now answers false.
    if (children.empty()) {
        node->mayHaveChildren = false;
        emit dataChanged(parent, parent);  // the expander goes
        return;
    }
    beginInsertRows(parent, 0, int(children.size()) - 1);
    node->children = std::move(children);
    endInsertRows();
}

QVariant KeyTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Node* node = nodeOf(index);
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return QString::fromStdWString(node->name);
    if (role == Qt::DecorationRole) {
        return node->parent == mTop.get() ? mDriveIcon : mFolderIcon;
    }
    if (role == Qt::ToolTipRole)
        return QString::fromStdWString(keyPath(index).full());
    return {};
}

QVariant KeyTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == 0)
        return tr("Key");
    return {};
}

KeyPath KeyTreeModel::keyPath(const QModelIndex& index) const
{
    KeyPath path;
    std::vector<const Node*> chain;
    for (const Node* node = nodeOf(index); node && node != mTop.get(); node = node->parent) chain.push_back(node);
    if (chain.empty())
        return path;
    path.root = chain.back()->root;
    path.rootName = chain.back()->name;
    // The last of the chain is the hive's root, which went into root and rootName, so the subkey
    // starts one below it.
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) path = path.child((*it)->name);
    return path;
}

QModelIndex KeyTreeModel::find(const KeyPath& path, bool* exists)
{
    Node* node = nullptr;
    for (auto& root : mTop->children) {
        if (root->root == path.root)
            node = root.get();
    }
    bool found = node != nullptr;
    std::size_t at = 0;
    while (node && found && at < path.subkey.size()) {
        std::size_t end = path.subkey.find(L'\\', at);
        if (end == std::wstring::npos)
            end = path.subkey.size();
        const std::wstring name = path.subkey.substr(at, end - at);
        at = end + 1;
        // Doubled backslashes give empty parts, which are passed over.
        if (name.empty())
            continue;
        // Does nothing for a key already read, so a key created since then is found only after
        // refresh().
        fetchMore(indexOf(node));
        auto it = std::find_if(node->children.begin(), node->children.end(),
                               [&](const std::unique_ptr<Node>& child) { return sameName(child->name, name); });
        if (it == node->children.end())
            found = false;
        else
            node = it->get();
    }
    if (exists)
        *exists = found;
    return node ? indexOf(node) : QModelIndex();
}

void KeyTreeModel::refresh(const QModelIndex& index)
{
    refreshNode(nodeOf(index));
}

// Merges the subkeys read now into the rows shown: rows of keys that went are removed, new keys
// are inserted in their sorted place, and rows that stay keep their children and expansion.
void KeyTreeModel::refreshNode(Node* node)
{
    // Keys not read yet have no rows to merge, and are read fresh when expanded.
    if (!node->fetched)
        return;
    if (node != mTop.get()) {
        auto fresh = readChildren(node);
        const QModelIndex parentIndex = indexOf(node);
        std::size_t i = 0, j = 0;
        // Both lists are in folded order, so one pass pairs them. Old A, C against new B, C: A < B
        // removes A, then B goes in before C, then C is kept. A key that no longer opens reads as
        // empty and loses its rows.
        while (i < node->children.size() || j < fresh.size()) {
            const bool takeOld =
                j >= fresh.size() ||
                (i < node->children.size() && foldedName(node->children[i]->name) < foldedName(fresh[j]->name));
            const bool same =
                i < node->children.size() && j < fresh.size() && sameName(node->children[i]->name, fresh[j]->name);
            if (same) {
                // The spelling may have changed in case alone.
                node->children[i]->name = fresh[j]->name;
                // An unread key may have gained or lost subkeys, so its expander is worked out
                // anew; a read one is merged by the recursion below.
                if (!node->children[i]->fetched) {
                    node->children[i]->mayHaveChildren = true;
                    node->children[i]->probe = fresh[j]->probe;
                }
                ++i, ++j;
            } else if (takeOld) {
                beginRemoveRows(parentIndex, int(i), int(i));
                node->children.erase(node->children.begin() + long(i));
                --mLoaded;
                // Renumbered before endRemoveRows(), since views then ask for indexes, and
                // indexOf() builds them from row.
                for (std::size_t k = i; k < node->children.size(); ++k) node->children[k]->row = int(k);
                endRemoveRows();
            } else {
                beginInsertRows(parentIndex, int(i), int(i));
                node->children.insert(node->children.begin() + long(i), std::move(fresh[j]));
                node->children[i]->parent = node;
                ++mLoaded;
                for (std::size_t k = i; k < node->children.size(); ++k) node->children[k]->row = int(k);
                endInsertRows();
                ++i, ++j;
            }
        }
        emit dataChanged(parentIndex, parentIndex);
    }
    // After the merge, so that removed keys are not read again, and rows just added return at once
    // as unread.
    for (auto& child : node->children) refreshNode(child.get());
}

}  // namespace vregedit
