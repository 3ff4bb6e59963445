/* Change notification, which winreg lacks: RegNotifyChangeKeyValue with the library's events
 * (a blocking wait, or an Event to wait on later), and a callback form whose callback runs on the
 * library's own thread. */
#include "module.h"

#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>

/* The library calls back on its own thread, which must not take the GIL once the interpreter is
 * finalizing (the thread would be ended inside the library). At exit, callbacks stop being
 * delivered, and those already running are waited for. */
static atomic_int callbacks_stopping;
/* Counts the deliver_callback calls in progress, including those that find callbacks_stopping set
   and skip the Python call. */
static atomic_int callbacks_running;

/* Bounds how long a signal handler waits for its turn: about a tenth of a second at worst. A
   smaller slice reacts sooner but wakes more often. */
#define WAIT_SLICE_MS 100u

/* Owns one library event. A NULL event means closed, and methods that use the event check this
   through event_open first. */
typedef struct {
    PyObject_HEAD HANDLE event;
} EventObject;

static void close_library_event(HANDLE event)
{
    BOOL closed;
    VARNOTH_CALL(closed, VarnothCloseEvent(event));
    (void)closed;
}

static PyObject* event_new(PyTypeObject* type, PyObject* args, PyObject* kwargs)
{
    /* Positional arguments make PyArg_ParseTuple fail with its own exception set; keyword
       arguments alone leave none, so the message is supplied here only in that case. */
    if (!PyArg_ParseTuple(args, ":Event") || (kwargs && PyDict_Size(kwargs) > 0)) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Event() takes no arguments");
        return NULL;
    }
    HANDLE event;
    VARNOTH_CALL(event, VarnothCreateEvent());
    if (!event)
        return raise_winerror(ERROR_NOT_ENOUGH_MEMORY);
    EventObject* self = (EventObject*)type->tp_alloc(type, 0);
    if (!self) {
        /* No object exists yet to own the event, so event_dealloc would never free it. */
        close_library_event(event);
        return NULL;
    }
    self->event = event;
    return (PyObject*)self;
}

/* Clears the field before the close releases the GIL, so another thread closing the same object
   finds NULL and the event is freed once. The same test makes repeated closes and the final
   deallocation harmless. */
static void event_close_handle(EventObject* self)
{
    HANDLE event = self->event;
    self->event = NULL;
    if (event)
        close_library_event(event);
}

static void event_dealloc(EventObject* self)
{
    event_close_handle(self);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Returns 1 when open, or 0 with ValueError set, in which case the caller must return NULL. */
static int event_open(EventObject* self)
{
    if (self->event)
        return 1;
    PyErr_SetString(PyExc_ValueError, "the event is closed");
    return 0;
}

/* WAIT_INTERRUPTED means a Python exception is already set; WAIT_BAD_EVENT sets none, so
   event_wait raises one. */
enum WaitOutcome { WAIT_SIGNALLED, WAIT_TIMED_OUT, WAIT_INTERRUPTED, WAIT_BAD_EVENT };

/* The monotonic clock keeps a timeout right when the system time is changed. The nanosecond
   difference may be negative and still adds up: from 10.9 s to 12.1 s is 2 - 0.8 = 1.2. */
static double seconds_since(const struct timespec* start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* Waits in slices, so that Ctrl+C (and any other signal handler) gets its turn. */
static enum WaitOutcome wait_in_slices(EventObject* self, double seconds)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        DWORD slice = WAIT_SLICE_MS;
        /* A negative seconds means no limit, so each slice keeps its full length. */
        if (seconds >= 0) {
            /* Measured from the start each time, so delays between slices don't add up. A timeout
               of 0.25 s gives slices of about 100, 100 and 50 ms; a timeout of 0 gives one slice
               of 0 ms, which merely polls the event. */
            double left = seconds - seconds_since(&start);
            if (left * 1000 < slice)
                slice = left > 0 ? (DWORD)(left * 1000) : 0;
        }
        DWORD outcome;
        VARNOTH_CALL(outcome, VarnothWaitEvent(self->event, slice));
        if (outcome == VARNOTH_WAIT_OBJECT_0)
            return WAIT_SIGNALLED;
        if (outcome != VARNOTH_WAIT_TIMEOUT)
            return WAIT_BAD_EVENT;
        /* A slice is shortened only when the deadline falls within it, so a timeout of a short
           slice is the end of the whole wait. After a full slice the loop goes round again, even
           if the time has just run out, and the next slice is then 0. */
        if (seconds >= 0 && slice < WAIT_SLICE_MS)
            return WAIT_TIMED_OUT;
        /* Handlers run here, with the GIL held. One that returns normally lets the wait continue;
           one that raises, as Ctrl+C does by default, ends it with that exception set. */
        if (PyErr_CheckSignals() < 0)
            return WAIT_INTERRUPTED;
    }
}

PyDoc_STRVAR(event_wait_doc, "wait(timeout=None)\n--\n\n"
                             "Waits until the event is signalled and resets it; True then, False when\n"
                             "timeout seconds passed first (None: no limit).");
static PyObject* event_wait(EventObject* self, PyObject* args, PyObject* kwargs)
{
    static char* keywords[] = {"timeout", NULL};
    PyObject* timeout = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:wait", keywords, &timeout) || !event_open(self))
        return NULL;
    double seconds = -1;
    if (timeout != Py_None) {
        seconds = PyFloat_AsDouble(timeout);
        /* -1 is both the error result and a possible argument, so the pending exception decides. */
        if (seconds == -1 && PyErr_Occurred())
            return NULL;
        /* Without this, a negative timeout would be read as no limit: wait(-5) has to poll once
           and return, not block. */
        if (seconds < 0)
            seconds = 0;
    }
    switch (wait_in_slices(self, seconds)) {
    case WAIT_SIGNALLED: Py_RETURN_TRUE;
    case WAIT_TIMED_OUT: Py_RETURN_FALSE;
    case WAIT_INTERRUPTED: return NULL;
    default: return raise_winerror(ERROR_INVALID_HANDLE);
    }
}

PyDoc_STRVAR(event_fileno_doc, "fileno()\n--\n\n"
                               "The event's file descriptor, readable while it is signalled (for select\n"
                               "and selectors). The event owns it: never close it.");
static PyObject* event_fileno(EventObject* self, PyObject* unused)
{
    /* The descriptor belongs to the event, so the number must not be used after close(). */
    return event_open(self) ? PyLong_FromLong(VarnothEventFd(self->event)) : NULL;
}

PyDoc_STRVAR(event_close_doc, "close()\n--\n\nFrees the event; closing it twice does nothing.");
static PyObject* event_close(EventObject* self, PyObject* unused)
{
    event_close_handle(self);
    Py_RETURN_NONE;
}

static PyObject* event_enter(PyObject* self, PyObject* unused)
{
    return Py_NewRef(self);
}

static PyObject* event_exit(EventObject* self, PyObject* args)
{
    event_close_handle(self);
    Py_RETURN_FALSE;
}

/* event_wait takes three arguments but the table holds two-argument pointers, hence the cast
   through void (*)(void). METH_KEYWORDS must stay with it, as it tells Python to pass the third
   argument. */
static PyMethodDef event_methods[] = {
    {"wait", (PyCFunction)(void (*)(void))event_wait, METH_VARARGS | METH_KEYWORDS, event_wait_doc},
    {"fileno", (PyCFunction)event_fileno, METH_NOARGS, event_fileno_doc},
    {"close", (PyCFunction)event_close, METH_NOARGS, event_close_doc},
    {"__enter__", event_enter, METH_NOARGS, "Returns the event itself."},
    {"__exit__", (PyCFunction)event_exit, METH_VARARGS, "Closes the event."},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(event_doc, "Event()\n--\n\n"
                        "An auto-reset event that RegNotifyChangeKeyValue(..., asynchronous=True) signals.\n"
                        "Keep it open until it was signalled or the watched key was closed, and close\n"
                        "it only when no thread waits on it.");

PyTypeObject EventType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "varnoth.Event",
    .tp_basicsize = sizeof(EventObject),
    .tp_dealloc = (destructor)event_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = event_doc,
    .tp_methods = event_methods,
    .tp_new = event_new,
};

PyDoc_STRVAR(RegNotifyChangeKeyValue_doc,
             "RegNotifyChangeKeyValue(key, watch_subtree, notify_filter, event=None, asynchronous=False)\n--\n\n"
             "Reports the next change of key (of its subtree when watch_subtree is true).\n\n"
             "notify_filter is REG_NOTIFY_CHANGE_NAME (a subkey created or deleted) and/or\n"
             "REG_NOTIFY_CHANGE_LAST_SET (a value set or deleted). Without asynchronous, the call\n"
             "blocks until the change (other threads keep running); with it, event (an Event) is\n"
             "signalled instead. One-shot: register again after each report. Closing the key or\n"
             "deleting it ends the wait as a change does. The blocking form cannot be\n"
             "interrupted (Ctrl+C waits for it); Event.wait() can.");
/* Serves both forms: a NULL event reaches the library when none was given, and asynchronous is
   passed on unchanged. The call returns None in either form, so the caller learns of a change by
   the blocking call returning or by the event being signalled. */
static PyObject* py_RegNotifyChangeKeyValue(PyObject* module, PyObject* args, PyObject* kwargs)
{
    static char* keywords[] = {"key", "watch_subtree", "notify_filter", "event", "asynchronous", NULL};
    PyObject *key_object, *event_object = Py_None;
    int subtree, asynchronous = 0;
    unsigned int filter;
    HKEY key;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OpI|Op:RegNotifyChangeKeyValue", keywords, &key_object, &subtree,
                                     &filter, &event_object, &asynchronous) ||
        !hkey_from_object(key_object, &key, 0))
        return NULL;
    HANDLE event = NULL;
    if (event_object != Py_None) {
        if (!PyObject_TypeCheck(event_object, &EventType)) {
            PyErr_SetString(PyExc_TypeError, "event must be a varnoth.Event or None");
            return NULL;
        }
        /* A closed Event would otherwise pass as NULL, which is the same as giving no event at
           all. */
        if (!event_open((EventObject*)event_object))
            return NULL;
        /* Only the raw handle is passed on, and no reference to the Event is kept after the call
           returns. In the asynchronous form the caller must therefore hold on to the Event, since
           collecting it closes the handle. */
        event = ((EventObject*)event_object)->event;
    }
    LONG result;
    VARNOTH_CALL(result, RegNotifyChangeKeyValue(key, subtree, filter, event, asynchronous));
    if (result != ERROR_SUCCESS)
        return raise_winerror(result);
    Py_RETURN_NONE;
}

/* Runs on the library's thread with the reference that py_NotifyChangeKeyValue took for it, and
   gives that reference up after the call. If callbacks are stopping, the reference is left alone,
   because releasing it would need the GIL. */
static void deliver_callback(void* context)
{
    PyObject* callback = context;
    /* Counted before the flag is read, and the order matters: py_stop_callbacks sets the flag and
       then reads the count, so either this call sees the flag or the waiter sees this call. The
       other way round, a callback could slip in between. */
    atomic_fetch_add(&callbacks_running, 1);
    if (!atomic_load(&callbacks_stopping)) {
        /* Gives this thread, which Python did not create, a thread state along with the GIL; no
           Python call may come before it. */
        PyGILState_STATE state = PyGILState_Ensure();
        PyObject* result = PyObject_CallNoArgs(callback);
        /* There is no Python caller to raise to, so the exception is reported and cleared before
           the thread goes back to the library. */
        if (!result)
            PyErr_WriteUnraisable(callback);
        Py_XDECREF(result);
        Py_DECREF(callback);
        PyGILState_Release(state);
    }
    /* Comes after the GIL is released, so a count of zero means no callback is still inside
       Python. */
    atomic_fetch_sub(&callbacks_running, 1);
}

PyDoc_STRVAR(NotifyChangeKeyValue_doc,
             "NotifyChangeKeyValue(key, watch_subtree, notify_filter, callback)\n--\n\n"
             "Calls callback() once, on the library's thread, at the next change of key (of its\n"
             "subtree when watch_subtree is true), or when key is closed or deleted.\n\n"
             "notify_filter as for RegNotifyChangeKeyValue. The callback may use the registry and\n"
             "register again; an exception it raises is reported as unraisable. Callbacks due\n"
             "after the interpreter began to exit are not called.");
static PyObject* py_NotifyChangeKeyValue(PyObject* module, PyObject* args, PyObject* kwargs)
{
    static char* keywords[] = {"key", "watch_subtree", "notify_filter", "callback", NULL};
    PyObject *key_object, *callback;
    int subtree;
    unsigned int filter;
    HKEY key;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OpIO:NotifyChangeKeyValue", keywords, &key_object, &subtree,
                                     &filter, &callback) ||
        !hkey_from_object(key_object, &key, 0))
        return NULL;
    if (!PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "callback must be callable");
        return NULL;
    }
    /* Taken before registering, since the callback may run on the other thread before
       VarnothRegNotifyChange has even returned. On success deliver_callback owns this reference. */
    Py_INCREF(callback);
    LONG result;
    VARNOTH_CALL(result, VarnothRegNotifyChange(key, subtree, filter, deliver_callback, callback));
    if (result != ERROR_SUCCESS) {
        /* A registration that failed will not deliver, so the reference is taken back here. */
        Py_DECREF(callback);
        return raise_winerror(result);
    }
    Py_RETURN_NONE;
}

/* Polls about once a millisecond until the count is zero. The caller must not hold the GIL, which
   the running callbacks need in order to finish. */
static void wait_for_running_callbacks(void)
{
    struct timespec pause = {0, 1000000};
    while (atomic_load(&callbacks_running) > 0)
        nanosleep(&pause, NULL);
}

PyDoc_STRVAR(stop_callbacks_doc, "_stop_callbacks()\n--\n\n"
                                 "Stops delivering callbacks and waits for those running (at exit).");
/* Must not be called from within a callback: that callback is itself counted, so the wait would
   never end. The flag is not cleared again, so delivery stays off for the rest of the process. */
static PyObject* py_stop_callbacks(PyObject* module, PyObject* unused)
{
    atomic_store(&callbacks_stopping, 1);
    /* A callback that already passed the flag check may be blocked waiting for the GIL; holding it
       here would deadlock the two. */
    Py_BEGIN_ALLOW_THREADS
    wait_for_running_callbacks();
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

/* Joined to the module by PyInit__winreg. The row of NULLs ends the table, so new functions go
   above it. */
PyMethodDef notify_functions[] = {
    {"RegNotifyChangeKeyValue", (PyCFunction)(void (*)(void))py_RegNotifyChangeKeyValue,
     METH_VARARGS | METH_KEYWORDS, RegNotifyChangeKeyValue_doc},
    {"NotifyChangeKeyValue", (PyCFunction)(void (*)(void))py_NotifyChangeKeyValue, METH_VARARGS | METH_KEYWORDS,
     NotifyChangeKeyValue_doc},
    {"_stop_callbacks", py_stop_callbacks, METH_NOARGS, stop_callbacks_doc},
    {NULL, NULL, 0, NULL},
};
