"""Every way a copy can end leaves the files whole, with the real program and
real signals: a file copied over keeps its old content until the new one is
whole (then takes the new one, made as the old one was), whatever ends the
copy midway (SIGTERM, SIGHUP, SIGQUIT, SIGKILL, a file-size limit); a new
file broken off goes; an append broken off puts back everything after its
old mark; two copies onto one name leave one of them whole; a lock that is
never let go answers within seconds; a FIFO destination is never opened."""

import fcntl
import os
import resource
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (T0, VELTA_COPY, Drives, dosattrib_value, main, unnamed_files,  # noqa: E402
                         wait_for, count_line as C)
from pty_support import waiting_for_input  # noqa: E402

BIN_DIR = os.environ.get("VELTA_TEST_BIN_DIR") or os.path.join(os.path.dirname(VELTA_COPY), "tests")
# Runs a program as on a file system without unnamed files.
NO_UNNAMED_FILES = [os.path.join(BIN_DIR, "no_unnamed_files")]
OLD = b"the old content\r\n\x1a"
TYPED = b"typed line\r\n"
DISK_FULL = b"\r\r\nDisk fuld\r\r\n"


class Endings(unittest.TestCase):
    def setUp(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)

    def start(self, cmd, env=None, prefix=()):
        """The program copying from con (a pipe) midway: one line given and
        written, the next one being waited for."""
        proc = subprocess.Popen([*prefix, VELTA_COPY, cmd], cwd=self.drives.path("c"),
                                env=self.drives.env(env), stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (0, 0)))
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        proc.stdin.write(TYPED)
        proc.stdin.flush()
        return proc

    def wait_written(self, proc, path, content, unnamed):
        def written():
            for p in unnamed_files(proc.pid) if unnamed else [path]:
                try:
                    with open(p, "rb") as f:
                        if f.read() == content:
                            return True
                except OSError:
                    pass
            return False
        wait_for("the line to be written and the next one read",
                 lambda: written() and waiting_for_input(proc.pid), lambda: proc.poll() is None)

    def test_a_file_copied_over_survives_every_signal_midway(self):
        old = self.drives.path("c/old.txt")
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                self.drives.write("c/old.txt", OLD, attrib=0x00)
                os.chmod(old, 0o640)
                before = os.stat(old)
                proc = self.start("con old.txt")
                self.wait_written(proc, old, TYPED, unnamed=True)
                # Meanwhile every other user reads the old file whole.
                self.assertEqual(self.drives.read("c/old.txt"), OLD)
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=20)
                self.assertEqual(proc.returncode, -sig, (out, err))
                self.assertNotIn(b"kopieret", out)
                self.assertEqual(self.drives.read("c/old.txt"), OLD)
                after = os.stat(old)
                self.assertEqual((after.st_ino, after.st_mode, after.st_mtime),
                                 (before.st_ino, before.st_mode, T0))
                self.assertEqual(os.getxattr(old, "user.DOSATTRIB"), dosattrib_value(0))
                self.assertEqual(os.listdir(self.drives.path("c")), ["old.txt"])

    def test_a_new_file_broken_off_by_a_signal_goes(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                new = self.drives.path("c/new.txt")
                proc = self.start("con new.txt")
                self.wait_written(proc, new, TYPED, unnamed=False)
                proc.send_signal(sig)
                proc.communicate(timeout=20)
                self.assertEqual(proc.returncode, -sig)
                self.assertEqual(os.listdir(self.drives.path("c")), [])

    def test_an_append_broken_off_puts_back_all_after_its_mark(self):
        # 100 KB after the mark: far more than any buffer of the program.
        tail = bytes((i * 7 + 3) % 251 for i in range(100 * 1024))
        original = b"head\r\n\x1a" + tail
        # Also where no file system around takes an unnamed file for what is
        # kept aside.
        ways = [(signal.SIGTERM, ()), (signal.SIGINT, ())]
        if os.path.exists(NO_UNNAMED_FILES[0]):
            ways.append((signal.SIGTERM, NO_UNNAMED_FILES))
        for sig, prefix in ways:
            with self.subTest(signal=sig.name, prefix=prefix):
                self.drives.write("c/a.txt", original)
                proc = self.start("a.txt+con", prefix=prefix)
                path = self.drives.path("c/a.txt")
                written = b"head\r\n" + TYPED + tail[len(TYPED) - 1:]
                self.wait_written(proc, path, written, unnamed=False)
                proc.send_signal(sig)
                proc.communicate(timeout=20)
                self.assertEqual(proc.returncode, -sig if sig != signal.SIGINT else 1)
                self.assertEqual(self.drives.read("c/a.txt"), original)
                self.assertEqual(os.listdir(self.drives.path("c")), ["a.txt"])

    def test_a_copy_over_a_file_that_passes_a_file_size_limit_keeps_it(self):
        self.drives.write("c/old.txt", OLD)
        self.drives.write("d/big.bin", os.urandom(1 << 20))
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))  # noqa: E731
        result = self.drives.run("d:big.bin old.txt", preexec_fn=limit)
        self.assertEqual((result.stdout, result.returncode), (DISK_FULL + C(0), 0))
        self.assertEqual(self.drives.read("c/old.txt"), OLD)
        self.assertEqual(os.listdir(self.drives.path("c")), ["old.txt"])

    def test_a_file_copied_over_takes_the_new_content_made_as_the_old_one(self):
        old = self.drives.path("c/old.txt")
        self.drives.write("c/old.txt", OLD, attrib=0x00)
        os.chmod(old, 0o640)
        os.setxattr(old, "user.note", b"kept")
        # Another owner's file where the test may make one (as root); the
        # user's own otherwise, which the replacement must keep as well.
        owner = (65534, 65534) if os.geteuid() == 0 else (os.getuid(), os.getgid())
        os.chown(old, *owner)
        self.drives.write("d/src.txt", b"new content")
        result = self.drives.run("d:src.txt old.txt")
        self.assertEqual(result.stdout, C(1))
        st = os.stat(old)
        self.assertEqual(self.drives.read("c/old.txt"), b"new content")
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), owner + (0o640,))
        self.assertEqual(os.getxattr(old, "user.note"), b"kept")
        self.assertEqual(os.listdir(self.drives.path("c")), ["old.txt"])

    def test_a_file_with_two_links_is_written_in_place(self):
        self.drives.write("c/old.txt", OLD)
        os.link(self.drives.path("c/old.txt"), self.drives.path("c/twin.txt"))
        self.drives.write("d/src.txt", b"new content")
        self.assertEqual(self.drives.run("d:src.txt old.txt").stdout, C(1))
        self.assertEqual(self.drives.read("c/twin.txt"), b"new content")

    def test_two_copies_onto_one_name_leave_one_of_them_whole(self):
        a = b"A" * (3 << 20)
        b = b"B" * (3 << 20)
        self.drives.write("d/a.bin", a)
        self.drives.write("d/b.bin", b)
        self.drives.write("c/dst.bin", b"old")
        for round_ in range(20):
            procs = [subprocess.Popen([VELTA_COPY, "d:%s.bin dst.bin" % n], cwd=self.drives.path("c"),
                                      env=self.drives.env(), stdout=subprocess.PIPE)
                     for n in "ab"]
            outs = [p.communicate(timeout=60)[0] for p in procs]
            self.assertIn(self.drives.read("c/dst.bin"), (a, b), (round_, outs))
            self.assertEqual(os.listdir(self.drives.path("c")), ["dst.bin"])
            self.assertTrue(any(o.endswith(C(1)) for o in outs), outs)

    def test_a_lock_never_let_go_is_answered_within_seconds(self):
        self.drives.write("c/held.txt", b"held")
        # Another program holds a read lock on the reserved bytes for ever.
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, sys, time\n"
             "f = open(sys.argv[1], 'rb')\n"
             "fcntl.lockf(f, fcntl.LOCK_SH, 1, 1 << 62, 0)\n"
             "print('held', flush=True)\n"
             "time.sleep(600)\n", self.drives.path("c/held.txt")],
            stdout=subprocess.PIPE)
        self.addCleanup(lambda: (holder.kill(), holder.wait(), holder.stdout.close()))
        self.assertEqual(holder.stdout.readline(), b"held\n")
        for cmd in ("held.txt d:", "d:nothing.txt held.txt", "held.txt+d:x.txt"):
            with self.subTest(cmd=cmd):
                self.drives.write("d/x.txt", b"x")
                started = time.monotonic()
                result = self.drives.run(cmd, timeout=30)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(result.returncode, 0)
        self.assertEqual(self.drives.read("c/held.txt"), b"held")

    def test_a_fifo_destination_is_refused_before_it_is_opened(self):
        fifo = self.drives.path("c/ff")
        os.mkfifo(fifo)
        self.drives.write("c/a.txt", b"data")
        # A reader waits for a writer; it must see none.
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        self.addCleanup(lambda: reader.poll() is None and reader.kill())
        result = self.drives.run("a.txt ff")
        self.assertIn(C(0), result.stdout)
        self.assertIsNone(reader.poll())
        with open(fifo, "wb") as f:
            f.write(b"only this")
        self.assertEqual(reader.communicate(timeout=20)[0], b"only this")


if __name__ == "__main__":
    main()
