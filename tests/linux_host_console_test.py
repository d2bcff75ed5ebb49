"""The Linux host's console, devices, break key and settings, in a real
process: input from pipes and files, and from a terminal (a pty)."""

import os
import signal
import subprocess
import sys
import tempfile
import tty
import unittest

import pexpect

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_support import (JOB_SHELL, terminal_restored, wait_for_input,  # noqa: E402
                         wait_host_mode, wait_stopped)

BIN_DIR = os.environ.get("VELTA_TEST_BIN_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "build", "tests")
DRIVER = os.path.join(BIN_DIR, "host_driver")


def host_env(**settings):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELTA_")}
    env["VELTA_CONSOLE"] = "raw"
    env.update(settings)
    return env


def run(requests, data=b"", **settings):
    return subprocess.run([DRIVER] + requests, input=data, capture_output=True,
                          env=host_env(**settings), timeout=30)


class PipedInput(unittest.TestCase):
    def test_lines_are_cut_at_cr_lf_and_crlf_and_echoed_with_one_cr(self):
        r = run(["line", "line", "line", "line"], b"hello\r\nworld\nlast\rabc")
        self.assertEqual(r.stdout,
                         b"hello\r<LINE 5 hello CR>\r\n"
                         b"world\r<LINE 5 world CR>\r\n"
                         b"last\r<LINE 4 last CR>\r\n"
                         b"abc\r<LINE 3 abc CR>\r\n")
        self.assertEqual(r.returncode, 0)

    def test_end_of_input_is_an_empty_line_without_echo_and_key_0d(self):
        r = run(["line", "key8", "key7", "con", "10"], b"")
        self.assertEqual(r.stdout, b"<LINE 0  CR>\r\n<KEY \\x0d>\r\n<KEY \\x0d>\r\n"
                                   b"<READ \\x1a>\r\n")

    def test_a_line_longer_than_125_characters_is_skipped_whole(self):
        # A cut line could name what the user never gave.
        for size in (126, 130):
            r = run(["line", "line", "line"], b"first\n" + b"x" * size + b"\nnext\n")
            self.assertEqual(r.stdout, b"first\r<LINE 5 first CR>\r\n"
                                       b"next\r<LINE 4 next CR>\r\n<LINE 0  CR>\r\n", size)
            self.assertEqual(r.stderr.decode().splitlines(),
                             ["velta-copy: line 2 of the input is longer than 125 characters"
                              " and is skipped"], size)
        r = run(["line"], b"y" * 125 + b"\r\n")
        self.assertEqual(r.stdout, b"y" * 125 + b"\r<LINE 125 " + b"y" * 125 + b" CR>\r\n")
        self.assertEqual(r.stderr, b"")

    def test_keys_from_a_pipe_skip_line_ends(self):
        # Answers may stand one per line; the end of input is still 0Dh.
        r = run(["key8", "key8", "key7", "key8"], b"j\nn\r\n\r\rY\n")
        self.assertEqual(r.stdout, b"<KEY j>\r\n<KEY n>\r\n<KEY Y>\r\n<KEY \\x0d>\r\n")

    def test_lines_keys_and_con_share_one_stream(self):
        # The byte after a CR is looked at and kept for whatever reads next.
        # A con line that holds a 1Ah ends there, and the rest of it goes with it.
        r = run(["line", "key8", "con", "100", "con", "100", "con", "2", "con", "100", "line",
                 "con", "100", "line"],
                b"a\rbone\ntwo\x1athree\nfour\nrest\n\x1a\rlast\n")
        self.assertEqual(r.stdout,
                         b"a\r<LINE 1 a CR>\r\n<KEY b>\r\n<READ one\\x0a>\r\n"
                         b"<READ two\\x1a>\r\n<READ fo>\r\n<READ ur\\x0a>\r\n"
                         b"rest\r<LINE 4 rest CR>\r\n<READ \\x1a>\r\n"
                         b"last\r<LINE 4 last CR>\r\n")

    def test_nothing_is_read_ahead_of_what_is_returned(self):
        data = b"first\r\nk\nline of con\n\x1a and more\r\ntail\n"
        for source in ("pipe", "file"):
            with tempfile.TemporaryFile() as f:
                f.write(data)
                f.seek(0)
                script = '"$0" line key8 con 100 con 100 con 100 >/dev/null; cat'
                how = {"stdin": f} if source == "file" else {"input": data}
                r = subprocess.run(["sh", "-c", script, DRIVER], capture_output=True,
                                   env=host_env(), timeout=30, **how)
                # line: "first" and its LF; key: k; con: the LF; con: "line of con\n";
                # con: the 1Ah, and the rest of its line with its CR LF.
                self.assertEqual(r.stdout, b"tail\n", source)

    def test_con_from_a_file_returns_one_line_per_read(self):
        with tempfile.TemporaryFile() as f:
            f.write(b"alpha\nbeta\x1agamma\ndelta")
            f.seek(0)
            r = subprocess.run([DRIVER, "con", "512", "con", "512", "con", "512", "con", "512"],
                               stdin=f, capture_output=True, env=host_env(), timeout=30)
        self.assertEqual(r.stdout, b"<READ alpha\\x0a>\r\n<READ beta\\x1a>\r\n"
                                   b"<READ delta>\r\n<READ \\x1a>\r\n")


class Output(unittest.TestCase):
    def test_danish_console_writes_the_national_letters_in_utf8(self):
        r = run(["say", "bl{b{r p} |en"], VELTA_CONSOLE="dk")
        self.assertEqual(r.stdout, "blæbær på øen".encode("utf-8"))
        r = run(["say", "bl{b{r p} |en [\\]"], VELTA_CONSOLE="raw")
        self.assertEqual(r.stdout, b"bl{b{r p} |en [\\]")

    def test_output_to_a_pipe_whose_reader_went_is_an_error_not_the_end(self):
        # The reader is gone before the writer starts: every write meets EPIPE.
        reader, writer = os.pipe()
        os.close(reader)
        try:
            r = subprocess.run([DRIVER, "say", "x", "say", "y"], stdout=writer,
                               stderr=subprocess.PIPE, env=host_env(), timeout=30)
        finally:
            os.close(writer)
        self.assertEqual(r.returncode, 0, r.stderr)


class Settings(unittest.TestCase):
    def test_empty_values_are_unset(self):
        r = run(["say", "ok"], VELTA_DRIVE_Q="", VELTA_MEMORY="", VELTA_CONSOLE="",
                VELTA_SWITCHAR="")
        self.assertEqual((r.returncode, r.stdout), (0, b"ok"))


def spawn(*requests, **settings):
    child = pexpect.spawn(DRIVER, list(requests), env=host_env(**settings), timeout=10)
    return child


def finish(child):
    """Waits for the end; the terminal must be as it was before."""
    child.expect(pexpect.EOF)
    if not terminal_restored(child.child_fd):
        raise AssertionError("the terminal was left in the host's mode")
    child.close()
    return child.exitstatus


class Terminal(unittest.TestCase):
    def test_line_editing_echo_backspace_and_enter(self):
        child = spawn("line")
        child.send("abc")
        child.expect_exact("abc")
        child.send("\x7f")
        child.expect_exact("\b \b")
        child.send("d\r")
        child.expect_exact("d\r<LINE 3 abd CR>")
        self.assertEqual(finish(child), 0)

    def test_a_full_line_rings_the_bell(self):
        child = spawn("line")
        child.send("y" * 125)
        child.expect_exact("y" * 125)
        child.send("zz")
        child.expect_exact("\a\a")
        child.send("\r")
        child.expect_exact("<LINE 125 " + "y" * 125 + " CR>")
        self.assertEqual(finish(child), 0)

    def test_keys_come_without_enter_and_without_echo(self):
        child = spawn("key8", "key7")
        child.send("q")
        child.expect_exact("<KEY q>")
        child.send("\x03")  # an ordinary key for function 07h
        child.expect_exact("<KEY \\x03>")
        self.assertEqual(finish(child), 0)

    def test_keys_on_a_terminal_take_enter_as_a_key(self):
        child = spawn("key8", "key8")
        child.send("\r")
        child.expect_exact("<KEY \\x0d>")
        child.send("\n")
        child.expect_exact("<KEY \\x0a>")
        self.assertEqual(finish(child), 0)

    def test_con_lines_end_at_enter_and_a_1a_takes_the_rest_of_its_line(self):
        child = spawn("con", "100", "con", "100", "con", "100", "con", "100")
        child.send("hi\r")
        child.expect_exact("<READ hi\\x0d\\x0a>")
        # Ctrl-Z is a character of the line; Enter ends it.
        child.send("end\x1a more\r")
        child.expect_exact("end^Z more\r\r\n")
        child.expect_exact("<READ end\\x1a>")
        child.send("\x1a\r")
        child.expect_exact("<READ \\x1a>")
        child.send("\x04")
        child.expect_exact("<READ \\x1a>")
        self.assertEqual(finish(child), 0)

    def test_typed_letters_reach_the_line_as_typed_and_backspace_takes_them_whole(self):
        for console in ("dk", "raw"):
            child = spawn("line", VELTA_CONSOLE=console)
            child.send("bæø".encode())
            child.expect_exact("bæø".encode())
            child.send("\x7f")
            child.expect_exact("\b \b")
            child.send("\r")
            child.expect_exact("<LINE 3 b\\xc3\\xa6 CR>")
            self.assertEqual(finish(child), 0, console)

    def test_an_escape_sequence_never_takes_what_is_typed_after_it(self):
        # Whatever of a sequence came with the Esc is no part of the line;
        # keys typed later are.
        for sent in (b"\x1b[", b"\x1bO", b"\x1b[1;5", b"\x1b[1;5C", b"\x1b[[", b"\x1bOx"):
            child = spawn("line")
            child.send(b"ab" + sent)
            child.expect_exact(b"ab")
            wait_for_input(child.pid)
            child.send(b"[Oc~\r")
            child.expect_exact(b"<LINE 6 ab[Oc~ CR>")
            self.assertEqual(finish(child), 0, sent)

    def test_esc_alone_starts_the_line_again_and_keys_after_it_count(self):
        child = spawn("line")
        child.send(b"ab\x1b")
        child.expect_exact(b"ab\\\r\r\n")
        child.send(b"[x\r")
        child.expect_exact(b"<LINE 2 [x CR>")
        self.assertEqual(finish(child), 0)

    def test_ctrl_c_during_a_blocked_read_enters_break_handling(self):
        for request in ("line", "key8", "con"):
            args = ["break", request] + (["10"] if request == "con" else [])
            child = spawn(*args)
            wait_host_mode(child.child_fd)
            child.sendintr()
            child.expect_exact("^C\r")
            child.expect_exact("<BREAK>")
            self.assertEqual(finish(child), 1, request)

    def test_ctrl_c_right_after_typing_is_never_lost(self):
        # The Ctrl-C flushes what was typed, perhaps after the host saw it.
        for _ in range(20):
            child = spawn("break", "say", "ready", "line")
            child.expect_exact("ready")
            child.send("abc")
            child.sendintr()
            child.expect_exact("<BREAK>")
            self.assertEqual(finish(child), 1)

    def test_ctrl_c_before_break_checking_ends_the_program_with_1(self):
        child = spawn("line", "say", "not reached")
        wait_host_mode(child.child_fd)
        child.sendintr()
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 1)
        self.assertNotIn(b"not reached", child.before)

    def test_a_signal_that_ends_the_program_leaves_the_terminal_as_it_was(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            child = pexpect.spawn(
                "sh", ["-c", 'ulimit -c 0; "$0" pid line; echo "rc=$?"; stty -a', DRIVER],
                env=host_env(), timeout=10)
            child.expect(r"<PID (\d+)>")
            pid = int(child.match.group(1))
            wait_host_mode(child.child_fd)
            os.kill(pid, sig)
            child.expect(r"rc=(\d+)")
            self.assertEqual(int(child.match.group(1)), 128 + sig, sig)
            child.expect(pexpect.EOF)
            settings = child.before.decode(errors="replace")
            self.assertRegex(settings, r"(?<!-)icanon", sig)
            self.assertRegex(settings, r"(?<![-a-z])echo ", sig)
            child.close()

    def test_a_stop_gives_the_terminal_back_and_fg_takes_it_again(self):
        child = pexpect.spawn(sys.executable, ["-c", JOB_SHELL, DRIVER, "line"],
                              env=host_env(), timeout=10)
        child.expect(r"JOB (\d+)")
        pid = int(child.match.group(1))
        wait_host_mode(child.child_fd)
        os.kill(pid, signal.SIGTSTP)
        wait_stopped(pid)
        # Stopped: the terminal is as the shell had it.
        self.assertTrue(terminal_restored(child.child_fd))
        os.kill(child.pid, signal.SIGUSR1)
        wait_host_mode(child.child_fd)
        # Continued: the host's line editor again, its echo and no other.
        child.send("ab\x7fc\r")
        child.expect_exact("ab\b \bc\r<LINE 2 ac CR>")
        self.assertEqual(finish(child), 0)


class Aux(unittest.TestCase):
    def test_aux_reads_a_terminal_byte_by_byte_until_the_end_mark(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        try:
            # What is typed before the device is opened waits in the terminal.
            os.write(master, b"ab\x1a")
            child = subprocess.Popen([DRIVER, "aux", "1"], stdout=subprocess.PIPE,
                                     env=host_env(VELTA_AUX=os.ttyname(slave)))
            out, _ = child.communicate(timeout=10)
        finally:
            os.close(master)
            os.close(slave)
        self.assertEqual(out, b"<READ a>\r\n<READ b>\r\n<READ \\x1a>\r\n")

    def test_an_absent_device_is_an_error_code(self):
        r = run(["aux", "1"], VELTA_AUX="/no/such/device")
        self.assertEqual(r.stdout, b"<OPEN -2>\r\n")


if __name__ == "__main__":
    if not os.path.exists(DRIVER):
        sys.exit("host_driver is not built: " + DRIVER)
    unittest.main()
