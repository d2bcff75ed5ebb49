"""The copy command on a real terminal: the prompt and its line editing, the
/C question answered by keys, and Ctrl-C at the prompt, at the question and
during a copy from con."""

import os
import sys
import time
import unittest

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import VELTA_COPY, Drives  # noqa: E402

COUNT_1 = "       1 Fil(er) kopieret"
TIMEOUT = 20


class OnTerminal(unittest.TestCase):
    def setUp(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)

    def spawn(self, tail=None):
        args = [] if tail is None else [tail]
        child = pexpect.spawn(VELTA_COPY, args, cwd=self.drives.path("c"),
                              env=self.drives.env(), timeout=TIMEOUT, encoding=None)
        self.addCleanup(child.close, force=True)
        return child

    def wait_exit(self, child):
        child.expect(pexpect.EOF)
        child.close()
        return child.exitstatus

    def test_prompt_line_editing_and_exit(self):
        self.drives.write("c/a.txt", b"abc")
        child = self.spawn()
        child.expect_exact(b"Copy:- ")
        # A typo erased with Backspace never reaches the command.
        child.send(b"a.txq\x7ft b.txt\r")
        child.expect_exact(COUNT_1.encode())
        child.expect_exact(b"Copy:- ")
        child.send(b"\r")
        self.assertEqual(self.wait_exit(child), 0)
        self.assertEqual(self.drives.read("c/b.txt"), b"abc")

    def test_prompt_takes_several_commands_and_messages_end_on_its_line(self):
        self.drives.write("c/a.txt", b"abc")
        child = self.spawn()
        child.expect_exact(b"Copy:- ")
        child.send(b"a=b\r")
        child.expect_exact(b"Syntaks fejlCopy:- ")
        child.send(b"a.txt c.txt\r")
        child.expect_exact(COUNT_1.encode())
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
        child.expect_exact(COUNT_1.encode())
        self.assertEqual(child.before, b"\r\r\n")
        self.assertEqual(self.wait_exit(child), 0)
        self.assertEqual(self.drives.listing("c/dir"), ["a.txt"])

    def test_ctrl_c_at_the_prompt(self):
        child = self.spawn()
        child.expect_exact(b"Copy:- ")
        child.send(b"a.t")
        child.sendintr()
        self.assertEqual(self.wait_exit(child), 1)

    def test_ctrl_c_at_the_question(self):
        self.drives.write("c/a.txt", b"a")
        self.drives.mkdir("c/dir")
        child = self.spawn("*.txt dir /c")
        child.expect_exact(b"A.TXT (j/n) ? ")
        child.sendintr()
        child.expect(pexpect.EOF)
        self.assertNotIn(b"kopieret", child.before)
        child.close()
        self.assertEqual(child.exitstatus, 1)
        self.assertEqual(self.drives.listing("c/dir"), [])

    def test_ctrl_c_during_a_copy_from_con(self):
        child = self.spawn("con b.txt")
        # Break checking is on once the program reads con.
        time.sleep(1)
        child.send(b"hello\r")
        child.sendintr()
        child.expect(pexpect.EOF)
        self.assertNotIn(b"kopieret", child.before)
        child.close()
        self.assertEqual(child.exitstatus, 1)

    def test_copy_from_con_ends_at_ctrl_z(self):
        child = self.spawn("con b.txt")
        # Break checking is on once the program reads con.
        time.sleep(1)
        child.send(b"hello\r")
        child.send(b"\x1a")
        child.expect_exact(COUNT_1.encode())
        self.assertEqual(self.wait_exit(child), 0)
        written = self.drives.read("c/b.txt")
        self.assertTrue(written.startswith(b"hello"), written)
        self.assertTrue(written.endswith(b"\x1a"), written)
        self.assertEqual(written.count(b"\x1a"), 1, written)


if __name__ == "__main__":
    unittest.main()
