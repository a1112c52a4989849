"""Times every fetch path on a few programs, side by side, in instructions a second; then the
start of a run and the console, each against what it is measured by; then one table of the
figures, their targets and whether they hold.

The paths: the practical limit (bench/limit_loop, a loop over the records decoded once), its
measure (bench/plain_loop, the plain predecoded loop that one writes without tuning: the limit is
one only while it is no slower), the
interpreter's own loop over the program held in memory (bench/memory_loop), the pinned interpreter
builds (the live mapping, one positioned read per fetch, the three-request reference), the
interpreter as shipped, and the floor of the reference's system calls (bench/syscall_floor). Each
path runs as many iterations as fill about --seconds, so the counts differ between paths and the
rates compare; a run is timed by the processor time it takes. Absolute rates vary with the machine
and its load; the ratios, measured in the same run with the repeats interleaved, are the figures
to compare.

The grader's figure is the wall time of zelk-test grading a class: 1,000 submissions of the
calc example (eight in ten right, one wrong, one in an endless loop that the step limit ends)
against a suite of ten cases, all programs at once (-j, the processors) and one at a time (-j 1),
then its first ten alone the same two ways: -j N is to be no slower than -j 1 on a small class.
The runs of each class are interleaved, the best of a few taken. A case's program is a file made
and removed: the workers make theirs under /dev/shm where TMPDIR names no folder, -j 1 under
/tmp, so -j 1 is timed with TMPDIR=/dev/shm too, for the workers' own share of the ratio.
--grader-baseline times another zelk-test build in the same rounds, for a before and after.
Its memory figure is the peak resident set of grading as many submissions that each fill the
64 KiB output limit in all ten cases, with all three reports (JSON, JUnit, results.json): the
reports are written a program at a time, so the peak does not grow with the class. It is the
largest process's, from bench/peak_memory, and all the grader's processes' together beside it.

--sections runs only some of the sections (loops, short, start, console, grader).

The grader's regex figures are the milliseconds a `regex` case's match takes: zelk-test grading
one program that prints a 1 MB line against `a*`, and one that prints 10,000 bytes against
`(a*)*b`, less the same grading without an output to match (the best of a few runs each). Its
stack figures are the peak resident set of zelk-test grading, one at a time, a program that pushes
for ever under a step limit of 10^9: with the default stack limit (a case is to stay under
64 MiB), and for comparison with none that counts, stopped after 10^8 steps.

The start figures are medians of wall time over many short runs (bench/launch_timer), the whole
run of a one-record program under a load of busy processes that this script starts; the console
figures compare lines a second with C stdio through a 128-byte buffer (bench/stdio_lines).
"""

import argparse
import os
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

CELL = 0xD0
REPEATS = 5


def rec(op, mode=0, a=0, b=0):
    return struct.pack("<BBII", op, mode, a & 0xFFFFFFFF, b & 0xFFFFFFFF)


def countdown(n):
    """n iterations of SUB, CMP, JNE back: compute-bound."""
    program = (rec(0xE4, 0, n, 1) + rec(0xE4, 0, 0, 2)
               + rec(0xF1, 0, 1, 1) + rec(0x02, CELL, 1, 2) + rec(0x04, 0, 3, 2)
               + rec(0x00, 0, 0))
    return program, 2 + 3 * n + 1


def countdown_from_end(n):
    """The countdown whose JNE goes back by seek mode 3, from the end: the size's jump."""
    program = (rec(0xE4, 0, n, 1) + rec(0xE4, 0, 0, 2)
               + rec(0xF1, 0, 1, 1) + rec(0x02, CELL, 1, 2) + rec(0x04, 0, 4, 3)
               + rec(0x00, 0, 0))
    return program, 2 + 3 * n + 1


def stack_churn(n):
    """n iterations of PUSH, PUSH, POP, POP, SUB, CMP, JNE: exercises the stack."""
    program = (rec(0xE4, 0, n, 1) + rec(0xE4, 0, 0, 2)
               + rec(0xE0, 0, 7) + rec(0xE0, CELL, 1) + rec(0xE1, CELL, 3) + rec(0xE1, 0)
               + rec(0xF1, 0, 1, 1) + rec(0x02, CELL, 1, 2) + rec(0x04, 0, 7, 2)
               + rec(0x00, 0, 0))
    return program, 2 + 7 * n + 1


def printer(n):
    """n lines of text through PRINTLN, then SUB, CMP, JNE; standard output is a file."""
    text = b"".join(rec(0xE4, 0, c, 10 + i) for i, c in enumerate(b"Hello, world"))
    text += rec(0xE4, 0, 0, 22)
    program = (text + rec(0xE4, 0, n, 1) + rec(0xE4, 0, 0, 2)
               + rec(0xA1, 0, 10) + rec(0xF1, 0, 1, 1) + rec(0x02, CELL, 1, 2)
               + rec(0x04, 0, 4, 2) + rec(0x00, 0, 0))
    return program, 13 + 2 + 4 * n + 1


def mixed(n):
    """n iterations of ADD, MUL, XOR, MOV, DIV, PUSH, POP, CMP, JE not taken, JMP to the next
    record, SUB, CMP, JNE: both operand modes, every compute instruction."""
    program = (rec(0xE4, 0, n, 1) + rec(0xE4, 0, 0, 2) + rec(0xE4, 0, 12345, 3)
               + rec(0xF0, 0, 3, 7) + rec(0xF2, 0, 3, 3) + rec(0xF4, CELL, 3, 1)
               + rec(0xE4, CELL, 3, 4) + rec(0xF3, 0, 4, 5) + rec(0xE0, CELL, 4)
               + rec(0xE1, CELL, 5) + rec(0x02, 0, 1, 2) + rec(0x03, 0, 0, 1) + rec(0x01, 0, 0, 1)
               + rec(0xF1, 0, 1, 1) + rec(0x02, CELL, 1, 2) + rec(0x04, 0, 13, 2)
               + rec(0x00, 0, 0))
    return program, 3 + 13 * n + 1


# The compute-bound programs, which the limit loop runs too.
COMPUTE = ("countdown", "from the end", "stack churn", "mixed")
PROGRAMS = [("countdown", countdown), ("from the end", countdown_from_end),
            ("stack churn", stack_churn), ("mixed", mixed), ("println", printer)]
# Time per instruction against the limit's: at most 1.0 for the loops of the common instructions,
# 1.1 for a loop of another shape (its jump from the end).
LIMIT_TARGET = {"from the end": 1.1}


def cpu_seconds(argv, stdin, stdout, cwd):
    """Runs argv to its end; gives its status, its standard error and the processor time it took
    (user and system), which the load of other processes disturbs far less than the wall clock."""
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE,
                            cwd=cwd)
    proc.stdin.write(stdin)
    proc.stdin.close()
    stderr = proc.stderr.read()
    proc.stderr.close()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, stderr, usage.ru_utime + usage.ru_stime


class Runner:
    """One way to run a program: `time(...)` gives its seconds, checked for a clean end."""

    def __init__(self, name, argv, kind):
        self.name, self.argv, self.kind = name, argv, kind

    def time(self, tmp, program_file, executed):
        out = Path(tmp, "out")
        with open(out, "wb") as stdout:
            if self.kind == "floor":
                argv, stdin = self.argv + [str(program_file), str(executed)], b""
            elif self.kind in ("memory", "limit"):
                argv, stdin = self.argv + [str(program_file)], b""
            else:
                argv, stdin = self.argv, program_file.name.encode() + b"\n"
            status, stderr, took = cpu_seconds(argv, stdin, stdout, tmp)
        ok = status == 0
        if ok and self.kind in ("memory", "limit"):
            ok = stderr == b"exit value 0\n"
        if ok and self.kind == "zelk":
            with open(out, "rb") as f:
                f.seek(max(0, out.stat().st_size - 100))
                ok = f.read().endswith(b"ZELK exit code: 0\r\nPress enter to close ...\r\n")
        if not ok:
            raise SystemExit(f"{self.name}: the benchmark run did not end cleanly "
                             f"(status {status}, {stderr[-200:]!r})")
        return took


def calibrate(path, make, start, seconds, tmp):
    """The iteration count whose run takes about `seconds` on this path."""
    n = start
    while True:
        program, executed = make(n)
        program_file = Path(tmp, "bench.zelk")
        program_file.write_bytes(program)
        took = path.time(tmp, program_file, executed)
        if took >= seconds / 3 or n >= 1 << 31:
            return min(1 << 31, int(n * seconds / took) + 1)
        n = min(1 << 31, int(n * min(100.0, seconds / max(took, 1e-3))) + 1)


ZELK_END = b"ZELK exit code: 0\r\nPress enter to close ...\r\n"
PROMPT = "Enter ZELK-Filename: "


def median_and_p90(values):
    ordered = sorted(values)
    return statistics.median(ordered), ordered[min(len(ordered) - 1, int(len(ordered) * 0.9))]


def launch_times(timer, mode, rounds, what, programs, cwd):
    """Each program's wall times in microseconds, the runs interleaved round by round."""
    out = subprocess.run([timer, mode, str(rounds), what] + programs, cwd=cwd, check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    return [[float(v) for v in line.split()] for line in out.splitlines()]


def start_figures(args, tmp):
    """The whole run of a one-record program beside the positioned-read build, under a load of
    busy processes; the first prompt beside a C program that only prints it."""
    figures = []
    print()
    if args.readat:
        Path(tmp, "one.zelk").write_bytes(rec(0x00, 0, 0))
        Path(tmp, "one.in").write_bytes(b"one.zelk\n\n")
        load = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                for _ in range(args.load)]
        try:
            zelk, readat = launch_times(args.launch_timer, "run", args.starts, "one.in",
                                        [args.zelk, args.readat], tmp)
        finally:
            for busy in load:
                busy.kill()
                busy.wait()
        (zm, zp), (rm, rp) = median_and_p90(zelk), median_and_p90(readat)
        print(f"one-record program, whole run, {args.starts} runs each beside {args.load} busy "
              f"processes: zelk median {zm / 1000:.2f} ms (p90 {zp / 1000:.2f}), zelk-readat "
              f"{rm / 1000:.2f} ms (p90 {rp / 1000:.2f})")
        figures.append(("one-record run: zelk / zelk-readat, median wall", zm / rm, "<=", 1.3))
    else:
        print("one-record run: zelk-readat not built, left out")
    zelk, c = launch_times(args.launch_timer, "prompt", args.starts, PROMPT,
                           [args.zelk, args.prompt_only], tmp)
    (zm, zp), (cm, cp) = median_and_p90(zelk), median_and_p90(c)
    print(f"first prompt on a terminal, {args.starts} starts each: zelk median {zm / 1000:.3f} ms "
          f"(p90 {zp / 1000:.3f}), the C program {cm / 1000:.3f} ms (p90 {cp / 1000:.3f})")
    figures.append(("first prompt: zelk / C program, median wall", zm / cm, "<=", 1.2))
    return figures


def console_programs(n):
    """Per console figure: the ZELK program, the C program's arguments and the standard input
    of n lines, each a loop of the instruction and CMP, JNE back until the end of the input."""
    line = b"The quick brown fox jumps over the dog\n"
    number = b"1234567\n"
    until_empty = rec(0x02, CELL, 1, 2) + rec(0x04, 0, 0, 0) + rec(0x00, 0, 0)
    return [("PRINTLN", printer(n)[0], ["println", str(n)], b""),
            ("READSTR", rec(0xA2, 0, 1) + until_empty, ["readstr"], line * n),
            ("READINT", rec(0xA3, CELL, 1) + until_empty, ["readint"], number * n)]


def console_figures(args, tmp):
    """Lines a second of PRINTLN, READSTR and READINT over those of C stdio with a 128-byte
    buffer, standard output a file; the same line count on both sides."""
    figures = []
    targets = {"PRINTLN": 0.95, "READSTR": 0.8, "READINT": None}
    print()
    print(f"console, processor seconds of each run, the best of {REPEATS}, standard output a file")
    out = Path(tmp, "out")
    program_file = Path(tmp, "console.zelk")

    def run(argv, stdin):
        with open(out, "wb") as stdout:
            status, stderr, took = cpu_seconds(argv, stdin, stdout, tmp)
        if status != 0:
            raise SystemExit(f"{argv[0]}: the benchmark run did not end cleanly "
                             f"(status {status}, {stderr[-200:]!r})")
        return took

    def zelk(stdin):
        took = run([args.zelk], program_file.name.encode() + b"\n" + stdin)
        with open(out, "rb") as f:
            f.seek(max(0, out.stat().st_size - 100))
            if not f.read().endswith(ZELK_END):
                raise SystemExit("zelk: the console benchmark run did not end cleanly")
        return took

    for index, (label, _, _, _) in enumerate(console_programs(1)):
        n = 10_000
        while True:
            _, _, argv, stdin = console_programs(n)[index]
            took = run([args.stdio] + argv, stdin)
            if took >= args.seconds / 3 or n >= 1 << 24:
                break
            n = int(n * min(100.0, args.seconds / max(took, 1e-3))) + 1
        # The READSTR lines stay on the stack: the count is capped to keep it small.
        cap = 500_000 if label == "READSTR" else 4_000_000
        n = min(cap, int(n * args.seconds / took) + 1)
        _, program, argv, stdin = console_programs(n)[index]
        program_file.write_bytes(program)
        best_zelk, best_c = float("inf"), float("inf")
        for _ in range(REPEATS):
            best_zelk = min(best_zelk, zelk(stdin))
            best_c = min(best_c, run([args.stdio] + argv, stdin))
        print(f"{label:<9}{n:>9} lines  zelk {best_zelk:.3f} s  C stdio {best_c:.3f} s  "
              f"zelk {best_c / best_zelk:.2f}x the speed of C stdio")
        figures.append((f"{label} to a file: zelk / C stdio, lines a second", best_c / best_zelk,
                        ">=" if targets[label] else None, targets[label]))
    return figures


def grader_figures(args, tmp):
    """zelk-test over a class of submissions: the wall time, the best of a few runs, at -j and
    at -j 1; the reports must be the same."""
    grading = Path(tmp, "grading")
    grading.mkdir()
    examples = Path(__file__).resolve().parents[1] / "examples" / "grading"
    cases = []
    for i in range(10):
        a, b = (i * 7919) % 2001 - 1000, (i * 104729) % 2001 - 1000
        cases.append(f'[[case]]\nname = "case {i}"\ninput = "{a}\\n{b}\\n"\n'
                     f'output = "First number: Second number: Sum: {a + b}\\r\\n"\nexit = 0\n')
    Path(grading, "suite.toml").write_text(
        'title = "bench"\n[limits]\nsteps = 100_000\noutput = 4096\n' + "".join(cases))
    kinds = ["right"] * 8 + ["wrong", "loop"]
    programs = []
    for n in range(args.submissions):
        name = f"s{n:04}.zasm"
        Path(grading, name).write_text((examples / f"{kinds[n % 10]}.zasm").read_text())
        programs.append(name)
    cores = os.cpu_count() or 1
    figures = []
    # The grader timed, and another build of it for a ratio; -j 1 also with its temporary programs
    # where the workers make theirs, so that the ratio to it is the workers' alone.
    graders = [("zelk-test", args.grader)]
    if args.grader_baseline:
        graders.append(("baseline", args.grader_baseline))
    shm = "TMPDIR" not in os.environ and os.access("/dev/shm", os.W_OK | os.X_OK)
    if shm:
        room = os.statvfs("/dev/shm")
        shm = room.f_bavail * room.f_frsize >= 1 << 30
    # The whole class, then its first ten alone: workers must pay for themselves either way.
    for count, repeats in ((len(programs), args.grader_repeats), (10, 4 * args.grader_repeats)):
        print(f"\nzelk-test: {count} submissions x {len(cases)} cases, wall seconds, "
              f"the best of {repeats}, the runs interleaved")
        # Each run: its grader's label, the grader, -j, and the TMPDIR it is given.
        runs = [(label, path, jobs, None) for label, path in graders for jobs in (cores, 1)]
        if shm and count == len(programs):
            runs.append(("zelk-test", args.grader, 1, "/dev/shm"))
        best, reports = {}, {}
        for _ in range(repeats):
            for label, path, jobs, tmpdir in runs:
                env = {**os.environ, **({"TMPDIR": tmpdir} if tmpdir else {})}
                start = time.perf_counter()
                done = subprocess.run([path, "-j", str(jobs), "--json", "r.json", "suite.toml",
                                       *programs[:count]], cwd=grading, env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                took = time.perf_counter() - start
                key = (label, jobs, tmpdir)
                best[key] = min(best.get(key, float("inf")), took)
                if done.returncode != 1:
                    raise SystemExit(f"{label}: status {done.returncode}, {done.stderr[-200:]!r}")
                reports[key] = Path(grading, "r.json").read_bytes()
        for label, _, jobs, tmpdir in runs:
            where = f" (TMPDIR={tmpdir})" if tmpdir else ""
            print(f"{label:<10} -j {jobs:<4}{best[label, jobs, tmpdir]:>8.3f} s{where}")
            if reports[label, jobs, tmpdir] != reports["zelk-test", 1, None]:
                raise SystemExit(f"{label}: the report at -j {jobs} differs from the one at -j 1")
        name = f"zelk-test, {count} x {len(cases)} cases"
        for label, _ in graders:
            many, one = best[label, cores, None], best[label, 1, None]
            # The targets are the grader's; the baseline's figures are reported beside them.
            head = label == "zelk-test"
            title = name if head else f"{name}, {label}"
            if not head:
                figures.append((f"{name}, -j {cores}: {label} / zelk-test, wall",
                                many / best["zelk-test", cores, None], None, None))
                figures.append((f"{name}, -j 1: {label} / zelk-test, wall",
                                one / best["zelk-test", 1, None], None, None))
            if count == len(programs):
                if head:
                    figures.append((f"{name}, -j {cores}: seconds", many, "<=", 10.0, "s"))
                    figures.append((f"{name}, -j 1: seconds", one, None, None, "s"))
                figures.append((f"{title}: -j 1 / -j {cores}, wall", one / many,
                                ">=" if head else None, 10.0 if head else None))
            else:
                figures.append((f"{title}: -j {cores} / -j 1, wall", many / one,
                                "<=" if head else None, 1.0 if head else None))
        if ("zelk-test", 1, "/dev/shm") in best:
            figures.append((f"{name}: -j 1 with TMPDIR=/dev/shm / -j {cores}, wall",
                            best["zelk-test", 1, "/dev/shm"] / best["zelk-test", cores, None], None,
                            None))
    figures += grader_memory_figure(args, grading, programs)
    figures += grader_regex_figures(args, grading)
    figures += grader_stack_figures(args, grading)
    return figures


def best_wall(argv, cwd, repeats, status):
    """The best wall time of a few runs of argv, which must end with `status`."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        done = subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        best = min(best, time.perf_counter() - start)
        if done.returncode != status:
            raise SystemExit(f"{argv[0]}: status {done.returncode}, {done.stderr[-200:]!r}")
    return best


def grader_regex_figures(args, grading):
    """The milliseconds of a regex case's match on a long line: the grading with it, less the
    grading of the same run with no output to match."""
    prints = ('.cell n = 5\n.cell zero = 6\n.string [10], "a"\nmov {count}, [n]\n'
              'mov 0, [zero]\nagain:  print [10]\n        sub [n], 1\n'
              '        cmp [n], [zero]\n        jne again, backward\n')
    limits = "[limits]\noutput = 2000000\nsteps = 10000000\n[[case]]\n"
    print("\nzelk-test: a regex case's match on one long line, milliseconds, the best of "
          f"{4 * args.grader_repeats}")
    figures = []
    for count, pattern, status in ((1 << 20, "a*", 0), (10_000, "(a*)*b", 1)):
        Path(grading, "long.zasm").write_text(prints.format(count=count))
        Path(grading, "regex.toml").write_text(
            limits + f'output = "{pattern}"\nmatch = "regex"\n')
        Path(grading, "plain.toml").write_text(limits)
        repeats = 4 * args.grader_repeats
        matched = best_wall([args.grader, "-j", "1", "regex.toml", "long.zasm"], grading, repeats,
                            status)
        plain = best_wall([args.grader, "-j", "1", "plain.toml", "long.zasm"], grading, repeats, 0)
        ms = max(0.0, matched - plain) * 1000
        print(f"{pattern:<8} against {count:>8} bytes: {ms:8.2f} ms "
              f"(grading {matched * 1000:.1f} ms, without the match {plain * 1000:.1f} ms)")
        figures.append((f"zelk-test, regex {pattern} on a line of {count} bytes: ms", ms, "<=",
                        50.0, "ms"))
    return figures


def peak_of(argv, cwd, status, peak=None):
    """The peak resident set of a run of argv in MiB; it must end with `status`. Through
    bench/peak_memory where given: a process started from this script counts this script's own
    peak (a child's counts whatever forked it, up to the exec)."""
    run = subprocess.Popen(([peak] if peak else []) + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
    errors = run.stderr.read()
    _, waited, usage = os.wait4(run.pid, 0)
    if peak:
        found = re.search(rb"peak_memory: status (\d+), peak (\d+) KiB\n\Z", errors)
        if os.waitstatus_to_exitcode(waited) != 0 or not found or int(found.group(1)) != status:
            raise SystemExit(f"{argv[0]}: {errors[-200:]!r}")
        return int(found.group(2)) / 1024
    if os.waitstatus_to_exitcode(waited) != status:
        raise SystemExit(f"{argv[0]}: status {waited}, {errors[-200:]!r}")
    return usage.ru_maxrss / 1024


def grader_stack_figures(args, grading):
    """A case's memory under the stack limit: the peak of grading a program that pushes for
    ever, with the default limit and with one that never ends it."""
    Path(grading, "push.zasm").write_text("again:  push 1\n        jmp again, backward\n")
    print("\nzelk-test: a case that pushes for ever, -j 1, peak resident set")
    Path(grading, "stack.toml").write_text("[limits]\nsteps = 1_000_000_000\n[[case]]\n")
    bounded = peak_of([args.grader, "-j", "1", "stack.toml", "push.zasm"], grading, 1, args.peak)
    Path(grading, "unbounded.toml").write_text(
        "[limits]\nsteps = 100_000_000\nstack = 1_000_000_000_000\n[[case]]\n")
    unbounded = peak_of([args.grader, "-j", "1", "unbounded.toml", "push.zasm"], grading, 1,
                        args.peak)
    print(f"the default stack limit: {bounded:.1f} MB; no limit, 10^8 steps: {unbounded:.1f} MB")
    return [("zelk-test, a case at the default stack limit: peak MB", bounded, "<=", 64.0, "MB"),
            ("zelk-test, a case pushing 10^8 steps without a stack limit: peak MB", unbounded,
             None, None, "MB")]


def grader_memory_figure(args, grading, programs):
    """The peak resident set of zelk-test with every report over a class whose every case fills
    the output limit: of its largest process, from bench/peak_memory (a process started from
    this script would count this script's own peak: a child's counts whatever forked it, up to
    the exec), and of all its processes together (the grader and its workers), sampled."""
    Path(grading, "flood.toml").write_text(
        'title = "flood"\n[limits]\noutput = 65536\n' + '[[case]]\noutput = "x"\n' * 10)
    flood = '.string [10], "spam"\nagain:  print [10]\n        jmp again, backward\n'
    for name in programs:
        Path(grading, name).write_text(flood)
    argv = [args.grader, "--json", "f.json", "--junit", "f.xml", "--gradescope", "f-results.json",
            "flood.toml", *programs]
    run = subprocess.Popen(([args.peak] if args.peak else []) + argv, cwd=grading,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    together = TreeResidentSampler(run.pid)
    together.start()
    errors = run.stderr.read()
    _, status, usage = os.wait4(run.pid, 0)
    together.join()
    figures = []
    if args.peak:
        found = re.search(rb"peak_memory: status (\d+), peak (\d+) KiB\n\Z", errors)
        if os.waitstatus_to_exitcode(status) != 0 or not found or found.group(1) != b"1":
            raise SystemExit(f"zelk-test: {errors[-200:]!r}")
        peak = int(found.group(2)) / 1024
    else:
        if os.waitstatus_to_exitcode(status) != 1:
            raise SystemExit(f"zelk-test: status {status}, {errors[-200:]!r}")
        # ru_maxrss is in KiB on Linux; it counts this script's peak too.
        peak = usage.ru_maxrss / 1024
    print(f"every report, {len(programs)} x 10 cases at the output limit: peak {peak:.1f} MB "
          f"(the largest process" + ("" if args.peak else ", with this script's own peak") + ")"
          + (f", {together.most / 1024:.1f} MB all processes together" if together.most else ""))
    figures.append((f"zelk-test, {len(programs)} x 10 cases, every report: peak MB", peak, "<=",
                    256.0, "MB"))
    if together.most:
        figures.append((f"zelk-test, {len(programs)} x 10 cases, every report, all processes: "
                        "peak MB", together.most / 1024, None, None, "MB"))
    return figures


class TreeResidentSampler(threading.Thread):
    """The most resident memory, in KiB, that a process and all its descendants held at once,
    from /proc every few milliseconds (none where there is no /proc)."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root, self.most = root, 0

    def run(self):
        if not Path("/proc/self/status").exists():
            return
        while True:
            children, resident = {}, {}
            for status in Path("/proc").glob("[0-9]*/status"):
                try:
                    fields = dict(line.split(":", 1) for line in status.read_text().splitlines()
                                  if ":" in line)
                except OSError:
                    continue
                pid = int(status.parent.name)
                children.setdefault(int(fields.get("PPid", "0")), []).append(pid)
                resident[pid] = int(fields.get("VmRSS", "0 kB").split()[0])
            if self.root not in resident:
                return
            total, todo = 0, [self.root]
            while todo:
                pid = todo.pop()
                total += resident.get(pid, 0)
                todo += children.get(pid, [])
            self.most = max(self.most, total)
            time.sleep(0.005)


SHORT_RUNS = (1_000, 10_000, 100_000, 1_000_000)
SHORT_ROUNDS = 40


def short_run_figures(paths, tmp):
    """Whole runs of the count-down of 10^3 to 10^6 instructions, start and end included: the
    processor time of each path's runs, interleaved round by round, the median of each."""
    figures = []
    on = [p for p in paths if p.kind in ("limit", "zelk")]
    print()
    print(f"short runs: processor seconds of a whole process, the median of {SHORT_ROUNDS}")
    print(f"{'instructions':>12}" + "".join(f"{p.name:>11}" for p in on) + f"{'zelk/limit':>12}")
    for wanted in SHORT_RUNS:
        program, executed = countdown(max(1, (wanted - 3) // 3))
        program_file = Path(tmp, "short.zelk")
        program_file.write_bytes(program)
        times = {p.name: [] for p in on}
        for _ in range(SHORT_ROUNDS):
            for p in on:
                times[p.name].append(p.time(tmp, program_file, executed))
        median = {name: statistics.median(values) for name, values in times.items()}
        line = f"{executed:>12}" + "".join(f"{median[p.name] * 1000:>9.2f}ms" for p in on)
        if "limit" in median:
            ratio = median["zelk"] / median["limit"]
            line += f"{ratio:>12.2f}"
            # A run of 10^3 instructions is mostly the start of the process.
            target = 1.5 if wanted >= 10_000 else None
            figures.append((f"{executed} instructions: zelk / limit loop, CPU time", ratio,
                            "<=" if target else None, target))
        print(line)
    return figures


def print_figures(figures):
    """One table: each figure, its target and whether it holds; a ratio unless it names its
    unit."""
    print()
    width = max([len(name) for name, *_ in figures] + [6])
    print(f"{'figure':<{width}}  {'measured':>8}  {'target':>8}  holds")
    for name, value, relation, target, *unit in figures:
        unit = unit[0] if unit else "x"
        if relation is None:
            print(f"{name:<{width}}  {value:>7.2f}{unit}  {'-':>8}  (reported)")
            continue
        holds = value <= target if relation == "<=" else value >= target
        print(f"{name:<{width}}  {value:>7.2f}{unit}  {relation + format(target, '.2f') + unit:>8}  "
              f"{'yes' if holds else 'no'}")


# What --sections picks from, in the order they run.
SECTIONS = ("loops", "short", "start", "console", "grader")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelk", required=True, help="the interpreter as shipped")
    parser.add_argument("--floor", required=True, help="bench/syscall_floor")
    parser.add_argument("--memory", help="bench/memory_loop: the loop over a program in memory")
    parser.add_argument("--limit", help="bench/limit_loop: the predecoded loop, the limit")
    parser.add_argument("--plain", help="bench/plain_loop: a plain predecoded loop, the limit's "
                        "measure")
    parser.add_argument("--launch-timer", help="bench/launch_timer: wall time of short starts")
    parser.add_argument("--prompt-only", help="bench/prompt_only: a C program that prints the prompt")
    parser.add_argument("--stdio", help="bench/stdio_lines: lines through C stdio")
    parser.add_argument("--mapped", help="the build pinned to the live mapping")
    parser.add_argument("--readat", help="the build pinned to one positioned read per fetch")
    parser.add_argument("--reference", help="the build pinned to the three-request reference")
    parser.add_argument("--baseline", help="another zelk build to time in the same run, for a ratio")
    parser.add_argument("--grader", help="zelk-test, to time grading a class")
    parser.add_argument("--grader-baseline", help="another zelk-test build to time in the same "
                        "run, interleaved, for a ratio")
    parser.add_argument("--peak", help="bench/peak_memory, for the grader's peak memory")
    parser.add_argument("--submissions", type=int, default=1000,
                        help="the submissions zelk-test grades")
    parser.add_argument("--grader-repeats", type=int, default=3,
                        help="runs of zelk-test at each -j for the best time")
    parser.add_argument("--iterations", type=int, default=20_000,
                        help="the loop count each path starts its calibration from")
    parser.add_argument("--seconds", type=float, default=0.3, help="about how long each run takes")
    parser.add_argument("--starts", type=int, default=200,
                        help="runs of each program for the median of a start figure")
    parser.add_argument("--load", type=int, default=4,
                        help="busy processes running beside the whole-run figure")
    parser.add_argument("--sections", default=",".join(SECTIONS),
                        help="the sections to run, by name, comma-separated: "
                        + ", ".join(SECTIONS) + " (all by default)")
    args = parser.parse_args()
    sections = set(args.sections.split(","))
    if not sections <= set(SECTIONS):
        parser.error(f"--sections: not a section: {', '.join(sorted(sections - set(SECTIONS)))}")

    figures = []
    paths = [Runner("limit", [args.limit], "limit") if args.limit else None,
             Runner("plain", [args.plain], "limit") if args.plain else None,
             Runner("memory", [args.memory], "memory") if args.memory else None,
             Runner("mapped", [args.mapped], "zelk") if args.mapped else None,
             Runner("readat", [args.readat], "zelk") if args.readat else None,
             Runner("reference", [args.reference], "zelk") if args.reference else None,
             Runner("zelk", [args.zelk], "zelk"),
             Runner("baseline", [args.baseline], "zelk") if args.baseline else None,
             Runner("floor", [args.floor], "floor")]
    paths = [p for p in paths if p]
    missing = [name for name in ("limit", "plain", "memory", "mapped", "readat", "reference")
               if getattr(args, name) is None]
    if missing:
        print(f"not built, left out: {', '.join(missing)}")
    if "loops" in sections:
        print(f"processor seconds (user and system) of each run, the best of {REPEATS}")
        print(f"{'program':<13}{'path':<11}{'instructions':>14}{'seconds':>9}{'Minstr/s':>10}"
              f"{'x reference':>13}{'memory/this':>13}{'this/limit':>12}")
    summary = []
    with tempfile.TemporaryDirectory() as tmp:
        for label, make in PROGRAMS if "loops" in sections else []:
            # The limit loop has no console: it runs the compute-bound programs only.
            on = [p for p in paths if p.kind != "limit" or label in COMPUTE]
            counts = {p.name: calibrate(p, make, args.iterations, args.seconds, tmp) for p in on}
            best = {p.name: float("inf") for p in on}
            # Interleaved, so that every path meets the same load.
            for _ in range(REPEATS):
                for p in on:
                    program, executed = make(counts[p.name])
                    program_file = Path(tmp, "bench.zelk")
                    program_file.write_bytes(program)
                    best[p.name] = min(best[p.name], p.time(tmp, program_file, executed))
            rate = {p.name: make(counts[p.name])[1] / best[p.name] / 1e6 for p in on}
            for i, p in enumerate(on):
                line = (f"{label if i == 0 else '':<13}{p.name:<11}{make(counts[p.name])[1]:>14}"
                        f"{best[p.name]:>9.3f}{rate[p.name]:>10.2f}")
                line += f"{rate[p.name] / rate['reference']:>13.1f}" if "reference" in rate else ""
                line += f"{rate['memory'] / rate[p.name]:>13.2f}" if "memory" in rate else ""
                line += f"{rate['limit'] / rate[p.name]:>12.2f}" if "limit" in rate else ""
                print(line)
            if "limit" in rate:
                # Time per instruction against the limit's: at most 1.0, the aim 0.8.
                figures.append((f"{label}: zelk / limit loop, CPU time", rate["limit"] / rate["zelk"],
                                "<=", LIMIT_TARGET.get(label, 1.0)))
                if "memory" in rate:
                    figures.append((f"{label}: memory_loop / limit loop, CPU time",
                                    rate["limit"] / rate["memory"], None, None))
                if "plain" in rate:
                    # The limit is one only if no plain loop beats it.
                    figures.append((f"{label}: limit loop / plain loop, CPU time",
                                    rate["plain"] / rate["limit"], "<=", 1.0))
                    figures.append((f"{label}: zelk / plain loop, CPU time",
                                    rate["plain"] / rate["zelk"], None, None))
            if "mapped" in rate and "reference" in rate and "memory" in rate:
                summary.append(f"{label}: mapped {rate['mapped'] / rate['reference']:.0f}x the "
                               f"reference, the memory loop {rate['memory'] / rate['mapped']:.2f}x "
                               f"mapped")
            if "baseline" in rate:
                summary.append(f"{label}: zelk {rate['zelk'] / rate['baseline']:.2f}x the baseline")
        for line in summary:
            print(line)
        if "short" in sections:
            figures += short_run_figures(paths, tmp)
        if args.launch_timer and "start" in sections:
            figures += start_figures(args, tmp)
        if args.stdio and "console" in sections:
            figures += console_figures(args, tmp)
        if args.grader and "grader" in sections:
            figures += grader_figures(args, tmp)
    print_figures(figures)
    return 0


if __name__ == "__main__":
    sys.exit(main())
