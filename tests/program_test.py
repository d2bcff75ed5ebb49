"""The program as a process: its arguments and its settings. (The prompt
from a pipe is in the end-to-end table, on a terminal in pty_test.py.)"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Drives  # noqa: E402


class Workdir(unittest.TestCase):
    """A fresh program in a temporary tree: drive C: as the working
    directory, and no setting of the caller's environment."""

    def setUp(self):
        self.drives = Drives("c")
        self.addCleanup(self.drives.close)
        self.dir = self.drives.path("c")

    def run_program(self, args, stdin=b"", **settings):
        return self.drives.run(args, stdin=stdin, env=settings, timeout=30)

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def exists(self, name):
        return os.path.exists(os.path.join(self.dir, name))


class HelpAndVersion(Workdir):
    def test_help_and_version_read_no_setting(self):
        for arg, start in (("--help", b"usage: velta-copy"), ("--version", b"velta-copy ")):
            # A setting that would stop the program does not matter here.
            r = self.run_program([arg], VELTA_SWITCHAR="too long")
            self.assertEqual(r.returncode, 0, arg)
            self.assertTrue(r.stdout.startswith(start), r.stdout)
            self.assertEqual(r.stderr, b"")

    def test_help_beside_other_arguments_is_part_of_the_command(self):
        r = self.run_program(["--help", "x"])
        self.assertEqual(r.returncode, 0)
        self.assertNotIn(b"usage", r.stdout)
        self.assertIn(b"Fil(er) kopieret", r.stdout)


class Tail(Workdir):
    def test_a_tail_longer_than_127_characters_is_refused_whole(self):
        self.write("src.txt", b"data")
        # The command would copy src.txt were it cut to fit.
        tail = "src.txt dst.txt" + " " * (128 - 15)
        self.assertEqual(len(tail), 128)
        r = self.run_program([tail])
        self.assertEqual(r.returncode, 255)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        self.assertFalse(self.exists("dst.txt"))
        # Joined arguments count with their blanks.
        r = self.run_program(["src.txt", "dst.txt", "x" * 112])
        self.assertEqual(r.returncode, 255)
        self.assertFalse(self.exists("dst.txt"))

    def test_a_tail_of_127_characters_runs(self):
        self.write("src.txt", b"data")
        tail = "src.txt dst.txt" + " " * (127 - 15)
        r = self.run_program([tail])
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, "dst.txt"), "rb") as f:
            self.assertEqual(f.read(), b"data")
        self.assertTrue(r.stdout.endswith(b"       1 Fil(er) kopieret\r\r\n"), r.stdout)

    def test_arguments_are_joined_with_single_blanks(self):
        r = self.run_program(["a", "b", "/q"])
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, b"Fejl i parameter: '/q'")

    def test_a_failing_command_still_ends_with_zero(self):
        r = self.run_program(["  nothere.txt", "b.txt"])
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"Fil ikke fundet", r.stdout)
        self.assertFalse(self.exists("b.txt"))


class Settings(Workdir):
    def test_a_bad_setting_stops_the_program_before_anything_is_done(self):
        self.write("src.txt", b"data")
        bad = [
            ("VELTA_SWITCHAR", "ab"),
            ("VELTA_SWITCHAR", "--"),
            ("VELTA_HOST_VERSION", "zz"),
            ("VELTA_HOST_VERSION", "12345"),
            ("VELTA_MEMORY", "lots"),
            ("VELTA_MEMORY", "64k"),
            ("VELTA_DRIVE_D", os.path.join(self.dir, "missing")),
            ("VELTA_DRIVE_B", "/etc/passwd"),
            ("VELTA_CONSOLE", "fancy"),
        ]
        for name, value in bad:
            r = self.run_program(["src.txt dst.txt"], **{name: value})
            self.assertEqual(r.returncode, 255, name)
            self.assertEqual(r.stdout, b"", name)
            self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
            self.assertIn(name.encode(), r.stderr)
            self.assertFalse(self.exists("dst.txt"), name)

    def test_a_drive_root_holds_only_what_lies_below_it(self):
        # C: is .../ole; the program starts in .../olex, a sibling whose name
        # begins with the root's, over a directory ole/x that it is not.
        d = Drives(letters="")
        self.addCleanup(d.close)
        d.write("ole/x/a.txt", b"in ole\\x")
        d.write("olex/a.txt", b"in olex")
        r = d.run("a.txt b.txt", cwd="olex", env={"VELTA_DRIVE_C": d.path("ole")})
        self.assertEqual(r.returncode, 255, r.stdout)
        self.assertEqual(r.stdout, b"")
        self.assertIn(b"lies on no drive", r.stderr)
        self.assertEqual(d.listing("ole/x"), ["a.txt"])
        self.assertEqual(d.listing("olex"), ["a.txt"])
        # Mapped too, the sibling is the default drive, and the copy is made there.
        r = d.run("a.txt b.txt", cwd="olex",
                  env={"VELTA_DRIVE_C": d.path("ole"), "VELTA_DRIVE_D": d.path("olex")})
        self.assertEqual(r.stdout, b"       1 Fil(er) kopieret\r\r\n", r.stderr)
        self.assertEqual(d.read("olex/b.txt"), b"in olex")
        self.assertEqual(d.listing("ole/x"), ["a.txt"])

    def test_host_version(self):
        self.write("src.txt", b"data")
        for version, runs in (("145F", False), ("none", False), ("1460", True), ("1660h", True)):
            r = self.run_program(["src.txt dst.txt"], VELTA_HOST_VERSION=version)
            if runs:
                self.assertEqual(r.returncode, 0, version)
                self.assertTrue(self.exists("dst.txt"))
                os.remove(os.path.join(self.dir, "dst.txt"))
            else:
                self.assertEqual(r.returncode, 255, version)
                self.assertEqual(r.stdout, b"Kr{ver VELTA 6.0\r\r\n")
                self.assertFalse(self.exists("dst.txt"))

    def test_a_dash_switch_character_makes_the_slash_the_separator(self):
        os.mkdir(os.path.join(self.dir, "sub"))
        self.write("src.txt", b"data")
        r = self.run_program(["src.txt sub/dst.txt -q"], VELTA_SWITCHAR="-")
        self.assertEqual(r.stdout, b"Fejl i parameter: '-q'")
        r = self.run_program(["src.txt sub/dst.txt"], VELTA_SWITCHAR="-")
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertTrue(self.exists("sub/dst.txt"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
