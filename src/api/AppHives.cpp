// Saved keys, restored keys and application hives: hive files of one root key each, read and
// written by the single-file store, with the tree work done by the key layer.
#include "api/app_hives.h"

#include <varnoth/NonSplittedQSettings.h>

#include "keys/key_copy.h"
#include "keys/key_operations.h"
#include "keys/live_keys.h"
#include "live/live.h"
#include "stores/hive_file.h"
#include "stores/registry_lock.h"
#include "stores/store_support.h"

#define VARNOTH_NO_GENERIC_NAMES
#include <varnoth/winreg.h>

#include <meskar/meskar.h>

#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace varnoth::api {
namespace {

// The root key of a hive file: its one top-level key, or, in a file without any, the name a new
// application hive's root takes.
QString rootKeyOf(const IQSettings& store)
{
    for (const QString& group : store.childKeys(QString())) {
        if (store.contains(stores::defaultValueEntry(group)))
            return group;
    }
    return QString::fromWCharArray(keys::kFileRootName);
}

bool somethingAt(const QString& file)
{
    const QFileInfo info(file);
    return info.exists() || info.isSymLink();
}

// The path that names a loaded file whichever way the caller spells it.
QString identityOf(const QString& file)
{
    const QFileInfo info(file);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

struct AppHive {
    std::unique_ptr<IQSettings> store;
    QString file;
    QString root;
};

// Guarded by the registry lock.
std::vector<AppHive>& appHives()
{
    static auto* hives = new std::vector<AppHive>;
    return *hives;
}

AppHive* appHiveOf(const IQSettings* store)
{
    for (AppHive& hive : appHives()) {
        if (hive.store.get() == store)
            return &hive;
    }
    return nullptr;
}

AppHive* appHiveAt(const QString& file)
{
    for (AppHive& hive : appHives()) {
        if (hive.file == file)
            return &hive;
    }
    return nullptr;
}

bool saveStore(IQSettings* store)
{
    store->sync();
    const stores::SaveOutcome outcome = stores::lastSaveOutcome(store);
    if (!outcome.saved)
        MESKAR_LOG(kLogError, "Hive file %s could not be saved: %s", outcome.file.toUtf8().constData(),
                   outcome.reason.toUtf8().constData());
    return outcome.saved;
}

// Application hives still loaded at exit keep their changes: the exit saves them, as it saves the
// two hives.
void saveAppHivesAtExit()
{
    live::stop();
    VARNOTH_LOCK_REGISTRY();
    for (AppHive& hive : appHives())
        saveStore(hive.store.get());
}

void registerExitSave()
{
    static const bool registered = std::atexit(saveAppHivesAtExit) == 0;
    (void)registered;
}

}  // namespace

unsigned int saveKeyToFile(CRegSettings* key, const QString& file)
{
    VARNOTH_LOCK_REGISTRY();
    if (somethingAt(file))
        return ERROR_ALREADY_EXISTS;
    if (!QFileInfo(QFileInfo(file).absolutePath()).isDir())
        return ERROR_PATH_NOT_FOUND;
    CNonSplittedQSettings store(file.toStdWString());
    CRegSettings root(keys::kFileRootName, &store, false);
    if (const unsigned int result = keys::copyKeyTree(key, &root))
        return result;
    if (!saveStore(&store) || !somethingAt(file))
        return ERROR_CANTWRITE;
    return ERROR_SUCCESS;
}

unsigned int restoreKeyFromFile(CRegSettings* key, const QString& file)
{
    VARNOTH_LOCK_REGISTRY();
    if (!QFileInfo(file).isFile())
        return ERROR_FILE_NOT_FOUND;
    // Only read: a file that does not parse is refused, never moved aside or rewritten.
    std::unique_ptr<stores::HiveFileSettings> settings(
        stores::openHiveFile(file.toStdWString(), QStringLiteral("a restored file is only read")));
    if (!settings || settings->openedUnparsable())
        return ERROR_BADDB;
    CNonSplittedQSettings store(settings.get());
    const QString rootName = rootKeyOf(store);
    CRegSettings root(rootName.toStdWString().c_str(), &store, true);
    if (!root.Exist())
        return ERROR_BADDB;
    return keys::replaceKeyTree(&root, key);
}

unsigned int loadAppHive(const QString& file, CRegSettings** root)
{
    VARNOTH_LOCK_REGISTRY();
    const QString identity = identityOf(file);
    AppHive* hive = appHiveAt(identity);
    if (!hive) {
        if (QFileInfo(identity).isDir())
            return ERROR_ACCESS_DENIED;
        if (!QFileInfo(QFileInfo(identity).absolutePath()).isDir())
            return ERROR_PATH_NOT_FOUND;
        auto store = std::make_unique<CNonSplittedQSettings>(identity.toStdWString());
        AppHive loaded{std::move(store), identity, QString()};
        loaded.root = rootKeyOf(*loaded.store);
        CRegSettings rootKey(loaded.root.toStdWString().c_str(), loaded.store.get(), true);
        if (!rootKey.Exist()) {
            // A new application hive exists as a file from the start, holding its empty root.
            rootKey.CreateKey(nullptr, nullptr);
            if (!saveStore(loaded.store.get()) || !somethingAt(identity))
                return ERROR_CANTWRITE;
        }
        live::attachAppHive(loaded.store.get(), identity);
        registerExitSave();
        appHives().push_back(std::move(loaded));
        hive = &appHives().back();
    }
    *root = new CRegSettings(hive->root.toStdWString().c_str(), hive->store.get(), false);
    return ERROR_SUCCESS;
}

bool isAppHiveStore(const IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    return appHiveOf(store) != nullptr;
}

void releaseAppHiveIfUnused(IQSettings* store)
{
    VARNOTH_LOCK_REGISTRY();
    if (!appHiveOf(store) || keys::hasKeyObjectsOn(store))
        return;
    live::detachHive(store);
    saveStore(store);
    auto& hives = appHives();
    hives.erase(std::remove_if(hives.begin(), hives.end(),
                               [store](const AppHive& hive) { return hive.store.get() == store; }),
                hives.end());
}

}  // namespace varnoth::api
