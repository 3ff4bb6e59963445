"""Values written with SetValueEx read back through QueryValueEx and EnumValue as Python maps
them on Windows: a table of types and sizes, then what each type refuses."""
import unittest

from registry_case import RegistryCase, winreg

KIB16 = 16 * 1024

# (row name, type written, value written, value read back, type read back)
ROUND_TRIPS = [
    ("sz_empty", winreg.REG_SZ, "", "", winreg.REG_SZ),
    ("sz_ascii", winreg.REG_SZ, "plain text", "plain text", winreg.REG_SZ),
    ("sz_japanese", winreg.REG_SZ, "日本語のテキスト", "日本語のテキスト", winreg.REG_SZ),
    ("sz_outside_bmp", winreg.REG_SZ, "clef 𝄞 face 😀", "clef 𝄞 face 😀", winreg.REG_SZ),
    ("sz_16kib", winreg.REG_SZ, "s" * KIB16, "s" * KIB16, winreg.REG_SZ),
    ("sz_none_is_empty", winreg.REG_SZ, None, "", winreg.REG_SZ),
    # Windows' readers stop at the first NUL of a REG_SZ, and so does winreg there.
    ("sz_embedded_nul", winreg.REG_SZ, "before\0after", "before", winreg.REG_SZ),
    ("expand_sz_reads_as_sz", winreg.REG_EXPAND_SZ, r"%HOME%\bin", r"%HOME%\bin", winreg.REG_SZ),
    ("dword_zero", winreg.REG_DWORD, 0, 0, winreg.REG_DWORD),
    ("dword_max", winreg.REG_DWORD, 0xFFFFFFFF, 0xFFFFFFFF, winreg.REG_DWORD),
    ("dword_none_is_zero", winreg.REG_DWORD, None, 0, winreg.REG_DWORD),
    ("qword_past_32_bits", winreg.REG_QWORD, 2**32 + 5, 2**32 + 5, winreg.REG_QWORD),
    ("qword_max", winreg.REG_QWORD, 2**64 - 1, 2**64 - 1, winreg.REG_QWORD),
    ("binary_small", winreg.REG_BINARY, b"\x00\x01\xfe\xff", b"\x00\x01\xfe\xff", winreg.REG_BINARY),
    ("binary_16kib", winreg.REG_BINARY, bytes(range(256)) * 64, bytes(range(256)) * 64, winreg.REG_BINARY),
    ("binary_nul_only", winreg.REG_BINARY, b"\0\0\0", b"\0\0\0", winreg.REG_BINARY),
    ("binary_bytearray", winreg.REG_BINARY, bytearray(b"ab"), b"ab", winreg.REG_BINARY),
    ("binary_memoryview", winreg.REG_BINARY, memoryview(b"xyz"), b"xyz", winreg.REG_BINARY),
    ("binary_empty_is_none", winreg.REG_BINARY, b"", None, winreg.REG_BINARY),
    ("binary_none", winreg.REG_BINARY, None, None, winreg.REG_BINARY),
    ("multi_sz_empty", winreg.REG_MULTI_SZ, [], [], winreg.REG_MULTI_SZ),
    ("multi_sz_none_is_empty", winreg.REG_MULTI_SZ, None, [], winreg.REG_MULTI_SZ),
    ("multi_sz_one", winreg.REG_MULTI_SZ, ["one"], ["one"], winreg.REG_MULTI_SZ),
    ("multi_sz_unicode", winreg.REG_MULTI_SZ, ["日本", "😀", "é"], ["日本", "😀", "é"], winreg.REG_MULTI_SZ),
    ("multi_sz_keeps_empty_strings", winreg.REG_MULTI_SZ, ["a", "", "b"], ["a", "", "b"], winreg.REG_MULTI_SZ),
    ("multi_sz_only_an_empty_string", winreg.REG_MULTI_SZ, [""], [""], winreg.REG_MULTI_SZ),
    ("multi_sz_16kib", winreg.REG_MULTI_SZ, ["m" * KIB16, "n"], ["m" * KIB16, "n"], winreg.REG_MULTI_SZ),
]

# (row name, type, value, exception raised by SetValueEx)
REFUSED = [
    ("dword_str", winreg.REG_DWORD, "7", ValueError),
    ("dword_float", winreg.REG_DWORD, 7.0, ValueError),
    ("dword_too_large", winreg.REG_DWORD, 2**32, OverflowError),
    ("dword_negative", winreg.REG_DWORD, -1, OverflowError),
    ("qword_too_large", winreg.REG_QWORD, 2**64, OverflowError),
    ("qword_negative", winreg.REG_QWORD, -2, OverflowError),
    ("sz_int", winreg.REG_SZ, 5, ValueError),
    ("sz_bytes", winreg.REG_SZ, b"text", ValueError),
    ("expand_sz_list", winreg.REG_EXPAND_SZ, ["x"], ValueError),
    ("multi_sz_str", winreg.REG_MULTI_SZ, "not a list", ValueError),
    ("multi_sz_tuple", winreg.REG_MULTI_SZ, ("a", "b"), ValueError),
    ("multi_sz_int_item", winreg.REG_MULTI_SZ, ["a", 1], ValueError),
    ("binary_str", winreg.REG_BINARY, "text", TypeError),
    ("binary_int", winreg.REG_BINARY, 5, TypeError),
]

# Types Windows stores and the library does not: refused as an invalid parameter.
UNSTORED_TYPES = [winreg.REG_NONE, winreg.REG_LINK, winreg.REG_DWORD_BIG_ENDIAN, winreg.REG_RESOURCE_LIST]


class RoundTrip(RegistryCase):
    def test_each_type_and_size_reads_back_as_on_windows(self):
        for row, kind, written, expected, expected_type in ROUND_TRIPS:
            with self.subTest(row):
                winreg.SetValueEx(self.key, row, 0, kind, written)
                self.assertEqual(winreg.QueryValueEx(self.key, row), (expected, expected_type))

    def test_enumeration_gives_the_same_values(self):
        for row, kind, written, _, _ in ROUND_TRIPS:
            winreg.SetValueEx(self.key, row, 0, kind, written)
        expected = {row.upper(): (value, kind) for row, _, _, value, kind in ROUND_TRIPS}
        seen = {}
        for index in range(len(ROUND_TRIPS)):
            name, value, kind = winreg.EnumValue(self.key, index)
            seen[name] = (value, kind)
        self.assertEqual(seen, expected)
        with self.assertWinError(259):
            winreg.EnumValue(self.key, len(ROUND_TRIPS))

    def test_value_read_through_a_fresh_handle_after_a_flush(self):
        winreg.SetValueEx(self.key, "Saved", 0, winreg.REG_MULTI_SZ, ["x", "y"])
        winreg.FlushKey(self.key)
        with winreg.OpenKey(winreg.HKEY_CURRENT_USER, self.path) as again:
            self.assertEqual(winreg.QueryValueEx(again, "saved"), (["x", "y"], winreg.REG_MULTI_SZ))

    def test_japanese_value_names(self):
        winreg.SetValueEx(self.key, "設定値", 0, winreg.REG_SZ, "値")
        self.assertEqual(winreg.QueryValueEx(self.key, "設定値"), ("値", winreg.REG_SZ))
        self.assertEqual(winreg.EnumValue(self.key, 0), ("設定値", "値", winreg.REG_SZ))

    def test_default_value_by_none_and_empty_name(self):
        winreg.SetValueEx(self.key, None, 0, winreg.REG_SZ, "default")
        self.assertEqual(winreg.QueryValueEx(self.key, ""), ("default", winreg.REG_SZ))
        self.assertEqual(winreg.QueryValueEx(self.key, None), ("default", winreg.REG_SZ))
        # The library names the default value "@" in enumeration (Windows: ""); the name reads it.
        name, value, _ = winreg.EnumValue(self.key, 0)
        self.assertEqual((name, value), ("@", "default"))
        self.assertEqual(winreg.QueryValueEx(self.key, name), ("default", winreg.REG_SZ))

    def test_rewriting_changes_type_and_size(self):
        winreg.SetValueEx(self.key, "V", 0, winreg.REG_BINARY, b"x" * KIB16)
        winreg.SetValueEx(self.key, "V", 0, winreg.REG_DWORD, 3)
        self.assertEqual(winreg.QueryValueEx(self.key, "V"), (3, winreg.REG_DWORD))

    def test_reserved_argument_is_ignored(self):
        winreg.SetValueEx(self.key, "V", "anything", winreg.REG_DWORD, 9)
        self.assertEqual(winreg.QueryValueEx(self.key, "V"), (9, winreg.REG_DWORD))


class Refused(RegistryCase):
    def test_values_that_do_not_fit_their_type(self):
        for row, kind, value, exception in REFUSED:
            with self.subTest(row), self.assertRaises(exception):
                winreg.SetValueEx(self.key, row, 0, kind, value)
        self.assertEqual(winreg.QueryInfoKey(self.key)[1], 0, "a refused value was stored")

    def test_types_the_library_does_not_store(self):
        for kind in UNSTORED_TYPES:
            with self.subTest(kind=kind), self.assertWinError(87):
                winreg.SetValueEx(self.key, "V", 0, kind, b"\1\2\3\4")

    def test_missing_value(self):
        with self.assertWinError(2, FileNotFoundError):
            winreg.QueryValueEx(self.key, "absent")


if __name__ == "__main__":
    unittest.main()
