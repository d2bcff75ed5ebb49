"""The copy command run as a process over real drive roots: every form of a
command and its refusals, the stops of the per-source loop, prompt mode from
a pipe, devices and switches. Each case gives the files before, the command,
standard input, the exact bytes of standard output, the exit code, and the
files after with their bytes, stamps and attributes."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (ATTR_ARCHIVE, ATTR_HIDDEN, ATTR_READ_ONLY, T0, Drives,  # noqa: E402
                         count_line as C, error_line as E, file_size_limit, name_line as N, now)

SELF = b"Fil kan ikke kopieres til sig selv\r\r\n"
LOST = b"Content of destination lost before copy\r\r\n"
NOT_FOUND = E("Fil ikke fundet")
NO_PATH = E("Katalogsti ikke fundet")
WRONG_PASSWORD = E("Forkert l|sen")
NOW = "now"


# A disk that fills up: writes past 4 KiB fall short.
limit_file_size = file_size_limit(4096)


LONG_DIR = "l" * 79

# A copy from con at the prompt, then a copy that must still run after it.
CON_THEN_COPY = b"Copy:- con p.txt\r\r\n" + C(1) + b"Copy:- a.txt b.txt\r\r\n" + C(1)

CASES = [
    # The forms of a command.
    dict(name="plain copy is binary and carries stamp and attributes",
         files={"c/a.txt": b"one\x1atwo"}, cmd="a.txt b.txt", out=C(1),
         after={"c/b.txt": b"one\x1atwo", "c/a.txt": b"one\x1atwo"},
         stamps={"c/b.txt": T0}, attrs={"c/b.txt": ATTR_ARCHIVE}),
    dict(name="a source is found in any case, a new name keeps the case typed",
         files={"c/a.txt": b"x"}, cmd="A.TXT B.TXT", out=C(1),
         after={"c/B.TXT": b"x", "c/b.txt": None}),
    dict(name="a final comma after the destination is dropped",
         files={"c/a.txt": b"x"}, cmd="a.txt b.txt,", out=C(1),
         after={"c/b.txt": b"x", "c/b.txt,": None}),
    dict(name="a read-only source gives a read-only copy",
         files={"c/a.txt": (b"ro", ATTR_ARCHIVE | ATTR_READ_ONLY)}, cmd="a.txt b.txt", out=C(1),
         after={"c/b.txt": b"ro"}, stamps={"c/b.txt": T0},
         attrs={"c/b.txt": ATTR_ARCHIVE | ATTR_READ_ONLY}),
    dict(name="a file of several blocks",
         files={"c/big.bin": bytes(range(256)) * 800}, cmd="big.bin copy.bin", out=C(1),
         after={"c/copy.bin": bytes(range(256)) * 800}),
    dict(name="one name copies into the current directory",
         files={"d/dir/a.txt": b"from d"}, cmd="d:\\dir\\a.txt", out=C(1),
         after={"c/a.txt": b"from d"}, stamps={"c/a.txt": T0}),
    dict(name="a drive alone copies all its files here, names shown",
         files={"d/x.txt": b"x", "d/y.dat": b"y"}, cmd="d:",
         out=N("d:x.txt") + N("d:y.dat") + C(2),
         after={"c/x.txt": b"x", "c/y.dat": b"y"}, stamps={"c/x.txt": T0}),
    dict(name="a drive as destination",
         files={"c/a.txt": b"a"}, cmd="a.txt d:", out=C(1), after={"d/a.txt": b"a"}),
    dict(name="a wildcard joined into one file in ASCII mode",
         files={"c/a.txt": b"aa", "c/b.txt": b"bb\x1ajunk", "c/c.dat": b"cc"},
         cmd="*.txt all.txt", out=N("a.txt") + N("b.txt") + C(1),
         after={"c/all.txt": b"aabb\x1a"}, stamps={"c/all.txt": NOW}),
    dict(name="a join whose destination is found first appends to it",
         files={"c/all.txt": b"x\x1ay", "c/b.txt": b"bb"},
         cmd="*.txt all.txt", out=N("all.txt") + N("b.txt") + C(1),
         after={"c/all.txt": b"xbb\x1a"}, stamps={"c/all.txt": NOW}),
    dict(name="a join that meets its destination later has lost it",
         files={"c/a.txt": b"aa", "c/all.txt": b"old"},
         cmd="*.txt all.txt", out=N("a.txt") + N("all.txt") + LOST + C(1),
         after={"c/all.txt": b"aa\x1a"}),
    dict(name="/b after the destination only drops the end mark",
         files={"c/a.txt": b"aa\x1azz", "c/b.txt": b"bb"},
         cmd="*.txt all.txt /b", out=N("a.txt") + N("b.txt") + C(1),
         after={"c/all.txt": b"aabb"}),
    dict(name="/b before the names joins in binary mode",
         files={"c/a.txt": b"aa\x1azz", "c/b.txt": b"bb"},
         cmd="/b *.txt all.txt", out=N("a.txt") + N("b.txt") + C(1),
         after={"c/all.txt": b"aa\x1azzbb"}),
    dict(name="/a after the destination adds the mark to a binary copy",
         files={"c/a.bin": b"\x1a\x00"}, cmd="a.bin b.bin /a", out=C(1),
         after={"c/b.bin": b"\x1a\x00\x1a"}),
    dict(name="/a and /b after the destination: no mark",
         files={"c/a.bin": b"ab"}, cmd="a.bin b.bin /a/b", out=C(1), after={"c/b.bin": b"ab"}),
    dict(name="/a after the source reads it in ASCII mode",
         files={"c/a.txt": b"ab\x1acd"}, cmd="a.txt /a b.txt", out=C(1),
         after={"c/b.txt": b"ab\x1a"}),
    dict(name="a wildcard into a directory, one copy each",
         files={"c/a.txt": b"a", "c/b.txt": b"b"}, dirs=["c/dir"],
         cmd="*.txt dir", out=N("a.txt") + N("b.txt") + C(2),
         after={"c/dir/a.txt": b"a", "c/dir/b.txt": b"b"},
         stamps={"c/dir/a.txt": T0, "c/dir/b.txt": T0}),
    dict(name="a directory as source stands for its files",
         files={"c/src/a.txt": b"a", "c/src/b.txt": b"b"}, dirs=["c/dst"],
         cmd="src dst", out=N("src\\a.txt") + N("src\\b.txt") + C(2),
         after={"c/dst/a.txt": b"a", "c/dst/b.txt": b"b"}),
    dict(name="a rooted name is shown with the default drive",
         files={"c/src/a.txt": b"a"}, dirs=["c/dst"],
         cmd="\\src\\*.txt \\dst", out=b"C:" + N("\\src\\a.txt") + C(1),
         after={"c/dst/a.txt": b"a"}),
    dict(name="a+b appends b to a",
         files={"c/a": b"AAA", "c/b": b"BB"}, cmd="a+b", out=N("a") + N("b") + C(1),
         after={"c/a": b"AAABB\x1a", "c/b": b"BB"}),
    dict(name="a+b c joins in ASCII mode",
         files={"c/a": b"aa\x1aX", "c/b": b"bb"}, cmd="a+b c", out=N("a") + N("b") + C(1),
         after={"c/c": b"aabb\x1a"}, stamps={"c/c": NOW}),
    dict(name="a + b , c d: blanks and commas after the first +",
         files={"c/a": b"a", "c/b": b"b", "c/c": b"c"}, cmd="a + b , c d",
         out=N("a") + N("b") + N("c") + C(1), after={"c/d": b"abc\x1a"}),
    dict(name="three names without + are refused",
         files={"c/a": b"a", "c/b": b"b"}, cmd="a b c", out=b"Fejl i parameter-antal\r\r\n",
         after={"c/c": None, "c/b": b"b"}),
    dict(name="three names with a comma first are refused",
         files={"c/a": b"a"}, cmd="a,b c", out=b"Fejl i parameter-antal\r\r\n",
         after={"c/c": None}),
    dict(name="a switch group after a name is taken two characters at a time",
         files={"c/x": b"x"}, cmd="x /ab y", out=b"Fejl i parameter-antal\r\r\n",
         after={"c/y": None}),
    dict(name="a switch character before a digit is part of the name",
         files={"c/a.txt": b"a"}, cmd="a.txt /1 b.txt", out=NOT_FOUND + C(0),
         after={"c/b.txt": None}),
    dict(name="another switch character makes / the path separator",
         files={"c/src/a.txt": b"a"}, dirs=["c/dst"], env={"VELTA_SWITCHAR": "-"},
         cmd="/src/*.txt /dst -v", out=b"C:" + N("/src/a.txt") + C(1),
         after={"c/dst/a.txt": b"a"}),
    dict(name="= after the first name is refused", files={"c/a": b"a"}, cmd="a=b",
         out=b"Syntaks fejl", after={"c/b": None}),
    dict(name="an unknown switch letter is refused", files={"c/a": b"a"}, cmd="a /x b",
         out=b"Fejl i parameter: '/x'", after={"c/b": None}),
    dict(name="an unknown letter inside a switch group is refused", files={"c/a": b"a"},
         cmd="a b /vq", out=b"Fejl i parameter: '/q'", after={"c/b": None}),
    dict(name="a.txt+ is a copy onto itself",
         files={"c/a.txt": b"keep"}, cmd="a.txt+", out=SELF + C(0),
         after={"c/a.txt": b"keep"}, stamps={"c/a.txt": T0}),
    dict(name="a.txt+,, renews the date and keeps the content",
         files={"c/a.txt": b"keep\x1amore"}, cmd="a.txt+,,", out=N("a.txt") + C(1),
         after={"c/a.txt": b"keep\x1amore"}, stamps={"c/a.txt": NOW}),
    dict(name="a command of switches only copies the current directory onto itself",
         files={"c/a.txt": b"a", "c/b.txt": b"b"}, cmd="/v", out=N("a.txt") + SELF + C(0),
         after={"c/a.txt": b"a"}),
    dict(name="too little memory: no count line",
         files={"c/a.txt": b"a"}, cmd="a.txt b.txt", env={"VELTA_MEMORY": "70000"},
         out=b"For lidt lager", after={"c/b.txt": None}),
    dict(name="blanks before the tail's command",
         files={"c/a.txt": b"a"}, cmd=["  a.txt", "b.txt"], out=C(1), after={"c/b.txt": b"a"}),
    dict(name="a missing source in tail mode still exits 0",
         cmd="a.txt b.txt", out=NOT_FOUND + C(0), after={"c/b.txt": None}),

    # Devices and switches.
    dict(name="con as source reads to the Ctrl-Z",
         cmd="con b.txt", stdin=b"hello\r\nworld\x1aafter", out=C(1),
         after={"c/b.txt": b"hello\r\nworld\x1a"}),
    dict(name="con as destination shows the text without a mark",
         files={"c/a.txt": b"hi\r\n\x1arest"}, cmd="a.txt con", out=b"hi\r\n" + C(1)),
    dict(name="/a after con adds the mark to the device",
         files={"c/a.txt": b"hi"}, cmd="a.txt con /a", out=b"hi\x1a" + C(1)),
    dict(name="a copy to con is the file's bytes, also where the letters are shown",
         files={"c/prog.c": b"{ a | b }\r\n"}, cmd="prog.c con", env={"VELTA_CONSOLE": "dk"},
         out=b"{ a | b }\r\n" + C(1)),
    dict(name="the program's own text is shown with the letters",
         files={"c/a.txt": b"a"}, cmd="a.txt;password9 b.txt", env={"VELTA_CONSOLE": "dk"},
         out="Forkert løsen\r\n".encode() + C(0)),
    dict(name="a device read in binary mode is refused",
         cmd="/b con b.txt", stdin=b"x\x1a",
         out=b"Cannot do binary reads from a device\r\r\n" + C(0), after={"c/b.txt": None}),
    dict(name="nul as destination takes everything",
         files={"c/a.txt": b"gone"}, cmd="a.txt nul:", out=C(1), after={"c/nul": None}),
    dict(name="/z clears bit 7 of every byte written",
         files={"c/a.bin": bytes(range(0x7C, 0x84))}, cmd="a.bin b.bin /z", out=C(1),
         after={"c/b.bin": bytes(b & 0x7F for b in range(0x7C, 0x84)),
                "c/a.bin": bytes(range(0x7C, 0x84))}),
    dict(name="hidden files are not found without /s",
         files={"c/a.txt": b"a", "c/h.txt": (b"h", ATTR_ARCHIVE | ATTR_HIDDEN)}, dirs=["c/dir"],
         cmd="*.txt dir", out=N("a.txt") + C(1), after={"c/dir/h.txt": None}),
    dict(name="/s finds hidden files and keeps them hidden",
         files={"c/a.txt": b"a", "c/h.txt": (b"h", ATTR_ARCHIVE | ATTR_HIDDEN)}, dirs=["c/dir"],
         cmd="*.txt dir /s", out=N("a.txt") + N("h.txt") + C(2),
         after={"c/dir/h.txt": b"h"}, attrs={"c/dir/h.txt": ATTR_ARCHIVE | ATTR_HIDDEN,
                                             "c/dir/a.txt": ATTR_ARCHIVE}),
    dict(name="a hidden file named alone is not found without /s",
         files={"c/h.txt": (b"h", ATTR_ARCHIVE | ATTR_HIDDEN)}, cmd="h.txt g.txt",
         out=NOT_FOUND + C(0), after={"c/g.txt": None}),

    # The per-source loop.
    dict(name="no match: the pattern, the message, the count",
         cmd="*.txt", out=N("*.txt") + NOT_FOUND + C(0)),
    dict(name="a missing source of a join leaves the rest joined",
         files={"c/a.txt": b"aa"}, cmd="a.txt+b.txt c.txt",
         out=N("a.txt") + N("b.txt") + NOT_FOUND + C(1), after={"c/c.txt": b"aa\x1a"}),
    dict(name="/c asks about each file; the answer comes from the pipe",
         files={"c/a.txt": b"a", "c/b.txt": b"b", "c/c.txt": b"c"}, dirs=["c/dir"],
         cmd="*.txt dir /c", stdin=b"jnx",
         out=b"A.TXT (j/n) ? j\r\nB.TXT (j/n) ? n\r\nC.TXT (j/n) ? x\r\n" + C(1),
         after={"c/dir/a.txt": b"a", "c/dir/b.txt": None, "c/dir/c.txt": None}),
    dict(name="/c takes Y and Enter",
         files={"c/a.txt": b"a", "c/b.txt": b"b"}, dirs=["c/dir"],
         cmd="/c *.txt dir", stdin=b"Y\r",
         out=b"A.TXT (j/n) ? Y\r\nB.TXT (j/n) ? \r\n" + C(1),
         after={"c/dir/a.txt": b"a", "c/dir/b.txt": None}),
    dict(name="x.txt+x.ref into x.all for each file",
         files={"c/a.txt": b"at", "c/a.ref": b"ar", "c/b.txt": b"bt"},
         cmd="*.txt+*.ref *.all",
         out=N("a.txt") + N("a.ref") + N("b.txt") + N("b.ref") + NOT_FOUND + C(2),
         after={"c/a.all": b"atar\x1a", "c/b.all": b"bt\x1a"}),
    dict(name="x.a+x.b into a directory",
         files={"c/x.a": b"xa", "c/x.b": b"xb"}, dirs=["c/dir"], cmd="*.a+*.b dir",
         out=N("x.a") + N("x.b") + C(1), after={"c/dir/x.a": b"xaxb\x1a"}),
    dict(name="every file meets the whole + list",
         files={f"c/{n}.{e}": (n + e).encode() for n in "xyz" for e in "abc"}, dirs=["c/dir"],
         cmd="*.a+*.b+*.c dir",
         out=b"".join(N(f"{n}.a") + N(f"{n}.b") + N(f"{n}.c") for n in "xyz") + C(3),
         after={f"c/dir/{n}.a": f"{n}a{n}b{n}c".encode() + b"\x1a" for n in "xyz"}),
    dict(name="every file meets the whole list with blanks and commas",
         files={f"c/{n}.{e}": (n + e).encode() for n in "xy" for e in "abc"}, dirs=["c/dir"],
         cmd="*.a + *.b,*.c dir",
         out=b"".join(N(f"{n}.a") + N(f"{n}.b") + N(f"{n}.c") for n in "xy") + C(2),
         after={f"c/dir/{n}.a": f"{n}a{n}b{n}c".encode() + b"\x1a" for n in "xy"}),
    dict(name="a /b in the + list holds for every file",
         files={"c/x.a": b"xa", "c/x.b": b"x\x1ab", "c/y.a": b"ya", "c/y.b": b"y\x1ab"},
         dirs=["c/dir"], cmd="/b *.a+*.b /b dir",
         out=N("x.a") + N("x.b") + N("y.a") + N("y.b") + C(2),
         after={"c/dir/x.a": b"xax\x1ab", "c/dir/y.a": b"yay\x1ab"}),
    dict(name="each file's sources are read in the modes the first file's were: /a",
         files={"c/x.bin": b"x\x1abin", "c/y.bin": b"y\x1abin", "c/x.txt": b"xt\x1acut",
                "c/y.txt": b"yt\x1acut"},
         cmd="/b *.bin+*.txt/a *.all",
         out=N("x.bin") + N("x.txt") + N("y.bin") + N("y.txt") + C(2),
         after={"c/x.all": b"x\x1abinxt\x1a", "c/y.all": b"y\x1abinyt\x1a"}),
    dict(name="each file's sources are read in the modes the first file's were: /b",
         files={"c/x.txt": b"xt\x1acut", "c/y.txt": b"yt\x1acut", "c/x.ref": b"xr\x1aref",
                "c/y.ref": b"yr\x1aref"},
         cmd="*.txt+*.ref/b *.all",
         out=N("x.txt") + N("x.ref") + N("y.txt") + N("y.ref") + C(2),
         after={"c/x.all": b"xtxr\x1aref", "c/y.all": b"ytyr\x1aref"}),
    dict(name="an added source that is the destination is lost",
         files={"c/a.txt": b"at", "c/a.all": b"old", "c/b.txt": b"bt"},
         cmd="*.txt+*.all *.all",
         out=N("a.txt") + N("a.all") + LOST + N("b.txt") + N("b.all") + LOST + C(2),
         after={"c/a.all": b"at\x1a", "c/b.all": b"bt\x1a"}),
    dict(name="*.txt+,, renews every .txt file",
         files={"c/a.txt": b"a", "c/b.txt": b"b", "c/c.dat": b"c"}, cmd="*.txt+,,",
         out=N("a.txt") + N("b.txt") + C(2),
         after={"c/a.txt": b"a", "c/b.txt": b"b"},
         stamps={"c/a.txt": NOW, "c/b.txt": NOW, "c/c.dat": T0}),
    dict(name="d:x.txt+,, joins into the current drive instead",
         files={"d/x.txt": b"dx"}, cmd="d:x.txt+,,", out=N("d:x.txt") + C(1),
         after={"c/x.txt": b"dx\x1a", "d/x.txt": b"dx"}, stamps={"d/x.txt": T0}),
    dict(name="*.txt *.bak: one copy each with stamp",
         files={"c/a.txt": b"a", "c/b.txt": (b"b", ATTR_ARCHIVE | ATTR_READ_ONLY)},
         cmd="*.txt *.bak", out=N("a.txt") + N("b.txt") + C(2),
         after={"c/a.bak": b"a", "c/b.bak": b"b"}, stamps={"c/a.bak": T0, "c/b.bak": T0},
         attrs={"c/a.bak": ATTR_ARCHIVE, "c/b.bak": ATTR_ARCHIVE | ATTR_READ_ONLY}),
    dict(name="*.txt alone: the first file is its own destination and the command ends",
         files={"c/a.txt": b"a", "c/b.txt": b"b"}, cmd="*.txt", out=N("a.txt") + SELF + C(0),
         after={"c/a.txt": b"a"}),
    # The archive bit: every file written gets it; a one-to-one copy then takes
    # its source's word, and a date renewal alone changes nothing.
    dict(name="nul over a file whose archive bit a backup cleared",
         files={"c/c.txt": (b"old", 0)}, cmd="nul c.txt", out=C(1),
         after={"c/c.txt": b"\x1a"}, attrs={"c/c.txt": ATTR_ARCHIVE}),
    dict(name="an append sets the archive bit",
         files={"c/a.txt": (b"a", 0), "c/b.txt": b"b"}, cmd="a.txt+b.txt",
         out=N("a.txt") + N("b.txt") + C(1),
         after={"c/a.txt": b"ab\x1a"}, attrs={"c/a.txt": ATTR_ARCHIVE}),
    dict(name="a join over a file whose archive bit a backup cleared",
         files={"c/a.txt": b"a", "c/b.txt": b"b", "c/c.txt": (b"old", 0)}, cmd="a.txt+b.txt c.txt",
         out=N("a.txt") + N("b.txt") + C(1),
         after={"c/c.txt": b"ab\x1a"}, attrs={"c/c.txt": ATTR_ARCHIVE}),
    dict(name="a one-to-one copy carries a cleared archive bit",
         files={"c/a.txt": (b"a", 0), "c/b.txt": b"old"}, cmd="a.txt b.txt", out=C(1),
         after={"c/b.txt": b"a"}, attrs={"c/b.txt": 0}),
    dict(name="a date renewal leaves the attributes",
         files={"c/a.txt": (b"a", 0)}, cmd="a.txt+,,", out=N("a.txt") + C(1),
         after={"c/a.txt": b"a"}, attrs={"c/a.txt": 0}),
    dict(name="a single destination refuses the file that is itself and goes on",
         files={"c/a.txt": b"a", "c/b.txt": b"b"}, cmd="*.txt b.txt /b",
         out=N("a.txt") + N("b.txt") + LOST + C(1), after={"c/b.txt": b"a"}),
    dict(name="a disk that fills up: the join is removed and not counted",
         files={"c/a": b"a" * 100, "c/b": b"b" * 100, "c/c": b"c" * 5000}, cmd="a+b+c d",
         preexec=limit_file_size,
         out=N("a") + N("b") + N("c") + b"\r\r\nDisk fuld\r\r\n" + C(0), after={"c/d": None}),
    dict(name="a file that cannot be opened is skipped",
         files={"c/a.txt": b"a", "c/s.txt": b"s"}, setup=["s.txt p.txt;pw"], dirs=["c/dir"],
         cmd="/s *.txt dir", out=N("a.txt") + N("p.txt") + WRONG_PASSWORD + N("s.txt") + C(2),
         after={"c/dir/a.txt": b"a", "c/dir/p.txt": None, "c/dir/s.txt": b"s"}),
    dict(name="the password of the source is carried to each file found",
         files={"c/s.txt": b"secret"}, setup=["s.txt p.txt;pw"], dirs=["c/dir"],
         cmd="/s p.txt;pw dir", out=C(1), after={"c/dir/p.txt": b"secret"},
         attrs={"c/dir/p.txt": ATTR_ARCHIVE | ATTR_HIDDEN}),

    # Names that do not fit their buffers.
    dict(name="a source name too long for its buffer",
         cmd="a" * 90 + " b", out=NO_PATH + C(0), after={"c/b": None}),
    dict(name="a destination name too long for its buffer",
         files={"c/a": b"a"}, cmd="a " + "b" * 90, out=NO_PATH + C(0)),
    dict(name="a found name that does not fit after a long directory",
         files={f"c/{LONG_DIR}/abcdefgh.txt": b"long"},
         dirs=["c/dir"], cmd=LONG_DIR + "\\*.txt dir", out=NO_PATH + C(0),
         after={"c/dir/abcdefgh.txt": None}),
    dict(name="a found name that does not fit is skipped among others that do",
         files={f"c/{LONG_DIR}/{n}": n.encode() for n in ("a.txt", "abcdefgh.txt", "b.txt")},
         dirs=["c/dir"], cmd=LONG_DIR + "\\*.txt dir",
         out=N(LONG_DIR + "\\a.txt") + NO_PATH + N(LONG_DIR + "\\b.txt") + C(2),
         after={"c/dir/a.txt": b"a.txt", "c/dir/abcdefgh.txt": None, "c/dir/b.txt": b"b.txt"}),
    dict(name="a found name that does not fit is skipped from a join",
         files={f"c/{LONG_DIR}/{n}": n.encode() for n in ("a.txt", "abcdefgh.txt", "b.txt")},
         cmd=LONG_DIR + "\\*.txt all.txt",
         out=N(LONG_DIR + "\\a.txt") + NO_PATH + N(LONG_DIR + "\\b.txt") + C(1),
         after={"c/all.txt": b"a.txtb.txt\x1a"}),
    dict(name="a derived destination that does not fit",
         files={"c/abcdefgh.txt": b"a"}, dirs=["c/" + "d" * 83],
         cmd="abcdefgh.txt " + "d" * 83, out=NO_PATH + C(0)),
    dict(name="a destination pattern longer than a name",
         files={"c/a.txt": b"a"}, cmd="a.txt verylongname*.txt", out=NO_PATH + C(0)),
    dict(name="a destination pattern with a password longer than any",
         files={"c/a.txt": b"a"}, cmd="a.txt *.*;password99", out=WRONG_PASSWORD + C(0)),
    dict(name="a source password longer than any",
         files={"c/a.txt": b"a"}, cmd="a.txt;password9 b.txt", out=WRONG_PASSWORD + C(0),
         after={"c/b.txt": None}),
    dict(name="an added source that does not fit is skipped",
         files={"c/x.a": b"xa"}, dirs=["c/dir"], cmd="*.a+" + "q" * 90 + " dir",
         out=N("x.a") + NO_PATH + C(1), after={"c/dir/x.a": b"xa\x1a"}),

    # Prompt mode from a pipe: the host echoes each line and one CR.
    dict(name="prompt mode takes lines until a blank one",
         files={"c/a.txt": b"A"}, cmd=None, stdin=b"a=b\n   a.txt b.txt\n \t\nnot run\n",
         out=b"Copy:- a=b\r\r\nSyntaks fejl"
         b"Copy:-    a.txt b.txt\r\r\n" + C(1) + b"Copy:-  \t\r",
         after={"c/b.txt": b"A"}),
    dict(name="a tail of blanks starts prompt mode; the end of input is an empty line",
         cmd=" \t ", out=b"Copy:- "),
    dict(name="the Ctrl-Z line that ends a copy from con goes with it",
         files={"c/a.txt": b"A"}, cmd=None, stdin=b"con p.txt\nhello\n\x1a\na.txt b.txt\n\n",
         out=CON_THEN_COPY + b"Copy:- \r",
         after={"c/p.txt": b"hello\n\x1a", "c/b.txt": b"A"}),
    dict(name="text after a Ctrl-Z on its line is never a command",
         files={"c/a.txt": b"A"}, cmd=None,
         stdin=b"con p.txt\nhello\x1a and the rest\na.txt b.txt\n",
         out=CON_THEN_COPY + b"Copy:- ",
         after={"c/p.txt": b"hello\x1a", "c/b.txt": b"A"}),
    dict(name="a Ctrl-Z line ended by a CR alone",
         files={"c/a.txt": b"A"}, cmd=None,
         stdin=b"con p.txt\rhello\r\n\x1a\ra.txt b.txt\r",
         out=CON_THEN_COPY + b"Copy:- ",
         after={"c/p.txt": b"hello\r\n\x1a", "c/b.txt": b"A"}),
    dict(name="a line longer than 125 characters is skipped, not cut and run",
         files={"c/a.txt": b"A"}, cmd=None,
         stdin=b"a.txt one.txt\n" + b"a.txt" + b" " * 115 + b"samlet.txt\na.txt two.txt\n",
         out=b"Copy:- a.txt one.txt\r\r\n" + C(1) + b"Copy:- a.txt two.txt\r\r\n" + C(1)
         + b"Copy:- ",
         err=b"velta-copy: line 2 of the input is longer than 125 characters and is skipped\n",
         after={"c/one.txt": b"A", "c/two.txt": b"A", "c/samle": None, "c/samlet.txt": None}),
    dict(name="/c answers piped one per line",
         files={"c/a.txt": b"a", "c/b.txt": b"b", "c/c.txt": b"c"}, dirs=["c/dir"], cmd=None,
         stdin=b"*.txt dir /c\nj\nj\nj\n",
         out=b"Copy:- *.txt dir /c\r\r\n"
         b"A.TXT (j/n) ? j\r\nB.TXT (j/n) ? j\r\nC.TXT (j/n) ? j\r\n" + C(3) + b"Copy:- \r",
         after={"c/dir/a.txt": b"a", "c/dir/b.txt": b"b", "c/dir/c.txt": b"c"}),
    dict(name="/c answers with CR LF line ends",
         files={"c/a.txt": b"a", "c/b.txt": b"b", "c/c.txt": b"c"}, dirs=["c/dir"],
         cmd="*.txt dir /c", stdin=b"j\r\nn\r\nj\r\n",
         out=b"A.TXT (j/n) ? j\r\nB.TXT (j/n) ? n\r\nC.TXT (j/n) ? j\r\n" + C(2),
         after={"c/dir/a.txt": b"a", "c/dir/b.txt": None, "c/dir/c.txt": b"c"}),
    # More than a buffer, a.dat is still open after its first block when the
    # answer declines it; it must be let go there, not left behind when the
    # search goes on to b.dat, or the next command finds it held. (Each
    # answer is one key; the line end after them would be the empty line
    # that ends the session.)
    dict(name="a source declined at /c is let go before the next command",
         files={"c/a.dat": b"a" * 70000, "c/b.dat": b"b", "c/x.txt": b"x"}, dirs=["c/dir"],
         cmd=None, stdin=b"*.dat dir /c\nnjx.txt a.dat\n",
         out=b"Copy:- *.dat dir /c\r\r\nA.DAT (j/n) ? n\r\nB.DAT (j/n) ? j\r\n" + C(1)
         + b"Copy:- x.txt a.dat\r\r\n" + C(1) + b"Copy:- ",
         after={"c/dir/a.dat": None, "c/dir/b.dat": b"b", "c/a.dat": b"x"}),
    dict(name="prompt mode runs each line until the input ends",
         files={"c/a.txt": b"a"}, cmd=None, stdin=b"a.txt b.txt\nx y z\n",
         out=b"Copy:- a.txt b.txt\r\r\n" + C(1)
         + b"Copy:- x y z\r\r\nFejl i parameter-antal\r\r\nCopy:- ",
         after={"c/b.txt": b"a"}),
    dict(name="prompt mode ends at an empty line",
         files={"c/a.txt": b"a"}, cmd=None, stdin=b"\na.txt b.txt\n",
         out=b"Copy:- \r", after={"c/b.txt": None}),
    dict(name="a message without line end leaves the prompt on its line",
         cmd=None, stdin=b"a=b\n", out=b"Copy:- a=b\r\r\nSyntaks fejlCopy:- "),
    dict(name="/a after a destination does not carry to the next command",
         files={"c/a.bin": b"ab"}, cmd=None, stdin=b"a.bin b.bin /a\na.bin c.bin\n",
         out=b"Copy:- a.bin b.bin /a\r\r\n" + C(1) + b"Copy:- a.bin c.bin\r\r\n" + C(1)
         + b"Copy:- ",
         after={"c/b.bin": b"ab\x1a", "c/c.bin": b"ab"}),
    dict(name="too little memory at the prompt: the prompt goes on",
         files={"c/a.txt": b"a"}, cmd=None, stdin=b"a.txt b.txt\n",
         env={"VELTA_MEMORY": "70000"},
         out=b"Copy:- a.txt b.txt\r\r\nFor lidt lager" + b"Copy:- ", after={"c/b.txt": None}),
    dict(name="a failed join does not leave its failure to the next command",
         files={"c/a": b"a" * 100, "c/c": b"c" * 5000}, cmd=None, preexec=limit_file_size,
         stdin=b"a+c d\na e\n",
         out=b"Copy:- a+c d\r\r\n" + N("a") + N("c") + b"\r\r\nDisk fuld\r\r\n" + C(0)
         + b"Copy:- a e\r\r\n" + C(1) + b"Copy:- ",
         after={"c/d": None, "c/e": b"a" * 100}),
]


class EndToEnd(unittest.TestCase):
    def run_case(self, case):
        drives = Drives()
        self.addCleanup(drives.close)
        for rel in case.get("dirs", []):
            drives.mkdir(rel)
        for rel, content in case.get("files", {}).items():
            data, attrib = content if isinstance(content, tuple) else (content, None)
            drives.write(rel, data, attrib=attrib)
        for rel, size in case.get("sparse", {}).items():
            with open(drives.path(rel), "wb") as f:
                f.truncate(size)
        for command in case.get("setup", []):
            drives.run(command)
        started = now()
        result = drives.run(case["cmd"], stdin=case.get("stdin", b""), env=case.get("env"),
                            preexec_fn=case.get("preexec"))
        ended = now()
        self.assertEqual(result.stdout, case["out"])
        if "err" in case:
            self.assertEqual(result.stderr, case["err"])
        self.assertEqual(result.returncode, case.get("rc", 0), result.stderr)
        for rel, expected in case.get("after", {}).items():
            if expected is None:
                self.assertFalse(drives.exists(rel), rel)
            else:
                self.assertEqual(drives.read(rel), expected, rel)
        for rel, stamp in case.get("stamps", {}).items():
            if stamp == NOW:
                self.assertTrue(started - 2 <= drives.mtime(rel) <= ended, rel)
            else:
                self.assertEqual(drives.mtime(rel), stamp, rel)
        for rel, size in case.get("sizes", {}).items():
            self.assertEqual(os.path.getsize(drives.path(rel)), size, rel)
        for rel, attrib in case.get("attrs", {}).items():
            self.assertEqual(drives.attributes(rel), attrib, rel)

    def test_cases(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case(case)


if __name__ == "__main__":
    unittest.main()
