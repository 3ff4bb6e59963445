#include "plist/settings_format.h"

#include "plist/plist_codec.h"

#include <QFileDevice>
#include <QIODevice>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace varnoth::plist {
namespace {

constexpr char16_t kMiddleDot = 0x00B7;

// The file-key form of one settings-key character.
char16_t rotateToFile(char16_t u)
{
    return u == u'/' ? u'.' : u == u'.' ? kMiddleDot : u == kMiddleDot ? u'/' : u;
}

void rotateInPlace(QString* key, char16_t from0, char16_t to0, char16_t from1, char16_t to1, char16_t from2,
                   char16_t to2)
{
    for (QChar& c : *key) {
        const char16_t u = c.unicode();
        if (u == from0)
            c = QChar(to0);
        else if (u == from1)
            c = QChar(to1);
        else if (u == from2)
            c = QChar(to2);
    }
}

void fileKeyToSettingsKeyInPlace(QString* key)
{
    rotateInPlace(key, u'.', u'/', kMiddleDot, u'.', u'/', kMiddleDot);
}

std::atomic<const HiveFileHooks*> gHooks{nullptr};

QString deviceFileName(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

bool readHive(QIODevice& device, QSettings::SettingsMap& map)
{
    const bool parsed = readHiveBytes(device.readAll(), &map);
    if (const HiveFileHooks* hooks = gHooks.load(std::memory_order_acquire); hooks && hooks->read)
        hooks->read(deviceFileName(device), parsed);
    return parsed;
}

bool failed(HiveWrite* write, const char* step, int error)
{
    write->ok = false;
    write->step = step;
    write->error = error;
    return false;
}

// Every byte goes straight to the temporary's descriptor, checked, and is flushed to the disk:
// QFileDevice's buffer would be written only at commit, whose failure QSaveFile does not report.
bool writeToFile(int fd, const QByteArray& bytes, HiveWrite* write)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return failed(write, "write", errno);
        if (written == 0)
            return failed(write, "write", EIO);
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0)
        return failed(write, "fsync", errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(write, "fstat", errno);
    if (info.st_size != bytes.size())
        return failed(write, "write", EIO);
    write->ok = true;
    write->device = info.st_dev;
    write->inode = info.st_ino;
    write->size = info.st_size;
    return true;
}

bool writeHive(QIODevice& device, const QSettings::SettingsMap& map)
{
    const HiveFileHooks* hooks = gHooks.load(std::memory_order_acquire);
    const QString name = deviceFileName(device);
    QSettings::SettingsMap storage;
    const QSettings::SettingsMap* admitted = hooks && hooks->admit ? hooks->admit(name, map, &storage) : &map;
    if (!admitted)
        return false;
    const QByteArray bytes = writeHiveBytes(*admitted);
    HiveWrite write;
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (file && file->handle() >= 0) {
        writeToFile(file->handle(), bytes, &write);
    } else {
        write.ok = device.write(bytes) == bytes.size();
        write.step = write.ok ? nullptr : "write";
        write.size = bytes.size();
    }
    if (hooks && hooks->written)
        hooks->written(name, write);
    return write.ok;
}

}  // namespace

QString settingsKeyToFileKey(const QString& key)
{
    QString rotated = key;
    rotateInPlace(&rotated, u'/', u'.', u'.', kMiddleDot, kMiddleDot, u'/');
    return rotated;
}

QString fileKeyToSettingsKey(const QString& key)
{
    QString rotated = key;
    fileKeyToSettingsKeyInPlace(&rotated);
    return rotated;
}

bool readHiveBytes(QByteArray bytes, QSettings::SettingsMap* map)
{
    // One map, built from the entries as read with their keys rotated in place.
    std::vector<ReadEntry> entries;
    if (!readPropertyListEntries(std::move(bytes), &entries))
        return false;
    for (ReadEntry& entry : entries)
        fileKeyToSettingsKeyInPlace(&entry.key);
    QSettings::SettingsMap read = mapOfEntries(std::move(entries));
    if (map->isEmpty()) {
        *map = std::move(read);
        return true;
    }
    for (auto it = read.cbegin(); it != read.cend(); ++it)
        map->insert(it.key(), it.value());
    return true;
}

QByteArray writeHiveBytes(const QSettings::SettingsMap& map)
{
    std::vector<EntryRef> entries;
    entries.reserve(std::size_t(map.size()));
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) entries.emplace_back(&it.key(), &it.value());
    return writeHiveEntries(entries);
}

QByteArray writeHiveEntries(const std::vector<EntryRef>& ordered)
{
    // The rotated keys go into one buffer and are written straight from it. "/" becomes ".", its
    // neighbour in code order, so only keys holding "." or a middle dot can move: without any,
    // the map's order is the file's.
    std::size_t total = 0;
    for (const EntryRef& entry : ordered) total += std::size_t(entry.first->size());
    std::u16string rotated(total, u'\0');
    std::vector<std::size_t> starts;
    starts.reserve(ordered.size());
    bool orderChanges = false;
    char16_t* out = rotated.data();
    for (const EntryRef& entry : ordered) {
        starts.push_back(std::size_t(out - rotated.data()));
        const QString& key = *entry.first;
        const char16_t* begin = reinterpret_cast<const char16_t*>(key.utf16());
        const char16_t* end = begin + key.size();
        // Most keys hold neither dot: their rotation is "/" to ".", a loop the compiler vectorises.
        if (key.contains(u'.') || key.contains(QChar(kMiddleDot))) {
            orderChanges = true;
            out = std::transform(begin, end, out, rotateToFile);
        } else {
            out = std::transform(begin, end, out, [](char16_t u) { return u == u'/' ? u'.' : u; });
        }
    }
    // Views only now that the buffer has stopped growing.
    std::vector<DictEntry> entries;
    entries.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : rotated.size();
        const QStringView key(rotated.data() + starts[i], qsizetype(end - starts[i]));
        entries.push_back(DictEntry{key, ordered[i].second});
    }
    if (orderChanges) {
        std::sort(entries.begin(), entries.end(),
                  [](const DictEntry& a, const DictEntry& b) { return QtPrivate::compareStrings(a.key, b.key) < 0; });
    }
    return writePropertyList(entries);
}

void setHiveFileHooks(const HiveFileHooks& hooks)
{
    static HiveFileHooks installed;  // set once, by the stores, before any hive file is opened
    installed = hooks;
    gHooks.store(&installed, std::memory_order_release);
}

QSettings::Format hiveSettingsFormat()
{
    // Qt allows few format registrations per process: register once.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("plist"), readHive, writeHive, Qt::CaseSensitive);
    return format;
}

}  // namespace varnoth::plist
