// What the hive stores share: opening hive files, guarding them, and a change counter.
#pragma once

#include <varnoth/IQSettings.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

class QSettings;

namespace varnoth::stores {

// A QSettings on a hive file in the property-list format; the caller owns it.
QSettings* openHiveFile(const std::wstring& path);

// A writable hive file that exists but does not parse would be replaced by the next save with
// only the new keys. It is moved aside to "<file>.corrupt" (".corrupt.1", ... when taken) so its
// data can still be recovered, and the store starts it empty. Returns the new name, or empty.
QString quarantineUnparsableHiveFile(const QString& path);

// Creates an empty file readable and writable by its owner only, with missing parent folders,
// unless the file exists already (an existing file keeps its mode).
bool createPrivateFileIfMissing(const QString& path);

// A writer killed between creating the save lock "<file>.lock" (or the "<lock>.rmlock" under which
// a stale lock is taken over) and writing its owner into it leaves an empty lock that QSettings
// would wait for half a minute before taking over. An empty lock that nobody holds and that is
// older than any writer needs to fill it is removed.
void clearAbandonedSaveLock(const QString& hiveFile);

// A listing of settings (childGroups or childKeys) inside group, leaving the object where it was.
QStringList listInGroup(QSettings* settings, const QString& group, QStringList (QSettings::*list)() const);

// Bumped by every change that a store of this library makes or loads; caches of what a store
// holds compare it to know whether they are still current.
std::uint64_t changeGeneration();
void noteStoreChanged();

// Whether the store is one of this library's, whose changes bump the generation.
bool isGenerationCounted(const IQSettings* store);

// A store that holds nothing and stores nothing: key objects whose hive was torn down.
IQSettings* inertStore();

}  // namespace varnoth::stores
