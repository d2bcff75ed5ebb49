"""DOS attributes as Samba itself sees them.

Starts a private smbd on 127.0.0.1 over a temporary directory, sets
attributes through the host's functions (the dos_attrib_tool helper) and
reads them with smbclient, and the other way round. Nothing outside the
temporary directory is touched, and the server is stopped whatever happens.
"""

import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (VELTA_COPY, count_line, die_with_parent,  # noqa: E402
                         dosattrib_value, log_tails, main, run_tool, server_env,
                         server_unavailable, stop_session)

BIN_DIR = os.environ.get("VELTA_TEST_BIN_DIR", "")
TOOL = os.path.join(BIN_DIR, "dos_attrib_tool")

# 3 February 2001 04:05:06 UTC as NTTIME.
CREATE_TIME = (981173106 + 11644473600) * 10_000_000


def find_program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/usr/bin:/sbin")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def old_samba_value(attrib, create_time):
    """The text "0x22" and then version 3, as Samba once wrote it."""
    value = b"0x22\0" + b"\0" + (3).to_bytes(2, "little") * 2 + b"\0\0"
    value += (0x11).to_bytes(4, "little") + attrib.to_bytes(4, "little")
    value += (0).to_bytes(4, "little") + (5).to_bytes(8, "little")
    value += (4096).to_bytes(8, "little") + create_time.to_bytes(8, "little")
    return value + bytes(8)  # one more time, which Samba needs to find


class SambaServer:
    """One smbd of the test's own, with every directory under root, run as
    the user who runs the test (root inside a user namespace of its own)."""

    def __init__(self, root, smbd, smbpasswd):
        self.root = root
        self.share = os.path.join(root, "share")
        self.conf = os.path.join(root, "smb.conf")
        self.auth = os.path.join(root, "auth")
        self.log = os.path.join(root, "log")
        self.smbd = smbd
        self.smbpasswd = smbpasswd
        self.process = None
        self.port = None
        self.user = "root"

    def write_config(self):
        for d in ("share", "private", "lock", "state", "cache", "pid", "ncalrpc",
                  "binddns", "log"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        r = self.root
        with open(self.conf, "w") as f:
            f.write(f"""[global]
  server role = standalone server
  workgroup = VELTATEST
  netbios name = VELTATEST
  smb ports = {self.port}
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  private dir = {r}/private
  lock directory = {r}/lock
  state directory = {r}/state
  cache directory = {r}/cache
  pid directory = {r}/pid
  ncalrpc dir = {r}/ncalrpc
  binddns dir = {r}/binddns
  log file = {r}/log/smbd.log
  passdb backend = tdbsam:{r}/private/passdb.tdb
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
  usershare path =
  server min protocol = SMB2
[share]
  path = {self.share}
  read only = no
  store dos attributes = yes
  ea support = yes
""")

    def start(self):
        password = secrets.token_hex(12)
        for _ in range(3):
            self.port = free_port()
            self.write_config()
            # The password goes on standard input and into a private file,
            # never on a command line.
            subprocess.run([self.smbpasswd, "-c", self.conf, "-s", "-a", self.user],
                           env=server_env(),
                           input=f"{password}\n{password}\n", text=True, check=True,
                           capture_output=True)
            fd = os.open(self.auth, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(f"username = {self.user}\npassword = {password}\n")
            out = open(os.path.join(self.log, "stdout"), "w")
            self.process = subprocess.Popen(
                [self.smbd, "--foreground", "--no-process-group", "--debug-stdout",
                 f"--configfile={self.conf}"],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=die_with_parent, env=server_env())
            out.close()
            if self.wait_ready():
                return
            self.stop()
        raise RuntimeError("smbd did not start:\n" + self.log_text())

    def wait_ready(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.1)
        return False

    def log_text(self):
        return log_tails(os.path.join(self.log, name) for name in ("stdout", "smbd.log"))

    def stop(self):
        if self.process is None:
            return
        stop_session(self.process)
        self.process = None

    def client(self, smbclient, command):
        env = dict(os.environ, TZ="UTC")
        return run_tool([smbclient, "//127.0.0.1/share", "-p", str(self.port), "-s", self.conf,
                         "-A", self.auth, "-c", command], 60, text=True, env=env)


class SambaAttributes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(TOOL, os.X_OK):
            raise RuntimeError(f"helper {TOOL} is not built")
        cls.smbd = find_program("smbd")
        cls.smbclient = find_program("smbclient")
        smbpasswd = find_program("smbpasswd")
        if not (cls.smbd and cls.smbclient and smbpasswd):
            raise RuntimeError("samba and smbclient are not installed: "
                               "scripts/install-deps.sh installs them")
        server_env()  # unavailable when it cannot run as this user
        cls.root = tempfile.mkdtemp(prefix="velta-samba-")
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.server = SambaServer(cls.root, cls.smbd, smbpasswd)
        cls.addClassCleanup(cls.server.stop)
        cls.server.start()

    def path(self, name):
        return os.path.join(self.server.share, name)

    def tool(self, *args):
        result = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def new_file(self, name):
        path = self.path(name)
        self.tool("new", path)
        with open(path, "w") as f:
            f.write("data\n")
        return path

    def samba_info(self, name):
        return self.server.client(self.smbclient, f"allinfo {name}")

    def samba_attributes(self, name):
        info = self.samba_info(name)
        match = re.search(r"^attributes:.*\(([0-9a-f]+)\)\s*$", info, re.M)
        self.assertIsNotNone(match, info)
        return int(match.group(1), 16)

    def test_what_we_set_is_what_samba_shows(self):
        cases = [0x20, 0x22, 0x24, 0x26, 0x27, 0x21, 0x01, 0x02]
        for i, attrib in enumerate(cases):
            with self.subTest(attrib=hex(attrib)):
                name = f"set{i}.txt"
                path = self.new_file(name)
                self.assertEqual(self.tool("set", path, f"{attrib:x}"), "0")
                self.assertEqual(int(self.tool("get", path), 16), attrib)
                self.assertEqual(self.samba_attributes(name), attrib)
        # No attributes at all: Samba shows its "normal" bit.
        path = self.new_file("none.txt")
        self.assertEqual(self.tool("set", path, "0"), "0")
        self.assertEqual(self.samba_attributes("none.txt"), 0x80)

    def test_a_new_file_shows_archive(self):
        self.new_file("fresh.txt")
        self.assertEqual(self.samba_attributes("fresh.txt"), 0x20)

    def test_what_samba_sets_is_what_we_read(self):
        name = "smb.txt"
        path = self.new_file(name)
        steps = [("+h", 0x22), ("+s", 0x26), ("-a", 0x06), ("+r", 0x07), ("-r", 0x06),
                 ("-hs", 0x00), ("+a", 0x20)]
        for mode, expected in steps:
            with self.subTest(setmode=mode):
                self.server.client(self.smbclient, f"setmode {name} {mode}")
                self.assertEqual(int(self.tool("get", path), 16), expected)

    def test_reads_stored_forms_as_samba_does(self):
        # Attributes without archive, so that a value either side takes as
        # absent is told apart: Samba then shows 80h, the host archive.
        def le(value, size):
            return value.to_bytes(size, "little")
        v3 = (le(0x11, 4) + le(0x06, 4) + le(0, 4) + le(5, 8) + le(4096, 8)
              + le(CREATE_TIME, 8) + le(0, 8))
        v4 = le(0x11, 4) + le(0x06, 4) + le(0x01D0000000000000, 8) + le(CREATE_TIME, 8)
        v5 = le(0x11, 4) + le(0x06, 4) + le(CREATE_TIME, 8)
        forms = {
            "text": b"0x6\0",
            "text without NUL": b"0x6",
            "text with more after the digits": b"0x16zz\0",
            "text without digits": b"0x\0",
            # (A text that does not begin with 0x is left out: Samba 4.17
            # answers it with whatever its stack held.)
            "version 3": b"\0\0\3\0\3\0\0\0" + v3,
            "version 3 short of its last time": b"\0\0\3\0\3\0\0\0" + v3[:-8],
            "version 3 after the text": b"0x22\0\0\3\0\3\0\0\0" + v3,
            "version 3 after a longer text": b"0x20220\0\3\0\3\0" + v3,
            "version 4": b"\0\0\4\0\4\0\0\0" + v4,
            "version 5": b"\0\0\5\0\5\0\0\0" + v5,
            "version 5 after a text": b"0\0\5\0\5\0\0\0" + v5,
            "version 5 with flags 0": b"\0\0\5\0\5\0\0\0" + le(0, 4) + v5[4:],
            "version 5 with more after it": b"\0\0\5\0\5\0\0\0" + v5 + b"\1\2\3",
            "version 5 cut short": b"\0\0\5\0\5\0\0\0" + v5[:-1],
            "version 5 of level 4": b"\0\0\5\0\4\0\0\0" + v5,
            "version 2": b"\0\0\2\0\2\0\0\0" + v5,
            "version 6": b"\0\0\6\0\6\0\0\0" + v5,
        }
        for i, (what, value) in enumerate(forms.items()):
            with self.subTest(form=what):
                name = f"form{i}.txt"
                path = self.new_file(name)
                os.setxattr(path, "user.DOSATTRIB", value)
                samba = self.samba_attributes(name)
                ours = int(self.tool("get", path), 16)
                if samba == 0x80:
                    self.assertEqual(ours, 0x20, "Samba takes it as absent")
                else:
                    self.assertEqual(ours, samba & 0x27)

    def copy(self, command):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELTA_")}
        env.update(TZ="UTC", VELTA_CONSOLE="raw", VELTA_DRIVE_C=self.server.share)
        result = subprocess.run([VELTA_COPY, command], capture_output=True, env=env,
                                cwd=self.server.share, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return result.stdout

    def test_a_file_written_by_a_copy_shows_archive_to_samba(self):
        # Each file a backup has cleared (00h, which Samba shows as its
        # "normal" 80h) and then written through the host shows archive; a
        # one-to-one copy takes its source's word, a date renewal keeps it.
        cases = [("nul w1.txt", "w1.txt", 0x20),
                 ("w2.txt+src.txt", "w2.txt", 0x20),
                 ("src.txt+clear.txt w3.txt", "w3.txt", 0x20),
                 ("clear.txt w4.txt", "w4.txt", 0x80),
                 ("w5.txt+,,", "w5.txt", 0x80)]
        self.new_file("src.txt")
        os.setxattr(self.new_file("clear.txt"), "user.DOSATTRIB", dosattrib_value(0))
        for command, name, shown in cases:
            with self.subTest(command=command):
                path = self.new_file(name)
                os.setxattr(path, "user.DOSATTRIB", dosattrib_value(0))
                self.assertEqual(self.samba_attributes(name), 0x80)
                self.assertTrue(self.copy(command).endswith(count_line(1)))
                self.assertEqual(self.samba_attributes(name), shown)

    def test_creation_time_survives_our_rewrite(self):
        name = "old.txt"
        path = self.new_file(name)
        os.setxattr(path, "user.DOSATTRIB", old_samba_value(0x20, CREATE_TIME))
        self.assertEqual(self.samba_attributes(name), 0x20)  # Samba reads it too
        self.assertEqual(self.tool("set", path, "22"), "0")
        value = os.getxattr(path, "user.DOSATTRIB")
        self.assertEqual(len(value), 24)
        self.assertEqual(int.from_bytes(value[16:24], "little"), CREATE_TIME)
        info = self.samba_info(name)
        self.assertRegex(info, r"create_time:\s+Sat Feb  3 0?4:05:06 (AM )?2001 UTC", info)
        self.assertEqual(self.samba_attributes(name), 0x22)

    def test_samba_creation_time_survives_too(self):
        name = "kept.txt"
        path = self.new_file(name)
        self.server.client(self.smbclient, f"setmode {name} +s")
        before = os.getxattr(path, "user.DOSATTRIB")
        self.assertEqual(self.tool("set", path, "21"), "0")
        after = os.getxattr(path, "user.DOSATTRIB")
        self.assertEqual(after[16:24], before[16:24])
        self.assertEqual(self.samba_attributes(name), 0x21)


if __name__ == "__main__":
    main()
