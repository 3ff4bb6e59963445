"""ExpandEnvironmentStrings: %NAME% references, names without case, what stays as written."""
import os
import unittest

from registry_case import winreg

os.environ["VARNOTH_TEST_DATA"] = "/srv/data"
os.environ["VARNOTH_TEST_JP"] = "日本"
os.environ.pop("VARNOTH_TEST_UNSET", None)

CASES = [
    ("plain", "no references", "no references"),
    ("one", r"%VARNOTH_TEST_DATA%\file", r"/srv/data\file"),
    ("two", "%VARNOTH_TEST_DATA%:%VARNOTH_TEST_JP%", "/srv/data:日本"),
    ("other case", "%varnoth_test_data%", "/srv/data"),
    ("unset stays", "%VARNOTH_TEST_UNSET%/x", "%VARNOTH_TEST_UNSET%/x"),
    ("unset then set", "%VARNOTH_TEST_UNSET%%VARNOTH_TEST_DATA%", "%VARNOTH_TEST_UNSET%/srv/data"),
    ("lone percent", "100%", "100%"),
    ("empty name", "%%", "%%"),
    ("empty", "", ""),
]


class Expand(unittest.TestCase):
    def test_cases(self):
        for row, text, expected in CASES:
            with self.subTest(row):
                self.assertEqual(winreg.ExpandEnvironmentStrings(text), expected)


if __name__ == "__main__":
    unittest.main()
