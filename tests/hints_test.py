"""Hints on standard error where Linux habits misfire: after a command that
failed on a Linux path or asked for help as Linux commands are asked, one
line on standard error, while standard output holds byte for byte what the
command shows without it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Drives, main, count_line as C, name_line as N  # noqa: E402


class Hints(unittest.TestCase):
    def setUp(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)
        self.drives.write("c/a.txt", b"alpha\r\n")
        self.drives.mkdir("c/sub")

    def test_the_hint_goes_to_standard_error_only(self):
        cases = [
            # command, cwd, standard output, what the hint says (None: no hint)
            ("../a.txt .", "c/sub", b"Fil ikke fundet\r\n" + C(0), b"write ..\\a.txt"),
            ("./x", "c", b"Fejl i parameter: '/x'", b"write .\\x"),
            ("/home/ole/x.txt .", "c", b"Fejl i parameter: '/h'", b"write \\home\\ole\\x.txt"),
            ("/?", "c", N("a.txt") + b"Fil kan ikke kopieres til sig selv\r\r\n" + C(0),
             b"velta-copy --help"),
            ("-h", "c", b"Fil ikke fundet\r\n" + C(0), b"velta-copy --help"),
            # A command that did its job gets no hint, nor does a plain typo.
            ("a.txt b.txt/v", "c", C(1), None),
            ("a.txt/q b.txt", "c", b"Fejl i parameter: '/q'", None),
        ]
        for command, cwd, out, hint in cases:
            with self.subTest(command=command):
                r = self.drives.run(command, cwd=cwd)
                self.assertEqual((r.stdout, r.returncode), (out, 0))
                if hint is None:
                    self.assertEqual(r.stderr, b"")
                else:
                    self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                    self.assertTrue(r.stderr.startswith(b"velta-copy: hint: "), r.stderr)
                    self.assertIn(hint, r.stderr)

    def test_with_slash_as_the_path_separator_a_linux_path_is_a_path(self):
        r = self.drives.run("../a.txt .", cwd="c/sub", env={"VELTA_SWITCHAR": "-"})
        self.assertEqual((r.stdout, r.stderr), (C(1), b""))
        self.assertEqual(self.drives.read("c/sub/a.txt"), b"alpha\r\n")

    def test_at_the_prompt_each_failed_line_gets_its_hint(self):
        r = self.drives.run(None, stdin=b"./x\na.txt b.txt\n-h\n")
        self.assertEqual(r.stdout, b"Copy:- ./x\r\r\nFejl i parameter: '/x'Copy:- a.txt b.txt\r\r\n" +
                         C(1) + b"Copy:- -h\r\r\nFil ikke fundet\r\n" + C(0) + b"Copy:- ")
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 2, r.stderr)
        self.assertIn(b".\\x", lines[0])
        self.assertIn(b"--help", lines[1])


if __name__ == "__main__":
    main()
