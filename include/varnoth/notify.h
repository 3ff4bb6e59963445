/* Change notification beyond the Win32 function: event objects that the library can signal, a
 * host's own event signaller, and a callback form. Usable from C and C++.
 *
 * Waits and callbacks are one-shot, as RegNotifyChangeKeyValue (varnoth/winreg.h) is. */
#ifndef VARNOTH_NOTIFY_H
#define VARNOTH_NOTIFY_H

#include <varnoth/winreg.h>

#define VARNOTH_WAIT_OBJECT_0 0x00000000UL
#define VARNOTH_WAIT_TIMEOUT 0x00000102UL
#define VARNOTH_WAIT_FAILED 0xFFFFFFFFUL
#define VARNOTH_INFINITE 0xFFFFFFFFUL

#ifdef __cplusplus
extern "C" {
#endif

/* An auto-reset event for RegNotifyChangeKeyValue, backed by an eventfd; NULL if none can be
 * made. Freed with VarnothCloseEvent. A change made by this process signals it before the
 * changing call returns; a registration resets it. */
VARNOTH_EXPORT HANDLE VarnothCreateEvent(void) VARNOTH_NOEXCEPT;
/* The event's file descriptor, readable while the event is signalled (for poll loops); -1 for
 * anything that is not an open library event. The library owns it: read it, never close it. */
VARNOTH_EXPORT int VarnothEventFd(HANDLE event) VARNOTH_NOEXCEPT;
/* Waits up to milliseconds (VARNOTH_INFINITE: no limit) for the event and resets it. Returns
 * VARNOTH_WAIT_OBJECT_0, VARNOTH_WAIT_TIMEOUT, or VARNOTH_WAIT_FAILED for a bad event. */
VARNOTH_EXPORT DWORD VarnothWaitEvent(HANDLE event, DWORD milliseconds) VARNOTH_NOEXCEPT;
/* false for anything that is not an open library event. Waits on it in other threads end with
 * VARNOTH_WAIT_FAILED; a watch registered with it signals no event made later. */
VARNOTH_EXPORT BOOL VarnothCloseEvent(HANDLE event) VARNOTH_NOEXCEPT;

/* For a host with event objects of its own: RegNotifyChangeKeyValue accepts any non-null event
 * once a signaller is set, and the library calls signal(event) when the change comes: for a
 * change made by this process, on the changing thread before the changing call returns (with
 * the registry lock held: signal must not wait for another thread that calls the registry); for
 * another process's save, on the library's thread without the registry lock. NULL removes the
 * signaller. */
VARNOTH_EXPORT void VarnothSetEventSignaller(void (*signal)(HANDLE event)) VARNOTH_NOEXCEPT;
/* RegNotifyChangeKeyValue resets the event it registers, as Windows does: for a host's event the
 * library calls reset(event), on the registering thread, when a resetter is set. NULL removes it. */
VARNOTH_EXPORT void VarnothSetEventResetter(void (*reset)(HANDLE event)) VARNOTH_NOEXCEPT;

/* The callback form: callback(context) is called once, on the library's thread without the
 * registry lock held (it may call the registry, and register again), at the next change of the
 * key, or when the handle is closed or the key deleted. Errors as RegNotifyChangeKeyValue, and
 * ERROR_INVALID_PARAMETER for a null callback. */
typedef void (*VarnothNotifyCallback)(void* context);
VARNOTH_EXPORT LONG VarnothRegNotifyChange(HKEY key, BOOL watchSubtree, DWORD filter, VarnothNotifyCallback callback,
                                           void* context) VARNOTH_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VARNOTH_NOTIFY_H */
