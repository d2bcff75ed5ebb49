"""The copy command on a real terminal: the prompt and its line editing over
the template, copies from con ended as DOS users end them, national letters
as typed, the /C question answered by keys, the console setting chosen by
the locale, and Ctrl-C at the prompt, at the question and during a copy from
con."""

import os
import subprocess
import sys
import unittest

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import VELTA_COPY  # noqa: E402
from pty_support import COUNT_1, TerminalTest, wait_host_mode  # noqa: E402

TIMEOUT = 20


class OnTerminal(TerminalTest):
    def end(self, child):
        child.send(b"\r")
        return self.wait_exit(child)

    def wait_exit(self, child):
        child.expect(pexpect.EOF)
        child.close()
        return child.exitstatus

    def interrupt(self, child):
        """Ctrl-C: the program ends without counting a copy; its exit code."""
        child.sendintr()
        child.expect(pexpect.EOF)
        self.assertNotIn(b"kopieret", child.before)
        child.close()
        return child.exitstatus

    def test_prompt_line_editing_and_exit(self):
        self.drives.write("c/a.txt", b"abc")
        child = self.prompt()
        # A typo erased with Backspace never reaches the command.
        child.send(b"a.txq\x7ft b.txt\r")
        child.expect_exact(COUNT_1)
        child.expect_exact(b"Copy:- ")
        child.send(b"\r")
        # The session ends on a line of its own, not under the shell's prompt.
        child.expect(pexpect.EOF)
        self.assertEqual(child.before, b"\r\r\n")
        child.close()
        self.assertEqual(child.exitstatus, 0)
        self.assertEqual(self.drives.read("c/b.txt"), b"abc")

    def test_prompt_takes_several_commands_and_messages_end_on_its_line(self):
        self.drives.write("c/a.txt", b"abc")
        child = self.spawn()
        child.expect_exact(b"Copy:- ")
        child.send(b"a=b\r")
        child.expect_exact(b"Syntaks fejlCopy:- ")
        child.send(b"a.txt c.txt\r")
        child.expect_exact(COUNT_1)
        child.expect_exact(b"Copy:- ")
        child.send(b"   \r")
        self.assertEqual(self.wait_exit(child), 0)
        self.assertEqual(self.drives.read("c/c.txt"), b"abc")

    def test_confirm_by_keys(self):
        for name in ("a", "b", "c"):
            self.drives.write(f"c/{name}.txt", name.encode())
        self.drives.mkdir("c/dir")
        child = self.spawn("*.txt dir /c")
        child.expect_exact(b"A.TXT (j/n) ? ")
        # The key is echoed and the line ended (the terminal adds a CR of its own).
        child.send(b"j")
        child.expect_exact(b"B.TXT (j/n) ? ")
        self.assertEqual(child.before, b"j\r\r\n")
        child.send(b"N")
        child.expect_exact(b"C.TXT (j/n) ? ")
        self.assertEqual(child.before, b"N\r\r\n")
        child.send(b"\r")
        child.expect_exact(COUNT_1)
        self.assertEqual(child.before, b"\r\r\n")
        self.assertEqual(self.wait_exit(child), 0)
        self.assertEqual(self.drives.listing("c/dir"), ["a.txt"])

    def test_ctrl_c_at_the_prompt(self):
        child = self.spawn()
        child.expect_exact(b"Copy:- ")
        child.send(b"a.t")
        self.assertEqual(self.interrupt(child), 1)

    def test_ctrl_c_at_the_question(self):
        self.drives.write("c/a.txt", b"a")
        self.drives.mkdir("c/dir")
        child = self.spawn("*.txt dir /c")
        child.expect_exact(b"A.TXT (j/n) ? ")
        self.assertEqual(self.interrupt(child), 1)
        self.assertEqual(self.drives.listing("c/dir"), [])

    def test_ctrl_c_during_a_copy_from_con(self):
        child = self.spawn("con b.txt")
        wait_host_mode(child.child_fd)
        child.send(b"hello\r")
        child.expect_exact(b"hello\r\r\n")
        self.assertEqual(self.interrupt(child), 1)

    def test_copy_from_con_ends_at_ctrl_z_and_enter(self):
        child = self.spawn("con b.txt")
        wait_host_mode(child.child_fd)
        child.send(b"hello\r\x1a\r")
        child.expect_exact(b"hello\r\r\n^Z\r\r\n" + COUNT_1)
        self.assertEqual(self.wait_exit(child), 0)
        self.assertEqual(self.drives.read("c/b.txt"), b"hello\r\n\x1a")

    def test_the_line_that_ends_a_copy_from_con_leaves_nothing_for_the_prompt(self):
        cases = [
            ("Ctrl-Z, Enter", b"\x1a\r", b"^Z", b"hello\r\n\x1a"),
            ("Ctrl-Z after text", b"more\x1a and this\r", b"more^Z and this",
             b"hello\r\nmore\x1a"),
            ("F6, Enter", b"\x1b[17~\r", b"^Z", b"hello\r\n\x1a"),
        ]
        for name, last, echo, written in cases:
            with self.subTest(name):
                self.drives.write("c/a.txt", b"abc")
                child = self.prompt()
                child.send(b"con ny.txt\r")
                child.send(b"hello\r" + last)
                child.expect_exact(b"hello\r\r\n" + echo + b"\r\r\n" + COUNT_1)
                child.expect_exact(b"Copy:- ")
                self.command(child, b"a.txt b.txt\r", b"a.txt b.txt")
                self.assertEqual(self.end(child), 0)
                self.assertEqual(self.drives.read("c/ny.txt"), written)
                self.assertEqual(self.drives.read("c/b.txt"), b"abc")
                os.remove(self.drives.path("c/ny.txt"))
                os.remove(self.drives.path("c/b.txt"))

    def test_f3_repeats_the_last_command(self):
        self.drives.write("c/a.txt", b"abc")
        child = self.prompt()
        self.command(child, b"a.txt b.txt\r", b"a.txt b.txt")
        for f3 in (b"\x1bOR", b"\x1b[13~", b"\x1b[[C"):
            os.remove(self.drives.path("c/b.txt"))
            self.command(child, f3 + b"\r", b"a.txt b.txt")
            self.assertEqual(self.drives.read("c/b.txt"), b"abc", f3)
        self.assertEqual(self.end(child), 0)

    def test_f1_twice_then_typed_text_overwrites_the_template(self):
        self.drives.write("c/a.txt", b"abc")
        child = self.prompt()
        self.command(child, b"a.txt b.txt\r", b"a.txt b.txt")
        self.command(child, b"\x1bOP\x1b[11~txt c.txt\r", b"a.txt c.txt")
        self.assertEqual(self.drives.read("c/c.txt"), b"abc")
        self.assertEqual(self.end(child), 0)

    def test_esc_abandons_the_typed_line_and_f3_runs_the_template(self):
        self.drives.write("c/a.txt", b"abc")
        child = self.prompt()
        self.command(child, b"a.txt b.txt\r", b"a.txt b.txt")
        os.remove(self.drives.path("c/b.txt"))
        child.send(b"x.txt y")
        child.expect_exact(b"x.txt y")
        child.send(b"\x1b")
        child.expect_exact(b"\\\r\r\n")
        self.command(child, b"\x1bOR\r", b"a.txt b.txt")
        self.assertEqual(self.end(child), 0)
        self.assertEqual(self.drives.read("c/b.txt"), b"abc")
        self.assertFalse(self.drives.exists("c/y"))

    def test_insert_and_delete_in_the_middle_of_the_template(self):
        self.drives.write("c/a.txt", b"abc")
        child = self.prompt()
        self.command(child, b"a.txt c.txt\r", b"a.txt c.txt")
        # Right seven times, Insert, o, F3: the template's place stays at the
        # inserted letter.
        self.command(child, b"\x1b[C" * 7 + b"\x1b[2~o\x1bOR\r", b"a.txt co.txt")
        self.assertEqual(self.drives.read("c/co.txt"), b"abc")
        # Delete passes over the template's next character: "a.txt " and
        # then "o.txt" of "a.txt co.txt".
        self.command(child, b"\x1bOP" * 6 + b"\x1b[3~\x1bOR\r", b"a.txt o.txt")
        self.assertEqual(self.drives.read("c/o.txt"), b"abc")
        self.assertEqual(self.end(child), 0)

    def test_the_line_limit_holds_over_a_long_template(self):
        child = self.prompt()
        long_line = b"a.txt " + b"x" * 119
        self.assertEqual(len(long_line), 125)
        self.command(child, long_line + b"\r", long_line, out=b"Fil(er) kopieret")
        # Inserting two letters: F3 fills the line up to 125 and rings the bell.
        child.send(b"\x1b[2~zz\x1bOR")
        child.expect_exact(b"zz" + long_line[:123] + b"\a")
        child.send(b"q")
        child.expect_exact(b"\a")
        # Esc, and the empty line that ends the session.
        child.send(b"\x1b")
        child.expect_exact(b"\\\r\r\n")
        self.assertEqual(self.end(child), 0)

    def test_national_letters_are_taken_as_typed_on_a_utf8_terminal(self):
        utf8 = {"VELTA_CONSOLE": "", "LC_ALL": "", "LC_CTYPE": "", "LANG": "C.UTF-8"}
        self.drives.write("c/ærlig.txt", b"honest")
        self.drives.write("c/prog.c", b"int f(int a) { return a | 1; }\r\n")
        self.drives.write("c/a.txt", b"a")
        child = self.prompt(env=utf8)
        # A name typed in UTF-8 names the Linux file of that name.
        self.command(child, "ærlig.txt kopi.txt\r".encode(), "ærlig.txt kopi.txt".encode())
        self.assertEqual(self.drives.read("c/kopi.txt"), b"honest")
        # Typed into con, the letters reach the file as typed; Backspace
        # takes a letter of two bytes whole.
        child.send(b"con brev.txt\r")
        child.send("Kære Søx\x7f\x7føren på Ærø\r".encode())
        child.expect_exact("Kære Søx\b \b\b \børen på Ærø\r\r\n".encode())
        child.send(b"\x1a\r")
        child.expect_exact(COUNT_1)
        child.expect_exact(b"Copy:- ")
        self.assertEqual(self.drives.read("c/brev.txt"), "Kære Søren på Ærø\r\n\x1a".encode())
        # What a copy writes to con is the file's bytes; the program's own
        # text is shown with the letters.
        self.command(child, b"prog.c con\r", b"prog.c con",
                     out=b"int f(int a) { return a | 1; }\r\r\n" + COUNT_1)
        self.command(child, b"a.txt;password9 b.txt\r", b"a.txt;password9 b.txt",
                     out="Forkert løsen".encode())
        self.assertEqual(self.end(child), 0)

    def test_the_locale_decides_whether_the_letters_are_shown(self):
        # The first of LC_ALL, LC_CTYPE and LANG that is set and not empty.
        cases = [
            ({"LANG": "da_DK.UTF-8"}, True),
            ({"LC_CTYPE": "C", "LANG": "da_DK.UTF-8"}, False),
            ({"LC_ALL": "C.UTF-8", "LC_CTYPE": "C"}, True),
            ({"LC_ALL": "", "LC_CTYPE": "en_US.utf8", "LANG": "C"}, True),
            ({"LC_ALL": "POSIX", "LANG": "da_DK.UTF-8"}, False),
            ({}, False),
        ]
        self.drives.write("c/a.txt", b"a")
        for locale, shown in cases:
            env = self.drives.env({"VELTA_CONSOLE": ""})
            for name in ("LC_ALL", "LC_CTYPE", "LANG"):
                env.pop(name, None)
            env.update(locale)
            child = pexpect.spawn(VELTA_COPY, ["a.txt;password9 b.txt"], env=env,
                                  cwd=self.drives.path("c"), timeout=TIMEOUT)
            self.addCleanup(child.close, force=True)
            child.expect(pexpect.EOF)
            expected = "Forkert løsen" if shown else "Forkert l|sen"
            self.assertTrue(child.before.startswith(expected.encode()), (locale, child.before))
            # Not on a terminal: the bytes as stored, whatever the locale.
            r = subprocess.run([VELTA_COPY, "a.txt;password9 b.txt"], env=env,
                               cwd=self.drives.path("c"), capture_output=True, timeout=TIMEOUT)
            self.assertTrue(r.stdout.startswith(b"Forkert l|sen"), (locale, r.stdout))


if __name__ == "__main__":
    unittest.main()
