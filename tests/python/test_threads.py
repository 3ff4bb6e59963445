"""Several Python threads on the registry at once: each keeps its own values, a reader beside
them sees whole values only, and a flush in one thread does not stop the others."""
import threading
import unittest

from registry_case import RegistryCase, winreg

THREADS = 8  # seven writers and a reader
ROUNDS = 150


class Threads(RegistryCase):
    def test_concurrent_writers_readers_and_flushes(self):
        errors = []
        start = threading.Barrier(THREADS + 1)

        def writer(number):
            try:
                start.wait()
                with winreg.CreateKey(self.key, "Thread%d" % number) as own:
                    for round_ in range(ROUNDS):
                        text = "%d:%d:" % (number, round_) + "x" * (round_ % 64)
                        winreg.SetValueEx(own, "Text", 0, winreg.REG_SZ, text)
                        winreg.SetValueEx(own, "Count", 0, winreg.REG_DWORD, round_)
                        if winreg.QueryValueEx(own, "Text")[0] != text:
                            errors.append("thread %d read another text" % number)
                        if round_ % 50 == 0:
                            winreg.FlushKey(own)
            except Exception as error:  # reported below, with the thread's number
                errors.append("thread %d: %r" % (number, error))

        def reader():
            start.wait()
            for _ in range(ROUNDS):
                subkeys = winreg.QueryInfoKey(self.key)[0]
                for index in range(subkeys):
                    try:
                        name = winreg.EnumKey(self.key, index)
                        with winreg.OpenKey(self.key, name) as child:
                            value = winreg.QueryValueEx(child, "Text")[0]
                        if value.count(":") != 2:
                            errors.append("torn text %r" % value)
                    except FileNotFoundError:
                        pass  # created but not yet written

        workers = [threading.Thread(target=writer, args=(n,)) for n in range(THREADS - 1)]
        workers.append(threading.Thread(target=reader))
        for worker in workers:
            worker.start()
        start.wait()
        for worker in workers:
            worker.join(120)
        self.assertEqual(errors, [])
        for number in range(THREADS - 1):
            with winreg.OpenKey(self.key, "Thread%d" % number) as own:
                self.assertEqual(winreg.QueryValueEx(own, "Count"), (ROUNDS - 1, winreg.REG_DWORD))


if __name__ == "__main__":
    unittest.main()
