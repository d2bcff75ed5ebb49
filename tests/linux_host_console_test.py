"""The Linux host's console, devices, break key and settings, in a real
process: input from pipes and files, and from a terminal (a pty)."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import tty
import unittest

import pexpect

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

    def test_a_long_line_gives_125_characters_and_drops_the_rest(self):
        long_line = b"x" * 124 + b"yz" + b"dropped" * 10
        r = run(["line", "line"], long_line + b"\nnext\n")
        text = b"x" * 124 + b"y"
        self.assertEqual(r.stdout, text + b"\r<LINE 125 " + text + b" CR>\r\n"
                         b"next\r<LINE 4 next CR>\r\n")

    def test_lines_keys_and_con_share_one_stream(self):
        # The byte after a CR is looked at and kept for whatever reads next.
        r = run(["line", "key8", "con", "100", "con", "100", "con", "2", "con", "100", "line"],
                b"a\rbone\ntwo\x1athreefour\nrest")
        self.assertEqual(r.stdout,
                         b"a\r<LINE 1 a CR>\r\n<KEY b>\r\n<READ one\\x0a>\r\n"
                         b"<READ two\\x1a>\r\n<READ th>\r\n<READ reefour\\x0a>\r\n"
                         b"rest\r<LINE 4 rest CR>\r\n")

    def test_nothing_is_read_ahead_of_what_is_returned(self):
        data = b"first\r\nk\nline of con\n\x1a\rtail\n"
        for source in ("pipe", "file"):
            with tempfile.TemporaryFile() as f:
                f.write(data)
                f.seek(0)
                script = '"$0" line key8 con 100 con 100 >/dev/null; cat'
                how = {"stdin": f} if source == "file" else {"input": data}
                r = subprocess.run(["sh", "-c", script, DRIVER], capture_output=True,
                                   env=host_env(), timeout=30, **how)
                # line: "first" and its LF; key: k; con: the LF; con: "line of con\n".
                self.assertEqual(r.stdout, b"\x1a\rtail\n", source)

    def test_con_from_a_file_returns_one_line_per_read(self):
        with tempfile.TemporaryFile() as f:
            f.write(b"alpha\nbeta\x1agamma")
            f.seek(0)
            r = subprocess.run([DRIVER, "con", "512", "con", "512", "con", "512", "con", "512"],
                               stdin=f, capture_output=True, env=host_env(), timeout=30)
        self.assertEqual(r.stdout, b"<READ alpha\\x0a>\r\n<READ beta\\x1a>\r\n"
                                   b"<READ gamma>\r\n<READ \\x1a>\r\n")


class Output(unittest.TestCase):
    def test_danish_console_writes_the_national_letters_in_utf8(self):
        r = run(["say", "bl{b{r p} |en"], VELTA_CONSOLE="dk")
        self.assertEqual(r.stdout, "blæbær på øen".encode("utf-8"))
        r = run(["say", "bl{b{r p} |en [\\]"], VELTA_CONSOLE="raw")
        self.assertEqual(r.stdout, b"bl{b{r p} |en [\\]")

    def test_output_to_a_closed_pipe_is_an_error_not_the_end(self):
        r = subprocess.run(["sh", "-c", '"$0" say x say y pid 3>&1 1>&- ; echo rc=$?', DRIVER],
                           capture_output=True, env=host_env(), timeout=30)
        self.assertIn(b"rc=0", r.stdout)


class Settings(unittest.TestCase):
    def test_a_bad_setting_names_itself_and_exits_255(self):
        cases = {
            "VELTA_DRIVE_Q": "/no/such/directory",
            "VELTA_DRIVE_B": "/etc/passwd",
            "VELTA_SWITCHAR": "--",
            "VELTA_MEMORY": "64k",
            "VELTA_HOST_VERSION": "12345",
            "VELTA_CONSOLE": "utf8",
        }
        for name, value in cases.items():
            r = run(["say", "x"], **{name: value})
            self.assertEqual(r.returncode, 255, name)
            self.assertEqual(r.stdout, b"", name)
            lines = r.stderr.decode().splitlines()
            self.assertEqual(len(lines), 1, name)
            self.assertIn(name, lines[0])

    def test_empty_values_are_unset(self):
        r = run(["say", "ok"], VELTA_DRIVE_Q="", VELTA_MEMORY="", VELTA_CONSOLE="",
                VELTA_SWITCHAR="")
        self.assertEqual((r.returncode, r.stdout), (0, b"ok"))


def spawn(*requests, **settings):
    child = pexpect.spawn(DRIVER, list(requests), env=host_env(**settings), timeout=10)
    return child


def finish(child):
    child.expect(pexpect.EOF)
    child.close()
    return child.exitstatus


class Terminal(unittest.TestCase):
    def test_line_editing_echo_backspace_and_enter(self):
        child = spawn("line", "termios")
        child.send("abc")
        child.expect_exact("abc")
        child.send("\x7f")
        child.expect_exact("\b \b")
        child.send("d\r")
        child.expect_exact("d\r<LINE 3 abd CR>")
        child.expect_exact("<TERMIOS sane>")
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
        child = spawn("key8", "key7", "termios")
        child.send("q")
        child.expect_exact("<KEY q>")
        child.send("\x03")  # an ordinary key for function 07h
        child.expect_exact("<KEY \\x03>")
        child.expect_exact("<TERMIOS sane>")
        self.assertEqual(finish(child), 0)

    def test_con_on_a_terminal_ends_lines_with_cr_lf_and_ctrl_z_or_ctrl_d(self):
        child = spawn("con", "100", "con", "100", "con", "100", "termios")
        child.send("hi\r")
        child.expect_exact("<READ hi\\x0d\\x0a>")
        child.send("end\x1a")
        child.expect_exact("<READ end\\x1a>")
        child.send("\x04")
        child.expect_exact("<READ \\x1a>")
        child.expect_exact("<TERMIOS sane>")
        self.assertEqual(finish(child), 0)

    def test_danish_letters_typed_are_stored_as_the_program_keeps_them(self):
        child = spawn("line", VELTA_CONSOLE="dk")
        child.send("bæ\r")
        # Stored as "{", shown again as the letter.
        child.expect_exact("<LINE 2 bæ CR>".encode("utf-8"))
        self.assertEqual(finish(child), 0)

    def test_ctrl_c_during_a_blocked_read_enters_break_handling(self):
        for request in ("line", "key8", "con"):
            args = ["break", request] + (["10"] if request == "con" else [])
            child = spawn(*args)
            time.sleep(0.3)
            child.sendintr()
            child.expect_exact("^C\r")
            child.expect_exact("<BREAK>")
            child.expect_exact("<TERMIOS sane>")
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
        time.sleep(0.3)
        child.sendintr()
        child.expect(pexpect.EOF)
        child.close()
        self.assertEqual(child.exitstatus, 1)
        self.assertNotIn(b"not reached", child.before)

    def test_a_signal_during_a_read_leaves_the_terminal_as_it_was(self):
        child = pexpect.spawn("sh", ["-c", '"$0" pid line; stty -a', DRIVER], env=host_env(),
                              timeout=10)
        child.expect(r"<PID (\d+)>")
        pid = int(child.match.group(1))
        time.sleep(0.3)
        os.kill(pid, signal.SIGTERM)
        child.expect(pexpect.EOF)
        settings = child.before.decode(errors="replace")
        self.assertRegex(settings, r"(?<!-)icanon")
        self.assertRegex(settings, r"(?<![-a-z])echo ")


class Aux(unittest.TestCase):
    def test_aux_reads_a_terminal_byte_by_byte_until_the_end_mark(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        try:
            child = subprocess.Popen([DRIVER, "aux", "1"], stdout=subprocess.PIPE,
                                     env=host_env(VELTA_AUX=os.ttyname(slave)))
            time.sleep(0.2)
            os.write(master, b"ab\x1a")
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
