"""Times every fetch path on a few programs, side by side, in instructions a second.

The paths: the machine loop over the program held in memory (the limit, bench/memory_loop), the
pinned interpreter builds (the live mapping, one positioned read per fetch, the three-request
reference), the interpreter as shipped, and the floor of the reference's system calls
(bench/syscall_floor). Each path runs as many iterations as fill about --seconds, so the counts
differ between paths and the rates compare; a run is timed by the processor time it takes. Absolute
rates vary with the machine and its load; the ratios, measured in the same run with the repeats
interleaved, are the figures to compare.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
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


PROGRAMS = [("countdown", countdown), ("stack churn", stack_churn), ("println", printer)]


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
            elif self.kind == "memory":
                argv, stdin = self.argv + [str(program_file)], b""
            else:
                argv, stdin = self.argv, program_file.name.encode() + b"\n"
            status, stderr, took = cpu_seconds(argv, stdin, stdout, tmp)
        ok = status == 0
        if ok and self.kind == "memory":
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelk", required=True, help="the interpreter as shipped")
    parser.add_argument("--floor", required=True, help="bench/syscall_floor")
    parser.add_argument("--memory", help="bench/memory_loop: the loop over a program in memory")
    parser.add_argument("--mapped", help="the build pinned to the live mapping")
    parser.add_argument("--readat", help="the build pinned to one positioned read per fetch")
    parser.add_argument("--reference", help="the build pinned to the three-request reference")
    parser.add_argument("--baseline", help="another zelk build to time in the same run, for a ratio")
    parser.add_argument("--iterations", type=int, default=20_000,
                        help="the loop count each path starts its calibration from")
    parser.add_argument("--seconds", type=float, default=0.3, help="about how long each run takes")
    args = parser.parse_args()

    paths = [Runner("memory", [args.memory], "memory") if args.memory else None,
             Runner("mapped", [args.mapped], "zelk") if args.mapped else None,
             Runner("readat", [args.readat], "zelk") if args.readat else None,
             Runner("reference", [args.reference], "zelk") if args.reference else None,
             Runner("zelk", [args.zelk], "zelk"),
             Runner("baseline", [args.baseline], "zelk") if args.baseline else None,
             Runner("floor", [args.floor], "floor")]
    paths = [p for p in paths if p]
    missing = [name for name in ("memory", "mapped", "readat", "reference")
               if getattr(args, name) is None]
    if missing:
        print(f"not built, left out: {', '.join(missing)}")
    print(f"processor seconds (user and system) of each run, the best of {REPEATS}")
    print(f"{'program':<13}{'path':<11}{'instructions':>14}{'seconds':>9}{'Minstr/s':>10}"
          f"{'x reference':>13}{'memory/this':>13}")
    summary = []
    with tempfile.TemporaryDirectory() as tmp:
        for label, make in PROGRAMS:
            counts = {p.name: calibrate(p, make, args.iterations, args.seconds, tmp) for p in paths}
            best = {p.name: float("inf") for p in paths}
            # Interleaved, so that every path meets the same load.
            for _ in range(REPEATS):
                for p in paths:
                    program, executed = make(counts[p.name])
                    program_file = Path(tmp, "bench.zelk")
                    program_file.write_bytes(program)
                    best[p.name] = min(best[p.name], p.time(tmp, program_file, executed))
            rate = {p.name: make(counts[p.name])[1] / best[p.name] / 1e6 for p in paths}
            for i, p in enumerate(paths):
                line = (f"{label if i == 0 else '':<13}{p.name:<11}{make(counts[p.name])[1]:>14}"
                        f"{best[p.name]:>9.3f}{rate[p.name]:>10.2f}")
                line += f"{rate[p.name] / rate['reference']:>13.1f}" if "reference" in rate else ""
                line += f"{rate['memory'] / rate[p.name]:>13.2f}" if "memory" in rate else ""
                print(line)
            if "mapped" in rate and "reference" in rate and "memory" in rate:
                summary.append(f"{label}: mapped {rate['mapped'] / rate['reference']:.0f}x the "
                               f"reference, the memory loop {rate['memory'] / rate['mapped']:.2f}x "
                               f"mapped")
            if "baseline" in rate:
                summary.append(f"{label}: zelk {rate['zelk'] / rate['baseline']:.2f}x the baseline")
    for line in summary:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
