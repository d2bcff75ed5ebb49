"""A full disk for real: drive C: is a small tmpfs mounted in a private mount
namespace (nothing of it reaches the rest of the machine), drive D: an
ordinary directory with the sources. A write that does not fit is "Disk
fuld": a new destination is deleted and not counted, a join likewise, the
user's own file that was being appended to stays byte for byte as it was, the
sources are untouched, the space is free again and the command ends with its
count line.

The module runs itself again under unshare(1) when it is not yet in a mount
namespace of its own; where none can be made, the tests are skipped."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Drives, dosattrib_value, main as run_tests, count_line as C, name_line as N  # noqa: E402

INSIDE = "VELTA_FULL_DISK_NAMESPACE"
DISK_SIZE = 256 * 1024
DISK_FULL = b"\r\r\nDisk fuld\r\r\n"
MIB = 1 << 20


def unshare_argv():
    argv = ["unshare", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        argv.append("--map-root-user")
    return argv


def text_bytes(length, seed):
    """Text without a mark, different for each seed."""
    line = ("line of source %d " % seed).encode() * 4 + b"\r\n"
    return (line * (length // len(line) + 1))[:length]


class FullDisk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.environ.get(INSIDE) != "1":
            raise unittest.SkipTest("not in a private mount namespace: " +
                                    os.environ.get(INSIDE, "unshare was not tried"))

    disk_size = DISK_SIZE
    # Blocks of the file system's own that a file left on the disk may keep.
    kept_blocks_per_file = 0

    def setUp(self):
        self.drives = Drives("cd")
        self.addCleanup(self.drives.close)
        disk = self.drives.path("c")
        self.mount(disk)
        self.addCleanup(subprocess.run, ["umount", disk], check=True)

    def mount(self, disk):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % self.disk_size,
                        "velta-full", disk], check=True)

    def sources(self, **files):
        for name, data in files.items():
            self.drives.write("d/" + name, data)
        return files

    def check(self, cmd, out, kept=None, gone=(), sources=None):
        free = os.statvfs(self.drives.path("c")).f_bfree
        result = self.drives.run(cmd)
        self.assertEqual(result.stdout, out)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        for rel in gone:
            self.assertFalse(self.drives.exists(rel), rel)
        for rel, data in (kept or {}).items():
            self.assertEqual(self.drives.read(rel), data, rel)
        for name, data in (sources or {}).items():
            self.assertEqual(self.drives.read("d/" + name), data, name)
        # Nothing that was written stays behind.
        left = sum(len(files) for _, _, files in os.walk(self.drives.path("c")))
        self.assertGreaterEqual(
            os.statvfs(self.drives.path("c")).f_bfree + left * self.kept_blocks_per_file, free)

    def test_a_new_destination_that_does_not_fit_is_deleted(self):
        src = self.sources(**{"big.bin": os.urandom(MIB)})
        self.check("d:big.bin new.bin", DISK_FULL + C(0), gone=["c/new.bin"], sources=src)

    def test_a_file_copied_over_survives_a_copy_that_does_not_fit(self):
        # The new content never had the name: the old file stays byte for
        # byte, with its stored attributes, password and mode, and no other
        # name is left in the directory.
        old = self.drives.path("c/old.txt")
        for name, data in (("big.txt", text_bytes(MIB, 1)), ("big.bin", os.urandom(MIB))):
            with self.subTest(source=name):
                self.drives.write("d/small.txt", b"old\r\n")
                if os.path.exists(old):
                    os.unlink(old)
                # Made with a password by the program itself, then given its mode.
                self.assertEqual(self.drives.run("d:small.txt old.txt;pw /b").stdout, C(1))
                # A name with a password makes the copy hidden, which no
                # create goes over: the word is set back to archive alone.
                os.setxattr(old, "user.DOSATTRIB", dosattrib_value(0x20))
                os.chmod(old, 0o640)
                before = os.stat(old)
                kept = {a: os.getxattr(old, a) for a in ("user.velta.password", "user.DOSATTRIB")}
                src = self.sources(**{name: data})
                self.check("d:%s old.txt;pw" % name, DISK_FULL + C(0),
                           kept={"c/old.txt": b"old\r\n"}, sources=src)
                after = os.stat(old)
                self.assertEqual((after.st_ino, after.st_mode, after.st_mtime),
                                 (before.st_ino, before.st_mode, before.st_mtime))
                for attr, value in kept.items():
                    self.assertEqual(os.getxattr(old, attr), value, attr)
                self.assertEqual(os.listdir(self.drives.path("c")), ["old.txt"])

    def test_an_append_that_does_not_fit_leaves_the_file_as_it_was(self):
        for mode, original in (("", b"line1\r\n\x1aOLDTAIL-OLDTAIL"),
                               ("", b"no mark in this one\r\n"),
                               ("/b ", b"bin\x1a\x00\xffdata")):
            with self.subTest(mode=mode, original=original):
                self.drives.write("c/a.txt", original)
                src = self.sources(**{"big.txt": text_bytes(MIB, 2)})
                self.check(mode + "a.txt+d:big.txt",
                           N("a.txt") + N("d:big.txt") + DISK_FULL + C(0),
                           kept={"c/a.txt": original}, sources=src)

    def test_a_join_whose_third_source_does_not_fit_is_deleted(self):
        src = self.sources(**{"s1.txt": text_bytes(20000, 1), "s2.txt": text_bytes(30000, 2),
                              "s3.txt": text_bytes(MIB, 3)})
        self.check("d:s1.txt+d:s2.txt+d:s3.txt j.txt",
                   N("d:s1.txt") + N("d:s2.txt") + N("d:s3.txt") + DISK_FULL + C(0),
                   gone=["c/j.txt"], sources=src)

    def test_a_join_onto_its_first_file_that_does_not_fit_leaves_it(self):
        # Each source fits the disk; joined, they do not.
        files = {"c/all.lst": b"head\r\n\x1a", "c/more.lst": b"more\r\n",
                 "c/zbig.lst": text_bytes(self.disk_size * 6 // 10, 4)}
        for rel, data in files.items():
            self.drives.write(rel, data)
        self.check("*.lst all.lst", N("all.lst") + N("more.lst") + N("zbig.lst") + DISK_FULL + C(0),
                   kept=files)

    def test_a_per_file_join_ends_at_the_full_disk(self):
        # a.out does not fit, whether through an added source or through the
        # file's own: no later source is read or shown after that, and no
        # later destination is made.
        small = {"y.dat": text_bytes(100, 4), "b.txt": text_bytes(1000, 2)}
        for cmd, a_txt, out in (
                ("d:*.txt+d:x.dat+d:y.dat *.out", text_bytes(1000, 1),
                 N("d:a.txt") + N("d:x.dat") + DISK_FULL + C(0)),
                ("d:*.txt+d:y.dat *.out", text_bytes(MIB, 1), N("d:a.txt") + DISK_FULL + C(0))):
            with self.subTest(cmd=cmd):
                src = self.sources(**{"a.txt": a_txt, "x.dat": text_bytes(MIB, 3)}, **small)
                self.check(cmd, out, sources=src)
                self.assertEqual(self.drives.listing("c"), [])

    def test_a_copy_within_the_disk_that_does_not_fit_is_given_up(self):
        # Source and destination on the one file system: the kernel copies,
        # and what it reserves or writes before the disk is full is freed
        # again; the file appended to is as it was.
        data = os.urandom(self.disk_size * 6 // 10)
        for cmd, out, gone in (("big.bin new.bin", DISK_FULL + C(0), ["c/new.bin"]),
                               ("/b a.bin+big.bin", N("a.bin") + N("big.bin") + DISK_FULL + C(0),
                                [])):
            with self.subTest(cmd=cmd):
                kept = {"c/big.bin": data, "c/a.bin": b"bin\x1a\x00\xffdata"}
                for rel, content in kept.items():
                    self.drives.write(rel, content)
                self.check(cmd, out, kept=kept, gone=gone)

    def test_a_full_disk_is_a_failure_for_a_script_that_asks(self):
        self.sources(**{"big.bin": os.urandom(MIB)})
        for env, code in ((None, 0), ({"VELTA_STATUS": "strict"}, 2)):
            with self.subTest(env=env):
                r = self.drives.run("d:big.bin new.bin", env=env)
                self.assertEqual((r.stdout, r.returncode), (DISK_FULL + C(0), code))


class FullExt4Disk(FullDisk):
    """The same on ext4, an image on a loop device: there a copy by the
    kernel reserves its blocks before it writes them, and a full disk meets
    the reservation first."""

    disk_size = MIB
    # A file that grew over a crowded disk keeps the block of its extent
    # tree when it is cut back.
    kept_blocks_per_file = 1

    def mount(self, disk):
        if shutil.which("mkfs.ext4") is None:
            self.skipTest("no mkfs.ext4")
        image = os.path.join(self.drives.root, "ext4.img")
        with open(image, "wb") as f:
            f.truncate(self.disk_size)
        # No journal and no blocks kept for root: the disk is all the room;
        # inodes with room for the stored attributes.
        subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "1024", "-I", "256", "-m", "0", "-O",
                        "^has_journal", image], check=True, capture_output=True)
        mounted = subprocess.run(["mount", "-o", "loop", image, disk], capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("no loop device here: " + mounted.stderr.decode(errors="replace"))
        os.rmdir(os.path.join(disk, "lost+found"))
        os.chmod(disk, 0o755)


def main():
    if os.environ.get(INSIDE) is None:
        if shutil.which("unshare") and subprocess.run(
                unshare_argv() + ["true"], capture_output=True).returncode == 0:
            env = dict(os.environ, **{INSIDE: "1"})
            sys.exit(subprocess.run(unshare_argv() + [sys.executable] + sys.argv,
                                    env=env).returncode)
        os.environ[INSIDE] = "unshare cannot make a mount namespace here"
    run_tests()


if __name__ == "__main__":
    main()
