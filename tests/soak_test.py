"""Concurrent users: up to eight real velta-copy processes copying, joining
and appending among the same files for a bounded time and count.

Every file is a sequence of whole 32-byte records, each with its checksum,
and every version of a file is made of whole versions of others, so a file
torn or emptied by another user's copy shows. Every command either does its
work or reports why not: a refusal is a sharing error on the console. At the
end each file must be a version that the commands that succeeded can have
made from the versions before them.

VELTA_SOAK_SECONDS and VELTA_SOAK_COMMANDS change the bounds; the random
seed is printed and VELTA_SOAK_SEED repeats a run."""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

PROGRAM = os.path.abspath(os.environ.get("VELTA_COPY", "build/velta-copy"))

USERS = 8
SECONDS = float(os.environ.get("VELTA_SOAK_SECONDS", "20"))
COMMANDS = int(os.environ.get("VELTA_SOAK_COMMANDS", "3000"))
FILES = ["f%d" % i for i in range(6)]
SEEDS = ["s0", "s1"]  # read, never written: copied over a file to keep it small
RECORD = 32
SMALL = 8  # records; larger files are not joined or appended to

REFUSALS = (b"Fil optaget af andet program\r\n", b"Kan ikke udf|res\r\n")
TOKEN = re.compile(rb"(?P<name>[A-Z0-9]+)\r\r\n|(?P<refusal>Fil optaget af andet program\r\n"
                   rb"|Kan ikke udf\|res\r\n)|(?P<count> {0,7}\d+) Fil\(er\) kopieret\r\r\n")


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


def clean_env(root):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VELTA_")}
    env.update(VELTA_DRIVE_C=root, VELTA_CONSOLE="raw")
    return env


class Command:
    def __init__(self, kind, text, destination, sources):
        self.kind = kind            # copy, join, append, reset
        self.text = text
        self.destination = destination
        self.sources = sources      # in order; for append the first is the destination
        self.start = self.end = 0.0
        self.output = b""
        self.code = None
        self.count = None
        self.parts = []             # the sources that reached the destination
        self.refused = 0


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
        else:
            if command.count is not None or position != len(out):
                return "the count line is not the last"
            command.count = int(m.group("count"))
    if command.count is None:
        return "no count line"
    if command.count not in (0, 1):
        return "a count of %d" % command.count
    if command.count == 0:
        if command.refused == 0:
            return "nothing copied and no refusal reported"
        return None
    if command.kind in ("copy", "reset"):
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
        self.root = tempfile.mkdtemp(prefix="velta-soak-")
        self.addCleanup(shutil.rmtree, self.root, True)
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

    def size(self, name):
        try:
            return os.path.getsize(os.path.join(self.root, name)) // RECORD
        except OSError:
            return 0

    def choose(self, rng):
        """One command. Only small files are joined or appended to, so that
        the files stay small; a large one gets a seed copied over it."""
        a, b, c = rng.sample(FILES, 3)
        kind = rng.choice(["copy", "copy", "join", "append", "append"])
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
        env = clean_env(self.root)
        while time.monotonic() < deadline:
            with lock:
                if budget[0] <= 0:
                    return
                budget[0] -= 1
            command = self.choose(rng)
            command.start = time.monotonic()
            try:
                run = subprocess.run([PROGRAM, command.text], cwd=self.root, env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                command.output, command.code = run.stdout, run.returncode
            except subprocess.TimeoutExpired:
                command.code = "hung"
            command.end = time.monotonic()
            with lock:
                done.append(command)

    def test_concurrent_users_lose_nothing(self):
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

        self.assertEqual(sorted(os.listdir(self.root)), sorted(FILES + SEEDS),
                         "files came or went (seed %d)" % self.seed)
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
        for kind in ("copy", "join", "append"):
            self.assertGreater(kinds.get(kind, [0])[0], 0,
                               "no %s succeeded (seed %d)" % (kind, self.seed))


if __name__ == "__main__":
    unittest.main()
