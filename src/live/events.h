// The library's event objects and the host's event signaller, for the notification entry points.
#pragma once

namespace varnoth::live {

enum class EventWait { Signalled, TimedOut, Failed };

// An auto-reset event backed by an eventfd; null when none can be made.
void* createEvent();
// The eventfd of a library event (readable while signalled), or -1.
int eventFd(void* event);
// Waits up to milliseconds (negative: without limit); a signalled event is reset by the wait.
EventWait waitEvent(void* event, int milliseconds);
bool closeEvent(void* event);
// Called for asynchronous watches whose event is not a library event.
void setHostSignaller(void (*signal)(void*));
// Called when a registration resets a host's event.
void setHostResetter(void (*reset)(void*));

}  // namespace varnoth::live
