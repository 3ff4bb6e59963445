// The change notification entry points: handle and argument checks, then a watch of the live
// registry. A synchronous wait registers under the registry lock and waits without it.
#include <varnoth/notify.h>

#include <varnoth/RegistryLifetime.h>

#include "api/classes_root.h"
#include "api/handles.h"
#include "live/events.h"
#include "live/live_p.h"
#include "stores/registry_lock.h"

#include <memory>

namespace {

// A filter needs at least one of these bits, and only these are stored in the watch.
constexpr DWORD kChangeBits = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                              REG_NOTIFY_CHANGE_SECURITY;
// The thread-agnostic bit is accepted but names no change, so it is allowed beside a change bit
// and refused alone.
constexpr DWORD kKnownBits = kChangeBits | REG_NOTIFY_THREAD_AGNOSTIC;

using varnoth::live::detail::Delivery;
using varnoth::live::detail::Watch;

// The store and settings path of the key a handle names, or the error number for it.
LONG resolveWatchedKey(HKEY key, Watch* watch)
{
    using varnoth::api::HandleKind;
    // Fills store, path and handle, and the handle only on success. On an error the watch may be
    // partly filled, so the caller has to drop it.
    const HandleKind kind = varnoth::api::classify(key);
    switch (kind) {
    case HandleKind::Key: {
        CRegSettings* object = varnoth::api::keyObject(key);
        // The key is asked again whether it exists, so a missing key gets the same error as a
        // handle already classified as deleted.
        if (!object->Exist())
            return ERROR_KEY_DELETED;
        watch->store = object->store();
        watch->path = object->GetFullKey(nullptr);
        break;
    }
    case HandleKind::UserRoot:
    case HandleKind::MachineRoot: {
        const bool machine = kind == HandleKind::MachineRoot;
        // A root handle has no key object to ask, so one is made just to read its store and path;
        // unique_ptr deletes it when the case ends.
        std::unique_ptr<CRegSettings> root(NewRegSettings(machine ? L"HKEY_LOCAL_MACHINE" : L"HKEY_CURRENT_USER",
                                                          machine, false));
        if (!root)
            return ERROR_CANTWRITE;
        watch->store = root->store();
        watch->path = root->GetFullKey(nullptr);
        break;
    }
    // The merged view has its own store and uses its root name as the path, so a watch here is not
    // tied to the user's or the machine's side alone.
    case HandleKind::ClassesRoot:
        watch->store = varnoth::api::classesStore();
        watch->path = QString::fromWCharArray(varnoth::api::kClassesRootName);
        break;
    case HandleKind::DeletedKey:
        return ERROR_KEY_DELETED;
    case HandleKind::RefusedRoot:
        return ERROR_INVALID_PARAMETER;
    // Takes in null, stale keys and values that are no handle. Null therefore gives
    // ERROR_INVALID_HANDLE here, unlike handleError, which is documented to give
    // ERROR_INVALID_PARAMETER for it.
    default:
        return ERROR_INVALID_HANDLE;
    }
    // Paths are stored without a trailing slash, so "A/B/" and "A/B" give the same watch path. A
    // path of slashes alone ends up empty, which also ends the loop.
    while (watch->path.endsWith(u'/'))
        watch->path.chop(1);
    watch->handle = key;
    return ERROR_SUCCESS;
}

// Checks the handle and the filter and registers the watch; the caller holds the registry lock.
LONG addWatch(HKEY key, BOOL watchSubtree, DWORD filter, const Delivery& delivery, std::shared_ptr<Watch>* added)
{
    // The filter is checked before the handle, so a call with both wrong reports
    // ERROR_INVALID_PARAMETER. A filter of 0 fails the second test, and a change bit joined with
    // an unknown bit fails the first.
    if ((filter & ~kKnownBits) != 0 || (filter & kChangeBits) == 0)
        return ERROR_INVALID_PARAMETER;
    auto watch = std::make_shared<Watch>();
    if (const LONG error = resolveWatchedKey(key, watch.get()))
        return error;
    watch->subtree = watchSubtree != 0;
    watch->filter = filter & kChangeBits;
    watch->delivery = delivery;
    // The state mutex is taken last, inside the registry lock and after the key was resolved.
    // Other code that needs both should keep this order, or two threads could block each other.
    std::lock_guard<std::mutex> lock(varnoth::live::detail::stateMutex());
    varnoth::live::detail::addWatchLocked(watch);
    *added = std::move(watch);
    return ERROR_SUCCESS;
}

// Meant for asynchronous watches only: anything that is not a library event is treated as a host
// event, so a callback delivery must not come here.
void resetEvent(const Delivery& delivery)
{
    if (delivery.kind == Delivery::Kind::LibraryEvent)
        varnoth::live::detail::resetLibraryEvent(delivery.event);
    else
        varnoth::live::detail::resetHostEvent(delivery.event);
}

}  // namespace

LONG RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous) noexcept
{
    Delivery delivery;
    if (asynchronous) {
        if (!event)
            return ERROR_INVALID_PARAMETER;
        // Library events are recognised first, by a nonzero serial. Another handle is taken for a
        // host event, and only if a signaller is installed, since otherwise nothing could signal
        // it.
        if ((delivery.serial = varnoth::live::detail::libraryEventSerial(event)) != 0)
            delivery.kind = Delivery::Kind::LibraryEvent;
        else if (varnoth::live::detail::hasHostSignaller())
            delivery.kind = Delivery::Kind::HostEvent;
        else
            return ERROR_INVALID_HANDLE;
        delivery.event = event;
    }
    // Declared outside the locked block because the synchronous wait below still reads the watch
    // after the registry lock is released.
    std::shared_ptr<Watch> watch;
    {
        VARNOTH_LOCK_REGISTRY();
        // A refusal returns before the reset, so a failed call leaves the caller's event in the
        // state it had.
        if (const LONG error = addWatch(key, watchSubtree, filter, delivery, &watch))
            return error;
        if (asynchronous)
            resetEvent(delivery);  // a signal left from before is no change of this watch
    }
    if (asynchronous)
        return ERROR_SUCCESS;
    std::unique_lock<std::mutex> lock(varnoth::live::detail::stateMutex());
    // The predicate is tested under the mutex before sleeping, so a watch that ended between
    // registration and this point is not missed, and a wake-up meant for another watch just waits
    // again. There is no timeout.
    varnoth::live::detail::firedCondition().wait(lock, [&] { return watch->ended; });
    return ERROR_SUCCESS;
}

LONG VarnothRegNotifyChange(HKEY key, BOOL watchSubtree, DWORD filter, VarnothNotifyCallback callback,
                            void* context) noexcept
{
    if (!callback)
        return ERROR_INVALID_PARAMETER;
    Delivery delivery;
    delivery.kind = Delivery::Kind::Callback;
    delivery.callback = callback;
    delivery.context = context;
    VARNOTH_LOCK_REGISTRY();
    std::shared_ptr<Watch> watch;
    // The watch is not handed back, so the caller gets only the error number and the later
    // callback.
    return addWatch(key, watchSubtree, filter, delivery, &watch);
}

HANDLE VarnothCreateEvent(void) noexcept { return varnoth::live::createEvent(); }

int VarnothEventFd(HANDLE event) noexcept { return varnoth::live::eventFd(event); }

DWORD VarnothWaitEvent(HANDLE event, DWORD milliseconds) noexcept
{
    // The infinite value is tested first and becomes -1; larger values than an int can hold are
    // cut to its maximum, so 3000000000 becomes 2147483647 and not a negative limit.
    const int limit = milliseconds == VARNOTH_INFINITE ? -1 : milliseconds > 0x7fffffffu ? 0x7fffffff : int(milliseconds);
    switch (varnoth::live::waitEvent(event, limit)) {
    case varnoth::live::EventWait::Signalled:
        return VARNOTH_WAIT_OBJECT_0;
    case varnoth::live::EventWait::TimedOut:
        return VARNOTH_WAIT_TIMEOUT;
    default:
        return VARNOTH_WAIT_FAILED;
    }
}

BOOL VarnothCloseEvent(HANDLE event) noexcept { return varnoth::live::closeEvent(event) ? 1 : 0; }

// Until a signaller is set, RegNotifyChangeKeyValue answers ERROR_INVALID_HANDLE for asynchronous
// calls with events not created by this library.
void VarnothSetEventSignaller(void (*signal)(HANDLE event)) noexcept { varnoth::live::setHostSignaller(signal); }

// Registration tests only for a signaller, so host events are accepted whether or not a resetter
// was set.
void VarnothSetEventResetter(void (*reset)(HANDLE event)) noexcept { varnoth::live::setHostResetter(reset); }
