"""A count of copied files past what a signed 16-bit number holds is shown
whole, never wrapped or negative."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Drives  # noqa: E402

FILES = 32770


class CountPast16Bits(unittest.TestCase):
    def test_count_of_more_than_32767_files(self):
        drives = Drives()
        self.addCleanup(drives.close)
        drives.mkdir("c/src")
        drives.mkdir("c/dst")
        for i in range(FILES):
            with open(drives.path(f"c/src/f{i:05d}.txt"), "wb") as f:
                f.write(b"x")
        result = drives.run("*.* \\dst", cwd="c/src", timeout=600)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.endswith(b"\r\r\n   32770 Fil(er) kopieret\r\r\n"),
                        result.stdout[-60:])
        self.assertEqual(len(drives.listing("c/dst")), FILES)


if __name__ == "__main__":
    unittest.main()
