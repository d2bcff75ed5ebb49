"""The progress line of a long copy, on a real terminal: shown on standard
error once a copy of one source has run for more than a second, erased
before anything else reaches the terminal (the next name, the count line, a
break's ^C), and never in a pipe or with VELTA_PROGRESS=off. The copy is
made slow for real: a tracer holds each read of the program back."""

import os
import re
import shutil
import subprocess
import sys
import unittest

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import VELTA_COPY, Drives, main, server_unavailable  # noqa: E402
from pty_support import finish, spawn_program  # noqa: E402

COUNT = b"       %d Fil(er) kopieret"
ERASE = b"\r\x1b[K"
# Each read of the program is held back this long: a file of 40 blocks of
# the transfer buffer takes about two seconds.
DELAY_US = 50000
SIZE = 40 * 60416
TIMEOUT = 60
LINE = re.compile(rb"\r(BIG\d?\.BIN) +([\d.]+ [KMG]?i?B) of ([\d.]+ [KMG]?i?B) +\[[#.]+\] +"
                  rb"[\d.]+ [KMG]?i?B/s +\d+:\d\d left\x1b\[K")


def slowed(argv):
    """argv under a tracer that delays every read. A leak check cannot run
    under a tracer."""
    return (["env", "ASAN_OPTIONS=%s:detect_leaks=0" % os.environ.get("ASAN_OPTIONS", ""),
             "strace", "-qq", "-o", "/dev/null", "-e", "trace=read",
             "-e", "inject=read:delay_exit=%d" % DELAY_US] + argv)


class ProgressLine(unittest.TestCase):
    def setUp(self):
        if shutil.which("strace") is None:
            server_unavailable("not installed: strace")
        self.drives = Drives()
        self.addCleanup(self.drives.close)
        # No Ctrl-Z in it: a text-mode read would end there.
        self.drives.write("c/big.bin", bytes(range(32, 127)) * (SIZE // 95))

    def spawn(self, tail, env=None):
        return spawn_program(self, self.drives, tail, env, timeout=TIMEOUT,
                             argv=slowed([VELTA_COPY]), dimensions=(24, 100))

    def finish(self, child):
        return finish(child)

    def test_a_slow_copy_shows_its_progress_and_erases_it_before_the_count(self):
        shown, code = self.finish(self.spawn("big.bin/b nul"))
        self.assertEqual(code, 0)
        lines = LINE.findall(shown)
        self.assertGreaterEqual(len(lines), 2, shown)
        self.assertEqual({name for name, _, _ in lines}, {b"BIG.BIN"})
        self.assertEqual({total for _, _, total in lines}, {b"2.3 MiB"})
        # Every line fits the terminal with its last column free.
        for line in re.findall(rb"\r([^\r]*)\x1b\[K", shown):
            self.assertLess(len(line), 100, line)
        # Erased before the count line, and nothing of it after.
        at = shown.rindex(ERASE + COUNT % 1)
        self.assertNotIn(b"BIG.BIN", shown[at:])
        self.assertTrue(shown.endswith(COUNT % 1 + b"\r\r\r\n"), shown[-80:])

    def test_it_is_erased_before_the_next_name_is_shown(self):
        os.rename(self.drives.path("c/big.bin"), self.drives.path("c/big1.bin"))
        shutil.copy(self.drives.path("c/big1.bin"), self.drives.path("c/big2.bin"))
        shown, code = self.finish(self.spawn("big?.bin/b nul"))
        self.assertEqual(code, 0)
        self.assertEqual({name for name, _, _ in LINE.findall(shown)}, {b"BIG1.BIN", b"BIG2.BIN"})
        second = shown.index(b"BIG2.BIN\r\r\r\n")
        self.assertEqual(shown[second - len(ERASE):second], ERASE)
        # The name of the first file stands on its own line before any progress.
        self.assertTrue(shown.startswith(b"BIG1.BIN\r\r\r\n"), shown[:40])

    def test_a_break_erases_it_and_shows_caret_c(self):
        child = self.spawn("big.bin/b nul")
        child.expect(LINE)
        child.sendintr()
        shown, code = self.finish(child)
        self.assertEqual(code, 1)
        # The terminal's own echo went with the erased line: ^C is shown again.
        self.assertTrue(shown.endswith(ERASE + b"^C\r\r\n"), shown[-120:])
        self.assertNotIn(b"kopieret", shown)

    def test_nothing_in_a_pipe_or_when_turned_off(self):
        r = subprocess.run(slowed([VELTA_COPY, "big.bin/b nul"]), cwd=self.drives.path("c"),
                           env=self.drives.env(), capture_output=True, timeout=TIMEOUT)
        self.assertEqual((r.stdout, r.stderr, r.returncode), (COUNT % 1 + b"\r\r\n", b"", 0))
        shown, code = self.finish(self.spawn("big.bin/b nul", env={"VELTA_PROGRESS": "off"}))
        self.assertEqual((shown, code), (COUNT % 1 + b"\r\r\r\n", 0))

    def test_a_quick_copy_shows_nothing(self):
        self.drives.write("c/small.txt", b"small\r\n")
        child = spawn_program(self, self.drives, "small.txt kopi.txt")
        self.assertEqual(self.finish(child), (COUNT % 1 + b"\r\r\r\n", 0))


if __name__ == "__main__":
    main()
