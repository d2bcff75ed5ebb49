"""Concurrent users: eight users, each a real velta-copy prompt session of
many commands (started anew now and then), copying, joining and appending
among the same files, creating names that others use, and creating and
deleting others, for a bounded time and count.

Every file is a sequence of whole 32-byte records, each with its checksum,
and every version of a file is made of whole versions of others, so a file
torn or emptied by another user's copy shows. Every command either does its
work or reports why not: a refusal is a sharing error on the console. At the
end each file must be a version that the commands that succeeded can have
made from the versions before them.

Half the users run as on a file system that cannot make unnamed files, so
that a file created unnamed and one created under its name meet.

Names come and go too. A kept name (k*) is created by copies and never
deleted: once one was reported made it must be there at the end, and a
command that starts after it is there must find it, however long its session
has known the directory (nothing lost, nothing stale). A fleeting name (n*)
is created by copies and deleted by a copy that does not fit (the users'
files cannot grow past 64 KiB) where that copy writes over it in place; one
that writes its new file apart keeps the old one whole. It ends absent or
whole, and present when the last command on it, after all others, made it.

VELTA_SOAK_SECONDS and VELTA_SOAK_COMMANDS change the bounds; the random
seed is printed and VELTA_SOAK_SEED repeats a run."""

import os
import random
import re
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (VELTA_COPY, Drives, PromptSession, SessionEnded,  # noqa: E402
                         file_size_limit)

# Half the users run as on a file system that cannot make unnamed files, so
# that both ways of creating a file meet.
NO_UNNAMED_FILES = os.path.join(os.environ.get("VELTA_TEST_BIN_DIR")
                                or os.path.join(os.path.dirname(VELTA_COPY), "tests"),
                                "no_unnamed_files")

USERS = 8
SECONDS = float(os.environ.get("VELTA_SOAK_SECONDS", "20"))
COMMANDS = int(os.environ.get("VELTA_SOAK_COMMANDS", "3000"))
FILES = ["f%d" % i for i in range(6)]
SEEDS = ["s0", "s1"]  # read, never written: copied over a file to keep it small
KEPT = ["k0", "k1", "k2"]  # created, never deleted
FLEETING = ["n0", "n1"]  # created, and deleted by a copy that does not fit
BIG = "big"  # read, never written: more than a user's file may hold
FILE_LIMIT = 64 << 10
COMMANDS_PER_SESSION = 40
RECORD = 32
SMALL = 8  # records; larger files are not joined or appended to

TOKEN = re.compile(rb"(?P<name>[A-Z0-9]+)\r\r\n|(?P<refusal>Fil optaget af andet program\r\n"
                   rb"|Kan ikke udf\|res\r\n)|(?P<missing>Fil ikke fundet\r\n)"
                   rb"|(?P<full>(\r\r\n)?Disk fuld\r\r\n)"
                   rb"|(?P<count> {0,7}\d+) Fil\(er\) kopieret\r\r\n")


def make_record(tag, number):
    body = b"%5s:%08x:%07x" % (tag.encode(), number, random.getrandbits(28))
    return body + b"%08x\r\n" % zlib.crc32(body)


def split_records(content):
    """The records of a content, or None when it is no sequence of whole,
    sound records."""
    if len(content) % RECORD != 0:
        return None
    records = [content[i:i + RECORD] for i in range(0, len(content), RECORD)]
    for r in records:
        if r[-2:] != b"\r\n" or b"%08x" % zlib.crc32(r[:22]) != r[22:30]:
            return None
    return records


class Command:
    def __init__(self, kind, text, destination, sources):
        self.kind = kind            # copy, join, append, reset, create, use, delete
        self.text = text
        self.destination = destination
        self.sources = sources      # in order; for append the first is the destination
        self.start = self.end = 0.0
        self.output = b""
        self.code = None
        self.count = None
        self.parts = []             # the sources that reached the destination
        self.refused = 0
        self.missing = 0            # "not found" answers
        self.full = 0               # "disk full" answers
        self.existed = False        # use: its source was there when it began


def parse(command):
    """Fills in count, parts and refusals from the output; returns a problem
    or None."""
    out = command.output
    names = []  # [name, refused]
    position = 0
    while position < len(out):
        m = TOKEN.match(out, position)
        if m is None:
            return "unexpected output %r" % out[position:]
        position = m.end()
        if m.group("name"):
            names.append([m.group("name").decode().lower(), False])
        elif m.group("refusal"):
            command.refused += 1
            if names:
                names[-1][1] = True
        elif m.group("missing"):
            command.missing += 1
        elif m.group("full"):
            command.full += 1
        else:
            if command.count is not None or position != len(out):
                return "the count line is not the last"
            command.count = int(m.group("count"))
    if command.count is None:
        return "no count line"
    if command.count not in (0, 1):
        return "a count of %d" % command.count
    if command.missing and command.kind != "use":
        return "a file not found"
    if command.missing and command.existed:
        return "stale: %s was there when the command began" % command.sources[0]
    if command.full and command.kind != "delete":
        return "a full disk"
    if command.kind == "delete":
        if command.count != 0 or not (command.full or command.refused):
            return "a copy that does not fit neither failed nor was refused"
        return None
    if command.count == 0:
        if command.refused == 0 and command.missing == 0:
            return "nothing copied and no refusal reported"
        return None
    if command.kind in ("copy", "reset", "create", "use"):
        if names:
            return "names shown for a single copy"
        command.parts = list(command.sources)
    elif command.kind == "join":
        if [n for n, _ in names] != command.sources[:len(names)]:
            return "names shown out of order"
        command.parts = [n for n, refused in names if not refused]
        if not command.parts:
            return "counted with no source copied"
    else:
        # The file appended to keeps its content whatever was refused on
        # the way (its date renewal may be refused on its own).
        if not names or names[0][0] != command.sources[0]:
            return "the file appended to was not shown first"
        command.parts = [command.sources[0]]
        if len(names) > 1 and not names[1][1]:
            command.parts.append(command.sources[1])
    return None


class Versions:
    """The contents that each file can have held: its first content, and what
    each command that succeeded made of contents its sources can have held.
    Everything a final content is made of is a piece of it at record
    boundaries, so only such pieces are followed, up to a fixed point."""

    def __init__(self, initial, commands, finals):
        pieces = set()
        for content in finals:
            for i in range(0, len(content), RECORD):
                for j in range(i + RECORD, len(content) + 1, RECORD):
                    pieces.add(content[i:j])
        self.held = {name: {c} & pieces for name, c in initial.items()}
        makers = {(c.destination, tuple(c.parts)) for c in commands if c.count == 1}
        changed = True
        while changed:
            changed = False
            for destination, parts in makers:
                held = self.held.setdefault(destination, set())
                before = len(held)
                made = {b""}
                for part in parts:
                    made = {m + h for m in made for h in self.held.get(part, ())
                            if m + h in pieces}
                held |= made
                changed = changed or len(held) != before

    def possible(self, name, content):
        return content in self.held.get(name, ())


def history(commands, name, last=14):
    """The last commands that touched a file, for a failure message."""
    touched = [c for c in sorted(commands, key=lambda c: c.start)
               if name == c.destination or name in c.sources]
    t0 = commands[0].start if commands else 0
    return "\n".join("  %.4f-%.4f %r -> %r" % (c.start - t0, c.end - t0, c.text, c.output)
                     for c in touched[-last:])


class Soak(unittest.TestCase):
    def setUp(self):
        self.drives = Drives("c")
        self.addCleanup(self.drives.close)
        self.root = self.drives.path("c")
        self.seed = int(os.environ.get("VELTA_SOAK_SEED", random.randrange(1 << 30)))
        random.seed(self.seed)
        # First, so that whatever fails later, the run can be repeated.
        print("soak: seed %d; VELTA_SOAK_SEED=%d repeats it" % (self.seed, self.seed),
              file=sys.stderr)
        self.initial = {}
        for n, name in enumerate(FILES + SEEDS):
            content = b"".join(make_record(name, n * 100 + i)
                               for i in range(random.randint(2, 6)))
            self.initial[name] = content
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(content)
        with open(os.path.join(self.root, BIG), "wb") as f:
            f.write(b"".join(make_record("big", i) for i in range(FILE_LIMIT // RECORD + 64)))

    def size(self, name):
        try:
            return os.path.getsize(os.path.join(self.root, name)) // RECORD
        except OSError:
            return 0

    def choose(self, rng):
        """One command. Only small files are joined or appended to, so that
        the files stay small; a large one gets a seed copied over it."""
        a, b, c = rng.sample(FILES, 3)
        kind = rng.choice(["copy", "copy", "join", "append", "append", "create", "use", "delete"])
        if kind == "create":
            name = rng.choice(KEPT + FLEETING)
            s = rng.choice(SEEDS) if name in KEPT else "s1"
            return Command(kind, "/b %s %s" % (s, name), name, [s])
        if kind == "use":
            k = rng.choice(KEPT)
            return Command(kind, "/b %s %s" % (k, a), a, [k])
        if kind == "delete":
            n = rng.choice(FLEETING)
            return Command(kind, "/b %s %s" % (BIG, n), n, [BIG])
        if kind in ("join", "append") and max(self.size(a), self.size(b)) > SMALL:
            kind = "reset"
        if kind == "copy":
            return Command(kind, "/b %s %s" % (a, b), b, [a])
        if kind == "join":
            return Command(kind, "/b %s+%s %s" % (a, b, c), c, [a, b])
        if kind == "append":
            return Command(kind, "/b %s+%s" % (a, b), a, [a, b])
        big = max(FILES, key=self.size)
        s = rng.choice(SEEDS)
        return Command("reset", "/b %s %s" % (s, big), big, [s])

    def user(self, number, deadline, budget, done, lock):
        rng = random.Random(self.seed * 31 + number)
        env = self.drives.env()
        argv = [VELTA_COPY]
        if number % 2 == 1 and os.path.exists(NO_UNNAMED_FILES):
            argv = [NO_UNNAMED_FILES, VELTA_COPY]
        session, commands = None, 0
        try:
            while time.monotonic() < deadline:
                with lock:
                    if budget[0] <= 0:
                        return
                    budget[0] -= 1
                if session is None:
                    session = PromptSession(argv, self.root, env, file_size_limit(FILE_LIMIT), timeout=30)
                    commands = 0
                command = self.choose(rng)
                if command.kind == "use":
                    command.existed = os.path.exists(os.path.join(self.root, command.sources[0]))
                command.start = time.monotonic()
                try:
                    command.output, command.code = session.command(command.text.encode()), 0
                except SessionEnded as ended:
                    command.code = str(ended)
                    session.kill()
                    session = None
                command.end = time.monotonic()
                commands += 1
                if session is not None and commands >= COMMANDS_PER_SESSION:
                    code = session.close()
                    session = None
                    if code != 0:
                        command.code = "session exit code %r" % code
                with lock:
                    done.append(command)
        finally:
            if session is not None:
                code = session.close()
                if code != 0:
                    with lock:
                        self.session_problems.append("session exit code %r" % code)

    def test_concurrent_users_lose_nothing(self):
        self.session_problems = []
        done = []
        lock = threading.Lock()
        budget = [COMMANDS]
        deadline = time.monotonic() + SECONDS
        threads = [threading.Thread(target=self.user, args=(n, deadline, budget, done, lock))
                   for n in range(USERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        problems = []
        for c in done:
            problem = "exit code %r" % c.code if c.code != 0 else parse(c)
            if problem:
                problems.append("%r: %s; output %r" % (c.text, problem, c.output))
        self.assertEqual(problems[:10], [], "seed %d" % self.seed)
        self.assertEqual(self.session_problems, [], "seed %d" % self.seed)

        present = set(os.listdir(self.root))
        self.assertEqual(present - set(KEPT + FLEETING), set(FILES + SEEDS + [BIG]),
                         "files came or went (seed %d)" % self.seed)
        for name in KEPT + FLEETING:
            made = [c for c in done if c.destination == name and c.count == 1]
            touched = sorted((c for c in done if c.destination == name), key=lambda c: c.start)
            last = touched[-1] if touched else None
            alone = last is not None and all(c.end < last.start for c in touched[:-1])
            if name in KEPT:
                self.assertEqual(name in present, bool(made),
                                 "%s: made %d times, present %s (seed %d)\n%s"
                                 % (name, len(made), name in present, self.seed,
                                    history(done, name)))
            elif alone and last.count == 1:
                self.assertIn(name, present, "%s was made last and is gone (seed %d)\n%s"
                              % (name, self.seed, history(done, name)))
            if name in present:
                with open(os.path.join(self.root, name), "rb") as f:
                    content = f.read()
                self.assertIn(content, [self.initial[s] for s in SEEDS],
                              "%s is torn: %r (seed %d)\n%s"
                              % (name, content[:96], self.seed, history(done, name)))
        final = {}
        for name in FILES + SEEDS:
            path = os.path.join(self.root, name)
            self.assertTrue(os.path.exists(path), "%s is gone (seed %d)" % (name, self.seed))
            with open(path, "rb") as f:
                final[name] = f.read()
            records = split_records(final[name])
            self.assertTrue(records, "%s is empty or torn: %r (seed %d)\n%s"
                            % (name, final[name][:96], self.seed, history(done, name)))
        for name in SEEDS:
            self.assertEqual(final[name], self.initial[name],
                             "a source was changed (seed %d)" % self.seed)

        versions = Versions(self.initial, done, [final[name] for name in FILES])
        used_kept = [c for c in done if c.kind == "use" and c.existed and c.count == 1]
        for name in FILES:
            self.assertTrue(versions.possible(name, final[name]),
                            "%s holds what no command can have made: %r (seed %d)\n%s"
                            % (name, final[name][:96], self.seed, history(done, name)))

        kinds = {}
        for c in done:
            k = kinds.setdefault(c.kind, [0, 0])
            k[0 if c.count == 1 else 1] += 1
        print("soak: %d commands by %d users, seed %d; done/refused: %s"
              % (len(done), USERS, self.seed,
                 ", ".join("%s %d/%d" % (k, v[0], v[1]) for k, v in sorted(kinds.items()))),
              file=sys.stderr)
        for kind in ("copy", "join", "append", "create", "use"):
            self.assertGreater(kinds.get(kind, [0])[0], 0,
                               "no %s succeeded (seed %d)" % (kind, self.seed))
        self.assertGreater(sum(c.full for c in done), 0, "nothing was deleted (seed %d)" % self.seed)
        self.assertTrue(used_kept, "no command used a kept name that was there (seed %d)" % self.seed)


if __name__ == "__main__":
    unittest.main()
