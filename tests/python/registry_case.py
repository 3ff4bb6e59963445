"""What every Python test module shares: fresh hive files for this test process (run_each.py
gives every test a process of its own), and a key of its own for each test.

Importing this module points the library at three new hive files in a folder of their own
(MORV_HKLM_FULLPATH, MORV_BASE_HKCU_FULLPATH, MORV_DELTA_HKCU_FULLPATH) before the registry is
first used, so no test sees another process's keys or the user's own hives.
"""
import atexit
import os
import shutil
import tempfile
import unittest

HIVE_FOLDER = tempfile.mkdtemp(prefix="varnoth-python-")
atexit.register(shutil.rmtree, HIVE_FOLDER, ignore_errors=True)
os.environ["MORV_HKLM_FULLPATH"] = os.path.join(HIVE_FOLDER, "HKLM.plist")
os.environ["MORV_BASE_HKCU_FULLPATH"] = os.path.join(HIVE_FOLDER, "HKCU.plist")
os.environ["MORV_DELTA_HKCU_FULLPATH"] = os.path.join(HIVE_FOLDER, "HKCU_V1.plist")
os.environ.setdefault("MESKAR_LOG_LEVEL", "off")

import winreg  # noqa: E402  (after the hives are chosen)

TEST_ROOT = r"Software\VarnothPythonTests"


def delete_tree(parent, name):
    """Deletes parent\\name with its subkeys, as a Windows script must (DeleteKey refuses keys
    that have subkeys)."""
    with winreg.OpenKey(parent, name) as key:
        while True:
            try:
                child = winreg.EnumKey(key, 0)
            except OSError:
                break
            delete_tree(key, child)
    winreg.DeleteKey(parent, name)


class RegistryCase(unittest.TestCase):
    """A test with self.key open on HKCU\\Software\\VarnothPythonTests\\<test name>, which is
    deleted afterwards; self.path names it from HKEY_CURRENT_USER."""

    def setUp(self):
        self.path = TEST_ROOT + "\\" + self._testMethodName
        self.key = winreg.CreateKeyEx(winreg.HKEY_CURRENT_USER, self.path, 0, winreg.KEY_ALL_ACCESS)
        self.addCleanup(self._remove_key)

    def _remove_key(self):
        self.key.Close()
        try:
            delete_tree(winreg.HKEY_CURRENT_USER, self.path)
        except FileNotFoundError:
            pass

    def assertWinError(self, winerror, exception_type=OSError):
        """A context asserting that the block raises exception_type with this winerror."""
        test = self

        class Expect:
            def __enter__(self):
                self.context = test.assertRaises(exception_type)
                return self.context.__enter__()

            def __exit__(self, *raised):
                handled = self.context.__exit__(*raised)
                if handled:
                    test.assertEqual(self.context.exception.winerror, winerror)
                return handled

        return Expect()
