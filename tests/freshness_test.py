"""Two real processes: the program at its prompt, taking one command after
another, and the test, which changes the directory between two of them. Each
change made before a command starts is seen by that command, however soon
after the last one it comes (the changes are made at once, in the same tick
of the file system's clock as the command before)."""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (ATTR_HIDDEN, VELTA_COPY, Drives,  # noqa: E402
                         dosattrib_value)

PROMPT = b"Copy:- "
COUNT = re.compile(rb"(\d+) Fil\(er\) kopieret")


class Session:
    """The program at its prompt, one command at a time."""

    def __init__(self, drives, prefix=()):
        self.proc = subprocess.Popen([*prefix, VELTA_COPY], stdin=subprocess.PIPE,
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


def rename_ancestor(drives):
    os.rename(drives.path("c/sub"), drives.path("c/old"))
    drives.write("c/sub/deep/new.txt", b"new")


def point_link_elsewhere(drives):
    # A new link put over the old one: the directories themselves stay.
    os.symlink("d2", drives.path("c/next"))
    os.rename(drives.path("c/next"), drives.path("c/link"))


def switch_release(drives):
    # A release deployed: a new link renamed over the old one, in one step.
    os.symlink("rel2", drives.path("c/srv/next"))
    os.rename(drives.path("c/srv/next"), drives.path("c/srv/current"))


def switch_release_in_two_steps(drives):
    # ln -sfn: the old link removed, then the new one made.
    os.unlink(drives.path("c/srv/current"))
    os.symlink("rel2", drives.path("c/srv/current"))


def rename_above_link_target(drives):
    # The tree the link leads into moved away, a new one put in its place.
    os.rename(drives.path("c/srv"), drives.path("c/srv.old"))
    drives.mkdir("c/srv/rel1/data")
    os.symlink("rel1", drives.path("c/srv/current"))


# A link to a directory of the current release, itself reached through a
# link to the release: data -> srv/current/data, current -> rel1.
RELEASES = dict(files={"c/a.txt": b"a"}, dirs=["c/srv/rel1/data", "c/srv/rel2/data"],
                links={"c/srv/current": "rel1", "c/data": "srv/current/data"},
                first=("a.txt data\\a1.txt", 1), second=("a.txt data\\a2.txt", 1))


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
    dict(name="an ancestor replaced", files={"c/sub/deep/one.txt": b"one"}, dirs=["c/dst"],
         first=("sub\\deep\\*.txt dst", 1), change=rename_ancestor,
         second=("sub\\deep\\*.txt dst", 1), after={"c/dst/new.txt": b"new"}),
    dict(name="a link to a directory pointed elsewhere",
         files={"c/d1/one.txt": b"one", "c/d2/two.txt": b"two"}, links={"c/link": "d1"},
         dirs=["c/dst"],
         first=("link\\*.txt dst", 1), change=point_link_elsewhere,
         second=("link\\*.txt dst", 1), after={"c/dst/two.txt": b"two"}),
    dict(RELEASES, name="a link on the way to a link's target switched", change=switch_release,
         after={"c/srv/rel2/data/a2.txt": b"a", "c/srv/rel1/data/a2.txt": None}),
    dict(RELEASES, name="a link on the way switched in two steps",
         change=switch_release_in_two_steps,
         after={"c/srv/rel2/data/a2.txt": b"a", "c/srv/rel1/data/a2.txt": None}),
    dict(RELEASES, name="a directory above a link's target renamed",
         change=rename_above_link_target,
         after={"c/srv/rel1/data/a2.txt": b"a", "c/srv.old/rel1/data/a2.txt": None}),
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
                for rel, target in case.get("links", {}).items():
                    os.symlink(target, drives.path(rel))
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


class AncestorFreshness(unittest.TestCase):
    def test_directory_above_the_drive_renamed_between_two_commands(self):
        # The directories above the one a name starts from are part of its
        # way too: the drives' parent moved away and another put in its place.
        drives = Drives()
        self.addCleanup(drives.close)
        drives.write("c/a.txt", b"old")
        moved = drives.root + ".old"
        self.addCleanup(shutil.rmtree, moved, True)
        session = Session(drives)
        try:
            count, out = session.command("a.txt x.txt")
            self.assertEqual(count, 1, out)
            os.rename(drives.root, moved)
            drives.write("c/a.txt", b"new")
            drives.mkdir("d")
            count, out = session.command("a.txt y.txt")
            self.assertEqual(count, 1, out)
        finally:
            session.close()
        self.assertEqual(drives.read("c/y.txt"), b"new")
        self.assertFalse(os.path.exists(os.path.join(moved, "c", "y.txt")))


def mount_namespaces():
    """Whether the test can make a private mount namespace: as root, or in a
    user namespace of its own."""
    if not (shutil.which("unshare") and shutil.which("nsenter")):
        return False
    return subprocess.run(["unshare", "-m"] + AS_USER + ["true"],
                          capture_output=True).returncode == 0


# A user who is not root makes the mount namespace in a user namespace of its
# own, where it is root, and enters both to mount.
AS_USER = [] if os.geteuid() == 0 else ["--map-root-user"]
ENTER_AS_USER = [] if os.geteuid() == 0 else ["-U", "--preserve-credentials"]


@unittest.skipUnless(mount_namespaces(),
                     "no private mount namespace here (unshare, nsenter, and root or a user "
                     "namespace are needed)")
class MountFreshness(unittest.TestCase):
    def test_directory_mounted_over_between_two_commands(self):
        # The program in a mount namespace of its own, where the test mounts
        # another directory over one it has looked at.
        drives = Drives()
        self.addCleanup(drives.close)
        drives.write("c/sub/one.txt", b"one")
        drives.write("c/other/two.txt", b"two")
        drives.mkdir("c/d1")
        drives.mkdir("c/d2")
        session = Session(drives, prefix=["unshare", "-m", "--propagation", "private"] + AS_USER)
        try:
            count, out = session.command("sub\\*.txt d1")
            self.assertEqual(count, 1, out)
            subprocess.run(["nsenter", "-t", str(session.proc.pid)] + ENTER_AS_USER +
                           ["-m", "mount", "--bind",
                            drives.path("c/other"), drives.path("c/sub")], check=True)
            count, out = session.command("sub\\*.txt d2")
            self.assertEqual(count, 1, out)
            subprocess.run(["nsenter", "-t", str(session.proc.pid)] + ENTER_AS_USER +
                           ["-m", "umount", "-l",
                            drives.path("c/sub")], check=True)
            count, out = session.command("sub\\*.txt d1")
            self.assertEqual(count, 1, out)
        finally:
            session.close()
        self.assertEqual(drives.read("c/d2/two.txt"), b"two")
        self.assertFalse(drives.exists("c/d2/one.txt"))


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                     "another user's permissions need root and setpriv")
class PermissionFreshness(unittest.TestCase):
    def closed_between_two_commands(self, drives, source, closed):
        """As another user, copies the file at source (below c) into c/dst,
        the test closes the directory closed to searches, and the same copy
        under another name finds no way."""
        drives.write("c/" + source, b"one")
        drives.mkdir("c/dst")
        for base, dirs, _ in os.walk(drives.root):
            os.chmod(base, 0o777)
        os.chmod(drives.path("c/" + source), 0o644)
        name = source.replace("/", "\\")
        session = Session(drives, prefix=("setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups"))
        try:
            count, out = session.command(name.rsplit("\\", 1)[0] + "\\*.txt dst")
            self.assertEqual(count, 1, out)
            os.chmod(closed, 0o666)
            count, out = session.command(name + " dst\\two.txt")
            self.assertEqual(count, 0, out)
        finally:
            session.close()
            os.chmod(closed, 0o777)
        self.assertFalse(drives.exists("c/dst/two.txt"))

    def test_directory_closed_between_two_commands(self):
        # The program as an unprivileged user, the test as root: a directory
        # on the way closed to searches between two commands closes the way,
        # whether it lies below the directory a name starts from or above it.
        for closed in ("c/sub", ""):
            with self.subTest(closed=closed or "the drives' parent"):
                drives = Drives()
                self.addCleanup(drives.close)
                self.closed_between_two_commands(
                    drives, "sub/deep/one.txt", drives.path(closed) if closed else drives.root)

    def test_large_directory_above_the_drives_closed_between_two_commands(self):
        # A large directory only passed through leaves the news of its own
        # permissions to the watch of the one above it: closed, it closes the
        # way all the same.
        outer = tempfile.TemporaryDirectory(prefix="velta-outer-")
        self.addCleanup(outer.cleanup)
        large = os.path.join(outer.name, "large")
        os.mkdir(large)
        for i in range(1000):
            open(os.path.join(large, "entry-%04d" % i), "wb").close()
        self.assertGreater(os.stat(large).st_size, 16 * 1024)
        for base in (outer.name, large):
            os.chmod(base, 0o777)
        drives = Drives(base=large)
        self.addCleanup(drives.close)
        self.closed_between_two_commands(drives, "sub/one.txt", large)


if __name__ == "__main__":
    unittest.main()
