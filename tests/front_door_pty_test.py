"""The front door on a real terminal: the cursor at the start of a line when
the program ends after a message without a line end (and standard output
byte for byte in a pipe), ^C shown once at a break during a copy, a line of
Ctrl-Z ending the prompt, and the template keys F2, F4 and F5."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import main  # noqa: E402
from pty_support import (COUNT_1, TerminalTest, finish, wait_for_input,  # noqa: E402
                         wait_host_mode)


class FrontDoor(TerminalTest):
    def test_a_message_without_a_line_end_ends_its_line_on_a_terminal_only(self):
        self.drives.write("c/a.txt", b"abc")
        for tail, message in (("a=b", b"Syntaks fejl"), ("a.txt/q b", b"Fejl i parameter: '/q'")):
            with self.subTest(tail=tail):
                # The terminal turns the LF written into CR LF.
                self.assertEqual(finish(self.spawn(tail)), (message + b"\r\r\n", 0))
                piped = self.drives.run(tail)
                self.assertEqual((piped.stdout, piped.returncode), (message, 0))
        # A text that ended its line gets nothing more.
        self.assertEqual(finish(self.spawn("a.txt b.txt")), (COUNT_1 + b"\r\r\r\n", 0))

    def test_a_break_during_a_copy_shows_one_caret_c(self):
        fifo = os.path.join(self.drives.root, "serial")
        os.mkfifo(fifo)
        # The test's end stays open for writing, so that the copy waits for
        # more instead of meeting the end.
        writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, writer)
        os.write(writer, b"first part\r\n")
        for tail in ("aux ny.txt", "aux+aux ny.txt"):
            with self.subTest(tail=tail):
                child = self.spawn(tail, env={"VELTA_AUX": fifo})
                wait_for_input(child.pid)
                child.sendintr()
                shown, code = finish(child)
                self.assertEqual(code, 1)
                # The terminal, not yet in the host's mode, echoed the ^C
                # itself; the host only ends the line.
                self.assertEqual(shown.count(b"^C"), 1, shown)
                self.assertTrue(shown.endswith(b"^C\r\r\n") or shown.endswith(b"^C\r\n"), shown)
                self.assertNotIn(b"kopieret", shown)
                self.assertFalse(self.drives.exists("c/ny.txt"))
                os.write(writer, b"more\r\n")

    def test_a_break_in_the_hosts_mode_shows_caret_c_as_the_console_does(self):
        child = self.spawn("con ny.txt")
        wait_host_mode(child.child_fd)
        child.send(b"hello\r")
        child.expect_exact(b"hello\r\r\n")
        wait_for_input(child.pid)
        child.sendintr()
        shown, code = finish(child)
        self.assertEqual((shown, code), (b"^C\r\r\n", 1))

    def test_ctrl_z_enter_at_the_prompt_ends_the_input(self):
        self.drives.write("c/a.txt", b"abc")
        for line in (b"\x1a\r", b"  \x1a \r", b"\x1b[17~\r"):
            with self.subTest(line=line):
                child = self.prompt()
                child.send(line)
                shown, code = finish(child)
                self.assertEqual(code, 0)
                self.assertNotIn(b"kopieret", shown)
                self.assertIn(b"^Z", shown)
                self.assertTrue(shown.endswith(b"\r\r\n"), shown)
        self.assertEqual(self.drives.listing("c"), ["a.txt"])

    def test_ctrl_z_in_piped_input_ends_it_too(self):
        self.drives.write("c/a.txt", b"abc")
        r = self.drives.run(None, stdin=b"\x1a\r\na.txt b.txt\n")
        self.assertEqual((r.stdout, r.returncode), (b"Copy:- \x1a\r", 0))
        self.assertFalse(self.drives.exists("c/b.txt"))
        # Ctrl-Z with more on its line is a command like any other.
        r = self.drives.run(None, stdin=b"\x1ax\n")
        self.assertIn(b"Fil(er) kopieret", r.stdout)

    def test_f2_and_f4_copy_and_skip_the_template_up_to_a_character(self):
        self.drives.write("c/a.txt", b"abc")
        self.drives.write("c/d", b"dee")
        child = self.prompt()
        for f2 in (b"\x1bOQ", b"\x1b[12~", b"\x1b[[B"):
            self.command(child, b"a.txt b.txt\r", b"a.txt b.txt")
            # F2 b: "a.txt ", then c over the b, then F3.
            self.command(child, f2 + b"bc\x1bOR\r", b"a.txt c.txt")
            self.assertEqual(self.drives.read("c/c.txt"), b"abc")
            os.remove(self.drives.path("c/c.txt"))
        for f4 in (b"\x1bOS", b"\x1b[14~", b"\x1b[[D"):
            self.command(child, b"a.txt b.txt\r", b"a.txt b.txt")
            # d over the a, F4 and a blank: the rest of the name skipped.
            self.command(child, b"d" + f4 + b" \x1bOR\r", b"d b.txt")
            self.assertEqual(self.drives.read("c/b.txt"), b"dee")
        child.send(b"\r")
        self.assertEqual(finish(child)[1], 0)

    def test_f5_makes_the_typed_line_the_template(self):
        self.drives.write("c/a.txt", b"abc")
        for f5 in (b"\x1b[15~", b"\x1b[[E"):
            with self.subTest(f5=f5):
                child = self.prompt()
                child.send(b"a.txt e.txt" + f5)
                child.expect_exact(b"a.txt e.txt@\r\r\n")
                # Nothing ran: the line is the template now, F3 takes it.
                self.assertFalse(self.drives.exists("c/e.txt"))
                self.command(child, b"\x1bOR\r", b"a.txt e.txt")
                self.assertEqual(self.drives.read("c/e.txt"), b"abc")
                os.remove(self.drives.path("c/e.txt"))
                child.send(b"\r")
                self.assertEqual(finish(child)[1], 0)


if __name__ == "__main__":
    main()
