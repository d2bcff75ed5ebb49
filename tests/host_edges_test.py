"""Names at the edges of what the host allows, tried with the real program: a
directory that may be searched but not listed, as an ordinary user; a
destination password that is too long; a destination that is a link leading
nowhere; and con behind a redirection onto the file being copied."""

import os
import pwd
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (VELTA_COPY, Drives, count_line, error_line, file_size_limit,  # noqa: E402
                         main)

SELF_COPY = b"Fil kan ikke kopieres til sig selv\r\r\n"


def as_nobody():
    """argv prefix that runs a program as the unprivileged user nobody."""
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


# Files that cannot grow past 4 MiB: a copy that reads its own output ends
# with a full disk instead of filling the machine's.
bounded_files = file_size_limit(4 << 20)


class Edges(unittest.TestCase):
    def setUp(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)
        self.drives.write("c/a.txt", b"the source\r\n")

    def test_a_directory_that_may_be_searched_but_not_listed_leads_to_its_entries(self):
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root and setpriv to run as nobody")
        try:
            pwd.getpwnam("nobody")
        except KeyError:
            self.skipTest("no user nobody")
        d = self.drives
        d.write("c/home/pub/f.txt", b"public\r\n")
        d.write("c/home/DOC/g.txt", b"upper\r\n")
        d.mkdir("c/out")
        os.chmod(d.root, 0o755)
        os.chmod(d.path("c"), 0o755)
        os.chmod(d.path("c/out"), 0o777)
        os.chmod(d.path("c/home"), 0o711)
        cases = [
            # tail, what it prints, the file it makes and its bytes
            ("\\home\\pub\\f.txt f.txt", count_line(1), "f.txt", b"public\r\n"),
            ("\\HOME\\PUB\\F.TXT f2.txt", count_line(1), "f2.txt", b"public\r\n"),
            # Looked up by the name as given, then in lower, then upper case.
            ("\\home\\doc\\g.txt g.txt", count_line(1), "g.txt", b"upper\r\n"),
            ("\\home\\pub\\*.txt", b"C:\\HOME\\PUB\\F.TXT\r\r\n" + count_line(1), "f.txt",
             b"public\r\n"),
            # Searching the directory itself is what the user may not do.
            ("\\home\\*.*", b"C:\\HOME\\*.*\r\r\n" + error_line("Kan ikke udf|res") + count_line(0),
             None, None),
        ]
        for tail, shown, made, content in cases:
            with self.subTest(tail=tail):
                if made and os.path.exists(d.path("c/out/" + made)):
                    os.unlink(d.path("c/out/" + made))
                run = subprocess.run(as_nobody() + [VELTA_COPY, tail], cwd=d.path("c/out"),
                                     env=d.env(), capture_output=True, timeout=60)
                self.assertEqual(run.stdout, shown)
                if made:
                    self.assertEqual(d.read("c/out/" + made), content)
        # The user's own permissions decide: nobody cannot pass a 0700 one.
        os.chmod(d.path("c/home"), 0o700)
        run = subprocess.run(as_nobody() + [VELTA_COPY, "\\home\\pub\\f.txt f3.txt"],
                             cwd=d.path("c/out"), env=d.env(), capture_output=True, timeout=60)
        self.assertNotIn(count_line(1), run.stdout)
        self.assertFalse(d.exists("c/out/f3.txt"))

    def test_a_destination_password_longer_than_eight_is_wrong(self):
        d = self.drives
        d.write("c/old.txt", b"kept\r\n")
        for tail, made in [("a.txt b.txt;123456789", "b.txt"), ("a.txt old.txt;abcdefghi", None)]:
            with self.subTest(tail=tail):
                run = d.run(tail)
                self.assertEqual(run.stdout, error_line("Forkert l|sen") + count_line(0))
                if made:
                    self.assertFalse(d.exists("c/" + made))
        self.assertEqual(d.read("c/old.txt"), b"kept\r\n")
        # Eight is the longest a password may be.
        self.assertEqual(d.run("a.txt c.txt;12345678").stdout, count_line(1))
        self.assertEqual(d.read("c/c.txt"), b"the source\r\n")

    def test_a_link_that_leads_nowhere_is_not_written_through(self):
        d = self.drives
        os.symlink("missing.txt", d.path("c/link.txt"))
        run = d.run("a.txt link.txt")
        self.assertEqual(run.stdout, error_line("Kan ikke udf|res") + count_line(0))
        self.assertEqual(os.readlink(d.path("c/link.txt")), "missing.txt")
        self.assertFalse(d.exists("c/missing.txt"))
        # One that leads to a file is written through, as any program would.
        d.write("c/target.txt", b"old\r\n")
        os.symlink("target.txt", d.path("c/good.txt"))
        self.assertEqual(d.run("/b a.txt good.txt").stdout, count_line(1))
        self.assertEqual(d.read("c/target.txt"), b"the source\r\n")
        self.assertTrue(os.path.islink(d.path("c/good.txt")))

    def test_con_redirected_onto_the_file_is_a_self_copy(self):
        d = self.drives
        original = b"".join(b"line %06d of x\r\n" % i for i in range(12000))
        d.write("c/x.txt", original)
        # Written: con is standard output, appended to x.txt.
        with open(d.path("c/x.txt"), "ab") as out:
            run = subprocess.run([VELTA_COPY, "/b x.txt con"], cwd=d.path("c"), env=d.env(),
                                 stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                 preexec_fn=bounded_files, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(d.read("c/x.txt"), original + SELF_COPY + count_line(0))
        # Read: con is standard input, read from x.txt.
        d.write("c/x.txt", original)
        with open(d.path("c/x.txt"), "rb") as source:
            run = subprocess.run([VELTA_COPY, "con x.txt"], cwd=d.path("c"), env=d.env(),
                                 stdin=source, capture_output=True, timeout=60)
        self.assertEqual(run.stdout, SELF_COPY + count_line(0))
        self.assertEqual(d.read("c/x.txt"), original)
        # A console that is no file is no other file.
        run = d.run("con y.txt", stdin=b"typed\n")
        self.assertEqual(run.stdout, count_line(1))


if __name__ == "__main__":
    main()
