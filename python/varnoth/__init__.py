"""libVarnoth for Python: the Windows registry over property-list hive files.

``import winreg`` (or ``varnoth.winreg``) gives the standard library's winreg interface over the
same hives that ported programs, vreg and vregedit use. This package adds change notification,
which winreg lacks:

- ``RegNotifyChangeKeyValue(key, watch_subtree, notify_filter, event=None, asynchronous=False)``
  blocks until the next change of a key, or signals an ``Event`` when asynchronous;
- ``Event()``: an event to wait on (``wait(timeout)``) or to poll (``fileno()``);
- ``NotifyChangeKeyValue(key, watch_subtree, notify_filter, callback)`` calls ``callback()``
  once, on the library's thread, at the next change.

Filters: ``REG_NOTIFY_CHANGE_NAME`` (a subkey created or deleted), ``REG_NOTIFY_CHANGE_LAST_SET``
(a value set or deleted); ``REG_NOTIFY_CHANGE_ATTRIBUTES`` and ``REG_NOTIFY_CHANGE_SECURITY``
are accepted and never reported. Every wait is one-shot: register again after each report.
"""
import atexit

from varnoth._winreg import (
    REG_NOTIFY_CHANGE_ATTRIBUTES,
    REG_NOTIFY_CHANGE_LAST_SET,
    REG_NOTIFY_CHANGE_NAME,
    REG_NOTIFY_CHANGE_SECURITY,
    REG_NOTIFY_THREAD_AGNOSTIC,
    Event,
    NotifyChangeKeyValue,
    RegNotifyChangeKeyValue,
    _stop_callbacks,
)

__all__ = [
    "Event",
    "NotifyChangeKeyValue",
    "RegNotifyChangeKeyValue",
    "REG_NOTIFY_CHANGE_ATTRIBUTES",
    "REG_NOTIFY_CHANGE_LAST_SET",
    "REG_NOTIFY_CHANGE_NAME",
    "REG_NOTIFY_CHANGE_SECURITY",
    "REG_NOTIFY_THREAD_AGNOSTIC",
]

# The library's thread must not call into an interpreter that is finalizing.
atexit.register(_stop_callbacks)
