"""Arguments of the wrong type, value or number: TypeError or ValueError before any library
call, as on Windows."""
import unittest

import varnoth
from registry_case import RegistryCase, winreg

HKCU = winreg.HKEY_CURRENT_USER


class WrongArguments(RegistryCase):
    def cases(self):
        key = self.key
        return [
            ("CloseKey str", winreg.CloseKey, ("key",), TypeError),
            ("CloseKey None", winreg.CloseKey, (None,), TypeError),
            ("ConnectRegistry name int", winreg.ConnectRegistry, (5, HKCU), TypeError),
            ("ConnectRegistry key str", winreg.ConnectRegistry, (None, "HKCU"), TypeError),
            ("CreateKey key float", winreg.CreateKey, (1.5, "x"), TypeError),
            ("CreateKey sub_key int", winreg.CreateKey, (key, 5), TypeError),
            ("CreateKey sub_key with NUL", winreg.CreateKey, (key, "a\0b"), ValueError),
            ("CreateKeyEx access str", winreg.CreateKeyEx, (key, "x", 0, "all"), TypeError),
            ("DeleteKey sub_key None", winreg.DeleteKey, (key, None), TypeError),
            ("DeleteKey sub_key bytes", winreg.DeleteKey, (key, b"x"), TypeError),
            ("DeleteKeyEx reserved str", winreg.DeleteKeyEx, (key, "x", winreg.KEY_WOW64_64KEY, "0"), TypeError),
            ("DeleteValue value int", winreg.DeleteValue, (key, 1), TypeError),
            ("EnumKey index str", winreg.EnumKey, (key, "0"), TypeError),
            ("EnumValue index None", winreg.EnumValue, (key, None), TypeError),
            ("ExpandEnvironmentStrings int", winreg.ExpandEnvironmentStrings, (5,), TypeError),
            ("ExpandEnvironmentStrings NUL", winreg.ExpandEnvironmentStrings, ("a\0b",), ValueError),
            ("FlushKey None", winreg.FlushKey, (None,), TypeError),
            ("LoadKey sub_key int", winreg.LoadKey, (key, 1, "file"), TypeError),
            ("LoadKey file None", winreg.LoadKey, (key, "x", None), TypeError),
            ("OpenKey sub_key int", winreg.OpenKey, (key, 5), TypeError),
            ("OpenKey key str", winreg.OpenKey, ("HKEY_CURRENT_USER", "x"), TypeError),
            ("OpenKey reserved str", winreg.OpenKey, (key, "x", "0"), TypeError),
            ("OpenKey too few", winreg.OpenKey, (key,), TypeError),
            ("OpenKeyEx access float", winreg.OpenKeyEx, (key, "x", 0, 1.0), TypeError),
            ("QueryInfoKey str", winreg.QueryInfoKey, ("key",), TypeError),
            ("QueryValue sub_key int", winreg.QueryValue, (key, 1), TypeError),
            ("QueryValueEx name bytes", winreg.QueryValueEx, (key, b"name"), TypeError),
            ("QueryValueEx name with NUL", winreg.QueryValueEx, (key, "a\0"), ValueError),
            ("SaveKey file None", winreg.SaveKey, (key, None), TypeError),
            ("SetValue type REG_DWORD", winreg.SetValue, (key, None, winreg.REG_DWORD, "x"), TypeError),
            ("SetValue value int", winreg.SetValue, (key, None, winreg.REG_SZ, 5), TypeError),
            ("SetValue sub_key int", winreg.SetValue, (key, 5, winreg.REG_SZ, "x"), TypeError),
            ("SetValueEx type str", winreg.SetValueEx, (key, "v", 0, "REG_SZ", "x"), TypeError),
            ("SetValueEx name int", winreg.SetValueEx, (key, 1, 0, winreg.REG_SZ, "x"), TypeError),
            ("SetValueEx too few", winreg.SetValueEx, (key, "v", 0, winreg.REG_SZ), TypeError),
            ("DisableReflectionKey str", winreg.DisableReflectionKey, ("key",), TypeError),
            ("EnableReflectionKey None", winreg.EnableReflectionKey, (None,), TypeError),
            ("QueryReflectionKey float", winreg.QueryReflectionKey, (0.5,), TypeError),
            ("notify filter str", varnoth.RegNotifyChangeKeyValue, (key, False, "name"), TypeError),
            ("notify event str", varnoth.RegNotifyChangeKeyValue,
             (key, False, winreg.REG_NOTIFY_CHANGE_NAME, "event", True), TypeError),
            ("notify callback not callable", varnoth.NotifyChangeKeyValue,
             (key, False, winreg.REG_NOTIFY_CHANGE_NAME, 5), TypeError),
        ]

    def test_each_wrong_argument_is_refused_and_nothing_is_written(self):
        for row, function, arguments, exception in self.cases():
            with self.subTest(row), self.assertRaises(exception):
                function(*arguments)
        self.assertEqual(winreg.QueryInfoKey(self.key)[:2], (0, 0))

    def test_positional_only_functions_refuse_keywords(self):
        with self.assertRaises(TypeError):
            winreg.QueryValueEx(key=self.key, name="v")
        with self.assertRaises(TypeError):
            winreg.OpenKey(self.key, "x", unknown=1)

    def test_every_function_has_a_signature_and_a_docstring(self):
        import inspect
        for name in [n for n in dir(winreg) if n[0].isupper() and callable(getattr(winreg, n))]:
            with self.subTest(name):
                function = getattr(winreg, name)
                self.assertGreater(len(inspect.getdoc(function) or ""), 40)
        self.assertIn("upper-cased", winreg.__doc__)
        self.assertEqual(str(inspect.signature(winreg.OpenKey)), "(key, sub_key, reserved=0, access=131097)")


if __name__ == "__main__":
    unittest.main()
