"""The exit code a script can test: unset, the command's own codes exactly;
with VELTA_STATUS=strict, 2 for a command that copied nothing or reported an
error (every text but the file names and the count line), 0 for one that did
its job, and 1 and 255 as before for a break and a program that cannot run.
What the command shows is the same either way."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import VELTA_COPY, Drives, main, count_line as C, name_line as N  # noqa: E402

STRICT = {"VELTA_STATUS": "strict"}


class StrictStatus(unittest.TestCase):
    def setUp(self):
        self.fresh_drives()

    def fresh_drives(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)
        self.drives.write("c/a.txt", b"alpha\r\n")
        self.drives.write("c/b.txt", b"beta\r\n")

    def codes(self, args, stdin=b""):
        """The exit codes without and with the strict rule, and the output,
        which must not differ."""
        own = self.drives.run(args, stdin=stdin)
        strict = self.drives.run(args, stdin=stdin, env=STRICT)
        self.assertEqual(strict.stdout, own.stdout, args)
        return own.returncode, strict.returncode, own.stdout

    def test_each_outcome_of_a_command(self):
        cases = [
            # command, the code under the strict rule, the output
            ("a.txt kopi.txt", 0, C(1)),
            ("a.txt+b.txt alle.txt", 0, N("a.txt") + N("b.txt") + C(1)),
            ("*.txt d:", 0, N("a.txt") + N("alle.txt") + N("b.txt") + C(3)),
            ("a.txt+,,", 0, N("a.txt") + C(1)),
            ("nix.txt x.txt", 2, b"Fil ikke fundet\r\n" + C(0)),
            ("a.txt/x b.txt", 2, b"Fejl i parameter: '/x'"),
            ("a.txt=b.txt", 2, b"Syntaks fejl"),
            ("a.txt b.txt c.txt", 2, b"Fejl i parameter-antal\r\r\n"),
            ("a.txt a.txt", 2, b"Fil kan ikke kopieres til sig selv\r\r\n" + C(0)),
            ("x:a.txt", 2, b"X:A.TXT\\*.*\r\r\nUlovlig diskbetegnelse\r\n" + C(0)),
            # A join that skips its own destination (there before it)
            # reported an error, though it copied.
            ("*.txt alle.txt", 2, N("a.txt") + N("alle.txt") +
             b"Content of destination lost before copy\r\r\n" + N("b.txt") + C(1)),
        ]
        for command, strict_code, out in cases:
            with self.subTest(command=command):
                self.fresh_drives()
                self.drives.write("c/alle.txt", b"old\r\n")
                own, strict, shown = self.codes(command)
                self.assertEqual((own, strict), (0, strict_code), shown)
                self.assertEqual(shown, out)

    def test_a_command_that_was_answered_no_copied_nothing(self):
        own, strict, shown = self.codes(None, stdin=b"a.txt d: /c\nn\n")
        self.assertIn(b"A.TXT (j/n) ? n\r\n" + C(0), shown)
        self.assertEqual((own, strict), (0, 2))

    def test_a_session_fails_when_one_of_its_commands_failed(self):
        self.assertEqual(self.codes(None, stdin=b"a.txt x.txt\nb.txt y.txt\n")[:2], (0, 0))
        self.assertEqual(self.codes(None, stdin=b"a.txt x.txt\nnix z.txt\nb.txt y.txt\n")[:2],
                         (0, 2))
        # A session that ran no command did nothing wrong.
        self.assertEqual(self.codes(None, stdin=b"\n")[:2], (0, 0))

    def test_a_program_that_cannot_run_and_a_break_keep_their_codes(self):
        r = self.drives.run("a.txt x.txt", env=dict(STRICT, VELTA_SWITCHAR="--"))
        self.assertEqual((r.returncode, r.stdout), (255, b""))
        r = self.drives.run("a.txt x.txt", env={"VELTA_STATUS": "yes"})
        self.assertEqual((r.returncode, r.stdout), (255, b""))
        self.assertIn(b"VELTA_STATUS", r.stderr)
        # A break at the prompt: the input never comes.
        proc = subprocess.Popen([VELTA_COPY],
                                cwd=self.drives.path("c"), env=self.drives.env(STRICT),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(proc.stdin.close)
        self.assertEqual(proc.stdout.read(7), b"Copy:- ")
        proc.send_signal(2)
        self.assertEqual(proc.wait(timeout=30), 1)
        proc.stdout.close()


if __name__ == "__main__":
    main()
