"""Printing: prn and lpt1 through a print command (VELTA_PRN='|command').

The first class runs the real program with print commands of the test's own
(shell commands that keep what they are given), the second against a CUPS
server that the test starts itself: cupsd in the foreground, its whole
configuration, spool and logs in a temporary directory, listening on a socket
there, with queues whose device is a file. The machine's own print service is
never used, and the server is stopped whatever happens."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (VELTA_COPY, Drives, count_line as C, error_line as E,  # noqa: E402
                         die_with_parent, log_tails, main, server_env, stop_session,
                         wait_for)

FULL = b"\r\r\nDisk fuld\r\r\n"
MARK = b"\x1a"
LETTER = b"K{re Ole\r\nTak for sidst.\r\n\x80\xff\x00 ende\r\n"
# More than a pipe holds, so a command that takes nothing makes a write fail.
BIG = bytes(i % 251 for i in range(300_000)).replace(MARK, b".")
DEADLINE = 60

# Run as the print command: tells what it was given besides its input.
PROBE = r"""
import json, os, stat, sys
fds = {}
for fd in range(1024):
    try:
        st = os.fstat(fd)
    except OSError:
        continue
    fds[fd] = {"fifo": stat.S_ISFIFO(st.st_mode), "ino": st.st_ino, "dev": st.st_dev}
data = sys.stdin.buffer.read()
with open(sys.argv[1], "w") as f:
    json.dump({"fds": fds, "argv": sys.argv, "data": data.hex(),
               "environ": open("/proc/self/environ", "rb").read().hex()}, f)
"""


def contents(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class PrintCommand(unittest.TestCase):
    """Print commands that the test writes itself."""

    def setUp(self):
        self.drives = Drives("c")
        self.addCleanup(self.drives.close)
        self.jobs = self.drives.path("jobs")
        os.makedirs(self.jobs)

    def run_printing(self, cmd, command, stdin=b"", **kw):
        return self.drives.run(cmd, stdin=stdin, env={"VELTA_PRN": "|" + command}, **kw)

    # Every job a file of its own, numbered in the order the jobs ended.
    KEEP_JOB = 'n=$(ls "$JOBS" | wc -l); cat > "$JOBS/$n"'

    def job_list(self):
        names = sorted(os.listdir(self.jobs), key=int)
        jobs = []
        for name in names:
            with open(os.path.join(self.jobs, name), "rb") as f:
                jobs.append(f.read())
        return jobs

    def test_what_a_command_prints_reaches_its_jobs(self):
        cases = [
            # name, files, command lines, expected standard output, jobs
            ("text stops at the mark, none added", {"brev.txt": LETTER + MARK + b"after"},
             ["brev.txt prn"], C(1), [LETTER]),
            ("lpt1 is the same printer", {"brev.txt": LETTER}, ["brev.txt lpt1:"], C(1),
             [LETTER]),
            ("binary takes the mark too", {"a.bin": b"x\x1ay"}, ["/b a.bin prn"], C(1),
             [b"x\x1ay"]),
            ("/a after the printer adds the mark", {"brev.txt": LETTER}, ["brev.txt prn /a"],
             C(1), [LETTER + MARK]),
            ("a join is one job", {"a.txt": b"one\r\n", "b.txt": b"two\r\n" + MARK + b"x"},
             ["*.txt prn"], b"A.TXT\r\r\nB.TXT\r\r\n" + C(1), [b"one\r\ntwo\r\n"]),
            ("a list joined is one job", {"a.txt": b"one\r\n", "b.txt": b"two\r\n"},
             ["a.txt+b.txt lpt1"], b"A.TXT\r\r\nB.TXT\r\r\n" + C(1), [b"one\r\ntwo\r\n"]),
            ("two commands are two jobs", {"a.txt": b"one\r\n", "b.txt": b"two\r\n"},
             ["a.txt prn", "b.txt prn"],
             b"Copy:- a.txt prn\r\r\n" + C(1) + b"Copy:- b.txt prn\r\r\n" + C(1) + b"Copy:- \r",
             [b"one\r\n", b"two\r\n"]),
            ("a big file whole", {"big.txt": BIG}, ["big.txt prn"], C(1), [BIG]),
        ]
        for name, files, lines, out, jobs in cases:
            with self.subTest(name):
                for f in os.listdir(self.drives.path("c")):
                    os.remove(self.drives.path("c/" + f))
                for f in os.listdir(self.jobs):
                    os.remove(os.path.join(self.jobs, f))
                for f, data in files.items():
                    self.drives.write("c/" + f, data)
                # Several commands are typed at the prompt, in one run.
                prompt = len(lines) > 1
                stdin = b"".join(line.encode() + b"\n" for line in lines) + b"\n"
                result = self.drives.run(None if prompt else lines[0],
                                         stdin=stdin if prompt else b"",
                                         env={"VELTA_PRN": "|" + self.KEEP_JOB,
                                              "JOBS": self.jobs})
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(result.stdout, out)
                self.assertEqual(self.job_list(), jobs)

    def test_a_command_that_takes_nothing_is_a_full_device(self):
        self.drives.write("c/big.txt", BIG)
        result = self.run_printing("big.txt prn", "false")
        self.assertEqual(result.returncode, 0, "SIGPIPE must not end the program")
        self.assertEqual(result.stdout, FULL + C(0))
        self.assertEqual(result.stderr,
                         b"velta-copy: print command false ended with exit status 1\n")

    def test_a_command_that_stops_reading_is_a_full_device(self):
        self.drives.write("c/big.txt", BIG)
        got = self.drives.path("got")
        result = self.run_printing("big.txt prn", f"head -c 10 > {got}")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, FULL + C(0))
        self.assertEqual(result.stderr,
                         b"velta-copy: print command head ended before it had read the whole job\n")
        self.assertEqual(self.drives.read("got"), BIG[:10])
        # The next command prints again, in the same run.
        result = self.run_printing(None, f"cat > {got}", stdin=b"big.txt prn\nbig.txt prn\n\n")
        self.assertEqual(result.stdout.count(C(1)), 2)
        self.assertEqual(self.drives.read("got"), BIG)

    def test_a_failing_command_is_said_by_its_name_only(self):
        self.drives.write("c/brev.txt", LETTER)
        # Everything was taken, but a job whose command fails is a failed copy.
        result = self.run_printing("brev.txt prn", "TOKEN=s3cr3t cat >/dev/null; exit 3")
        self.assertEqual(result.stdout, FULL + C(0))
        self.assertEqual(result.stderr,
                         b"velta-copy: print command cat ended with exit status 3\n")
        result = self.run_printing("brev.txt prn", "kill -TERM $$")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"print command kill was ended by signal 15", result.stderr)
        # Started with SIGCHLD ignored (a disposition that a program inherits),
        # the status is still there to be said.
        result = self.run_printing("brev.txt prn", "cat >/dev/null; exit 4",
                                   preexec_fn=lambda: signal.signal(signal.SIGCHLD,
                                                                    signal.SIG_IGN))
        self.assertEqual(result.stdout, FULL + C(0))
        self.assertEqual(result.stderr,
                         b"velta-copy: print command cat ended with exit status 4\n")

    def test_a_job_is_whole_or_failed_whatever_its_size(self):
        # However fast the command fails, a tiny job fails as a big one does.
        self.drives.write("c/tiny.txt", b"hello")
        self.drives.write("c/big.txt", BIG)
        commands = [("false", b"false ended with exit status 1"),
                    ("no-such-command-velta", b"no-such-command-velta ended with exit status 127"),
                    ("true", b"true ended before it had read the whole job"),
                    ("head -c 2 >/dev/null", b"head ended before it had read the whole job")]
        for command, said in commands:
            for name in ("tiny.txt", "big.txt"):
                for attempt in range(5):
                    with self.subTest(command=command, job=name, attempt=attempt):
                        result = self.run_printing(name + " prn", command)
                        self.assertEqual((result.returncode, result.stdout), (0, FULL + C(0)))
                        self.assertIn(said, result.stderr)

    def test_what_the_command_says_goes_to_standard_error(self):
        self.drives.write("c/brev.txt", LETTER)
        result = self.run_printing("brev.txt prn",
                                   "echo to-out; echo to-err >&2; cat >/dev/null")
        self.assertEqual(result.stdout, C(1))
        self.assertEqual(result.stderr, b"to-out\nto-err\n")

    def test_the_command_gets_the_bytes_and_nothing_else(self):
        # A file with a password, made through the program; printed with it.
        made = self.drives.run("con brev.txt;hemlig", stdin=LETTER + MARK + b"\r\n")
        self.assertEqual(made.stdout, C(1))
        probe = self.drives.path("probe.py")
        with open(probe, "w") as f:
            f.write(PROBE)
        report = self.drives.path("report.json")
        # The program inherits an open file of its own; the command must not.
        with tempfile.TemporaryFile() as inherited, tempfile.TemporaryFile() as err:
            env = self.drives.env({"VELTA_PRN": f"|exec {sys.executable} {probe} {report}"})
            result = subprocess.run(
                [VELTA_COPY, "brev.txt;hemlig prn"],
                cwd=self.drives.path("c"), env=env, stdout=subprocess.PIPE, stderr=err,
                pass_fds=(inherited.fileno(),), timeout=DEADLINE)
            err_stat = os.fstat(err.fileno())
        self.assertEqual(result.stdout, C(1))
        with open(report) as f:
            seen = json.load(f)
        self.assertEqual(bytes.fromhex(seen["data"]), LETTER)
        self.assertEqual(sorted(seen["fds"]), ["0", "1", "2"])
        self.assertTrue(seen["fds"]["0"]["fifo"])
        for fd in ("1", "2"):
            self.assertEqual((seen["fds"][fd]["dev"], seen["fds"][fd]["ino"]),
                             (err_stat.st_dev, err_stat.st_ino), "the program's stderr")
        self.assertEqual(seen["argv"], [probe, report])
        self.assertNotIn(b"hemlig", bytes.fromhex(seen["environ"]))

    def test_the_command_has_sigpipe_as_usual(self):
        self.drives.write("c/brev.txt", LETTER)
        sig = self.drives.path("sigign")
        result = self.run_printing("brev.txt prn",
                                   f"grep SigIgn /proc/$$/status > {sig}; cat >/dev/null")
        self.assertEqual(result.stdout, C(1))
        ignored = int(self.drives.read("sigign").split()[1], 16)
        self.assertEqual(ignored & (1 << (signal.SIGPIPE - 1)), 0)

    def test_reading_the_printer_starts_nothing(self):
        started = self.drives.path("started")
        result = self.run_printing("prn got.txt", f"touch {started}")
        self.assertEqual(result.stdout, C(1))
        self.assertEqual(self.drives.read("c/got.txt"), MARK)
        self.assertFalse(os.path.exists(started))

    def test_a_command_that_cannot_be_started_is_an_open_that_fails(self):
        # /bin/sh made unrunnable in a mount namespace of the test's own; a
        # user who is not root makes it in a user namespace of its own.
        unshare = shutil.which("unshare")
        if unshare is None:
            self.skipTest("needs unshare for a private mount namespace")
        as_user = [] if os.geteuid() == 0 else ["--map-root-user"]
        if subprocess.run([unshare, "-m"] + as_user + ["true"], capture_output=True).returncode:
            self.skipTest("no private mount namespace here (nor a user namespace to make one)")
        self.drives.write("c/brev.txt", LETTER)
        blocker = self.drives.path("not-a-shell")
        open(blocker, "w").close()
        os.chmod(blocker, 0o644)
        started = self.drives.path("started")
        result = subprocess.run(
            [unshare, "-m"] + as_user + ["--", "/bin/bash", "-c",
             'mount --bind "$0" /bin/sh && exec "$1" "brev.txt prn"', blocker, VELTA_COPY],
            cwd=self.drives.path("c"), capture_output=True, timeout=DEADLINE,
            env=self.drives.env({"VELTA_PRN": f"|touch {started}"}))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, E("Kan ikke udf|res") + C(0))
        self.assertFalse(os.path.exists(started))


PPD = """*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "VELTATST.PPD"
*Manufacturer: "Test"
*Product: "(Test)"
*ModelName: "File printer"
*ShortNickName: "File printer"
*NickName: "File printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*cupsFilter: "text/plain 0 gziptoany"
*cupsFilter: "application/octet-stream 0 gziptoany"
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*OpenUI *PageSize/Page Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: ""
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
"""


class CupsServer:
    """One cupsd of the test's own. Its queues write every job to a file of
    their own; a queue of no filters at all would send nothing to a file
    device, so each has a filter that passes the bytes as they are
    (gziptoany, which only unpacks what is packed). Job files are kept, so
    each job's document can be read after it is done."""

    def __init__(self, root, cupsd, queues, default):
        self.root = root
        self.cupsd = cupsd
        self.queues = queues
        self.default = default
        self.socket = os.path.join(root, "cups.sock")
        self.process = None

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def output(self, queue):
        return self.path("out", queue + ".out")

    def write_config(self):
        for d in ("etc/ppd", "spool", "tmp", "cache", "state", "log", "out", "home"):
            os.makedirs(self.path(d), exist_ok=True)
        # The filters run as the server's own user: they must reach the spool.
        os.chmod(self.root, 0o755)
        r = self.root
        with open(self.path("cups-files.conf"), "w") as f:
            f.write(f"""ServerRoot {r}/etc
RequestRoot {r}/spool
TempDir {r}/tmp
CacheDir {r}/cache
StateDir {r}/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
AccessLog {r}/log/access_log
ErrorLog {r}/log/error_log
PageLog {r}/log/page_log
Printcap {r}/printcap
FileDevice Yes
SystemGroup root
""")
        with open(self.path("cupsd.conf"), "w") as f:
            f.write(f"""Listen {self.socket}
LogLevel debug
WebInterface No
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
PreserveJobFiles Yes
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
""")
        with open(self.path("etc", "printers.conf"), "w") as f:
            for queue in self.queues:
                kind = "DefaultPrinter" if queue == self.default else "Printer"
                f.write(f"<{kind} {queue}>\nDeviceURI file://{self.output(queue)}\n"
                        "State Idle\nAccepting Yes\nShared No\n</" + kind + ">\n")
                with open(self.path("etc", "ppd", queue + ".ppd"), "w") as ppd:
                    ppd.write(PPD)

    def client_env(self):
        """What a client of this server sets: the server, and a home of no
        printing setup of its own (no ~/.cups)."""
        return {"CUPS_SERVER": self.socket, "HOME": self.path("home")}

    def start(self):
        self.write_config()
        log = open(self.path("log", "stdout"), "w")
        self.process = subprocess.Popen(
            [self.cupsd, "-f", "-c", self.path("cupsd.conf"), "-s", self.path("cups-files.conf")],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=die_with_parent, env=server_env())
        log.close()
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            if self.process.poll() is not None:
                break
            if os.path.exists(self.socket) and self.lpstat("-r").startswith("scheduler is running"):
                return
            time.sleep(0.05)
        raise RuntimeError("cupsd did not start:\n" + self.log_text())

    def lpstat(self, *args):
        env = dict(os.environ, **self.client_env())
        for name in ("LPDEST", "PRINTER"):
            env.pop(name, None)
        result = subprocess.run(["lpstat", *args], capture_output=True, text=True, env=env,
                                timeout=DEADLINE)
        return result.stdout

    def completed(self, queue):
        """The ids of the queue's completed jobs, in order."""
        lines = self.lpstat("-W", "completed", "-o", queue).splitlines()
        return sorted(int(line.split()[0].rsplit("-", 1)[1]) for line in lines if line.strip())

    def wait_jobs(self, queue, count):
        return wait_for(f"{count} completed jobs on {queue}:\n" + self.log_text(),
                        lambda: (lambda ids: ids if len(ids) >= count else None)(
                            self.completed(queue)), timeout=DEADLINE)

    def document(self, job):
        with open(self.path("spool", "d%05d-001" % job), "rb") as f:
            return f.read()

    def log_text(self):
        return log_tails(self.path("log", name) for name in ("stdout", "error_log"))

    def stop(self):
        if self.process is None:
            return
        stop_session(self.process, timeout=20)
        self.process = None


class CupsPrinting(unittest.TestCase):
    """prn through lp into the queues of a real CUPS server."""

    @classmethod
    def setUpClass(cls):
        cupsd = shutil.which("cupsd") or shutil.which("cupsd", path="/usr/sbin:/sbin")
        if not (cupsd and shutil.which("lp") and shutil.which("lpstat")
                and os.path.exists("/usr/lib/cups/filter/gziptoany")):
            raise RuntimeError("cups and cups-client are not installed: "
                               "scripts/install-deps.sh installs them")
        server_env()  # unavailable when it cannot run as this user
        cls.root = tempfile.mkdtemp(prefix="velta-cups-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.server = CupsServer(cls.root, cupsd, ["test", "standard"], default="standard")
        cls.addClassCleanup(cls.server.stop)
        cls.server.start()

    def setUp(self):
        self.drives = Drives("c")
        self.addCleanup(self.drives.close)

    def run_copy(self, cmd, printer, stdin=b""):
        """Runs the program as a client of the test's server; printer is the
        VELTA_PRN setting, None for none."""
        env = self.drives.env(self.server.client_env())
        for name in ("LPDEST", "PRINTER", "CUPS_USER", "VELTA_PRN"):
            env.pop(name, None)
        if printer is not None:
            env["VELTA_PRN"] = printer
        result = subprocess.run([VELTA_COPY] + ([] if cmd is None else [cmd]), input=stdin,
                                capture_output=True, cwd=self.drives.path("c"), env=env,
                                timeout=DEADLINE)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def jobs_before(self, queue):
        return len(self.server.completed(queue))

    def test_a_letter_printed_lands_in_the_queue(self):
        self.drives.write("c/brev.txt", LETTER + MARK + b"not printed")
        before = self.jobs_before("test")
        result = self.run_copy("brev.txt prn", "|lp -d test")
        self.assertEqual(result.stdout, C(1))
        self.assertIn(b"request id is test-", result.stderr, "lp's own output")
        ids = self.server.wait_jobs("test", before + 1)
        self.assertEqual(len(ids), before + 1)
        self.assertEqual(self.server.document(ids[-1]), LETTER)
        wait_for("the letter in the queue's output file",
                 lambda: contents(self.server.output("test")) == LETTER, timeout=DEADLINE)

    def test_a_join_is_one_job_and_two_commands_two_jobs(self):
        self.drives.write("c/a.txt", b"first\r\n")
        self.drives.write("c/b.txt", b"second\r\n" + MARK)
        before = self.jobs_before("test")
        result = self.run_copy("*.txt lpt1", "|lp -d test")
        self.assertEqual(result.stdout, b"A.TXT\r\r\nB.TXT\r\r\n" + C(1))
        ids = self.server.wait_jobs("test", before + 1)
        self.assertEqual(len(ids), before + 1, "one job")
        self.assertEqual(self.server.document(ids[-1]), b"first\r\nsecond\r\n")

        result = self.run_copy(None, "|lp -d test", stdin=b"a.txt prn\nb.txt prn\n\n")
        self.assertEqual(result.stdout.count(C(1)), 2)
        ids = self.server.wait_jobs("test", before + 3)
        self.assertEqual(len(ids), before + 3, "two more jobs")
        self.assertEqual([self.server.document(j) for j in ids[-2:]],
                         [b"first\r\n", b"second\r\n"])
        wait_for("the last job in the queue's output file",
                 lambda: contents(self.server.output("test")) == b"second\r\n", timeout=DEADLINE)

    def test_without_a_setting_lp_prints_to_the_default_queue(self):
        self.drives.write("c/brev.txt", LETTER)
        before_default = self.jobs_before("standard")
        before_test = self.jobs_before("test")
        result = self.run_copy("brev.txt prn", None)
        self.assertEqual(result.stdout, C(1))
        ids = self.server.wait_jobs("standard", before_default + 1)
        self.assertEqual(self.server.document(ids[-1]), LETTER)
        self.assertEqual(self.jobs_before("test"), before_test)
        wait_for("the letter in the default queue's output file",
                 lambda: contents(self.server.output("standard")) == LETTER, timeout=DEADLINE)


if __name__ == "__main__":
    main()
