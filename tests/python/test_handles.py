"""The handle object: closing (explicitly, by with, by collection), detaching, its int and truth
value, and what a closed or foreign handle gets."""
import gc
import unittest

from registry_case import RegistryCase, winreg


class HandleObject(RegistryCase):
    def open_again(self):
        return winreg.OpenKey(winreg.HKEY_CURRENT_USER, self.path)

    def test_open_handle_is_true_and_its_int_is_its_handle(self):
        handle = self.open_again()
        self.assertIsInstance(handle, winreg.HKEYType)
        self.assertTrue(handle)
        self.assertNotEqual(handle.handle, 0)
        self.assertEqual(int(handle), handle.handle)
        self.assertIn("PyHKEY", repr(handle))
        handle.Close()

    def test_handle_objects_compare_by_their_handle(self):
        first, second = self.open_again(), self.open_again()
        self.assertEqual(first, first)
        self.assertNotEqual(first, second)
        self.assertEqual(len({first, second}), 2)
        first.Close()
        second.Close()
        self.assertEqual(first, second, "two closed handle objects both hold no handle")

    def test_closed_twice_is_harmless_and_use_after_close_is_an_invalid_handle(self):
        handle = self.open_again()
        handle.Close()
        handle.Close()
        winreg.CloseKey(handle)
        self.assertFalse(handle)
        self.assertEqual(handle.handle, 0)
        for use in (winreg.QueryInfoKey, winreg.FlushKey, lambda h: winreg.EnumKey(h, 0),
                    lambda h: winreg.SetValueEx(h, "v", 0, winreg.REG_SZ, "x")):
            with self.subTest(use=use), self.assertWinError(6):
                use(handle)

    def test_detached_handle_is_closed_by_closekey_once(self):
        handle = self.open_again()
        number = handle.Detach()
        self.assertFalse(handle)
        winreg.SetValueEx(number, "ByNumber", 0, winreg.REG_DWORD, 1)
        self.assertEqual(winreg.QueryValueEx(self.key, "ByNumber"), (1, winreg.REG_DWORD))
        winreg.CloseKey(number)
        with self.assertWinError(6):
            winreg.CloseKey(number)

    def test_with_block_closes_even_when_it_raises(self):
        with self.assertRaises(ZeroDivisionError):
            with self.open_again() as handle:
                self.assertTrue(handle)
                1 / 0
        self.assertFalse(handle)

    def test_collected_handle_object_closes_its_handle(self):
        handle = self.open_again()
        number = handle.handle
        del handle
        gc.collect()
        with self.assertWinError(6):
            winreg.CloseKey(number)

    def test_handle_objects_cannot_be_made_directly(self):
        with self.assertRaises(TypeError):
            winreg.HKEYType()

    def test_roots_are_their_windows_numbers_and_usable_as_ints(self):
        self.assertEqual(
            [winreg.HKEY_CLASSES_ROOT, winreg.HKEY_CURRENT_USER, winreg.HKEY_LOCAL_MACHINE, winreg.HKEY_USERS,
             winreg.HKEY_PERFORMANCE_DATA, winreg.HKEY_CURRENT_CONFIG, winreg.HKEY_DYN_DATA],
            [0x80000000 + n for n in range(7)])
        with winreg.OpenKey(0x80000001, self.path) as handle:
            self.assertTrue(handle)

    def test_connected_registry_is_a_handle_of_its_own(self):
        connected = winreg.ConnectRegistry(None, winreg.HKEY_CURRENT_USER)
        with winreg.OpenKey(connected, self.path) as handle:
            self.assertTrue(handle)
        connected.Close()
        with winreg.OpenKey(winreg.HKEY_CURRENT_USER, self.path) as handle:
            self.assertTrue(handle, "closing the connected handle closed the root")

    def test_this_computer_by_empty_name_and_a_root_by_none_sub_key(self):
        with winreg.ConnectRegistry("", winreg.HKEY_CURRENT_USER) as connected:
            self.assertEqual(winreg.QueryInfoKey(connected)[0], winreg.QueryInfoKey(winreg.HKEY_CURRENT_USER)[0])
        with winreg.CreateKey(winreg.HKEY_CURRENT_USER, None) as root:
            with winreg.OpenKey(root, self.path) as handle:
                self.assertTrue(handle)

    def test_remote_computer_is_not_reachable(self):
        with self.assertWinError(53):
            winreg.ConnectRegistry(r"\\elsewhere", winreg.HKEY_LOCAL_MACHINE)


class Constants(unittest.TestCase):
    def test_windows_values(self):
        expected = {
            "KEY_QUERY_VALUE": 0x1, "KEY_SET_VALUE": 0x2, "KEY_CREATE_SUB_KEY": 0x4, "KEY_ENUMERATE_SUB_KEYS": 0x8,
            "KEY_NOTIFY": 0x10, "KEY_CREATE_LINK": 0x20, "KEY_WOW64_64KEY": 0x100, "KEY_WOW64_32KEY": 0x200,
            "KEY_READ": 0x20019, "KEY_WRITE": 0x20006, "KEY_EXECUTE": 0x20019, "KEY_ALL_ACCESS": 0xF003F,
            "REG_NONE": 0, "REG_SZ": 1, "REG_EXPAND_SZ": 2, "REG_BINARY": 3, "REG_DWORD": 4,
            "REG_DWORD_LITTLE_ENDIAN": 4, "REG_DWORD_BIG_ENDIAN": 5, "REG_LINK": 6, "REG_MULTI_SZ": 7,
            "REG_RESOURCE_LIST": 8, "REG_FULL_RESOURCE_DESCRIPTOR": 9, "REG_RESOURCE_REQUIREMENTS_LIST": 10,
            "REG_QWORD": 11, "REG_QWORD_LITTLE_ENDIAN": 11,
        }
        self.assertEqual({name: getattr(winreg, name) for name in expected}, expected)

    def test_error_is_oserror_and_winreg_is_varnoth_winreg(self):
        import varnoth.winreg
        self.assertIs(winreg.error, OSError)
        self.assertIs(winreg, varnoth.winreg)


if __name__ == "__main__":
    unittest.main()
