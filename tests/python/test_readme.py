"""The README's Python session, run as printed (doctest) on this process's fresh hives."""
import doctest
import os
import re
import unittest

import registry_case  # noqa: F401  (chooses the hives)


def readme_session():
    with open(os.environ["VARNOTH_README"], encoding="utf-8") as readme:
        text = readme.read()
    section = re.search(r"^## Python: `winreg`\n(.*?)^## ", text, re.S | re.M)
    if not section:
        raise AssertionError("the README has no Python section")
    return section.group(1)


class ReadmeSession(unittest.TestCase):
    def test_session_runs_as_printed(self):
        session = readme_session()
        test = doctest.DocTestParser().get_doctest(session, {}, "README Python session", "README.md", 0)
        self.assertGreater(len(test.examples), 5)
        runner = doctest.DocTestRunner(optionflags=doctest.REPORT_NDIFF)
        runner.run(test)
        self.assertEqual(runner.summarize(verbose=False).failed, 0)


if __name__ == "__main__":
    unittest.main()
