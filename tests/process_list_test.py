"""What other users of the machine see of a running copy: its entry in the
process list (/proc/<pid>/cmdline, which anyone may read) never shows the
password of a name given as an argument, and the command runs as given."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (VELTA_COPY, Drives, count_line as C, error_line as E, main,  # noqa: E402
                         wait_for)

TIMEOUT = 30


class ProcessList(unittest.TestCase):
    def setUp(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)

    def test_a_password_in_an_argument_is_not_in_the_process_list(self):
        dst = self.drives.path("c/brev.txt")
        read_end, write_end = os.pipe()
        process = subprocess.Popen([VELTA_COPY, "con brev.txt;Hemmelig /v"], stdin=read_end,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=self.drives.path("c"), env=self.drives.env())
        os.close(read_end)
        self.addCleanup(process.kill)
        try:
            os.write(write_end, b"first line\n")

            def first_line_written():
                try:
                    with open(dst, "rb") as f:
                        return f.read() == b"first line\n"
                except OSError:
                    return False

            # The copy is under way, blocked on the pipe that is held open:
            # its tail was taken long before.
            wait_for("the first line", first_line_written, lambda: process.poll() is None,
                     TIMEOUT)
            with open(f"/proc/{process.pid}/cmdline", "rb") as f:
                cmdline = f.read()
        finally:
            os.close(write_end)
        out, err = process.communicate(timeout=TIMEOUT)
        self.assertNotIn(b"emmelig", cmdline.lower())
        self.assertEqual(cmdline.rstrip(b"\0").split(b"\0"),
                         [VELTA_COPY.encode(), b"con brev.txt; /v"])
        self.assertEqual((out, err, process.returncode), (C(1), b"", 0))
        # The command ran with its password: the copy carries it.
        self.assertEqual(self.drives.read("c/brev.txt"), b"first line\n\x1a")
        self.assertEqual(self.drives.run("brev.txt kopi.txt").stdout,
                         E("Forkert l|sen") + C(0))
        self.assertEqual(self.drives.run("brev.txt;hemmelig kopi.txt").stdout, C(1))


if __name__ == "__main__":
    main()
