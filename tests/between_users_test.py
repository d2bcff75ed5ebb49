"""Two users of one machine at once: real velta-copy processes racing for the
same names. Where a race needs a gap between two requests of one process,
that process runs under a tracer that delays each of its fcntl calls, the
effect of a process preempted right there; the other user acts once the
first is known to be in the gap (it holds the file open).

Each race ends with every copy that was reported done present with its
bytes, and every refused one leaving the other user's file whole. The same
races and the directory view are also tried on small file systems of their
own, in a private mount namespace: ext2 with 128-byte inodes, whose times are
whole seconds; and the races once more as on a file system that cannot make
unnamed files. Races that need one user on each kind of file system run once,
so."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (ATTR_ARCHIVE, ATTR_READ_ONLY, ATTR_SYSTEM, VELTA_COPY,  # noqa: E402
                         Drives, PromptSession, count_line, dosattrib_value, file_size_limit,
                         main, server_unavailable, wait_for)

DELAY_US = 250000
BIN_DIR = os.environ.get("VELTA_TEST_BIN_DIR") or os.path.join(os.path.dirname(VELTA_COPY), "tests")
# Runs a program as on a file system without unnamed files.
NO_UNNAMED_FILES = [os.path.join(BIN_DIR, "no_unnamed_files")]
ROUNDS = 3
BUSY = b"Fil optaget af andet program"


def delayed(argv):
    """argv under a tracer that delays every fcntl call of the program. A
    leak check cannot run under a tracer; the other runs keep it."""
    return ["env", "ASAN_OPTIONS=%s:detect_leaks=0" % os.environ.get("ASAN_OPTIONS", ""),
            "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fcntl",
            "-e", "inject=fcntl:delay_enter=%d" % DELAY_US] + argv


def traced_pid(tracer):
    path = "/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)

    def child():
        try:
            with open(path) as f:
                pids = f.read().split()
        except OSError:
            return None
        return int(pids[0]) if pids else None
    return wait_for("the traced program to start", child)


def holds_file_in(pid, directory, but=()):
    """True once the process has a file of the directory open (a named one,
    or one made there without a name), other than those named in but."""
    fds = "/proc/%d/fd" % pid
    try:
        links = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
    except OSError:
        return False
    for link in links:
        if link.startswith(directory + "/") and os.path.basename(link) not in but:
            return True
    return False


def locks_on(pid, path, writing=False):
    """None while the process holds no open of path (a file, or any file
    made without a name when path is a directory), or with writing none
    that can write; else whether any of those opens holds sharing locks."""
    fds = "/proc/%d/fd" % pid
    held = None
    try:
        for fd in os.listdir(fds):
            link = os.readlink(os.path.join(fds, fd))
            if link != path and not (link.startswith(path + "/#") and link.endswith(" (deleted)")):
                continue
            with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                info = f.read()
            flags = int(info.split("flags:")[1].split()[0], 8)
            if writing and flags & os.O_ACCMODE == os.O_RDONLY:
                continue
            held = bool(held) or "OFDLCK" in info
    except (OSError, IndexError, ValueError):
        return None
    return held


# A process whose files cannot grow past 64 KiB: its writes beyond are a
# full disk.
small_files = file_size_limit(65536)


def start(drives, argv, stdin=subprocess.DEVNULL):
    return subprocess.Popen(argv, cwd=drives.path("c"), env=drives.env(), stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def session(drives, argv):
    return PromptSession(argv, drives.path("c"), drives.env())


def end_input(proc, last):
    """Gives a program copying from con the last of its input and the end:
    what it wrote."""
    try:
        proc.stdin.write(last)
        proc.stdin.close()
    except BrokenPipeError:
        pass
    out = proc.stdout.read()
    proc.stdout.close()
    proc.wait(timeout=120)
    return out


def solo(drives, tail, stdin):
    """What a copy from con writes when nobody else is about."""
    run = drives.run(tail.replace("new.txt", "solo.txt"), stdin=stdin)
    content = drives.read("c/solo.txt")
    os.unlink(drives.path("c/solo.txt"))
    assert run.stdout.endswith(count_line(1)), run.stdout
    return content


def size_of(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def create_race(drives, prefix=()):
    """A copies a.txt new.txt, delayed between making new.txt and locking it;
    B copies con new.txt meanwhile and goes on typing: its input is more than
    one buffer, so B holds new.txt while it waits for the rest."""
    a_bytes = b"written by A\r\n" * 200
    typed = b"".join(b"line %05d typed by B %s\n" % (i, b"." * 80) for i in range(1000))
    last = b"the last line\n"
    drives.write("c/a.txt", a_bytes)
    b_bytes = solo(drives, "con new.txt", typed + last)
    new = drives.path("c/new.txt")
    a = start(drives, delayed([*prefix, VELTA_COPY, "/b a.txt new.txt"]))
    wait_for("A's create", lambda: holds_file_in(traced_pid(a), drives.path("c"), {"a.txt"}),
             lambda: a.poll() is None)
    b = start(drives, [*prefix, VELTA_COPY, "con new.txt"], stdin=subprocess.PIPE)
    b.stdin.write(typed)
    b.stdin.flush()
    wait_for("B's first lines", lambda: b.poll() is not None or size_of(new) > 0)
    a_out = a.communicate(timeout=120)[0]
    if a.returncode != 0:
        return ["A ended with exit code %d: %r" % (a.returncode, a_out)]
    b_out = end_input(b, last)
    done = {who: content for who, out, content in (("A", a_out, a_bytes), ("B", b_out, b_bytes))
            if out.endswith(count_line(1))}
    for who, out in (("A", a_out), ("B", b_out)):
        if who not in done and BUSY not in out:
            return ["%s neither copied nor was refused: %r" % (who, out)]
    if not done:
        return []
    if not os.path.exists(new):
        return ["%s reported done, new.txt is gone (A %r, B %r)" % (sorted(done), a_out, b_out)]
    final = drives.read("c/new.txt")
    if final not in done.values():
        return ["new.txt holds %r, done were %s" % (final[:40], sorted(done))]
    return []


def delete_race(drives, prefix=()):
    """W copies good.txt over x.txt, delayed between opening x.txt and locking
    it; D meanwhile copies over x.txt a file that does not fit, so that x.txt
    is deleted as a failed copy."""
    good = b"good\r\n" * 100
    drives.write("c/good.txt", good)
    drives.write("c/x.txt", b"old x\r\n")
    drives.write("c/big.txt", b"B" * 200000)
    w = start(drives, delayed([*prefix, VELTA_COPY, "/b good.txt x.txt"]))
    wait_for("W's open", lambda: holds_file_in(traced_pid(w), drives.path("c"), {"good.txt"}),
             lambda: w.poll() is None)
    d = subprocess.run([*prefix, VELTA_COPY, "/b big.txt x.txt"], cwd=drives.path("c"),
                       env=drives.env(), capture_output=True, preexec_fn=small_files, timeout=60)
    w_out = w.communicate(timeout=120)[0]
    if w.returncode != 0:
        return ["W ended with exit code %d: %r" % (w.returncode, w_out)]
    if not w_out.endswith(count_line(1)):
        return [] if BUSY in w_out else ["W neither copied nor was refused: %r" % w_out]
    if not drives.exists("c/x.txt"):
        return ["W reported done, x.txt is gone (D said %r)" % d.stdout]
    if drives.read("c/x.txt") != good:
        return ["W reported done, x.txt holds %r" % drives.read("c/x.txt")[:40]]
    return []


def failed_create_race(drives, prefix=()):
    """A copies a.txt new.txt as on a file system without unnamed files,
    delayed between making its file and locking it; B meanwhile copies con
    onto new.txt, holds it while A takes its locks, and then fails (what it
    is given does not fit). new.txt is A's copy, or absent when A was
    refused: never an empty file of A's kept by B as the old one."""
    a_bytes = b"written by A\r\n" * 20
    drives.write("c/a.txt", a_bytes)
    new = drives.path("c/new.txt")
    a = start(drives, delayed([*NO_UNNAMED_FILES, VELTA_COPY, "/b a.txt new.txt"]))
    wait_for("A's create", lambda: holds_file_in(traced_pid(a), drives.path("c"), {"a.txt"}),
             lambda: a.poll() is None)
    b = subprocess.Popen([*prefix, VELTA_COPY, "con new.txt"], cwd=drives.path("c"),
                         env=drives.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, preexec_fn=small_files)
    b.stdin.write(b"typed by B\n")
    b.stdin.flush()
    wait_for("B's create", lambda: locks_on(b.pid, new) or locks_on(b.pid, drives.path("c")),
             lambda: b.poll() is None)
    a_out = a.communicate(timeout=120)[0]
    b_out = end_input(b, b"B" * 100000)
    problems = []
    a_done = a_out.endswith(count_line(1))
    if a.returncode != 0 or not (a_done or BUSY in a_out):
        problems.append("A neither copied nor was refused: exit code %d, %r" % (a.returncode, a_out))
    if b"Disk fuld" not in b_out or not b_out.endswith(count_line(0)):
        problems.append("B answered %r" % b_out)
    final = drives.read("c/new.txt") if drives.exists("c/new.txt") else None
    if final != (a_bytes if a_done else None) and final != a_bytes:
        problems.append("new.txt is %r (A %r, B %r)" % (final if final is None else final[:40],
                                                        a_out, b_out))
    if sorted(os.listdir(drives.path("c"))) not in (["a.txt"], ["a.txt", "new.txt"]):
        problems.append("the directory holds %s" % sorted(os.listdir(drives.path("c"))))
    return problems


def append_race(drives, prefix=()):
    """A appends to f.txt, delayed between opening it for the append and
    locking it; B meanwhile changes f.txt and is done before A's locks: it
    writes a shorter file over it in place (as on a file system without
    unnamed files), or appends to it. A appends to what B left, and a failed
    append of A's (one that does not fit) puts that back, not what A saw
    before its locks."""
    old = b"old f\r\n" * 40
    cases = [
        # B's command, A's source, what f.txt holds after B when A is done
        ("/b short.txt f.txt", "tail.txt", b"short\r\n"),
        ("/b f.txt+more.txt", "big.txt", old + b"more\r\n"),
    ]
    problems = []
    for b_command, source, after_b in cases:
        drives.write("c/f.txt", old)
        drives.write("c/short.txt", b"short\r\n")
        drives.write("c/more.txt", b"more\r\n")
        drives.write("c/tail.txt", b"tail\r\n")
        drives.write("c/big.txt", b"B" * 200000)
        f = drives.path("c/f.txt")
        a = subprocess.Popen(delayed([*prefix, VELTA_COPY, "/b f.txt+%s" % source]),
                             cwd=drives.path("c"), env=drives.env(), stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, preexec_fn=small_files)
        # Its date is renewed through an open for writing of its own first
        # (locked while it lasts); the append's open follows, still without
        # its locks.
        wait_for("A's first open", lambda: locks_on(traced_pid(a), f, writing=True),
                 lambda: a.poll() is None)
        wait_for("A's open for the append",
                 lambda: locks_on(traced_pid(a), f, writing=True) is False,
                 lambda: a.poll() is None)
        b = subprocess.run([*NO_UNNAMED_FILES, VELTA_COPY, b_command], cwd=drives.path("c"),
                           env=drives.env(), capture_output=True, timeout=60)
        a_out = a.communicate(timeout=120)[0]
        b_done = b.stdout.endswith(count_line(1))
        if not b_done and BUSY not in b.stdout:
            problems.append("B neither copied nor was refused: %r" % b.stdout)
        before_a = after_b if b_done else old
        final = drives.read("c/f.txt")
        if source == "tail.txt":
            if not a_out.endswith(count_line(1)):
                problems.append("%s: A answered %r (B %r)" % (b_command, a_out, b.stdout))
            elif final != before_a + b"tail\r\n":
                problems.append("%s: f.txt holds %r (B %r)" % (b_command, final[-40:], b.stdout))
        else:
            if b"Disk fuld" not in a_out or not a_out.endswith(count_line(0)):
                problems.append("%s: A answered %r" % (b_command, a_out))
            if final != before_a:
                problems.append("%s: f.txt was put back to %d bytes, not %d (B %r)"
                                % (b_command, len(final), len(before_a), b.stdout))
    return problems


def word_changed_before_locks(drives, prefix=()):
    """A copies s.txt into out\\, delayed between opening s.txt and locking
    it; B makes s.txt read-only meanwhile and gives it the system bit (where
    the file system keeps a stored word). The copy carries the word s.txt
    has once A holds it, not the one A's search saw."""
    drives.write("c/s.txt", b"source\r\n")
    drives.mkdir("c/out")
    source = drives.path("c/s.txt")
    a = start(drives, delayed([*prefix, VELTA_COPY, "/b s*.txt out\\"]))
    wait_for("A's open of s.txt", lambda: locks_on(traced_pid(a), source) is False,
             lambda: a.poll() is None)
    expected = ATTR_ARCHIVE | ATTR_READ_ONLY
    try:
        os.setxattr(source, "user.DOSATTRIB", dosattrib_value(ATTR_SYSTEM | ATTR_ARCHIVE))
        expected |= ATTR_SYSTEM
    except OSError:
        pass
    os.chmod(source, 0o444)
    out = a.communicate(timeout=120)[0]
    problems = []
    if not out.endswith(count_line(1)):
        problems.append("A answered %r" % out)
    elif drives.attributes("c/out/s.txt") != expected:
        problems.append("the copy's word is %02Xh, s.txt's %02Xh"
                        % (drives.attributes("c/out/s.txt"), expected))
    return problems


def stale_after_own_create(drives, prefix=()):
    """In one session: a create in d\\, and another process adding d\\y.txt
    while that create is under way; the next commands must see y.txt."""
    drives.write("c/a.txt", b"a\r\n")
    drives.write("c/d/old.txt", b"old\r\n")
    s = session(drives, delayed([*prefix, VELTA_COPY]))
    try:
        s.send(b"/b a.txt d\\new.txt")
        pid = traced_pid(s.proc)
        wait_for("the create in d", lambda: holds_file_in(pid, drives.path("c/d")),
                 lambda: s.proc.poll() is None)
        drives.write("c/d/y.txt", b"y from another user\r\n")
        first = s.answer()
        copied = s.command(b"/b d\\y.txt out.txt")
        listed = s.command(b"d\\*.txt nul")
    finally:
        s.close()
    problems = []
    if not first.endswith(count_line(1)):
        problems.append("the create failed: %r" % first)
    if not copied.endswith(count_line(1)) or drives.read("c/out.txt") != b"y from another user\r\n":
        problems.append("d\\y.txt out.txt answered %r" % copied)
    if b"D\\Y.TXT\r\r\n" not in listed:
        problems.append("d\\*.txt listed %r" % listed)
    return problems


def stale_within_one_tick(drives, rounds=8):
    """In one session, rounds of: d<k>\\*.txt is listed, another process adds
    d<k>\\y.txt, and the next commands must see it. A round counts when the
    directory's times did not move with the addition (the same tick of a
    coarse clock); at least one must."""
    s = session(drives, [VELTA_COPY])
    problems = []
    counted = 0
    try:
        for k in range(rounds):
            d = "c/d%d" % k
            drives.write(d + "/old.txt", b"old\r\n")
            before = os.stat(drives.path(d))
            s.command(b"d%d\\*.txt nul" % k)
            drives.write(d + "/y.txt", b"y%d\r\n" % k)
            after = os.stat(drives.path(d))
            if (before.st_mtime_ns, before.st_ctime_ns) == (after.st_mtime_ns, after.st_ctime_ns):
                counted += 1
            copied = s.command(b"/b d%d\\y.txt out%d.txt" % (k, k))
            if not copied.endswith(count_line(1)):
                problems.append("round %d: d%d\\y.txt answered %r" % (k, k, copied))
            listed = s.command(b"d%d\\*.txt nul" % k)
            if b"D%d\\Y.TXT\r\r\n" % k not in listed:
                problems.append("round %d: d%d\\*.txt listed %r" % (k, k, listed))
    finally:
        s.close()
    return problems, counted


SCENARIOS = {
    "create_race": create_race,
    "delete_race": delete_race,
    "stale_after_own_create": stale_after_own_create,
    "word_changed_before_locks": word_changed_before_locks,
}
# Races between users whose file systems differ by design: not run again as
# on one without unnamed files.
MIXED_SCENARIOS = {
    "failed_create_race": failed_create_race,
    "append_race": append_race,
}


def run_rounds(name, base=None, prefix=()):
    problems = []
    for _ in range(ROUNDS):
        drives = Drives(base=base)
        try:
            problems += {**SCENARIOS, **MIXED_SCENARIOS}[name](drives, prefix)
        finally:
            drives.close()
    return problems


def on_image(kind, action):
    """Inside a private mount namespace: a small file system of the kind
    mounted from an image; returns what action(mount point) returns."""
    work = tempfile.mkdtemp(prefix="velta-fs-")
    image, mount = os.path.join(work, "image"), os.path.join(work, "mnt")
    os.mkdir(mount)
    try:
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        make = {"ext2": ["mkfs.ext2", "-q", "-F", "-I", "128", image]}[kind]
        subprocess.run(make, check=True, capture_output=True)
        subprocess.run(["mount", "-o", "loop", image, mount], check=True, capture_output=True)
        try:
            return action(mount)
        finally:
            subprocess.run(["umount", mount], capture_output=True)
    finally:
        shutil.rmtree(work, True)


def inner(kind, what):
    """The part of a test that runs in the mount namespace: prints its
    result as JSON."""
    if what == "stale_within_one_tick":
        def action(mount):
            drives = Drives(base=mount)
            try:
                return stale_within_one_tick(drives)
            finally:
                drives.close()
        result = on_image(kind, action)
    else:
        result = on_image(kind, lambda mount: run_rounds(what, mount))
    print(json.dumps(result))


def tools_missing(*tools):
    return [t for t in tools if shutil.which(t) is None]


class BetweenUsers(unittest.TestCase):
    def setUp(self):
        missing = tools_missing("strace")
        if missing:
            server_unavailable("not installed: %s" % missing)

    def in_namespace(self, kind, what):
        # A user namespace lets no one mount a file system image: only root.
        if os.geteuid() != 0:
            self.skipTest("mounting an image needs root")
        missing = tools_missing("unshare", "mount", "mkfs." + kind)
        if missing:
            server_unavailable("not installed: %s" % missing)
        run = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                              os.path.abspath(__file__), "--inner", kind, what],
                             capture_output=True, timeout=600)
        if run.returncode != 0 and b"unshare failed" in run.stderr:
            self.skipTest("no private mount namespace here: %r" % run.stderr)
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        return json.loads(run.stdout.decode().strip().splitlines()[-1])

    def test_a_refused_create_never_removes_the_other_users_file(self):
        self.assertEqual(run_rounds("create_race"), [])

    def test_a_create_over_a_file_deleted_meanwhile_makes_it_anew(self):
        self.assertEqual(run_rounds("delete_race"), [])

    def test_a_file_in_the_making_is_never_kept_empty_by_a_failed_copy_over_it(self):
        if not os.path.exists(NO_UNNAMED_FILES[0]):
            self.skipTest("no %s" % NO_UNNAMED_FILES[0])
        self.assertEqual(run_rounds("failed_create_race"), [])

    def test_an_append_takes_the_file_as_its_locks_find_it(self):
        if not os.path.exists(NO_UNNAMED_FILES[0]):
            self.skipTest("no %s" % NO_UNNAMED_FILES[0])
        self.assertEqual(run_rounds("append_race"), [])

    def test_a_change_during_the_own_create_is_seen_by_the_next_commands(self):
        self.assertEqual(run_rounds("stale_after_own_create"), [])

    def test_a_word_changed_before_the_locks_is_the_copys(self):
        self.assertEqual(run_rounds("word_changed_before_locks"), [])

    def test_a_word_changed_before_the_locks_within_one_second_is_the_copys(self):
        self.assertEqual(self.in_namespace("ext2", "word_changed_before_locks"), [])

    def test_a_change_within_one_tick_is_seen_here(self):
        drives = Drives()
        self.addCleanup(drives.close)
        problems, _ = stale_within_one_tick(drives, rounds=3)
        self.assertEqual(problems, [])

    def test_a_change_within_one_tick_of_whole_seconds_is_seen(self):
        problems, counted = self.in_namespace("ext2", "stale_within_one_tick")
        self.assertEqual(problems, [])
        self.assertGreater(counted, 0, "no round fell within one tick")

    def test_races_on_a_file_system_without_unnamed_files(self):
        if not os.path.exists(NO_UNNAMED_FILES[0]):
            self.skipTest("no %s" % NO_UNNAMED_FILES[0])
        for what in SCENARIOS:
            with self.subTest(scenario=what):
                self.assertEqual(run_rounds(what, prefix=NO_UNNAMED_FILES), [])


class ReadersAtOnce(unittest.TestCase):
    """Many users opening one file as a source at one instant: readers never
    keep each other out, however they meet in the sharing locks."""
    USERS = 12
    ROUNDS = 15

    def test_every_reader_of_one_file_at_once_gets_it(self):
        drives = Drives()
        self.addCleanup(drives.close)
        source = b"the source everyone reads\r\n" * 40
        drives.write("c/src.txt", source)
        sessions = []
        try:
            # Each session waits at its prompt, blocked in a read of its
            # input: the lines written one after another let them all go
            # within microseconds, far sooner than any of them opens.
            for _ in range(self.USERS):
                sessions.append(session(drives, [VELTA_COPY]))
            for r in range(self.ROUNDS):
                for i, s in enumerate(sessions):
                    s.send(b"/b src.txt out%d.txt" % i)
                answers = [s.answer() for s in sessions]
                for i, answer in enumerate(answers):
                    self.assertEqual(answer, count_line(1), "round %d, user %d" % (r, i))
                    self.assertEqual(drives.read("c/out%d.txt" % i), source)
        finally:
            for s in sessions:
                s.close()


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--inner":
        inner(sys.argv[2], sys.argv[3])
    else:
        main()
