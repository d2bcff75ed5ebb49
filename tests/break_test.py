"""Ctrl-C in the middle of a copy, on a real terminal: the break is a failure
of the destination being written. A file the command created (anew or over an
existing one) is deleted; the user's own file that was being appended to is
put back byte for byte, its date renewed as every append renews it; a file
copied over is left as it was, its new content never having had its name.
The program ends with exit code 1 and no count line."""

import os
import sys
import termios
import time
import unittest

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import T0, VELTA_COPY, Drives, main, unnamed_files, wait_for  # noqa: E402
from pty_support import waiting_for_input  # noqa: E402

TIMEOUT = 20
ORIGINAL = b"line1\r\n\x1aOLDTAIL-OLDTAIL"

# The command, the files before it, the destination and what it holds once
# the typed line has reached it, and what stands under its name after the break
# (None: nothing).
CASES = [
    dict(name="appending from con onto a file with bytes after its mark",
         files={"c/a.txt": ORIGINAL}, cmd="a.txt+con", dst="c/a.txt",
         written=b"line1\r\ntyped\r\nL-OLDTAIL", after=ORIGINAL),
    dict(name="copying con into a new file",
         files={}, cmd="con b.txt", dst="c/b.txt", written=b"typed\r\n", after=None),
    dict(name="copying con over an existing file",
         files={"c/b.txt": b"the old content\r\n\x1a"}, cmd="con b.txt", dst="c/b.txt",
         written=b"typed\r\n", after=b"the old content\r\n\x1a", unnamed=True),
    dict(name="joining con after a file into a new one",
         files={"c/a.txt": b"first\r\n"}, cmd="a.txt+con j.txt", dst="c/j.txt",
         written=b"first\r\ntyped\r\n", after=None),
]


class BreakMidCopy(unittest.TestCase):
    @staticmethod
    def reading_con(child):
        # The program reads con in a mode of its own, without ICANON.
        return not termios.tcgetattr(child.child_fd)[3] & termios.ICANON

    def run_case(self, case):
        drives = Drives()
        self.addCleanup(drives.close)
        for rel, data in case["files"].items():
            drives.write(rel, data)
        dst = drives.path(case["dst"])
        started = int(time.time())
        child = pexpect.spawn(VELTA_COPY, [case["cmd"]], cwd=drives.path("c"),
                              env=drives.env(), timeout=TIMEOUT, encoding=None)
        self.addCleanup(child.close, force=True)

        wait_for("con to be read", lambda: self.reading_con(child), child.isalive, TIMEOUT)
        child.send(b"typed\r")

        def written():
            # A file written over is filled unnamed until it is whole: it is
            # read through the program's descriptor of it.
            paths = unnamed_files(child.pid) if case.get("unnamed") else [dst]
            for path in paths:
                try:
                    with open(path, "rb") as f:
                        if f.read() == case["written"]:
                            return True
                except OSError:
                    pass
            return False

        # The line is in the destination and the next one is being read.
        wait_for("the typed line to be written and the next one read",
                 lambda: written() and waiting_for_input(child.pid), child.isalive, TIMEOUT)
        child.sendintr()
        child.expect(pexpect.EOF)
        self.assertNotIn(b"kopieret", child.before)
        child.close()
        self.assertEqual(child.exitstatus, 1)
        if case["after"] is None:
            self.assertFalse(os.path.lexists(dst))
        else:
            self.assertEqual(drives.read(case["dst"]), case["after"])
            if case.get("unnamed"):
                self.assertEqual(drives.mtime(case["dst"]), T0)
                self.assertEqual(sorted(os.listdir(os.path.dirname(dst))), ["b.txt"])
            else:
                self.assertGreaterEqual(drives.mtime(case["dst"]), started - 2)
                self.assertNotEqual(drives.mtime(case["dst"]), T0)
        for rel, data in case["files"].items():
            if rel != case["dst"]:
                self.assertEqual(drives.read(rel), data, rel)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case(case)


if __name__ == "__main__":
    main()
