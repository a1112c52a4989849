"""zelk-similar on a generated class: how long it takes to compare every pair, and what it finds.

The class is SUBMISSIONS sources written from a pool of generated routines that every author
strings together in an order of their own, with cells, names, constants and texts of their own;
a starter routine is in every one of them and the digit printing in most, as in a class that
writes programs for one exercise. One in ten is a copy of another with its names, comments, cells,
texts and layout changed. The figures, for half, once and twice SUBMISSIONS: the wall time of one
run (the best of a few), its peak resident set, and how the pairs came out: the copies found at
0.9 or more, and the highest similarity of two submissions that are not copies.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPEATS = 3

# What the exercise hands out: in every solution, with that author's cells.
STARTER = """        mov 0, [{zero}]
        mov 0, [{digit} + 1]
        readint [{input}]
        cmp [{input}], [{zero}]
        je 0, fromend
        push [{input}]
        pop [{temp}]
        add [{temp}], [{input}]
"""

# The routines that nearly every solution holds in some form: left out as common code.
CLASSICS = [
    "mov [{c0}], [{c1}]\ndiv [{c1}], 10\nmov [{c1}], [{c2}]\nmul [{c2}], 10\n"
    "sub [{c0}], [{c2}]\nadd [{c0}], '0'\npush [{c0}]\n",
    "{l0}: pop [{digit}]\nprint [{digit}]\ncmp [255], [{zero}]\njne {l0}, backward\n",
]
# The instructions that the pool's routines are made of: cells {c0} to {c2}, constants {k0}...
FORMS = [
    "add [{a}], [{b}]", "add [{a}], {k}", "sub [{a}], [{b}]", "sub [{a}], {k}",
    "mul [{a}], [{b}]", "mul [{a}], {k}", "div [{a}], {k}", "xor [{a}], [{b}]",
    "mov [{a}], [{b}]", "mov {k}, [{a}]", "cmp [{a}], [{b}]", "jne 2, forward", "je 3, forward",
    "push [{a}]", "pop [{a}]", "readint [{a}]", "print [{text}]", "println [{text}]",
    "cmp [{a}], [{zero}]", "jne 4, backward",
]
WORDS = ["Sum", "Total", "Result", "Number", "Answer", "Value", "Count", "Done", "Next", "Input"]


def make_pool(rng, size):
    """Routines of 4 to 8 instructions, each a template over cells c0 to c2 and constants."""
    pool = []
    for _ in range(size):
        lines = []
        for _ in range(rng.randrange(4, 9)):
            form = rng.choice(FORMS)
            lines.append(form.format(a="{c%d}" % rng.randrange(3), b="{c%d}" % rng.randrange(3),
                                     k="{k%d}" % rng.randrange(3), text="{text}", zero="{zero}"))
        if rng.random() < 0.2:
            lines.insert(0, '.string [{text}], "{words}"')
        pool.append("\n".join(lines) + "\n")
    return pool


class Author:
    """One writer's choices: cell numbers and names, constants, order of routines."""

    def __init__(self, rng):
        self.rng = rng
        # Cell 255 is the stack depth's, never a variable.
        self.cells = rng.sample([c for c in range(20, 900) if c != 255], 40)
        self.names = {}

    def name(self, cell):
        return self.names.setdefault(cell, f"{self.rng.choice(['n', 'v', 'x', 'tmp', 'acc'])}"
                                           f"{len(self.names)}")


def write_program(rng, routines, starter):
    author = Author(rng)
    fixed = {"zero": author.cells[0], "digit": author.cells[1], "input": author.cells[2],
             "temp": author.cells[3], "text": 1000 + 40 * rng.randrange(20)}
    body = [starter.format(**fixed)]
    label = 0
    for routine in routines:
        fields = dict(fixed)
        for i in range(3):
            fields[f"c{i}"] = rng.choice(author.cells[4:])
            fields[f"k{i}"] = rng.randrange(1, 100)
        fields["l0"] = f"L{label}"
        label += 1
        fields["words"] = " ".join(rng.sample(WORDS, 3))
        body.append(routine.format(**fields))
    body.append(f"exit [{fixed['temp']}]\n")
    text = "".join(body)
    used = sorted(c for c in author.cells if f"[{c}]" in text or f"[{c} " in text)
    for cell in used:
        text = text.replace(f"[{cell}]", f"[{author.name(cell)}]")
        text = text.replace(f"[{cell} ", f"[{author.name(cell)} ")
    header = "".join(f".cell {author.name(c)} = {c}\n" for c in used)
    return f"; solution\n{header}\n{text}"


def disguise(rng, text):
    """The copier's cheap changes: names, cells (one for one), comments, texts, layout."""
    lines = text.splitlines()
    renames = {}
    out = ["; all my own work", ""]
    for line in lines:
        line = line.split(";", 1)[0].rstrip() if not line.lstrip().startswith(".string") else line
        if line.startswith(".cell "):
            _, name, _, number = line.split()
            renames[name] = f"q{len(renames)}z"
            line = f".cell {renames[name]} = {5000 + 3 * int(number)}"
        for old, new in renames.items():
            line = line.replace(f"[{old}]", f"[{new}]").replace(f"[{old} ", f"[{new} ")
        if '"' in line:
            head, words, tail = line.split('"')
            line = f'{head}"{words.lower()[::-1]}, mine"{tail}'
        if line.strip():
            out.append(("\t" if rng.random() < 0.5 else "    ") + line.strip())
        if rng.random() < 0.2:
            out.append("; next part")
    return "\n".join(out) + "\n"


def generate(folder, count, rng):
    pool = make_pool(rng, 400)
    # Some routines are more popular than others: the first is in about one solution in five.
    weights = [1 / (rank + 1) ** 0.5 for rank in range(len(pool))]
    copies = {}
    originals = []
    for i in range(count):
        name = f"s{i:04d}.zasm"
        if originals and i % 10 == 9:
            of = rng.choice(originals)
            copies[name] = of
            text = disguise(rng, (folder / of).read_text())
        else:
            routines = rng.choices(pool, weights, k=rng.randrange(6, 12))
            for classic in CLASSICS:
                if rng.random() < 0.8:
                    routines.insert(rng.randrange(len(routines) + 1), classic)
            text = write_program(rng, routines, STARTER)
            originals.append(name)
        (folder / name).write_text(text)
    return copies


def measure(argv, cwd):
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    error = proc.stderr.read()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"zelk-similar failed with status {status}: {error.decode(errors='replace')}")
    return elapsed, usage.ru_maxrss * 1024


def related(copies, a, b):
    """Whether one is a copy of the other, or both are copies of one."""
    return copies.get(b) == a or copies.get(a) == b or (a in copies and copies[a] == copies.get(b))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--similar", required=True, help="zelk-similar")
    parser.add_argument("--submissions", type=int, default=1000)
    args = parser.parse_args()
    print()
    print("zelk-similar: a generated class compared (wall time, the best of "
          f"{REPEATS}; pairs listed from 0.3)")
    for count in (args.submissions // 2, args.submissions, 2 * args.submissions):
        rng = random.Random(count)
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp)
            copies = generate(folder, count, rng)
            names = sorted(p.name for p in folder.glob("*.zasm"))
            argv = [args.similar, "--json", "pairs.json", "--threshold", "0.3", *names]
            runs = [measure(argv, folder) for _ in range(REPEATS)]
            elapsed = min(r[0] for r in runs)
            peak = max(r[1] for r in runs)
            pairs = json.loads((folder / "pairs.json").read_text())["pairs"]
        found = sum(1 for p in pairs if copies.get(p["b"]) == p["a"] and p["similarity"] >= 0.9)
        others = [p["similarity"] for p in pairs if not related(copies, p["a"], p["b"])]
        print(f"  {count:5} submissions {elapsed:7.2f} s  peak {peak / 2**20:6.1f} MiB  "
              f"{len(pairs):6} pairs; copies found at 0.9 or more: {found} of {len(copies)}; "
              f"highest of the others: {max(others, default=0):.3f}")


if __name__ == "__main__":
    main()
