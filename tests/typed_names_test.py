"""The file typed is the file reached, over real files with the real program:
two files that differ only in case are each reached as typed, a spelling
that could mean either reaches neither, new names keep the case typed, DOS
names stay with their files while others come, patterns read Linux names as
a Linux user does, names derived from a pattern keep the Linux spelling, and
UTF-8 letters fold."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Drives, PromptSession, VELTA_COPY, count_line as C,  # noqa: E402
                         error_line as E, main, name_line as N)

NOT_FOUND = E("Fil ikke fundet")
REFUSED = E("Kan ikke udf|res")


class TypedNames(unittest.TestCase):
    def setUp(self):
        self.drives = Drives()
        self.addCleanup(self.drives.close)

    def run_ok(self, args, stderr=b"", **kwargs):
        r = self.drives.run(args, timeout=60, **kwargs)
        self.assertEqual(r.returncode, 0, r.stderr)
        if stderr is not None:
            self.assertEqual(r.stderr, stderr)
        return r

    def names(self, rel):
        """{Linux name: DOS name} of a directory, from --names."""
        r = self.run_ok(["--names", self.drives.path(rel)])
        found = {}
        for line in r.stdout.decode().splitlines():
            dos = line.split(" ", 1)[0]
            rest = line[len(dos):].lstrip(" ")
            if rest.startswith("<DIR>"):
                rest = rest[len("<DIR>"):].lstrip(" ")
            found[rest] = dos
        return found

    def put(self, files):
        for rel, data in files:
            self.drives.write(rel, data)

    def test_two_spellings_of_one_name_are_two_files_each_reached_as_typed(self):
        # Pic.JPG first: it keeps the DOS name PIC.JPG, pic.jpg gets an alias.
        self.put([("c/Pic.JPG", b"capital"), ("c/pic.jpg", b"small"), ("c/n.txt", b"new"),
                  ("c/m.txt", b"newer")])
        self.run_ok("Pic.JPG out1.jpg")
        self.assertEqual(self.drives.read("c/out1.jpg"), b"capital")
        self.run_ok("pic.jpg out2.jpg")
        self.assertEqual(self.drives.read("c/out2.jpg"), b"small")
        # A third spelling is the DOS name of the older one.
        self.run_ok("PIC.JPG out3.jpg")
        self.assertEqual(self.drives.read("c/out3.jpg"), b"capital")
        # A destination typed is the one written; written over, it keeps its
        # DOS name.
        before = self.names("c")
        self.assertEqual(before["Pic.JPG"], "PIC.JPG")
        self.run_ok("n.txt Pic.JPG")
        self.assertEqual((self.drives.read("c/Pic.JPG"), self.drives.read("c/pic.jpg")),
                         (b"new", b"small"))
        self.assertEqual(self.names("c")["Pic.JPG"], "PIC.JPG")
        self.assertEqual(self.names("c")["pic.jpg"], before["pic.jpg"])
        self.run_ok("m.txt pic.jpg")
        self.assertEqual((self.drives.read("c/Pic.JPG"), self.drives.read("c/pic.jpg")),
                         (b"new", b"newer"))
        # Both spellings in one command: from the first onto the second.
        self.run_ok("pic.jpg Pic.JPG")
        self.assertEqual((self.drives.read("c/Pic.JPG"), self.drives.read("c/pic.jpg")),
                         (b"newer", b"newer"))
        # The other way, although the source is found under the DOS name
        # PIC.JPG, which is the destination's text in small letters.
        self.drives.write("c/Pic.JPG", b"new")
        self.run_ok("Pic.JPG pic.jpg")
        self.assertEqual((self.drives.read("c/Pic.JPG"), self.drives.read("c/pic.jpg")),
                         (b"new", b"new"))
        self.drives.write("c/pic.jpg", b"newer")
        # A copy onto itself under any spelling is still refused.
        for command in ("Pic.JPG Pic.JPG", "Pic.JPG .\\Pic.JPG", "pic.jpg pic.jpg",
                        "PIC.JPG Pic.JPG", "n.txt N.TXT"):
            with self.subTest(command=command):
                r = self.run_ok(command)
                self.assertEqual(r.stdout, b"Fil kan ikke kopieres til sig selv\r\r\n" + C(0))
        self.assertEqual((self.drives.read("c/Pic.JPG"), self.drives.read("c/pic.jpg")),
                         (b"new", b"newer"))
        # Typed at the prompt, the same.
        self.drives.write("c/pic.jpg", b"small again")
        session = PromptSession([VELTA_COPY], cwd=self.drives.path("c"), env=self.drives.env())
        self.addCleanup(session.kill)
        self.assertEqual(session.command(b"pic.jpg out4.jpg"), C(1))
        self.assertEqual(session.command(b"Pic.JPG out5.jpg"), C(1))
        self.assertTrue(session.command(b"pic.jpg+Pic.JPG both.jpg").endswith(C(1)))
        self.assertEqual(session.close(), 0)
        self.assertEqual(self.drives.read("c/out4.jpg"), b"small again")
        self.assertEqual(self.drives.read("c/out5.jpg"), b"new")
        self.assertEqual(self.drives.read("c/both.jpg"), b"small again" + b"new" + b"\x1a")

    def test_two_spellings_joined_appended_and_as_directories_each_reach_their_file(self):
        files = {"c/Pic.JPG": b"capital\r\n", "c/pic.jpg": b"small\r\n",
                 "c/data/x.txt": b"small x\r\n", "c/data/y.txt": b"small y\r\n",
                 "c/Data/x.txt": b"capital x\r\n", "c/Data/y.txt": b"capital y\r\n"}
        cap, small = files["c/Pic.JPG"], files["c/pic.jpg"]
        cases = [
            # The sources in the order typed, into a third file or appended.
            ("pic.jpg+Pic.JPG both.jpg", 1, {"c/both.jpg": small + cap + b"\x1a"}),
            ("Pic.JPG+pic.jpg both.jpg", 1, {"c/both.jpg": cap + small + b"\x1a"}),
            ("pic.jpg+Pic.JPG", 1, {"c/pic.jpg": small + cap + b"\x1a"}),
            ("Pic.JPG+pic.jpg", 1, {"c/Pic.JPG": cap + small + b"\x1a"}),
            # Each file into a directory, with the other spelling added.
            ("Pic.JPG+pic.jpg out", 1, {"c/out/Pic.JPG": cap + small + b"\x1a"}),
            ("pic.jpg+Pic.JPG out", 1, {"c/out/pic.jpg": small + cap + b"\x1a"}),
            # Directories that differ only in case.
            ("Data\\x.txt data", 1, {"c/data/x.txt": files["c/Data/x.txt"]}),
            ("data\\x.txt Data\\x.txt", 1, {"c/Data/x.txt": files["c/data/x.txt"]}),
            ("Data\\*.txt data", 2, {"c/data/x.txt": files["c/Data/x.txt"],
                                      "c/data/y.txt": files["c/Data/y.txt"]}),
            ("data Data", 2, {"c/Data/x.txt": files["c/data/x.txt"],
                              "c/Data/y.txt": files["c/data/y.txt"]}),
            ("data\\x.txt+Data\\x.txt both.txt", 1,
             {"c/both.txt": files["c/data/x.txt"] + files["c/Data/x.txt"] + b"\x1a"}),
            ("Data\\x.txt+data\\y.txt out", 1,
             {"c/out/x.txt": files["c/Data/x.txt"] + files["c/data/y.txt"] + b"\x1a"}),
        ]
        for command, count, changed in cases:
            with self.subTest(command=command):
                for rel, data in files.items():
                    self.drives.write(rel, data)
                for stale in ("c/both.jpg", "c/both.txt"):
                    if self.drives.exists(stale):
                        os.remove(self.drives.path(stale))
                shutil.rmtree(self.drives.path("c/out"), ignore_errors=True)
                self.drives.mkdir("c/out")
                r = self.run_ok(command)
                self.assertTrue(r.stdout.endswith(C(count)), r.stdout)
                for rel, data in {**files, **changed}.items():
                    self.assertEqual(self.drives.read(rel), data, rel)

    def test_a_spelling_that_could_mean_two_long_names_reaches_neither(self):
        self.put([("c/Ferie-Billede.JPG", b"capital"), ("c/ferie-billede.jpg", b"small"),
                  ("c/n.txt", b"new")])
        before = self.names("c")
        r = self.drives.run("FERIE-BILLEDE.JPG out.jpg")
        self.assertEqual(r.stdout, NOT_FOUND + C(0))
        self.assertFalse(self.drives.exists("c/out.jpg"))
        # One line that names both, with their DOS names.
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        for linux in ("Ferie-Billede.JPG", "ferie-billede.jpg"):
            self.assertIn(("%s (%s)" % (linux, before[linux])).encode(), r.stderr)
        # A create makes nothing and empties nothing.
        r = self.drives.run("n.txt FERIE-BILLEDE.JPG")
        self.assertEqual(r.stdout, REFUSED + C(0))
        self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        self.assertEqual(self.drives.listing("c"), sorted(["Ferie-Billede.JPG",
                                                           "ferie-billede.jpg", "n.txt"]))
        self.assertEqual((self.drives.read("c/Ferie-Billede.JPG"),
                          self.drives.read("c/ferie-billede.jpg")), (b"capital", b"small"))
        # A directory of such a name leads nowhere.
        self.put([("c/Ferie-Billeder/x.txt", b"one"), ("c/ferie-billeder/x.txt", b"two")])
        r = self.drives.run("n.txt FERIE-BILLEDER\\x.txt")
        self.assertEqual(r.stdout, E("Katalogsti ikke fundet") + C(0))
        self.assertIn(b"Ferie-Billeder (", r.stderr)
        self.assertEqual((self.drives.read("c/Ferie-Billeder/x.txt"),
                          self.drives.read("c/ferie-billeder/x.txt")), (b"one", b"two"))
        self.run_ok("n.txt ferie-billeder\\x.txt")
        self.assertEqual(self.drives.read("c/ferie-billeder/x.txt"), b"new")
        # Each spelling typed, and each DOS name, reaches its own file.
        self.run_ok("ferie-billede.jpg d:")
        self.run_ok("c:%s d:\\alias.jpg" % before["Ferie-Billede.JPG"])
        self.assertEqual(self.drives.read("d/ferie-billede.jpg"), b"small")
        self.assertEqual(self.drives.read("d/alias.jpg"), b"capital")

    def test_new_names_keep_the_case_typed_and_a_create_over_a_file_its_name(self):
        self.put([("c/a.txt", b"a"), ("c/b.txt", b"b"), ("c/old.txt", b"old")])
        self.run_ok("a.txt Rapport.TXT")
        self.assertEqual(self.drives.listing("c"), ["Rapport.TXT", "a.txt", "b.txt", "old.txt"])
        # Over an existing file in another case: that file, under its name.
        self.run_ok("b.txt RAPPORT.txt")
        self.run_ok("a.txt OLD.TXT")
        self.assertEqual(self.drives.listing("c"), ["Rapport.TXT", "a.txt", "b.txt", "old.txt"])
        self.assertEqual(self.drives.read("c/Rapport.TXT"), b"b")
        self.assertEqual(self.drives.read("c/old.txt"), b"a")
        # In a directory typed in capitals, and for a long name.
        self.drives.mkdir("d/Breve")
        self.run_ok("a.txt D:\\BREVE\\Brev_til_Ole.txt")
        self.assertEqual(self.drives.listing("d/Breve"), ["Brev_til_Ole.txt"])

    def test_dos_names_stay_while_hundreds_of_colliding_names_and_a_twin_come(self):
        first = ["rapport_%03d.txt" % i for i in range(600)] + ["a.txt"]
        self.put([("c/r/" + name, name.encode()) for name in first])
        before = self.names("c/r")
        self.assertEqual(before["a.txt"], "A.TXT")
        self.put([("c/r/rapport_%03d.txt" % i, b"later") for i in range(600, 1400)])
        self.put([("c/r/A.TXT", b"twin"), ("c/r/RAPPORT_001.TXT", b"twin")])
        after = self.names("c/r")
        self.assertEqual(len(after), 1403)
        for name in first:
            self.assertEqual(after[name], before[name], name)
        self.assertNotEqual(after["A.TXT"], "A.TXT")
        self.assertEqual(len(set(after.values())), len(after))
        # Each alias learnt still reaches its file; so does the twin's.
        for name in ("rapport_180.txt", "rapport_599.txt", "A.TXT", "RAPPORT_001.TXT"):
            self.run_ok("r\\%s d:\\x" % after[name])
            self.assertEqual(self.drives.read("d/x"), self.drives.read("c/r/" + name), name)
        # Only a removal frees a DOS name.
        os.remove(self.drives.path("c/r/a.txt"))
        self.assertEqual(self.names("c/r")["A.TXT"], "A.TXT")

    def test_patterns_over_linux_names_as_a_linux_user_reads_them(self):
        names = ["Ferie2023-001.jpg", "Ferie2023-002.jpg", "Ferie2024-002.jpg", "a-001.jpg",
                 "b-002.jpg", "c.jpg", "kapitel_01.txt", "kapitel_02.txt", "kap.txt"]
        self.put([("c/f/" + name, name.encode()) for name in names])
        dos = self.names("c/f")
        cases = [
            ("Ferie*002.jpg", ["Ferie2023-002.jpg", "Ferie2024-002.jpg"]),
            ("*-001.jpg", ["Ferie2023-001.jpg", "a-001.jpg"]),
            ("kapitel*.txt", ["kapitel_01.txt", "kapitel_02.txt"]),
            # The DOS rules still hold where the pattern drops nothing.
            ("*.jpg", [n for n in names if n.endswith(".jpg")]),
            ("feri~*.jpg", [n for n in names if n.startswith("Ferie")]),
            ("kap?.txt", ["kap.txt"]),
        ]
        for pattern, expected in cases:
            with self.subTest(pattern=pattern):
                self.drives.mkdir("d/" + pattern.replace("*", "_").replace("?", "_"))
                target = pattern.replace("*", "_").replace("?", "_")
                r = self.run_ok("f\\%s d:\\%s" % (pattern, target))
                self.assertEqual(self.drives.listing("d/" + target), sorted(expected))
                expected = sorted(expected, key=lambda n: (n.lower(), n))
                self.assertEqual(r.stdout,
                                 b"".join(N("f\\" + dos[n]) for n in expected) + C(len(expected)))

    def test_names_derived_from_a_pattern_keep_the_linux_spelling(self):
        names = ["kapitel_01.txt", "kapitel_02.txt", "Rapport om budgettet.txt", "kort.txt"]
        self.put([("c/" + name, name.encode()) for name in names])
        self.put([("c/kapitel_01.ref", b" + ref"), ("c/kort.bak", b"old backup")])
        dos = self.names("c")
        r = self.run_ok("*.txt *.bak")
        # The screen shows DOS names.
        self.assertEqual(r.stdout, b"".join(N(dos[n]) for n in sorted(names, key=str.lower)) + C(4))
        for name in names:
            self.assertEqual(self.drives.read("c/" + name[:-4] + ".bak"), name.encode())
        self.assertFalse([n for n in self.drives.listing("c") if "~" in n])
        # Literals keep the case typed; a file there in another case is written over.
        self.run_ok("kapitel*.txt *.BAK")
        self.assertIn("kapitel_01.bak", self.drives.listing("c"))
        self.assertNotIn("kapitel_01.BAK", self.drives.listing("c"))
        self.run_ok("*.txt d:*.BAK")
        self.assertEqual(self.drives.listing("d"),
                         sorted(n[:-4] + ".BAK" for n in names))
        self.run_ok("k*.txt d:x*.*")
        self.assertIn("xapitel_01.txt", self.drives.listing("d"))
        # The per-file join derives its added sources the same way.
        self.run_ok("kapitel_01.txt+*.ref *.all", stderr=None)
        self.assertEqual(self.drives.read("c/kapitel_01.all"), b"kapitel_01.txt + ref\x1a")

    def test_names_derived_from_two_twins_in_one_command_are_two_copies(self):
        # Each twin's derived name reaches the other's copy by its DOS name:
        # that copy, made or written by this command, is not written over.
        for existing in ([], [("c/Pic.BAK", b"old backup")]):
            with self.subTest(existing=existing):
                for name in self.drives.listing("c"):
                    os.remove(self.drives.path("c/" + name))
                self.put([("c/Pic.jpg", b"capital"), ("c/pic.jpg", b"small")] + existing)
                r = self.run_ok("*.jpg *.BAK")
                self.assertTrue(r.stdout.endswith(C(2)), r.stdout)
                self.assertEqual(self.drives.read("c/Pic.BAK"), b"capital")
                self.assertEqual(self.drives.read("c/pic.BAK"), b"small")
                # Run again, both are written over, each by its own source.
                self.drives.write("c/Pic.jpg", b"capital 2")
                self.drives.write("c/pic.jpg", b"small 2")
                self.run_ok("*.jpg *.BAK")
                self.assertEqual(sorted(n for n in self.drives.listing("c") if "BAK" in n),
                                 ["Pic.BAK", "pic.BAK"])
                self.assertEqual(self.drives.read("c/Pic.BAK"), b"capital 2")
                self.assertEqual(self.drives.read("c/pic.BAK"), b"small 2")

    def test_utf8_letters_fold_and_aliases_keep_them_whole(self):
        self.put([("c/\u00e6r\u00f8.jpg", b"island"),
                  ("c/\u00c6r\u00f8sk\u00f8bing havn.jpg", b"harbour")])
        self.run_ok("\u00c6R\u00d8.JPG kopi.jpg")
        self.assertEqual(self.drives.read("c/kopi.jpg"), b"island")
        dos = self.names("c")
        alias = dos["\u00c6r\u00f8sk\u00f8bing havn.jpg"]
        alias.encode("utf-8")  # whole letters: valid UTF-8
        self.assertTrue(alias.startswith("\u00c6R~"), alias)
        self.run_ok("%s d:" % alias)
        self.assertEqual(self.drives.read("d/\u00c6r\u00f8sk\u00f8bing havn.jpg"), b"harbour")
        # Greek and Cyrillic capitals find their small letters too.
        self.put([("c/\u03b1\u03b2.txt", b"greek"), ("c/\u0436\u0443\u043a.txt", b"cyrillic")])
        self.run_ok("\u0391\u0392.TXT d:")
        self.run_ok("\u0416\u0423\u041a.TXT d:")
        self.assertEqual(self.drives.read("d/\u03b1\u03b2.txt"), b"greek")
        self.assertEqual(self.drives.read("d/\u0436\u0443\u043a.txt"), b"cyrillic")


if __name__ == "__main__":
    main()
