"""What the terminal tests share: waiting for the state of a program on a
pty instead of for a time, and a small job-control shell to stop and
continue it in."""

import platform
import termios
import unittest

import pexpect

from e2e_support import VELTA_COPY, Drives, wait_for

# How long a state may take to come before the test fails.
STATE_TIMEOUT = 20

# The poll calls a program waits in: x86-64 poll and ppoll, and ppoll
# elsewhere (aarch64).
_POLL_CALLS = {"x86_64": {7: "poll", 271: "ppoll"}}.get(platform.machine(), {73: "ppoll"})


def spawn_program(test, drives, args, env=None, timeout=STATE_TIMEOUT, **kw):
    """The program on a pty of its own, in drive C:'s directory with the
    drives' settings, closed when the test ends. args: the command tail, a
    list of arguments, or None for the prompt; kw goes to pexpect (argv: a
    command to run the program under, its arguments ending with the
    program)."""
    argv = kw.pop("argv", [VELTA_COPY])
    tail = [] if args is None else [args] if isinstance(args, str) else list(args)
    child = pexpect.spawn(argv[0], argv[1:] + tail, cwd=drives.path("c"), env=drives.env(env),
                          timeout=timeout, encoding=None, **kw)
    test.addCleanup(child.close, force=True)
    return child


# What a command that copied one file writes.
COUNT_1 = b"       1 Fil(er) kopieret"


class TerminalTest(unittest.TestCase):
    """The program on a pty over fresh drives, and a session's steps at its
    prompt."""

    def setUp(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)

    def spawn(self, tail=None, env=None):
        return spawn_program(self, self.drives, tail, env)

    def prompt(self, env=None):
        """The program at its first prompt, the terminal in its mode, so that
        nothing typed meets the terminal's own line editing."""
        child = self.spawn(env=env)
        child.expect_exact(b"Copy:- ")
        wait_host_mode(child.child_fd)
        return child

    def command(self, child, keys, echo, out=COUNT_1):
        """Types a line at the prompt: its echo (the host's CR, then the
        program's line end), what the command writes, and the next prompt."""
        child.send(keys)
        child.expect_exact(echo + b"\r\r\r\n")
        child.expect_exact(out)
        child.expect_exact(b"Copy:- ")


def finish(child):
    """Everything the program wrote up to its end, and its exit code."""
    child.expect(pexpect.EOF)
    shown = child.before
    child.close()
    return shown, child.exitstatus


def _wait(what, check):
    wait_for(what, check, timeout=STATE_TIMEOUT)


def in_host_mode(fd):
    """Whether the terminal of fd is in the host's mode: no canonical input,
    no echo of its own."""
    lflag = termios.tcgetattr(fd)[3]
    return not lflag & (termios.ICANON | termios.ECHO)


def wait_host_mode(fd):
    _wait("the terminal into its mode", lambda: in_host_mode(fd))


def terminal_restored(fd):
    """Whether the terminal of fd has its canonical input, echo and signal
    keys (as a new pty has them); it can be asked after the program ended."""
    lflag = termios.tcgetattr(fd)[3]
    wanted = termios.ICANON | termios.ECHO | termios.ISIG
    return lflag & wanted == wanted


def waiting_for_input(pid):
    """Whether pid is blocked in a poll without a time limit: it has taken
    every byte that came with the last one and waits for the next key."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except OSError:
        return False
    if len(fields) < 4 or not fields[0].isdigit():
        return False
    call = _POLL_CALLS.get(int(fields[0]))
    if call == "poll":
        return int(fields[3], 16) & 0xFFFFFFFF == 0xFFFFFFFF  # timeout -1
    if call == "ppoll":
        return int(fields[3], 16) == 0  # no timespec
    return False


def wait_for_input(pid):
    _wait("to wait for input", lambda: waiting_for_input(pid))


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_stopped(pid):
    _wait("stopped", lambda: process_state(pid) == "T")


# A shell with job control, as small as can be: the job runs in a process
# group of its own in the foreground of the terminal, so that a stop signal
# stops it; SIGUSR1 to the shell continues it, as fg would.
JOB_SHELL = r"""
import os, signal, sys
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    os.tcsetpgrp(0, os.getpgrp())
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1})
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[1], sys.argv[1:])
os.setpgid(pid, pid)
os.tcsetpgrp(0, pid)
print("JOB", pid, flush=True)
while True:
    _, status = os.waitpid(pid, os.WUNTRACED)
    if os.WIFSTOPPED(status):
        signal.sigwait({signal.SIGUSR1})
        os.tcsetpgrp(0, pid)
        os.killpg(pid, signal.SIGCONT)
        continue
    sys.exit(os.waitstatus_to_exitcode(status))
"""
