"""The program over ordinary Linux files: long and mixed-case names arrive as
they are, two names of one alias never overwrite each other, searches go in
the order and by the names a user sees, --names shows the aliases, copies
keep their permission bits, a working directory must lie on a drive, and
FIFOs are no files."""

import os
import random
import stat
import subprocess
import sys
import threading
import unicodedata
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (ATTR_ARCHIVE, ATTR_HIDDEN, ATTR_SYSTEM, VELTA_COPY, Drives,  # noqa: E402
                         count_line as C, error_line as E, file_size_limit, name_line as N,
                         wait_for)

REFUSED = E("Kan ikke udf|res")
NOT_FOUND = E("Fil ikke fundet")

# Two photos whose Linux names share one alias (four name characters and
# three hash digits).
NEW_PHOTO = "IMG_20241116.jpg"
OLD_PHOTO = "IMG_20235520.jpg"


BIN_DIR = os.environ.get("VELTA_TEST_BIN_DIR") or os.path.join(os.path.dirname(VELTA_COPY), "tests")
# Runs a program as on a file system without unnamed files and without
# extended attributes.
PLAIN_FS = [os.path.join(BIN_DIR, "no_unnamed_files"), "--no-xattrs"]


def blocked_in_open(thread_id):
    """True while the thread of this process waits in an open (of a FIFO)."""
    task = "/proc/self/task/%d/" % thread_id
    try:
        with open(task + "wchan") as f:
            if f.read() == "wait_for_partner":
                return True
        with open(task + "syscall") as f:
            # openat on x86-64 and on arm64
            return f.read().split()[0] in ("257", "56")
    except OSError:
        return False


def umask_022():
    os.umask(0o022)


class LinuxFiles(unittest.TestCase):
    def setUp(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)

    def run_ok(self, args, **kwargs):
        kwargs.setdefault("timeout", 30)
        r = self.drives.run(args, preexec_fn=umask_022, **kwargs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        return r

    def names(self, rel=None):
        """The --names lines of a directory: (DOS name, is a directory, Linux name)."""
        args = ["--names"] + ([self.drives.path(rel)] if rel is not None else [])
        r = self.run_ok(args)
        lines = []
        for line in r.stdout.decode().splitlines():
            lines.append((line[:12].rstrip(), line[13:18] == "<DIR>", line[23:]))
        return lines

    def dos_name(self, rel, linux_name):
        found = [dos for dos, _, name in self.names(rel) if name == linux_name]
        self.assertEqual(len(found), 1, linux_name)
        return found[0]

    def test_a_photo_never_overwrites_another_of_the_same_alias(self):
        self.drives.write("c/a/" + NEW_PHOTO, b"the new photo")
        self.drives.write("d/b3/" + OLD_PHOTO, b"the old photo")
        alias = self.dos_name("c/a", NEW_PHOTO)
        self.assertEqual(alias, self.dos_name("d/b3", OLD_PHOTO), "the test needs one alias")

        r = self.run_ok("a\\*.jpg d:\\b3")
        # Names shown stay DOS names.
        self.assertEqual(r.stdout, N("a\\" + alias) + C(1))
        self.assertEqual(self.drives.read("d/b3/" + OLD_PHOTO), b"the old photo")
        self.assertEqual(self.drives.read("d/b3/" + NEW_PHOTO), b"the new photo")
        self.assertEqual(self.drives.listing("d/b3"), sorted([NEW_PHOTO, OLD_PHOTO]))
        # Copied again, the copy of that Linux name is the one written over.
        self.drives.write("c/a/" + NEW_PHOTO, b"the new photo, retouched")
        self.run_ok("a\\*.jpg d:\\b3")
        self.assertEqual(self.drives.read("d/b3/" + NEW_PHOTO), b"the new photo, retouched")
        self.assertEqual(self.drives.read("d/b3/" + OLD_PHOTO), b"the old photo")

    def test_a_failed_copy_removes_its_own_file_not_the_photo_of_the_same_alias(self):
        self.drives.write("c/a/" + NEW_PHOTO, b"n" * 10000)
        self.drives.write("d/b3/" + OLD_PHOTO, b"the old photo")
        alias = self.dos_name("c/a", NEW_PHOTO)

        # A disk that fills up: writes past 4 KiB fall short.
        r = self.drives.run("a\\*.jpg d:\\b3", preexec_fn=file_size_limit(4096, umask_022),
                            timeout=30)
        self.assertEqual(r.stdout, N("a\\" + alias) + b"\r\r\nDisk fuld\r\r\n" + C(0))
        self.assertEqual(self.drives.listing("d/b3"), [OLD_PHOTO])
        self.assertEqual(self.drives.read("d/b3/" + OLD_PHOTO), b"the old photo")

    def test_a_refused_create_on_a_plain_file_system_leaves_nothing_behind(self):
        # Without unnamed files the new file is made under a name of its own
        # first; without extended attributes its password cannot be kept,
        # and the create is refused. The file it made goes with it, under
        # either name; a file that was
        # there before is never removed, whatever becomes of the create over
        # it: it holds the copy or what it held.
        if not os.path.exists(PLAIN_FS[0]):
            self.skipTest("no %s" % PLAIN_FS[0])
        self.drives.write("c/a.txt", b"the source\r\n")
        self.drives.write("c/other.txt", b"another user's file\r\n")
        r = self.drives.run("a.txt new.txt;geheim", timeout=30, prefix=PLAIN_FS)
        self.assertEqual(r.stdout, REFUSED + C(0))
        self.assertEqual(self.drives.listing("c"), ["a.txt", "other.txt"])
        r = self.drives.run("a.txt other.txt;geheim", timeout=30, prefix=PLAIN_FS)
        self.assertTrue(self.drives.exists("c/other.txt"), r.stdout)
        self.assertEqual(self.drives.read("c/other.txt"),
                         b"the source\r\n" if r.stdout.endswith(C(1)) else
                         b"another user's file\r\n", r.stdout)

    def test_long_mixed_case_blank_and_dot_names_arrive_as_they_are(self):
        names = ["Rapport om budgettet 2024.txt", "README.md", "Makefile", ".bashrc",
                 "Kapitel 1.Udkast.DOCX", "plain.txt"]
        for name in names:
            self.drives.write("c/" + name, name.encode())
        r = self.run_ok("*.* d: /s")
        self.assertTrue(r.stdout.endswith(C(len(names))), r.stdout)
        self.assertEqual(self.drives.listing("d"), sorted(names))
        for name in names:
            self.assertEqual(self.drives.read("d/" + name), name.encode(), name)
        # One name, typed as its Linux name in any case: the copy here has it too.
        self.drives.write("d/docs/Kapitel_01.txt", b"chapter one")
        self.run_ok("d:\\docs\\KAPITEL_01.TXT")
        self.assertEqual(self.drives.read("c/Kapitel_01.txt"), b"chapter one")
        self.assertFalse(self.drives.exists("c/kapitel_01.txt"))
        # Without /s the dot file stays hidden, as before.
        self.drives.mkdir("d/visible")
        r = self.run_ok("*.* d:\\visible")
        self.assertTrue(r.stdout.endswith(C(len(names))), r.stdout)
        self.assertEqual(self.drives.listing("d/visible"),
                         sorted(names[:3] + names[4:] + ["Kapitel_01.txt"]))

    def test_a_wildcard_join_takes_long_names_by_their_linux_names_in_order(self):
        numbers = ["01", "02", "03", "04", "05", "06"]
        shuffled = numbers[:]
        random.Random(5).shuffle(shuffled)
        for n in shuffled:
            self.drives.write("c/kapitel_%s.txt" % n, b"Kapitel %s\r\n" % n.encode())
        self.drives.write("c/kapitel.doc", b"not a chapter")
        r = self.run_ok("kapitel*.txt bog.all")
        shown = [line for line in r.stdout.split(b"\r\r\n") if line.startswith(b"KAPI")]
        self.assertEqual(len(shown), 6, r.stdout)
        self.assertTrue(r.stdout.endswith(C(1)))
        self.assertEqual(self.drives.read("c/bog.all"),
                         b"".join(b"Kapitel %s\r\n" % n.encode() for n in numbers) + b"\x1a")
        # The old short pattern finds them in the same order.
        r = self.run_ok("kap*.txt bog2.all")
        self.assertEqual(self.drives.read("c/bog2.all"), self.drives.read("c/bog.all"))

    def test_names_lists_dos_names_beside_linux_names_in_search_order(self):
        for name in ["b.txt", "Zeta notes.txt", "alpha.TXT", "kapitel_01.txt", "kapitel_02.txt",
                     "line\nbreak"]:
            self.drives.write("c/docs/" + name, name.encode())
        self.drives.mkdir("c/docs/Old Letters")
        lines = self.names("c/docs")
        self.assertEqual([name for _, _, name in lines],
                         ["alpha.TXT", "b.txt", "kapitel_01.txt", "kapitel_02.txt",
                          "line\\012break", "Old Letters", "Zeta notes.txt"])
        by_name = {name: (dos, is_dir) for dos, is_dir, name in lines}
        self.assertEqual(by_name["alpha.TXT"], ("ALPHA.TXT", False))
        self.assertEqual(by_name["b.txt"], ("B.TXT", False))
        self.assertTrue(by_name["Old Letters"][1])
        self.assertEqual(sum(is_dir for _, is_dir, _ in lines), 1)
        for name in ["kapitel_01.txt", "Zeta notes.txt", "line\\012break", "Old Letters"]:
            self.assertIn("~", by_name[name][0], name)
        # Each DOS name shown reaches its own file.
        dos = by_name["kapitel_02.txt"][0]
        self.run_ok("docs\\%s kopi.txt" % dos)
        self.assertEqual(self.drives.read("c/kopi.txt"), b"kapitel_02.txt")
        # Without DIR: the working directory.
        self.assertEqual(self.names(), [("DOCS", True, "docs"), ("KOPI.TXT", False, "kopi.txt")])

    def test_names_marks_directories_links_and_hidden_and_system_files(self):
        d = "c/mix"
        self.drives.mkdir(d + "/Ferie 2024")
        self.drives.write(d + "/brev.txt", b"x")
        self.drives.write(d + "/.profile", b"x")
        self.drives.write(d + "/skjult.txt", b"x", attrib=ATTR_ARCHIVE | ATTR_HIDDEN)
        self.drives.write(d + "/system.sys", b"x", attrib=ATTR_SYSTEM | ATTR_HIDDEN)
        self.drives.write(d + "/\u00e6bler.txt", b"x")
        self.drives.write(d + "/\u00f8l.txt", b"x")
        self.drives.write(d + "/\u65e5\u672c.txt", b"x")
        os.symlink("brev.txt", self.drives.path(d + "/link.txt"))
        os.symlink("Ferie 2024", self.drives.path(d + "/ferie"))
        os.symlink("nowhere", self.drives.path(d + "/dead"))
        r = self.run_ok(["--names", self.drives.path(d)])
        lines = r.stdout.decode().splitlines()
        rows = {}
        for line in lines:
            # Columns by width on the screen: the DOS name takes 12 columns on
            # every line, Danish and wide names alike, as ASCII ones do.
            k, width = 0, 0
            while width < 12:
                width += 2 if unicodedata.east_asian_width(line[k]) in "WF" else 1
                k += 1
            self.assertEqual(width, 12, line)
            rows[line[k + 11:].split(" -> ")[0]] = (line[:k].rstrip(), line[k + 1:k + 6],
                                                     line[k + 7:k + 9], line[k + 11:])
        self.assertEqual(len(rows), len(lines))
        self.assertEqual(rows["Ferie 2024"][1:3], ("<DIR>", "  "))
        self.assertEqual(rows["brev.txt"], ("BREV.TXT", "     ", "  ", "brev.txt"))
        self.assertEqual(rows[".profile"][2], "H ")
        self.assertEqual(rows["skjult.txt"][1:3], ("     ", "H "))
        self.assertEqual(rows["system.sys"][1:3], ("     ", "HS"))
        self.assertEqual(rows["link.txt"][1:], ("<LNK>", "  ", "link.txt -> brev.txt"))
        self.assertEqual(rows["ferie"][1:], ("<DIR>", "  ", "ferie -> Ferie 2024"))
        self.assertEqual(rows["dead"][1:], ("<LNK>", "  ", "dead -> nowhere"))
        # Danish and wide names are their own DOS names; only A to Z change case.
        self.assertEqual(rows["\u00e6bler.txt"][0], "\u00e6BLER.TXT")
        self.assertEqual(rows["\u65e5\u672c.txt"][0], "\u65e5\u672c.TXT")

    def test_help_tells_of_names(self):
        r = self.run_ok(["--help"])
        self.assertIn(b"velta-copy --names [DIR]", r.stdout)

    def test_names_of_a_directory_that_is_not_there(self):
        r = self.drives.run(["--names", self.drives.path("c/missing")])
        self.assertEqual(r.returncode, 255)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        self.assertIn(b"missing", r.stderr)

    def test_copies_keep_the_permission_bits_of_their_sources(self):
        self.drives.write("c/private.txt", b"mine")
        os.chmod(self.drives.path("c/private.txt"), 0o600)
        self.drives.write("c/run.sh", b"#!/bin/sh\n")
        os.chmod(self.drives.path("c/run.sh"), 0o755)
        self.run_ok("*.* d:")
        self.assertEqual(stat.S_IMODE(os.stat(self.drives.path("d/private.txt")).st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(self.drives.path("d/run.sh")).st_mode), 0o755)
        # One to one, under another name, the same.
        self.run_ok("run.sh d:\\start.sh")
        self.assertEqual(stat.S_IMODE(os.stat(self.drives.path("d/start.sh")).st_mode), 0o755)
        # A join of read-only files is not read-only.
        for name in ("ro1.txt", "ro2.txt"):
            self.drives.write("c/" + name, name.encode())
            os.chmod(self.drives.path("c/" + name), 0o444)
        self.run_ok("ro1.txt+ro2.txt d:\\both.txt")
        self.assertEqual(stat.S_IMODE(os.stat(self.drives.path("d/both.txt")).st_mode), 0o644)
        # Typed in: no source, 0666 less the umask.
        self.run_ok("con d:\\typed.txt", stdin=b"typed\x1a\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.drives.path("d/typed.txt")).st_mode), 0o644)

    def test_a_working_directory_outside_every_drive_stops_the_program(self):
        self.drives.mkdir("andet")
        self.drives.write("andet/o.txt", b"here")
        r = self.drives.run("o.txt o2.txt", cwd="andet")
        self.assertEqual(r.returncode, 255)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        self.assertIn(b"working directory", r.stderr)
        self.assertIn(b"VELTA_DRIVE_C=" + self.drives.path("c").encode(), r.stderr)
        self.assertIn(b"VELTA_DRIVE_D=" + self.drives.path("d").encode(), r.stderr)
        self.assertFalse(self.drives.exists("andet/o2.txt"))
        self.assertEqual(self.drives.listing("c"), [])
        # Prompt mode is not started either.
        r = self.drives.run(None, stdin=b"o.txt o3.txt\n", cwd="andet")
        self.assertEqual((r.returncode, r.stdout), (255, b""))
        # Nor in a working directory that was removed: there is none.
        self.drives.mkdir("c/gone")
        r = self.drives.run("x y", cwd="c/gone", preexec_fn=lambda: os.rmdir(os.getcwd()))
        self.assertEqual((r.returncode, r.stdout), (255, b""))
        self.assertIn(b"working directory", r.stderr)

    def test_fifos_are_neither_found_nor_read_nor_written(self):
        self.drives.write("c/dir/a.txt", b"a")
        self.drives.write("c/dir/b.txt", b"b")
        os.mkfifo(self.drives.path("c/dir/pipe"))
        os.mkfifo(self.drives.path("c/pipe.txt"))
        # Each of these would wait for a writer or a reader for ever.
        r = self.run_ok("dir\\*.* nul", timeout=20)
        self.assertEqual(r.stdout, N("dir\\a.txt") + N("dir\\b.txt") + C(1))
        r = self.run_ok("dir d:", timeout=20)
        self.assertEqual(self.drives.listing("d"), ["a.txt", "b.txt"])
        r = self.run_ok("pipe.txt d:\\x.txt", timeout=20)
        self.assertEqual(r.stdout, REFUSED + C(0))
        self.assertFalse(self.drives.exists("d/x.txt"))
        r = self.run_ok("dir\\a.txt pipe.txt", timeout=20)
        self.assertEqual(r.stdout, REFUSED + C(0))
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.drives.path("c/pipe.txt")).st_mode))
        r = self.run_ok("dir\\*.txt pipe.txt", timeout=20)
        self.assertEqual(r.stdout, N("dir\\a.txt") + REFUSED + C(0))
        # A wildcard does not meet them at all.
        r = self.run_ok("*.txt d:", timeout=20)
        self.assertEqual(r.stdout, N("*.txt") + NOT_FOUND + C(0))

    def test_a_file_that_became_a_fifo_while_its_question_waited_is_not_opened(self):
        # Found as a file, then put aside for a FIFO while /c asks about it:
        # the open looks again, and a writer waiting at the FIFO never sees
        # a reader come.
        self.drives.write("c/dir/a.txt", b"a")
        fifo = self.drives.path("c/dir/a.txt")
        p = subprocess.Popen([VELTA_COPY, "dir\\*.txt d: /c"], cwd=self.drives.path("c"),
                             env=self.drives.env(), stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(p.kill)
        question = b""
        while not question.endswith(b"(j/n) ? "):
            byte = p.stdout.read(1)
            self.assertNotEqual(byte, b"", question)
            question += byte
        os.mkfifo(self.drives.path("c/dir/pipe"))
        os.rename(self.drives.path("c/dir/pipe"), fifo)
        writer_open = threading.Event()
        writer_id = []

        def writer():
            writer_id.append(threading.get_native_id())
            with open(fifo, "wb"):
                writer_open.set()
        thread = threading.Thread(target=writer, daemon=True)
        thread.start()
        wait_for("the writer waiting at the FIFO", lambda: writer_id and blocked_in_open(writer_id[0]))
        out, err = p.communicate(b"j\n", timeout=20)
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(out.endswith(REFUSED + C(0)), out)
        self.assertFalse(writer_open.is_set(), "the FIFO was opened")
        # Let the writer go.
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))
        thread.join(timeout=20)
        self.assertFalse(self.drives.exists("d/a.txt"))


if __name__ == "__main__":
    unittest.main()
