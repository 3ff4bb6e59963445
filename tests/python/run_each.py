"""Runs every test of the named test modules in a process of its own, as the C++ tests run, so
that each test starts on fresh hive files (registry_case.py makes them per process).
Usage: python3 run_each.py MODULE...   Exit status 1 when any test failed."""
import concurrent.futures
import subprocess
import sys
import unittest

PROCESSES_AT_ONCE = 2


def test_ids(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from test_ids(item)
        else:
            yield item.id()


def run(test_id):
    finished = subprocess.run([sys.executable, "-m", "unittest", "-v", test_id], capture_output=True, text=True)
    return test_id, finished.returncode, finished.stderr


def main(modules):
    ids = [test_id for module in modules for test_id in test_ids(unittest.defaultTestLoader.loadTestsFromName(module))]
    if not ids:
        print("run_each: no tests found in", " ".join(modules), file=sys.stderr)
        return 1
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(PROCESSES_AT_ONCE) as pool:
        for test_id, status, output in pool.map(run, ids):
            print(("ok     " if status == 0 else "FAILED ") + test_id)
            if status != 0:
                failed += 1
                print(output)
    print("%d tests, %d failed" % (len(ids), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
