"""Standard output that is no terminal is written in a few writes, and still
in order: what the program printed comes before what it then says on
standard error, before what it reads, and before its end by a signal."""

import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import VELTA_COPY, Drives, count_line as C, main, name_line as N, wait_for  # noqa: E402

F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)
FIONREAD = 0x541B


def pipe_full(fd):
    """Whether the pipe open at fd is full, as far as its pages go (a write
    that is not of whole pages leaves room in one)."""
    held = bytearray(4)
    fcntl.ioctl(fd, FIONREAD, held)
    return int.from_bytes(held, sys.byteorder) >= fcntl.fcntl(fd, F_GETPIPE_SZ) - 4096


class HeldOutput(unittest.TestCase):
    def setUp(self):
        self.drives = Drives("c")
        self.addCleanup(self.drives.close)
        self.drives.write("c/a.txt", b"hello\r\n")
        self.drives.write("c/big.bin", os.urandom(1 << 20))

    def run_together(self, args, stdin=b"", env=None):
        """Runs the program with standard output and error on one pipe."""
        argv = [VELTA_COPY] + ([args] if args is not None else [])
        return subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              cwd=self.drives.path("c"), env=self.drives.env(env), timeout=60)

    def test_standard_error_comes_after_what_was_printed(self):
        # The print command fails at the close, after both names are out:
        # its status on standard error stands between them and the rest.
        failing = {"VELTA_PRN": "|cat >/dev/null; exit 3"}
        cmd = "/b a.txt+big.bin prn"
        apart = self.drives.run(cmd, env=failing)
        said = b"velta-copy: print command cat ended with exit status 3\n"
        self.assertEqual(apart.stderr, said)
        names = N("a.txt") + N("big.bin")
        self.assertTrue(apart.stdout.startswith(names), apart.stdout)
        together = self.run_together(cmd, env=failing)
        self.assertEqual(together.stdout, names + said + apart.stdout[len(names):])

    def test_a_dialogue_shows_each_answer_after_its_question(self):
        # Each command's output is out before the next line is read, the
        # skipped line's complaint after the output of the line before it.
        long_line = b"x" * 200
        stdin = b"a.txt b.txt\r\n" + long_line + b"\r\nb.txt con\r\n\r\n"
        result = self.run_together(None, stdin=stdin)
        out = result.stdout
        first, note, second = out.find(C(1)), out.find(b"is skipped"), out.find(b"hello")
        self.assertTrue(0 <= first < note < second, out)
        self.assertEqual(out.count(C(1)), 2, out)

    def test_a_signal_ends_the_program_after_what_was_printed(self):
        # aux is a FIFO that the test holds open and never reads: the copy
        # blocks on it once it is full, the sources' names printed and held.
        fifo = self.drives.path("aux.fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        with tempfile.TemporaryFile() as out:
            process = subprocess.Popen(
                [VELTA_COPY, "/b a.txt+big.bin aux"], stdout=out, stderr=subprocess.DEVNULL,
                cwd=self.drives.path("c"), env=self.drives.env({"VELTA_AUX": fifo}))
            self.addCleanup(process.kill)
            wait_for("the FIFO full", lambda: pipe_full(reader),
                     running=lambda: process.poll() is None)
            process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=30), -signal.SIGTERM)
            out.seek(0)
            self.assertEqual(out.read(), N("a.txt") + N("big.bin"))

if __name__ == "__main__":
    main()
