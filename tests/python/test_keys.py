"""Keys: creating, opening, enumerating, deleting, their information, default values, flushing,
the roots that are refused, and the hive functions."""
import os
import time
import unittest

from registry_case import HIVE_FOLDER, RegistryCase, winreg

# FILETIME: 100 ns units since 1601-01-01.
EPOCH_AS_FILETIME = 116444736000000000


def filetime_now():
    return EPOCH_AS_FILETIME + int(time.time() * 10_000_000)


class Keys(RegistryCase):
    def test_create_opens_an_existing_key_and_keeps_its_values(self):
        winreg.SetValueEx(self.key, "Kept", 0, winreg.REG_DWORD, 1)
        with winreg.CreateKey(winreg.HKEY_CURRENT_USER, self.path) as again:
            self.assertEqual(winreg.QueryValueEx(again, "Kept"), (1, winreg.REG_DWORD))

    def test_open_with_keywords_and_both_names(self):
        winreg.CreateKey(self.key, "Child").Close()
        for opener in (winreg.OpenKey, winreg.OpenKeyEx):
            with self.subTest(opener=opener.__name__):
                with opener(key=self.key, sub_key="Child", reserved=0, access=winreg.KEY_READ) as child:
                    self.assertEqual(winreg.QueryInfoKey(child)[:2], (0, 0))

    def test_missing_key_is_file_not_found(self):
        with self.assertWinError(2, FileNotFoundError):
            winreg.OpenKey(self.key, r"No\Such\Key")

    def test_none_or_empty_sub_key_opens_the_key_itself(self):
        for sub_key in (None, ""):
            with self.subTest(sub_key=sub_key), winreg.OpenKey(self.key, sub_key) as itself:
                winreg.SetValueEx(itself, "Same", 0, winreg.REG_DWORD, 2)
                self.assertEqual(winreg.QueryValueEx(self.key, "Same"), (2, winreg.REG_DWORD))

    def test_enumeration_names_subkeys_upper_cased_then_stops(self):
        for name in ("Alpha", "日本語のキー", "beta"):
            winreg.CreateKey(self.key, name).Close()
        names = []
        for index in range(3):
            names.append(winreg.EnumKey(self.key, index))
        self.assertEqual(sorted(names), sorted(["ALPHA", "BETA", "日本語のキー"]))
        with self.assertWinError(259):
            winreg.EnumKey(self.key, 3)

    def test_names_match_without_case(self):
        winreg.CreateKey(self.key, "MixedCase").Close()
        with winreg.OpenKey(self.key, "mIXEDcASE") as child:
            self.assertTrue(child)

    def test_delete_key_refuses_a_key_with_subkeys_as_windows_does(self):
        winreg.CreateKey(self.key, r"Parent\Child").Close()
        with self.assertWinError(5, PermissionError):
            winreg.DeleteKey(self.key, "Parent")
        winreg.OpenKey(self.key, r"Parent\Child").Close()
        winreg.DeleteKey(self.key, r"Parent\Child")
        winreg.DeleteKey(self.key, "Parent")
        with self.assertWinError(2, FileNotFoundError):
            winreg.OpenKey(self.key, "Parent")

    def test_delete_key_ex_in_either_view(self):
        for access in (winreg.KEY_WOW64_64KEY, winreg.KEY_WOW64_32KEY):
            with self.subTest(access=access):
                winreg.CreateKey(self.key, "Leaf").Close()
                winreg.DeleteKeyEx(self.key, "Leaf", access=access, reserved=0)
                with self.assertWinError(2):
                    winreg.OpenKey(self.key, "Leaf")

    def test_delete_missing_key(self):
        with self.assertWinError(2, FileNotFoundError):
            winreg.DeleteKey(self.key, "Absent")

    def test_delete_value(self):
        winreg.SetValueEx(self.key, "Gone", 0, winreg.REG_SZ, "x")
        winreg.DeleteValue(self.key, "Gone")
        with self.assertWinError(2, FileNotFoundError):
            winreg.QueryValueEx(self.key, "Gone")

    def test_delete_default_value(self):
        winreg.SetValueEx(self.key, None, 0, winreg.REG_SZ, "default")
        winreg.DeleteValue(self.key, None)
        with self.assertWinError(2, FileNotFoundError):
            winreg.QueryValueEx(self.key, None)

    def test_query_info_counts_subkeys_and_values(self):
        winreg.CreateKey(self.key, "One").Close()
        winreg.CreateKey(self.key, "Two").Close()
        winreg.SetValueEx(self.key, "V", 0, winreg.REG_DWORD, 1)
        subkeys, values, _ = winreg.QueryInfoKey(self.key)
        self.assertEqual((subkeys, values), (2, 1))

    def test_last_write_time_is_filetime_of_the_last_change(self):
        before = filetime_now()
        winreg.SetValueEx(self.key, "V", 0, winreg.REG_DWORD, 1)
        written = winreg.QueryInfoKey(self.key)[2]
        second = 10_000_000
        self.assertGreaterEqual(written, before - 2 * second)
        self.assertLessEqual(written, filetime_now() + 2 * second)

    def test_set_value_and_query_value_of_a_subkey_default(self):
        winreg.SetValue(self.key, "Sub", winreg.REG_SZ, "default text")
        self.assertEqual(winreg.QueryValue(self.key, "Sub"), "default text")
        with winreg.OpenKey(self.key, "Sub") as sub:
            self.assertEqual(winreg.QueryValueEx(sub, None), ("default text", winreg.REG_SZ))

    def test_set_value_and_query_value_of_the_key_itself(self):
        winreg.SetValue(self.key, None, winreg.REG_SZ, "mine")
        self.assertEqual(winreg.QueryValue(self.key, None), "mine")
        self.assertEqual(winreg.QueryValue(self.key, ""), "mine")

    def test_query_value_without_default_is_empty_and_missing_subkey_not_found(self):
        winreg.CreateKey(self.key, "Bare").Close()
        self.assertEqual(winreg.QueryValue(self.key, "Bare"), "")
        with self.assertWinError(2, FileNotFoundError):
            winreg.QueryValue(self.key, "Absent")

    def test_set_value_takes_only_text(self):
        with self.assertRaises(TypeError):
            winreg.SetValue(self.key, "Sub", winreg.REG_DWORD, "1")
        with self.assertRaises(TypeError):
            winreg.SetValue(self.key, "Sub", winreg.REG_SZ, 1)

    # A save after which the hive holds what it held before (a key created and deleted again)
    # is a save like any other.
    def test_flush_after_a_key_is_created_and_deleted_again(self):
        winreg.FlushKey(self.key)
        with winreg.CreateKey(self.key, "Brief") as brief:
            winreg.SetValueEx(brief, "V", 0, winreg.REG_DWORD, 1)
        winreg.DeleteKey(self.key, "Brief")
        winreg.FlushKey(self.key)
        with self.assertWinError(2):
            winreg.OpenKey(self.key, "Brief")

    def test_flush_writes_the_hive_file(self):
        winreg.SetValueEx(self.key, "OnDisk", 0, winreg.REG_SZ, "flushed")
        winreg.FlushKey(self.key)
        with open(os.environ["MORV_DELTA_HKCU_FULLPATH"], encoding="utf-8") as hive:
            text = hive.read()
        self.assertIn("ONDISK", text)
        self.assertIn("flushed", text)


class Auditing(RegistryCase):
    def test_calls_raise_the_documented_audit_events(self):
        import sys
        seen = []
        sys.addaudithook(lambda event, args: seen.append((event, args)) if event.startswith("winreg.") else None)
        with winreg.OpenKey(self.key, None, access=winreg.KEY_ALL_ACCESS) as opened:
            winreg.SetValueEx(opened, "V", 0, winreg.REG_DWORD, 3)
            winreg.QueryValueEx(opened, "V")
            winreg.EnumValue(opened, 0)
            handle = opened.handle
        events = {event: args for event, args in seen}
        self.assertEqual(events["winreg.OpenKey"], (self.key.handle, None, winreg.KEY_ALL_ACCESS))
        self.assertEqual(events["winreg.OpenKey/result"], (handle,))
        self.assertEqual(events["winreg.SetValue"], (handle, "V", winreg.REG_DWORD, 3))
        self.assertEqual(events["winreg.QueryValue"], (handle, None, "V"))
        self.assertEqual(events["winreg.EnumValue"], (handle, 0))


class Roots(unittest.TestCase):
    def test_roots_that_are_not_served(self):
        for root in (winreg.HKEY_USERS, winreg.HKEY_CURRENT_CONFIG, winreg.HKEY_PERFORMANCE_DATA):
            with self.subTest(root=hex(root)), self.assertRaises(OSError) as raised:
                winreg.OpenKey(root, "Software")
            self.assertEqual(raised.exception.winerror, 87)

    def test_machine_hive_keeps_no_writes_outside_edit_mode(self):
        with winreg.CreateKey(winreg.HKEY_LOCAL_MACHINE, r"Software\VarnothPythonTests") as key:
            winreg.SetValueEx(key, "V", 0, winreg.REG_DWORD, 1)
        with self.assertRaises(FileNotFoundError):
            winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, r"Software\VarnothPythonTests")
        self.assertFalse(os.path.exists(os.environ["MORV_HKLM_FULLPATH"]), "the machine hive was written")

    def test_classes_root_sees_the_users_classes(self):
        with winreg.CreateKey(winreg.HKEY_CURRENT_USER, r"Software\Classes\.varnothtest") as user:
            winreg.SetValue(user, None, winreg.REG_SZ, "VarnothTest.File")
        self.assertEqual(winreg.QueryValue(winreg.HKEY_CLASSES_ROOT, ".varnothtest"), "VarnothTest.File")
        winreg.DeleteKey(winreg.HKEY_CURRENT_USER, r"Software\Classes\.varnothtest")


class Hives(RegistryCase):
    def test_load_key_needs_a_privilege(self):
        with self.assertWinError(1314):
            winreg.LoadKey(winreg.HKEY_LOCAL_MACHINE, "Loaded", os.path.join(HIVE_FOLDER, "other.plist"))

    def test_save_key_writes_a_new_file_once(self):
        winreg.SetValueEx(self.key, "Saved", 0, winreg.REG_SZ, "in the file")
        target = os.path.join(HIVE_FOLDER, "saved_" + self._testMethodName + ".plist")
        winreg.SaveKey(self.key, target)
        with open(target, encoding="utf-8") as saved:
            self.assertIn("in the file", saved.read())
        with self.assertWinError(183, FileExistsError):
            winreg.SaveKey(self.key, target)

    def test_reflection_reports_disabled_and_switching_it_succeeds(self):
        for key in (self.key, winreg.HKEY_CURRENT_USER):
            with self.subTest(key=key):
                self.assertTrue(winreg.QueryReflectionKey(key))
                winreg.EnableReflectionKey(key)
                winreg.DisableReflectionKey(key)
                self.assertTrue(winreg.QueryReflectionKey(key))
        closed = winreg.OpenKey(self.key, None)
        closed.Close()
        with self.assertWinError(6):
            winreg.QueryReflectionKey(closed)


if __name__ == "__main__":
    unittest.main()
