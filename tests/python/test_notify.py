"""Change notification from varnoth: the blocking wait, events, the callback form, and what
ends or refuses a wait."""
import select
import sys
import threading
import time
import unittest

import varnoth
from registry_case import RegistryCase, winreg

LAST_SET = varnoth.REG_NOTIFY_CHANGE_LAST_SET
NAME = varnoth.REG_NOTIFY_CHANGE_NAME
PATIENCE = 10  # seconds a change may take to be reported on a busy machine


def later(action, delay=0.2):
    thread = threading.Timer(delay, action)
    thread.start()
    return thread


class Notification(RegistryCase):
    def set_value(self, name="V", value=1):
        winreg.SetValueEx(self.key, name, 0, winreg.REG_DWORD, value)

    def test_blocking_wait_returns_at_the_change_and_lets_other_threads_run(self):
        writer = later(self.set_value)
        started = time.monotonic()
        waiter = threading.Thread(target=varnoth.RegNotifyChangeKeyValue, args=(self.key, False, LAST_SET))
        waiter.start()
        waiter.join(PATIENCE)
        writer.join()
        self.assertFalse(waiter.is_alive(), "the wait did not end at the change")
        self.assertGreaterEqual(time.monotonic() - started, 0.15)
        self.assertEqual(winreg.QueryValueEx(self.key, "V"), (1, winreg.REG_DWORD))

    def test_event_is_signalled_by_the_change_only(self):
        with varnoth.Event() as event:
            varnoth.RegNotifyChangeKeyValue(self.key, False, LAST_SET, event, True)
            self.assertFalse(event.wait(0.1))
            self.set_value()
            self.assertTrue(event.wait(PATIENCE))
            self.assertFalse(event.wait(0), "an auto-reset event stayed signalled")

    def test_event_descriptor_is_readable_after_the_change(self):
        with varnoth.Event() as event:
            varnoth.RegNotifyChangeKeyValue(self.key, False, LAST_SET, event=event, asynchronous=True)
            self.assertEqual(select.select([event.fileno()], [], [], 0)[0], [])
            self.set_value()
            self.assertEqual(select.select([event.fileno()], [], [], PATIENCE)[0], [event.fileno()])

    def test_subtree_watch_sees_a_subkey_and_a_key_watch_does_not(self):
        winreg.CreateKey(self.key, "Child").Close()
        for subtree, seen in ((True, True), (False, False)):
            with self.subTest(subtree=subtree), varnoth.Event() as event:
                varnoth.RegNotifyChangeKeyValue(self.key, subtree, NAME, event, True)
                winreg.CreateKey(self.key, "Child\\Grandchild" + str(subtree)).Close()
                self.assertEqual(event.wait(PATIENCE if seen else 0.5), seen)

    def test_filter_chooses_the_kind_of_change(self):
        with varnoth.Event() as event:
            varnoth.RegNotifyChangeKeyValue(self.key, False, NAME, event, True)
            self.set_value()
            self.assertFalse(event.wait(0.5), "a value change was reported to a name watch")
            winreg.CreateKey(self.key, "New").Close()
            self.assertTrue(event.wait(PATIENCE))

    def test_closing_the_key_ends_the_wait(self):
        handle = winreg.OpenKey(winreg.HKEY_CURRENT_USER, self.path)
        with varnoth.Event() as event:
            varnoth.RegNotifyChangeKeyValue(handle, False, LAST_SET, event, True)
            handle.Close()
            self.assertTrue(event.wait(PATIENCE))

    def test_callback_is_called_once_per_registration(self):
        called = threading.Event()
        calls = []

        def on_change():
            calls.append(threading.current_thread() is threading.main_thread())
            called.set()

        varnoth.NotifyChangeKeyValue(self.key, False, LAST_SET, on_change)
        self.set_value(value=1)
        self.assertTrue(called.wait(PATIENCE))
        self.set_value(value=2)
        time.sleep(0.3)
        self.assertEqual(calls, [False])

    def test_callback_may_register_again_from_its_own_thread(self):
        seen = []
        done = threading.Event()

        def on_change():
            seen.append(winreg.QueryValueEx(self.key, "V")[0])
            if len(seen) < 2:
                varnoth.NotifyChangeKeyValue(self.key, False, LAST_SET, on_change)
            else:
                done.set()

        varnoth.NotifyChangeKeyValue(self.key, False, LAST_SET, on_change)
        self.set_value(value=1)
        deadline = time.monotonic() + PATIENCE
        while len(seen) < 1 and time.monotonic() < deadline:
            time.sleep(0.01)
        self.set_value(value=2)
        self.assertTrue(done.wait(PATIENCE))
        self.assertEqual(seen[-1], 2)

    def test_exception_in_a_callback_is_reported_as_unraisable(self):
        reported = threading.Event()
        previous = sys.unraisablehook
        sys.unraisablehook = lambda info: reported.set() if isinstance(info.exc_value, KeyError) else None
        self.addCleanup(setattr, sys, "unraisablehook", previous)

        def broken():
            raise KeyError("from the callback")

        varnoth.NotifyChangeKeyValue(self.key, False, LAST_SET, broken)
        self.set_value()
        self.assertTrue(reported.wait(PATIENCE))

    def test_exit_waits_for_a_running_callback_and_drops_later_ones(self):
        import subprocess
        script = r"""
import threading, time, winreg, varnoth
key = winreg.CreateKey(winreg.HKEY_CURRENT_USER, PATH)
other = winreg.CreateKey(key, "Other")
started = threading.Event()
def slow():
    started.set()
    time.sleep(0.3)
    print("callback finished", flush=True)
varnoth.NotifyChangeKeyValue(key, False, varnoth.REG_NOTIFY_CHANGE_LAST_SET, slow)
# Fires when the interpreter collects the handle at exit, after delivery stopped.
varnoth.NotifyChangeKeyValue(other, False, varnoth.REG_NOTIFY_CHANGE_LAST_SET, lambda: print("late"))
winreg.SetValueEx(key, "V", 0, winreg.REG_DWORD, 1)
assert started.wait(10)
""".replace("PATH", repr(self.path))
        finished = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
        self.assertEqual((finished.returncode, finished.stdout), (0, "callback finished\n"), finished.stderr)

    def test_refused_registrations(self):
        with self.assertWinError(87):
            varnoth.RegNotifyChangeKeyValue(self.key, False, 0)
        with self.assertWinError(87):
            varnoth.RegNotifyChangeKeyValue(self.key, False, LAST_SET, None, True)
        closed = varnoth.Event()
        closed.close()
        with self.assertRaises(ValueError):
            varnoth.RegNotifyChangeKeyValue(self.key, False, LAST_SET, closed, True)
        with self.assertRaises(ValueError):
            closed.wait(0)


if __name__ == "__main__":
    unittest.main()
