"""What the end-to-end tests share: temporary drive roots, running the built
program over them, and reading back the files with their stamps and stored
attributes."""

import calendar
import os
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
VELTA_COPY = os.path.abspath(os.environ.get("VELTA_COPY")
                             or os.path.join(HERE, "..", "build", "velta-copy"))

# Every file a test lays out gets this stamp unless it says otherwise: an
# even second, as file stamps hold them, read in UTC (the runs set TZ=UTC).
T0 = calendar.timegm((2001, 2, 3, 4, 5, 6))

ATTR_READ_ONLY = 0x01
ATTR_HIDDEN = 0x02
ATTR_SYSTEM = 0x04
ATTR_ARCHIVE = 0x20


# The exit code that ctest takes as a skipped test (SKIP_RETURN_CODE).
SKIPPED = 77


def servers_required():
    """True where the servers the install script installs must run: under the
    README's test command (VELTA_REQUIRE_SERVERS=1) and in CI."""
    return os.environ.get("VELTA_REQUIRE_SERVERS") == "1" or os.environ.get("CI") == "true"


def server_unavailable(why):
    """A server the tests need cannot be started: they are skipped, or fail
    where the servers are required."""
    if servers_required():
        raise RuntimeError(why + " (required here: VELTA_REQUIRE_SERVERS=1 or CI=true)")
    raise unittest.SkipTest(why)


# uid_wrapper, as Samba's own tests use it: a server started by a user who
# is not root sees itself as root, and its changes of user succeed in its own
# eyes, while the kernel keeps it that user, with that user's rights only.
UID_WRAPPER = "/usr/lib/%s-linux-gnu/libuid_wrapper.so" % os.uname().machine


def server_env(env=None):
    """The environment for a server (smbd, cupsd) that the tests start: as
    given for root, with uid_wrapper for anyone else. A server that cannot
    run so is unavailable."""
    env = dict(os.environ if env is None else env)
    if os.geteuid() != 0:
        if not os.path.exists(UID_WRAPPER):
            server_unavailable("a server runs as a user only with uid_wrapper (libuid-wrapper, "
                               "which scripts/install-deps.sh installs)")
        env.update(LD_PRELOAD=UID_WRAPPER, UID_WRAPPER="1", UID_WRAPPER_ROOT="1")
    return env


def die_with_parent():
    """For preexec_fn: the server gets SIGTERM when the test that started it
    ends, however it ends (a kill, a timeout of ctest's)."""
    import ctypes
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM, 0, 0, 0)


def file_size_limit(size, first=None):
    """For preexec_fn: the program's files cannot grow past size bytes, so
    that its writes beyond fall short as on a full disk (SIGXFSZ ignored).
    first, given, runs before."""
    def limit():
        if first is not None:
            first()
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def stop_session(process, timeout=10):
    """Stops a server started in a session of its own (start_new_session):
    the server and every child it forked, which nothing else shares."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def log_tails(paths, size=4000):
    """The last bytes of each log that exists, for a failure message."""
    text = ""
    for path in paths:
        try:
            with open(path, errors="replace") as f:
                text += f.read()[-size:]
        except OSError:
            pass
    return text


def run_tool(argv, timeout, **kw):
    """A tool the test needs, run to its end: its standard output, or the
    test fails with all it wrote."""
    result = subprocess.run(argv, capture_output=True, timeout=timeout, **kw)
    if result.returncode != 0:
        said = result.stdout + result.stderr
        if isinstance(said, bytes):
            said = said.decode(errors="replace")
        raise AssertionError(f"{argv} failed ({result.returncode}):\n{said}")
    return result.stdout


def unnamed_files(pid):
    """The paths, under /proc, of the files the process holds open that have
    no name (a new content filled before it takes its name)."""
    fds = "/proc/%d/fd" % pid
    found = []
    try:
        for fd in os.listdir(fds):
            try:
                target = os.readlink(os.path.join(fds, fd))
            except OSError:
                continue
            if target.startswith("/") and target.endswith(" (deleted)"):
                found.append(os.path.join(fds, fd))
    except OSError:
        pass
    return found


def wait_for(what, condition, running=None, timeout=30):
    """Waits for a state, never for a time: polls condition until it gives a
    true value, and returns that. Fails when running() turns false first (the
    program ended before the state came) or after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if running is not None and not running():
            raise AssertionError("the program ended before " + what)
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.01)


def main():
    """Runs the tests of the module; the exit code is 1 when one failed, else
    SKIPPED when one was skipped, so that ctest shows a skip as one."""
    result = unittest.main(exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)


def count_line(n):
    return b"%8d Fil(er) kopieret\r\r\n" % n


def name_line(name):
    return name.upper().encode() + b"\r\r\n"


def error_line(message):
    return message.encode() + b"\r\n"


def dosattrib_value(attrib):
    """The stored form of an attribute word: version 5, attributes valid."""
    return struct.pack("<HHIIIQ", 0, 5, 5, 0x11, attrib, 0)


def read_attributes(path):
    """The attribute word the host would report for a regular file."""
    try:
        value = os.getxattr(path, "user.DOSATTRIB")
    except OSError:
        value = None
    if value is not None and len(value) >= 16 and value[0] == 0:
        version = struct.unpack_from("<H", value, 2)[0]
        offset = {3: 12, 4: 12, 5: 12}.get(version)
        attrib = struct.unpack_from("<I", value, offset)[0] & 0xFFEF if offset else ATTR_ARCHIVE
    else:
        attrib = ATTR_ARCHIVE
        if os.path.basename(path).startswith("."):
            attrib |= ATTR_HIDDEN
    if os.stat(path).st_mode & 0o222 == 0:
        attrib |= ATTR_READ_ONLY
    return attrib


class Drives:
    """Drive roots C: and D: (and more on request) in a temporary directory."""

    def __init__(self, letters="cd", base=None):
        self._tmp = tempfile.TemporaryDirectory(prefix="velta-e2e-", dir=base)
        self.root = self._tmp.name
        self.letters = letters
        for letter in letters:
            os.makedirs(self.path(letter))

    def close(self):
        # Read-only files and directories must not stop the clean-up.
        for base, dirs, files in os.walk(self.root):
            for name in dirs + files:
                try:
                    os.chmod(os.path.join(base, name), 0o755)
                except OSError:
                    pass
        self._tmp.cleanup()

    def path(self, rel):
        return os.path.join(self.root, *rel.split("/"))

    def write(self, rel, data, mtime=T0, attrib=None):
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        if attrib is not None:
            os.setxattr(full, "user.DOSATTRIB", dosattrib_value(attrib & ~ATTR_READ_ONLY))
            if attrib & ATTR_READ_ONLY:
                os.chmod(full, 0o444)
        os.utime(full, (mtime, mtime))

    def mkdir(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def exists(self, rel):
        return os.path.lexists(self.path(rel))

    def mtime(self, rel):
        return int(os.stat(self.path(rel)).st_mtime)

    def attributes(self, rel):
        return read_attributes(self.path(rel))

    def listing(self, rel):
        return sorted(os.listdir(self.path(rel)))

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELTA_")}
        env["TZ"] = "UTC"
        env["VELTA_CONSOLE"] = "raw"
        for letter in self.letters:
            env["VELTA_DRIVE_" + letter.upper()] = self.path(letter)
        if extra:
            env.update(extra)
        return env

    def run(self, args, stdin=b"", cwd="c", env=None, timeout=60, preexec_fn=None, prefix=()):
        """Runs the program; args is the command tail as one string, a list
        of arguments, or None for prompt mode; prefix, the argv of a program
        that runs it (a wrapper, a tracer)."""
        if args is None:
            argv = [*prefix, VELTA_COPY]
        elif isinstance(args, str):
            argv = [*prefix, VELTA_COPY, args]
        else:
            argv = [*prefix, VELTA_COPY] + list(args)
        return subprocess.run(argv, input=stdin, capture_output=True, cwd=self.path(cwd),
                              env=self.env(env), timeout=timeout, preexec_fn=preexec_fn)


def now():
    return int(time.time())


class SessionEnded(Exception):
    """A prompt session that ended, or gave no prompt in time."""


class PromptSession:
    """One prompt session over pipes: a command is a line, and its answer is
    what the program writes before its next prompt, less the echo of the
    line."""
    PROMPT = b"Copy:- "

    def __init__(self, argv, cwd, env, preexec_fn=None, timeout=60):
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     preexec_fn=preexec_fn)
        self.timeout = timeout
        self.seen = b""
        self.sent = b""
        self.answer()

    def send(self, line):
        self.sent = line
        self.proc.stdin.write(line + b"\n")
        self.proc.stdin.flush()

    def answer(self):
        deadline = time.monotonic() + self.timeout
        while True:
            at = self.seen.find(self.PROMPT)
            if at >= 0:
                out, self.seen = self.seen[:at], self.seen[at + len(self.PROMPT):]
                echo = self.sent + b"\r\r\n"
                if self.sent and not out.startswith(echo):
                    raise SessionEnded("no echo of %r: %r" % (self.sent, out))
                return out[len(echo):] if self.sent else out
            ready, _, _ = select.select([self.proc.stdout], [], [],
                                        max(0, deadline - time.monotonic()))
            if not ready:
                raise SessionEnded("no prompt after %r" % self.seen)
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise SessionEnded("the session ended after %r" % self.seen)
            self.seen += chunk

    def command(self, line):
        self.send(line)
        return self.answer()

    def close(self):
        """Ends the session with an empty line; its exit code, or "hung"."""
        try:
            self.proc.stdin.write(b"\n")
            self.proc.stdin.close()
            code = self.proc.wait(timeout=self.timeout)
        except (OSError, subprocess.TimeoutExpired):
            code = "hung"
        self.kill()
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
