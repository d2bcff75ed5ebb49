"""The Debian package: built by cpack from this build into a temporary
directory, its contents listed and checked, unpacked into a temporary root,
and the program found there run: its version, and one real copy."""

import gzip
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import count_line as C, main, run_tool  # noqa: E402

BUILD_DIR = os.environ.get("VELTA_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("VELTA_SOURCE_DIR", "")
CPACK = os.environ.get("VELTA_CPACK") or shutil.which("cpack")
VERSION = os.environ.get("VELTA_VERSION", "")
TIMEOUT = 300

PROGRAM = "./usr/bin/velta-copy"
MAN_PAGE = "./usr/share/man/man1/velta-copy.1.gz"
README = "./usr/share/doc/velta-copy/README.md"
COPYRIGHT = "./usr/share/doc/velta-copy/copyright"


def run(argv, **kw):
    return run_tool(argv, TIMEOUT, **kw)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("dpkg-deb", "dpkg-shlibdeps", "dpkg", "file", "readelf"):
            if shutil.which(tool) is None:
                raise RuntimeError(f"{tool} is missing: scripts/install-deps.sh installs it")
        if not (BUILD_DIR and CPACK and VERSION and SOURCE_DIR):
            raise RuntimeError("run through ctest: the build directory is not known")
        cls.tmp = tempfile.mkdtemp(prefix="velta-package-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        out = os.path.join(cls.tmp, "out")
        run([CPACK, "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
             "-B", out])
        arch = run(["dpkg", "--print-architecture"]).decode().strip()
        cls.deb = os.path.join(out, f"velta-copy_{VERSION}_{arch}.deb")
        if not os.path.exists(cls.deb):
            raise AssertionError(f"no {os.path.basename(cls.deb)} among {os.listdir(out)}")
        cls.root = os.path.join(cls.tmp, "root")
        run(["dpkg", "-x", cls.deb, cls.root])

    def unpacked(self, member):
        return os.path.join(self.root, member[2:])

    def test_the_package_holds_the_program_the_page_and_the_documents(self):
        listing = run(["dpkg-deb", "-c", self.deb]).decode().splitlines()
        entries = {}
        for line in listing:
            fields = line.split(None, 5)
            entries[fields[5]] = (fields[0], fields[1])
        files = {path: mode for path, (mode, _) in entries.items() if not mode.startswith("d")}
        self.assertEqual(files, {PROGRAM: "-rwxr-xr-x", MAN_PAGE: "-rw-r--r--",
                                 README: "-rw-r--r--", COPYRIGHT: "-rw-r--r--"})
        self.assertEqual({owner for _, owner in entries.values()}, {"root/root"})

    def test_the_control_fields(self):
        def field(name):
            return run(["dpkg-deb", "-f", self.deb, name]).decode().strip()
        self.assertEqual(field("Package"), "velta-copy")
        self.assertEqual(field("Version"), VERSION)
        self.assertEqual(field("Description").splitlines()[0],
                         "VELTA's file-copy command, Danish edition, for Linux")
        self.assertTrue(all(len(line) < 80 for line in field("Description").splitlines()))
        # Found by dpkg-shlibdeps from the program's own libraries: the C++
        # runtime is linked into the program, except where the sanitizers'
        # runtime needs the shared one.
        depends = [d.split()[0] for d in field("Depends").split(", ")]
        for package in ("libc6", "libcrypt1"):
            self.assertIn(package, depends)
        dynamic = run(["readelf", "-d", self.unpacked(PROGRAM)]).decode()
        needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic))
        self.assertIn("libc.so.6", needed)
        self.assertEqual("libstdc++6" in depends, "libstdc++.so.6" in needed)

    def test_the_man_page_is_compressed_as_debian_does(self):
        with open(self.unpacked(MAN_PAGE), "rb") as f:
            packed = f.read()
        # gzip -9n: no file name, no time, maximum compression.
        self.assertEqual(packed[:3], b"\x1f\x8b\x08")
        self.assertEqual(packed[3] & 0x08, 0, "no name in the header")
        self.assertEqual(packed[4:8], b"\0\0\0\0", "no time in the header")
        self.assertEqual(packed[8], 2, "maximum compression")
        with open(os.path.join(SOURCE_DIR, "velta-copy.1"), "rb") as f:
            self.assertEqual(gzip.decompress(packed), f.read())
        # The installed README is the repository's without the two build
        # commands it opens with: it starts with using the command.
        with open(os.path.join(SOURCE_DIR, "README.md"), "rb") as f:
            source = f.read()
        start = source.index(b"<!-- build -->\n")
        end = source.index(b"<!-- /build -->\n\n") + len(b"<!-- /build -->\n\n")
        with open(self.unpacked(README), "rb") as g:
            installed = g.read()
        self.assertEqual(installed, source[:start] + source[end:])
        self.assertTrue(installed.startswith(b"# velta-copy\n\nVELTA's file-copy command"))
        self.assertIn(b"bash scripts/test.sh", installed)
        with open(self.unpacked(COPYRIGHT)) as f:
            copyright = f.read()
        self.assertRegex(copyright, re.compile(r"^Files: \*$", re.M))
        # The licence of the LICENSE file, under Debian's name for it.
        self.assertRegex(copyright, re.compile(r"^License: Expat$", re.M))
        self.assertIn("the velta-copy developers", copyright)
        with open(os.path.join(SOURCE_DIR, "LICENSE")) as f:
            licence = f.read()
        self.assertTrue(licence.startswith("MIT License\n"))
        body = " ".join(line.strip() for line in copyright.split("License: Expat\n")[-1]
                        .splitlines() if line.strip() != ".")
        self.assertIn(" ".join(licence.split("Permission is hereby granted")[1].split()), body)

    def test_the_unpacked_program_runs(self):
        program = self.unpacked(PROGRAM)
        version = run([program, "--version"]).decode().splitlines()
        self.assertEqual(version[0], f"velta-copy {VERSION}")
        self.assertIn("Copyright (c) 2026 the velta-copy developers", version)
        self.assertTrue(any(line.startswith("License: MIT") for line in version), version)
        drive = os.path.join(self.tmp, "drive")
        os.makedirs(drive, exist_ok=True)
        data = b"from the package\r\n" + bytes(range(256))
        with open(os.path.join(drive, "a.txt"), "wb") as f:
            f.write(data)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELTA_")}
        env.update(VELTA_DRIVE_C=drive, VELTA_CONSOLE="raw")
        self.assertEqual(run([program, "a.txt b.txt"], cwd=drive, env=env), C(1))
        with open(os.path.join(drive, "b.txt"), "rb") as f:
            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    main()
