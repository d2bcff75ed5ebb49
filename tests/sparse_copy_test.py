"""Sparse files copied through the real program: the holes of the source are
holes of the copy on both of the engine's paths (the kernel copy of a binary
copy, and the reads and writes of /z, an ASCII copy and a join), and the copy
has the source's size and bytes. A file without holes stays whole."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import count_line as C, main, name_line as N  # noqa: E402
from large_files_test import GIB, SparseDrive, data_regions, make_sparse  # noqa: E402

MIB = 1 << 20
# What a copy may take beyond its source: the blocks a piece of data written
# through a buffer touches around it.
SLACK_BLOCKS = MIB // 512

# Sources: a length and the pieces of data in it; holes elsewhere. The data
# holds no byte with bit 7 set and no 1Ah, so /z and an ASCII copy pass it
# unchanged.
SOURCES = {
    "all hole": (3 * GIB, {}),
    "data, then a hole to the end": (64 * MIB, {0: b"head" * 5000}),
    "a hole, then data at the end": (64 * MIB, {64 * MIB - 7: b"the end"}),
    "pieces between holes": (96 * MIB + 5, {
        MIB - 3: b"straddles a MiB",
        9 * MIB: b"x" * (3 * MIB),
        96 * MIB - 100: b"y" * 200,
    }),
    "a byte": (1, {0: b"z"}),
}


def same_bytes(a, b, count):
    """Whether the first count bytes of a and b are equal. Only where either
    stores data are they read: elsewhere both are holes, zeros to a reader."""
    stretches = sorted(data_regions(a) + data_regions(b))
    with open(a, "rb") as fa, open(b, "rb") as fb:
        for start, stop in stretches:
            stop = min(stop, count)
            while start < stop:
                piece = min(stop - start, 1 << 24)
                fa.seek(start)
                fb.seek(start)
                if fa.read(piece) != fb.read(piece):
                    return False
                start += piece
    return True


def blocks(path):
    return os.stat(path).st_blocks


class SparseCopies(SparseDrive, unittest.TestCase):
    def run_copy(self, cmd):
        result = self.drives.run(cmd, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        return result.stdout

    def check_copy(self, src, dst, added=b""):
        """dst holds src's bytes, then added, in no more blocks than src."""
        size = os.path.getsize(src)
        self.assertEqual(os.path.getsize(dst), size + len(added))
        self.assertTrue(same_bytes(src, dst, size), "the copy differs from its source")
        with open(dst, "rb") as f:
            f.seek(size)
            self.assertEqual(f.read(), added)
        self.assertLessEqual(blocks(dst), blocks(src) + SLACK_BLOCKS)

    def test_holes_stay_holes_on_both_paths(self):
        # (switches, what the copy adds after the source's bytes)
        paths = [("", b""), ("/b", b""), ("/z", b""), ("/a", b"\x1a")]
        for name, (length, pieces) in SOURCES.items():
            src = self.drives.path("c/sparse.bin")
            make_sparse(src, length, pieces)
            for switches, added in paths:
                with self.subTest(source=name, switches=switches):
                    dst = self.drives.path("c/copy.bin")
                    self.assertEqual(self.run_copy("sparse.bin copy.bin " + switches), C(1))
                    self.check_copy(src, dst, added)
                    os.unlink(dst)

    def test_a_copy_over_a_dense_file_has_the_holes(self):
        src, dst = self.drives.path("c/sparse.bin"), self.drives.path("c/old.bin")
        make_sparse(src, 64 * MIB, {32 * MIB: b"middle"})
        self.drives.write("c/old.bin", b"\x01" * (4 * MIB))
        self.assertEqual(self.run_copy("sparse.bin old.bin"), C(1))
        self.check_copy(src, dst)

    def test_joins_and_appends_keep_holes_after_the_end(self):
        sparse = self.drives.path("c/sparse.bin")
        length = 64 * MIB
        make_sparse(sparse, length, {5: b"five", length - 4: b"last"})
        self.drives.write("c/head.bin", b"head")
        cases = [
            ("/b head.bin+sparse.bin joined.bin", "joined.bin"),
            ("/b head.bin+sparse.bin", "head.bin"),
        ]
        for cmd, result in cases:
            with self.subTest(cmd):
                self.drives.write("c/head.bin", b"head")
                self.assertEqual(self.run_copy(cmd), N("head.bin") + N("sparse.bin") + C(1))
                path = self.drives.path("c/" + result)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(4), b"head")
                    self.assertEqual(f.read(16), b"\0" * 5 + b"five" + b"\0" * 7)
                    f.seek(4 + length - 4)
                    self.assertEqual(f.read(), b"last")
                self.assertLessEqual(blocks(path), blocks(sparse) + SLACK_BLOCKS)

    def test_a_dense_file_stays_dense(self):
        # Zeros the source stores are stored in the copy by the kernel copy;
        # the data around them is the source's.
        src, dst = self.drives.path("c/dense.bin"), self.drives.path("c/copy.bin")
        with open(src, "wb") as f:
            f.write(b"a" * MIB + b"\0" * (4 * MIB) + b"b" * MIB)
        self.assertEqual(self.run_copy("dense.bin copy.bin"), C(1))
        self.check_copy(src, dst)
        self.assertEqual(data_regions(dst), data_regions(src))


if __name__ == "__main__":
    main()
