// Watching the hive files for other processes' saves: each hive file's folder and that folder's
// parent through inotify, so that a folder removed and made again is followed; where no watch
// is possible (no watches left, no permission, a network or FUSE file system, or
// VARNOTH_WATCH=poll), the file's identity is checked instead, at most every 100 ms.
//
// Every function but pollDue is called with the live registry's state lock held.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

namespace varnoth::live::detail {

// The inotify descriptor for the thread's poll set, opened on first use; -1 when none can be.
int openFileWatch();
// Closes it; the hives are watched again by the next arm (a forked child, a stopped registry).
void closeFileWatch();

// The hive slots: 0 the user's, 1 the machine's, then application hives.
inline constexpr int kFileSlots = 2 + 30;

// Watches the file of hive slot; again after its folder was made.
void armFileWatch(int slot, const QString& file);
void disarmFileWatch(int slot);

// Reads the file events that came; replaced[slot] is set for each hive whose file may have been
// replaced.
void readFileWatchEvents(bool (&replaced)[kFileSlots]);

// Whether the slot's file is checked by its identity instead of watched.
bool pollsFile(int slot);
// g_filesPolled (live.h) tells whether any slot's file is.
// True at most once per 100 ms, for the caller that is to check the polled files now.
bool pollDue();
inline constexpr int kPollIntervalMs = 100;

// For tests: replaces inotify_add_watch (null restores it).
using AddWatchFunction = int (*)(int fd, const char* path, std::uint32_t mask);
void setAddWatchForTests(AddWatchFunction add);

}  // namespace varnoth::live::detail
