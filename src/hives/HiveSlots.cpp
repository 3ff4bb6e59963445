// The hive slots: the two process-wide hive stores, created on first use and ended once.
#include "hives/hive_slots.h"

#include "hives/hive_files.h"
#include "keys/live_keys.h"
#include "live/live.h"
#include "stores/registry_lock.h"
#include "stores/store_support.h"

#include <varnoth/RegistryLifetime.h>

#include <meskar/meskar.h>

#include <cstdlib>
#include <vector>

IQSettings* gs_QSettings_HKLM = nullptr;
IQSettings* gs_QSettings_HKCU = nullptr;

namespace {

bool s_is_registry_terminated = false;
// Machine hive stores ended outside machine-edit mode: neither saved nor destroyed, they stay
// usable by their open handles for the rest of the process.
std::vector<IQSettings*>& retiredMachineStores()
{
    static auto* stores = new std::vector<IQSettings*>;
    return *stores;
}

using varnoth::stores::machineEditMode;

// User hive stores whose save at termination failed: kept, with their changes, so that the
// exit-time save tries once more.
std::vector<IQSettings*>& unsavedStores()
{
    static auto* stores = new std::vector<IQSettings*>;
    return *stores;
}

// Saves a store and logs a failure; whether its changes reached the file.
bool saveStore(IQSettings* store, const char* when)
{
    store->sync();
    const varnoth::stores::SaveOutcome outcome = varnoth::stores::lastSaveOutcome(store);
    if (!outcome.saved)
        MESKAR_LOG(kLogError, "Hive file %s could not be saved %s: %s", outcome.file.toUtf8().constData(), when,
                   outcome.reason.toUtf8().constData());
    return outcome.saved;
}

// The slot is emptied first: the save lets other callers run while it writes the file, and none
// of them may reach a store that is going.
void destroyStore(IQSettings*& slot, bool save)
{
    IQSettings* store = slot;
    slot = nullptr;
    varnoth::keys::detachKeyObjects(store);
    varnoth::live::detachHive(store);
    if (save && !saveStore(store, "at termination"))
        unsavedStores().push_back(store);
    else
        delete store;
}

// A program that never ends the registry would lose every pending change: they are saved at
// normal exit, as termination saves them. Registered once a store exists, so that it runs before
// the statics of Qt that the save needs are destroyed.
void saveHivesAtExit()
{
    varnoth::live::stop();  // the library's thread must not outlive the statics it uses
    VARNOTH_LOCK_REGISTRY();
    for (IQSettings* store : unsavedStores())
        saveStore(store, "at exit");
    if (s_is_registry_terminated)
        return;
    if (gs_QSettings_HKCU)
        saveStore(gs_QSettings_HKCU, "at exit");
    if (gs_QSettings_HKLM)
        saveStore(gs_QSettings_HKLM, "at exit");  // the store keeps the machine-edit rule
}

void registerExitSave()
{
    static const bool registered = std::atexit(saveHivesAtExit) == 0;
    (void)registered;
}

}  // namespace

namespace varnoth::hives {

bool isRegistryTerminated()
{
    VARNOTH_LOCK_REGISTRY();
    return s_is_registry_terminated;
}

IQSettings* hiveStoreIfOpen(bool localMachine)
{
    VARNOTH_LOCK_REGISTRY();
    return localMachine ? gs_QSettings_HKLM : gs_QSettings_HKCU;
}

void reviveAfterTermination()
{
    VARNOTH_LOCK_REGISTRY();
    s_is_registry_terminated = false;
}

}  // namespace varnoth::hives

CRegSettings* NewRegSettings(const wchar_t* key, bool localMachine, bool caseSensitive)
{
    VARNOTH_LOCK_REGISTRY();
    if (s_is_registry_terminated) {
        MESKAR_LOG(kLogError, "Registry has been terminated, all operations related registry will fail!");
        return nullptr;
    }
    IQSettings*& slot = localMachine ? gs_QSettings_HKLM : gs_QSettings_HKCU;
    if (!slot) {
        slot = localMachine ? CreateHKLM() : CreateHKCU();
        if (slot) {
            registerExitSave();
            varnoth::live::attachHive(slot, localMachine,
                                      localMachine ? slot->fileName() : deltaHKCUFilePath);
        }
    }
    if (!slot) {
        MESKAR_LOG(kLogError, "Fail to create QSettings instance!");
        return nullptr;
    }
    return new CRegSettings(key, slot, caseSensitive);
}

extern "C" void OnRegistryTerminate() noexcept
{
    varnoth::live::stop();  // before the lock: the thread may be waiting for it
    VARNOTH_LOCK_REGISTRY();
    if (s_is_registry_terminated)
        return;
    s_is_registry_terminated = true;
    if (gs_QSettings_HKCU)
        destroyStore(gs_QSettings_HKCU, true);
    if (gs_QSettings_HKLM) {
        // Machine-edit mode is read afresh here: set now, it lets termination save the machine
        // hive's changes, whatever it was when the store was made.
        if (machineEditMode()) {
            varnoth::stores::allowMachineHiveWrites(gs_QSettings_HKLM);
            destroyStore(gs_QSettings_HKLM, true);
        } else {
            varnoth::live::detachHive(gs_QSettings_HKLM);
            retiredMachineStores().push_back(gs_QSettings_HKLM);
        }
        gs_QSettings_HKLM = nullptr;
    }
}

bool isolateRegistryToNewRegPlace(const std::wstring& folder, bool copy)
{
    VARNOTH_LOCK_REGISTRY();
    // Destroying the layered store saves its pending changes.
    if (gs_QSettings_HKCU)
        destroyStore(gs_QSettings_HKCU, false);
    return resetHKCU2NewRegDir(folder, copy);
}

bool removeIsolateReg(const std::wstring& folder)
{
    VARNOTH_LOCK_REGISTRY();
    return removeHKCUFromRegDir(folder);
}
