"""Two real processes: the program at its prompt, taking one command after
another, and the test, which changes the directory between two of them. Each
change made before a command starts is seen by that command, however soon
after the last one it comes (the changes are made at once, in the same tick
of the file system's clock as the command before)."""

import os
import re
import select
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (ATTR_HIDDEN, VELTA_COPY, Drives,  # noqa: E402
                         dosattrib_value)

PROMPT = b"Copy:- "
COUNT = re.compile(rb"(\d+) Fil\(er\) kopieret")


class Session:
    """The program at its prompt, one command at a time."""

    def __init__(self, drives):
        self.proc = subprocess.Popen([VELTA_COPY], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, cwd=drives.path("c"),
                                     env=drives.env())
        self.read_to_prompt()

    def read_to_prompt(self):
        out = b""
        while not out.endswith(PROMPT):
            # A bound on a program that hangs, not a way to wait for it.
            ready, _, _ = select.select([self.proc.stdout], [], [], 60)
            if not ready:
                raise AssertionError("no prompt; so far: %r" % out)
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("the program ended; so far: %r" % out)
            out += chunk
        return out

    def command(self, text):
        """Runs one command; the count of its count line and its output."""
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()
        out = self.read_to_prompt()
        found = COUNT.search(out)
        return (int(found.group(1)) if found else -1), out

    def close(self):
        self.proc.stdin.write(b"\n")
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self.proc.stdout.close()


def hide(path):
    os.setxattr(path, "user.DOSATTRIB", dosattrib_value(ATTR_HIDDEN))


def replace_directory(drives):
    os.rename(drives.path("c/sub"), drives.path("c/old"))
    drives.write("c/sub/new.txt", b"new")


def create_many_then_one(drives):
    # Far more changes than one read of the queue of changes takes: the
    # last one is reported after all of them.
    for i in range(3000):
        drives.write("c/" + "n%04d" % i + "x" * 200 + ".txt", b"")
    drives.write("c/last.txt", b"last")


# Each case: the files before, a first command and its count, the change the
# other process makes, the second command and its count, and what the files
# show after it.
CASES = [
    dict(name="a file created", files={"c/a.txt": b"a"}, dirs=["c/dst"],
         first=("*.txt dst", 1), change=lambda d: d.write("c/b.txt", b"b"),
         second=("*.txt dst", 2), after={"c/dst/b.txt": b"b"}),
    dict(name="a file deleted", files={"c/a.txt": b"a", "c/b.txt": b"b"}, dirs=["c/dst"],
         first=("*.txt dst", 2), change=lambda d: os.unlink(d.path("c/b.txt")),
         second=("b.txt x.txt", 0), after={"c/x.txt": None}),
    dict(name="a file renamed", files={"c/a.txt": b"a"},
         first=("a.txt x.txt", 1),
         change=lambda d: os.rename(d.path("c/a.txt"), d.path("c/renamed.txt")),
         second=("renamed.txt y.txt", 1), after={"c/y.txt": b"a"}),
    dict(name="a file renamed over another", files={"c/a.txt": b"a", "c/b.txt": b"b"},
         first=("b.txt x.txt", 1),
         change=lambda d: os.rename(d.path("c/a.txt"), d.path("c/b.txt")),
         second=("b.txt y.txt", 1), after={"c/y.txt": b"a"}),
    dict(name="a file hidden", files={"c/a.txt": b"a", "c/b.txt": b"b"}, dirs=["c/d1", "c/d2"],
         first=("*.txt d1", 2), change=lambda d: hide(d.path("c/b.txt")),
         second=("*.txt d2", 1), after={"c/d2/a.txt": b"a", "c/d2/b.txt": None}),
    dict(name="a destination made read-only", files={"c/a.txt": b"new"},
         first=("a.txt b.txt", 1), change=lambda d: os.chmod(d.path("c/b.txt"), 0o444),
         second=("a.txt b.txt", 0), after={"c/b.txt": b"new"}),
    dict(name="a directory replaced", files={"c/sub/one.txt": b"one"}, dirs=["c/dst"],
         first=("sub\\*.txt dst", 1), change=replace_directory,
         second=("sub\\*.txt dst", 1), after={"c/dst/new.txt": b"new"}),
    dict(name="a file created in a directory below", files={"c/sub/one.txt": b"one"},
         dirs=["c/sub/deep"],
         first=("sub\\one.txt sub\\deep", 1),
         change=lambda d: d.write("c/sub/deep/two.txt", b"two"),
         second=("sub\\deep\\two.txt c.txt", 1), after={"c/c.txt": b"two"}),
    dict(name="many files created, then one more", files={"c/a.txt": b"a"},
         first=("a.txt x.txt", 1), change=create_many_then_one,
         second=("last.txt y.txt", 1), after={"c/y.txt": b"last"}),
]


class Freshness(unittest.TestCase):
    def test_changes_between_two_commands(self):
        for case in CASES:
            with self.subTest(case["name"]):
                drives = Drives()
                self.addCleanup(drives.close)
                for rel in case.get("dirs", []):
                    drives.mkdir(rel)
                for rel, data in case["files"].items():
                    drives.write(rel, data)
                session = Session(drives)
                try:
                    count, out = session.command(case["first"][0])
                    self.assertEqual(count, case["first"][1], out)
                    case["change"](drives)
                    count, out = session.command(case["second"][0])
                    self.assertEqual(count, case["second"][1], out)
                finally:
                    session.close()
                for rel, data in case["after"].items():
                    if data is None:
                        self.assertFalse(drives.exists(rel), rel)
                    else:
                        self.assertEqual(drives.read(rel), data, rel)


if __name__ == "__main__":
    unittest.main()
