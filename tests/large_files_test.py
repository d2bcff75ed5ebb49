"""Files far past 4 GiB, run through the real program: copies from start to
end and appends, in both modes. An append needs a file position, which is
64 bits wide, so it lands exactly on the first mark or at the end wherever
that stands, and nothing else of the file changes. The files are sparse: a
few pieces written at chosen places, holes between them, so a 5 GiB file
costs a few blocks.

The two whole copies write 5 and 4 GiB of real data; they are skipped when the
disk lacks the room, and left out when VELTA_LARGE_COPIES=0."""

import errno
import hashlib
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import T0, Drives, count_line as C, main, name_line as N  # noqa: E402

GIB = 1 << 30
INT32_MAX = (1 << 31) - 1
EOF = b"\x1a"
TAIL = b"tail of b\r\n"  # the source that is appended; no mark in it

# A run of the program may read gigabytes, slower under the sanitizers.
RUN_TIMEOUT = 300


def make_sparse(path, length, pieces):
    """A file of the given length: holes, apart from the pieces (offset: bytes)."""
    with open(path, "wb") as f:
        f.truncate(length)
        for offset, data in pieces.items():
            f.seek(offset)
            f.write(data)
    os.utime(path, (T0, T0))


def model_bytes(length, layers, start, count):
    """What a file of holes holds in [start, start+count) once each layer
    (offset, bytes) has been written over it, in order."""
    stop = min(start + count, length)
    out = bytearray(max(0, stop - start))
    for offset, data in layers:
        lo, hi = max(offset, start), min(offset + len(data), stop)
        if lo < hi:
            out[lo - start:hi - start] = data[lo - offset:hi - offset]
    return bytes(out)


def bytes_at(path, offset, count):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(count)


def data_regions(path):
    """The stretches of the file that hold data, as the file system maps them."""
    regions = []
    with open(path, "rb") as f:
        fd = f.fileno()
        end = os.fstat(fd).st_size
        pos = 0
        while pos < end:
            try:
                start = os.lseek(fd, pos, os.SEEK_DATA)
            except OSError as e:
                if e.errno == errno.ENXIO:
                    break
                raise
            stop = os.lseek(fd, start, os.SEEK_HOLE)
            regions.append((start, stop))
            pos = stop
    return regions


def regions_digest(path, regions):
    """A hash of where the data stands and what it is."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for start, stop in regions:
            f.seek(start)
            h.update(b"%d-%d:" % (start, stop))
            h.update(f.read(stop - start))
    return h.hexdigest()


def outside(regions, lo, hi):
    return [r for r in regions if r[1] <= lo or r[0] >= hi]


def sparse_supported(directory):
    probe = os.path.join(directory, "sparse-probe")
    try:
        make_sparse(probe, 5 * GIB, {4 * GIB: b"x"})
        st = os.stat(probe)
        return st.st_size == 5 * GIB and st.st_blocks * 512 < (1 << 20) and \
            data_regions(probe) != [(0, 5 * GIB)]
    except OSError:
        return False
    finally:
        if os.path.exists(probe):
            os.unlink(probe)


def cmp_files(a, b, count=None):
    argv = ["cmp", "-s"] + (["-n", str(count)] if count is not None else []) + [a, b]
    return subprocess.run(argv).returncode == 0


# Pieces every large file gets, none of them holding a mark: the start, the
# places a wrapped position would land on (100, 1 GiB), and the 2 and 4 GiB
# boundaries straddled.
def common_pieces(length):
    pieces = {0: b"HEAD of big", 100: b"WRAP TARGET", GIB: b"ONE GIB", length - 4: b"LAST"}
    if length > 2 * GIB + 64:
        pieces[2 * GIB - 3] = b"TWO-GIB"
    if length > 4 * GIB + 64:
        pieces[4 * GIB - 3] = b"FOUR-GIB"
    return pieces


def with_mark(pieces, mark, data):
    """The pieces, with data at mark instead of any piece it would touch."""
    out = {o: d for o, d in pieces.items() if o + len(d) <= mark or o >= mark + len(data)}
    out[mark] = data
    return out


# Every append position of the command, the one table of them: mode "ascii"
# (the default of a join) or "binary" (/b before the first name); mark: where
# the first 1Ah stands, None for a file without one. Lengths and marks stand
# either side of 2 and 4 GiB, where a position of 32 bits would turn negative
# or wrap.
APPENDS = [
    dict(mode="ascii", length=INT32_MAX, mark=None),
    dict(mode="ascii", length=INT32_MAX, mark=GIB + 5),
    dict(mode="ascii", length=2 * GIB, mark=None),
    dict(mode="ascii", length=2 * GIB, mark=2 * GIB - 16),
    dict(mode="ascii", length=3 * GIB, mark=GIB + 5),
    dict(mode="ascii", length=3 * GIB, mark=2 * GIB - 1),
    dict(mode="ascii", length=3 * GIB, mark=2 * GIB),
    dict(mode="ascii", length=3 * GIB, mark=2 * GIB + 100),
    dict(mode="ascii", length=3 * GIB, mark=None),
    dict(mode="ascii", length=5 * GIB, mark=GIB + 5),
    dict(mode="ascii", length=5 * GIB, mark=3 * GIB),
    dict(mode="ascii", length=5 * GIB, mark=4 * GIB - 1),
    dict(mode="ascii", length=5 * GIB, mark=4 * GIB),
    dict(mode="ascii", length=5 * GIB, mark=4 * GIB + 100),
    dict(mode="ascii", length=5 * GIB, mark=None),
    dict(mode="binary", length=INT32_MAX, mark=None),
    dict(mode="binary", length=2 * GIB, mark=None),
    dict(mode="binary", length=3 * GIB, mark=GIB + 5),
    dict(mode="binary", length=4 * GIB, mark=None),
    dict(mode="binary", length=5 * GIB, mark=GIB + 5),
    dict(mode="binary", length=5 * GIB, mark=4 * GIB + 100),
]


class SparseDrive:
    """Tests on drive C: in a temporary directory that keeps sparse files;
    skipped where it keeps none."""

    @classmethod
    def setUpClass(cls):
        probe = Drives("c")
        try:
            if not sparse_supported(probe.path("c")):
                raise unittest.SkipTest("the file system of the temporary directory "
                                        "keeps no sparse files")
        finally:
            probe.close()

    def setUp(self):
        self.drives = Drives("c")
        self.addCleanup(self.drives.close)


class LargeFiles(SparseDrive, unittest.TestCase):

    def run_copy(self, cmd):
        started = time.monotonic()
        result = self.drives.run(cmd, timeout=RUN_TIMEOUT)
        print("  %-45s %6.1f s" % (cmd, time.monotonic() - started), file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        return result.stdout

    def need_room(self, nbytes):
        if os.environ.get("VELTA_LARGE_COPIES") == "0":
            self.skipTest("VELTA_LARGE_COPIES=0")
        free = shutil.disk_usage(self.drives.path("c")).free
        if free < nbytes + GIB:
            self.skipTest("%d bytes free, the copy needs %d" % (free, nbytes))

    def test_binary_copy_of_5_gib(self):
        length = 5 * GIB + 3
        self.need_room(length)
        # Marks mean nothing to a binary copy: one early, one past 4 GiB.
        pieces = with_mark(common_pieces(length), GIB + 4096, EOF + b"after a mark")
        pieces = with_mark(pieces, 4 * GIB + 100, EOF + EOF)
        src, dst = self.drives.path("c/big.bin"), self.drives.path("c/copy.bin")
        make_sparse(src, length, pieces)
        self.assertEqual(self.run_copy("/b big.bin copy.bin"), C(1))
        self.assertEqual(os.path.getsize(dst), length)
        self.assertTrue(cmp_files(src, dst), "the copy differs from its source")
        self.assertEqual(self.drives.mtime("c/copy.bin"), T0)
        self.assertEqual(os.path.getsize(src), length)

    def test_ascii_copy_ends_before_a_mark_past_4_gib(self):
        length = 5 * GIB
        mark = 4 * GIB + 1000
        self.need_room(mark)
        pieces = with_mark(common_pieces(length), mark, EOF + b"not copied" + EOF)
        src, dst = self.drives.path("c/big.txt"), self.drives.path("c/copy.txt")
        make_sparse(src, length, pieces)
        self.assertEqual(self.run_copy("/a big.txt copy.txt"), C(1))
        # Everything before the mark, then the one closing mark.
        self.assertEqual(os.path.getsize(dst), mark + 1)
        self.assertEqual(bytes_at(dst, mark - 8, 16),
                         model_bytes(length, pieces.items(), mark - 8, 8) + EOF)
        for offset, data in pieces.items():
            if offset < mark:
                self.assertEqual(bytes_at(dst, offset, len(data)), data, offset)
        self.assertTrue(cmp_files(src, dst, mark), "the copy differs before the mark")
        self.assertEqual(self.drives.mtime("c/copy.txt"), T0)

    def test_append(self):
        for case in APPENDS:
            name = "%s onto %d bytes, mark %s" % (case["mode"], case["length"], case["mark"])
            with self.subTest(name):
                self.check_append(**case)

    def check_append(self, mode, length, mark):
        path = self.drives.path("c/big.txt")
        pieces = common_pieces(length)
        if mark is not None:
            pieces = with_mark(pieces, mark, EOF + b"after the mark")
        # The mark is the first one.
        for offset, data in pieces.items():
            if offset != mark:
                self.assertNotIn(EOF, data)
        make_sparse(path, length, pieces)
        self.drives.write("c/b.txt", TAIL)
        if mode == "ascii":
            # From the first mark on (or the end): b, then one closing mark.
            at, written = (mark if mark is not None else length), TAIL + EOF
        else:
            at, written = length, TAIL
        # Where b goes, in whole 64 KiB units; nothing may change outside it.
        lo, hi = (at - 64) & ~0xFFFF, (at + len(written) + 0xFFFF) & ~0xFFFF
        before = data_regions(path)
        digest_outside = regions_digest(path, outside(before, lo, hi))
        started = int(time.time())

        cmd = "big.txt+b.txt" if mode == "ascii" else "/b big.txt+b.txt"
        out = self.run_copy(cmd)

        self.assertEqual(out, N("big.txt") + N("b.txt") + C(1))
        new_length = max(length, at + len(written))
        self.assertEqual(os.path.getsize(path), new_length)
        layers = list(pieces.items()) + [(at, written)]
        self.assertEqual(bytes_at(path, at - 64, len(written) + 128),
                         model_bytes(new_length, layers, at - 64, len(written) + 128))
        for offset, data in pieces.items():
            if offset + len(data) <= at or offset >= at + len(written):
                self.assertEqual(bytes_at(path, offset, len(data)), data, offset)
        after = data_regions(path)
        self.assertEqual(outside(after, lo, hi), outside(before, lo, hi))
        self.assertEqual(regions_digest(path, outside(after, lo, hi)), digest_outside)
        # An append renews the date.
        self.assertGreaterEqual(self.drives.mtime("c/big.txt"), started - 2)


if __name__ == "__main__":
    main()
