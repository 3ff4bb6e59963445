#include "plist/plist_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

namespace varnoth::plist {
namespace {

// ASCII, the bulk of a hive file, is passed over a machine word at a time.
const unsigned char* skipAscii(const unsigned char* p, const unsigned char* end)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    while (end - p >= 8 && (std::memcpy(&word, p, 8), (word & kHighBits) == 0))
        p += 8;
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

// Where each sorted run of the entries starts, counting no further than past most runs.
template <typename Less>
std::vector<std::size_t> runStarts(const std::vector<ReadEntry>& entries, Less less, std::size_t most)
{
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 1; i < entries.size() && starts.size() <= most; ++i) {
        if (less(entries[i], entries[i - 1]))
            starts.push_back(i);
    }
    return starts;
}

// Merges neighbouring runs, each in order, until one is left.
template <typename Less> void mergeRuns(std::vector<ReadEntry>* entries, std::vector<std::size_t> starts, Less less)
{
    const auto at = [entries](std::size_t index) { return entries->begin() + std::ptrdiff_t(index); };
    starts.push_back(entries->size());
    while (starts.size() > 2) {
        std::vector<std::size_t> merged;
        for (std::size_t r = 0; r + 1 < starts.size(); r += 2) {
            merged.push_back(starts[r]);
            if (r + 2 < starts.size())
                std::inplace_merge(at(starts[r]), at(starts[r + 1]), at(starts[r + 2]), less);
        }
        merged.push_back(entries->size());
        starts = std::move(merged);
    }
}

// Sorts stably, so that a twice-listed key's values stay in the file's order. Files list their
// keys in order, which one comparison an entry confirms; a file listed in another writer's order
// (numbered names, say) is often a few sorted runs, merged pairwise.
template <typename Less> void sortEntries(std::vector<ReadEntry>* entries, Less less)
{
    constexpr std::size_t kMostRunsMerged = 64;
    std::vector<std::size_t> starts = runStarts(*entries, less, kMostRunsMerged);
    if (starts.size() > kMostRunsMerged)
        std::stable_sort(entries->begin(), entries->end(), less);
    else if (starts.size() > 1)
        mergeRuns(entries, std::move(starts), less);
}

}  // namespace

bool isBinaryPropertyList(const char* data, std::size_t size)
{
    return size >= 8 && std::memcmp(data, "bplist0", 7) == 0 && data[7] >= '0' && data[7] <= '9';
}

bool readPropertyList(const QByteArray& bytes, QVariantMap* top)
{
    top->clear();
    const bool ok = isBinaryPropertyList(bytes.constData(), std::size_t(bytes.size()))
                        ? readBinaryPropertyList(bytes.constData(), std::size_t(bytes.size()), top)
                        : readXmlPropertyList(bytes.constData(), std::size_t(bytes.size()), top);
    if (!ok)
        top->clear();
    return ok;
}

bool readPropertyListEntries(QByteArray bytes, std::vector<ReadEntry>* entries)
{
    entries->clear();
    const char* data = bytes.constData();
    const auto size = std::size_t(bytes.size());
    if (!isBinaryPropertyList(data, size)) {
        const bool ok = readXmlPropertyListEntries(bytes.data(), size, entries);
        if (!ok)
            entries->clear();
        return ok;
    }
    QVariantMap top;
    if (!readBinaryPropertyList(data, size, &top))
        return false;
    entries->reserve(std::size_t(top.size()));
    for (auto it = top.cbegin(); it != top.cend(); ++it)
        entries->push_back(ReadEntry{it.key(), it.value()});
    return true;
}

QVariantMap mapOfEntries(std::vector<ReadEntry>&& entries)
{
    sortEntries(&entries, [](const ReadEntry& a, const ReadEntry& b) { return a.key < b.key; });
    // Built at its end from sorted entries, the map compares each key with its last one only, and
    // every node takes its key and value over.
    std::map<QString, QVariant> sorted;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key)
            continue;  // the later value counts
        sorted.emplace_hint(sorted.end(), std::move(entries[i].key), std::move(entries[i].value));
    }
    entries.clear();
    return QVariantMap(std::move(sorted));
}

bool isValidUtf8(const char* data, std::size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while ((p = skipAscii(p, end)) < end) {
        const unsigned char c = *p;
        int extra;
        char32_t cp;
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

}  // namespace varnoth::plist
