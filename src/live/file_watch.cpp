// Watching the hive files: see file_watch.h.
#include "live/file_watch.h"

#include <meskar/meskar.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace varnoth::live::detail {

// True while at least one armed slot is polled. refreshIfReplaced reads it without the state lock,
// so it is an atomic copy of the slots' polled flags, rewritten by publishPolling each time one of
// them may have changed.
std::atomic<bool> g_filesPolled{false};

namespace {

// One mask for every watch: two hives may share a folder, or one's folder be the other's parent.
constexpr std::uint32_t kMask = IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// One hive slot. A descriptor of -1 means no watch is placed, and armWatches fills only those.
// Slots may hold equal descriptors, since inotify gives one descriptor per directory.
struct WatchedFile {
    QString file, folder, folderName, fileName, parent;
    int folderWatch = -1, parentWatch = -1;
    bool armed = false;
    bool polled = false;
    bool logged = false;  // why it is polled, once
};

int g_inotify = -1;
WatchedFile g_files[kFileSlots];
AddWatchFunction g_addWatch = nullptr;
// Atomic because pollDue runs without the state lock.
std::atomic<std::int64_t> g_lastPollMs{0};

int addWatch(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Adding a directory that is already watched returns its existing descriptor and replaces its
    // mask, so a differing mask here would change what another slot receives.
    return g_addWatch ? g_addWatch(g_inotify, name.constData(), kMask) : inotify_add_watch(g_inotify, name.constData(), kMask);
}

void publishPolling()
{
    bool any = false;
    for (const WatchedFile& watched : g_files)
        any = any || watched.polled;
    g_filesPolled.store(any, std::memory_order_relaxed);
}

// Polling lasts until the slot is disarmed: armFileWatch returns early for a polled slot and
// readFileWatchEvents skips it.
void pollInstead(WatchedFile& watched, const char* why, const char* detail)
{
    watched.polled = true;
    publishPolling();
    if (watched.logged)
        return;
    watched.logged = true;
    MESKAR_LOG(kLogError, "The hive file %s is not watched (%s%s%s); other processes' saves are seen by checking it every %d ms",
               watched.file.toUtf8().constData(), why, detail ? ": " : "", detail ? detail : "", kPollIntervalMs);
}

// A file system on which inotify never sees another machine's writes.
const char* remoteFileSystem(const QString& path)
{
    struct statfs info {};
    // A path that cannot be examined counts as local; placing the watches then decides.
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return nullptr;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:
        return "NFS";
    case 0x517BUL:
    case 0xFE534D42UL:
    case 0xFF534D42UL:
        return "SMB";
    case 0x65735546UL:
        return "FUSE";
    default:
        return nullptr;
    }
}

// Both descriptors of the other slots count: with hives in /a/b and /a/b/c, the first slot's
// folder watch is the second's parent watch.
bool usedByOther(int slot, int descriptor)
{
    for (int other = 0; other < kFileSlots; ++other) {
        if (other != slot && (g_files[other].folderWatch == descriptor || g_files[other].parentWatch == descriptor))
            return true;
    }
    return false;
}

void removeWatch(int slot, int* descriptor)
{
    if (*descriptor >= 0 && g_inotify >= 0 && !usedByOther(slot, *descriptor))
        inotify_rm_watch(g_inotify, *descriptor);
    *descriptor = -1;
}

// Watches the folder (when it exists) and its parent; a watch that fails for a reason other than
// the folder's absence has the file polled instead.
void armWatches(WatchedFile& watched)
{
    // The parent comes first, so that a folder made between the two calls is either found by the
    // second or reported through the first.
    if (watched.parentWatch < 0 && !watched.parent.isEmpty()) {
        watched.parentWatch = addWatch(watched.parent);
        if (watched.parentWatch < 0 && errno != ENOENT)
            return pollInstead(watched, "watching its folder's parent failed", std::strerror(errno));
    }
    if (watched.folderWatch < 0) {
        watched.folderWatch = addWatch(watched.folder);
        if (watched.folderWatch < 0 && errno != ENOENT)  // a folder not made yet is seen being made
            return pollInstead(watched, "watching its folder failed", std::strerror(errno));
    }
}

}  // namespace

int openFileWatch()
{
    // Non-blocking, because readFileWatchEvents reads until nothing is left. After a failure the
    // next call tries again.
    if (g_inotify < 0)
        g_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    return g_inotify;
}

void closeFileWatch()
{
    // Closing is enough and leaves a forked parent's watches alone; inotify_rm_watch would remove
    // them from the instance both processes share.
    if (g_inotify >= 0)
        ::close(g_inotify);
    g_inotify = -1;
    for (WatchedFile& watched : g_files)
        watched.folderWatch = watched.parentWatch = -1;
}

void armFileWatch(int slot, const QString& file)
{
    WatchedFile& watched = g_files[slot];
    // For an unchanged file only missing watches are placed. A new one starts from a cleared slot,
    // so earlier polling does not carry over.
    if (!watched.armed || watched.file != file) {
        disarmFileWatch(slot);
        const QFileInfo info(file);
        watched.file = info.absoluteFilePath();
        watched.folder = info.absolutePath();
        watched.fileName = info.fileName();
        const QFileInfo folder(watched.folder);
        watched.folderName = folder.fileName();
        // For /home/u/conf/user.dat the folder is /home/u/conf, folderName is conf and parent is
        // /home/u. A file directly in / has no parent to watch.
        watched.parent = folder.fileName().isEmpty() ? QString() : folder.absolutePath();
        watched.armed = true;
    }
    if (watched.polled)
        return;
    if (const char* forced = std::getenv("VARNOTH_WATCH"); forced && std::strcmp(forced, "poll") == 0)
        return pollInstead(watched, "VARNOTH_WATCH=poll", nullptr);
    if (const char* remote = remoteFileSystem(QFileInfo::exists(watched.folder) ? watched.folder : watched.parent))
        return pollInstead(watched, "it lies on a file system whose other writers inotify does not see", remote);
    if (openFileWatch() < 0)
        return pollInstead(watched, "no inotify instance", std::strerror(errno));
    armWatches(watched);
}

void disarmFileWatch(int slot)
{
    WatchedFile& watched = g_files[slot];
    // The watches go before the slot is reset, which forgets their descriptors.
    removeWatch(slot, &watched.folderWatch);
    removeWatch(slot, &watched.parentWatch);
    watched = WatchedFile{};
    publishPolling();
}

// Sets entries of replaced but never clears them, so the caller passes them initialised.
void readFileWatchEvents(bool (&replaced)[kFileSlots])
{
    if (g_inotify < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(g_inotify, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // len includes the padding after the name, so this steps to the next record.
            at += ssize_t(sizeof(inotify_event) + event->len);
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            // Every slot is tried, as one descriptor may be the folder of one and the parent of
            // another.
            for (int slot = 0; slot < kFileSlots; ++slot) {
                WatchedFile& watched = g_files[slot];
                if (!watched.armed || watched.polled)
                    continue;
                if (event->wd == watched.folderWatch) {
                    // A watch follows a moved directory, so it is dropped once the folder leaves
                    // its path.
                    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                        removeWatch(slot, &watched.folderWatch);  // followed again when it is made
                    else if (name == watched.fileName && (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)))
                        replaced[slot] = true;
                }
                if (event->wd == watched.parentWatch) {
                    if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                        removeWatch(slot, &watched.parentWatch);
                    } else if (name == watched.folderName && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                        // The folder made again, or another moved into its place: a file may be in it.
                        removeWatch(slot, &watched.folderWatch);
                        // Works because the folder's descriptor was just set to -1; the new
                        // directory gets its own watch.
                        armWatches(watched);
                        replaced[slot] = true;
                    }
                }
            }
        }
    }
}

bool pollsFile(int slot) { return g_files[slot].polled; }

bool pollDue()
{
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = g_lastPollMs.load(std::memory_order_relaxed);
    // With last at 1000, 1099 is too early and 1100 is due. Of several threads that read the same
    // last, the exchange lets one through.
    return now - last >= kPollIntervalMs && g_lastPollMs.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

void setAddWatchForTests(AddWatchFunction add) { g_addWatch = add; }

}  // namespace varnoth::live::detail
