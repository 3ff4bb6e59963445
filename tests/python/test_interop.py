"""Python and a C program on the same hive files: keys written by Python read by the C program
through the library, and keys the C program wrote read by Python."""
import os
import subprocess
import unittest

from registry_case import RegistryCase, winreg

CHILD = os.environ["VARNOTH_INTEROP_CHILD"]


def run_child(*arguments):
    # The interpreter's preloaded sanitizer runtime (sanitizer builds) is not the child's own.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    finished = subprocess.run([CHILD, *arguments], capture_output=True, timeout=60, env=environment)
    if finished.returncode != 0:
        raise AssertionError("%s %s failed (%d): %s" % (CHILD, arguments, finished.returncode, finished.stderr))
    return finished.stdout.decode("utf-8").splitlines()


class Interop(RegistryCase):
    def test_c_program_reads_what_python_wrote(self):
        values = [
            ("Text", winreg.REG_SZ, "from Python 日本語 😀", "1 from Python 日本語 😀"),
            ("Number", winreg.REG_DWORD, 0xDEADBEEF, "4 %d" % 0xDEADBEEF),
            ("Big", winreg.REG_QWORD, 2**63 + 1, "11 %d" % (2**63 + 1)),
            ("Blob", winreg.REG_BINARY, b"\x00\x7f\x80\xff", "3 007f80ff"),
            ("List", winreg.REG_MULTI_SZ, ["first", "second"], "7 first|second"),
            ("名前", winreg.REG_SZ, "値", "1 値"),
        ]
        for name, kind, value, _ in values:
            winreg.SetValueEx(self.key, name, 0, kind, value)
        winreg.CreateKey(self.key, "Child").Close()
        winreg.FlushKey(self.key)
        lines = set(run_child("read", self.path))
        expected = {"%s %s" % (name.upper(), shown) for name, _, _, shown in values} | {"key CHILD"}
        self.assertEqual(lines, expected)

    def test_python_reads_what_the_c_program_wrote(self):
        path = self.path + "\\FromC"
        run_child("write", path)
        with winreg.OpenKey(winreg.HKEY_CURRENT_USER, path) as key:
            self.assertEqual(winreg.QueryValueEx(key, "Text"), ("written by C 日本語 😀", winreg.REG_SZ))
            self.assertEqual(winreg.QueryValueEx(key, "Number"), (0xCAFEF00D, winreg.REG_DWORD))
            self.assertEqual(winreg.QueryValueEx(key, "Big"), (0x0123456789ABCDEF, winreg.REG_QWORD))
            self.assertEqual(winreg.QueryValueEx(key, "Blob"), (b"\x00\x01\xfe\xff", winreg.REG_BINARY))
            self.assertEqual(winreg.QueryValueEx(key, "List"), (["one", "", "three"], winreg.REG_MULTI_SZ))
            self.assertEqual(winreg.EnumKey(key, 0), "子キー")
            self.assertEqual(winreg.QueryInfoKey(key)[:2], (1, 5))

    def test_handle_held_open_sees_the_c_programs_change(self):
        path = self.path + "\\FromC"
        run_child("write", path)
        with winreg.OpenKey(winreg.HKEY_CURRENT_USER, path) as key:
            winreg.DeleteValue(key, "Number")
            winreg.FlushKey(key)
            run_child("write", path)
            self.assertEqual(winreg.QueryValueEx(key, "Number"), (0xCAFEF00D, winreg.REG_DWORD))


if __name__ == "__main__":
    unittest.main()
