"""Times the interpreter on a few programs and sets each against the floor of its system calls.

Absolute times vary with the machine and its load; the ratio to the floor, measured in the same
run, is the figure to compare between versions.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CELL = 0xD0


def rec(op, mode=0, a=0, b=0):
    return struct.pack("<BBII", op, mode, a & 0xFFFFFFFF, b & 0xFFFFFFFF)


def countdown(n):
    """n iterations of: SUB, CMP, JNE back; 3 instructions each."""
    return (rec(0xE4, 0, n, 1) + rec(0xE4, 0, 0, 2)
            + rec(0xF1, 0, 1, 1) + rec(0x02, CELL, 1, 2) + rec(0x04, 0, 3, 2)
            + rec(0x00, 0, 0))


def stack_churn(n):
    """n iterations of PUSH, PUSH, POP, POP, SUB, CMP, JNE: exercises the stack."""
    return (rec(0xE4, 0, n, 1) + rec(0xE4, 0, 0, 2)
            + rec(0xE0, 0, 7) + rec(0xE0, CELL, 1) + rec(0xE1, CELL, 3) + rec(0xE1, 0)
            + rec(0xF1, 0, 1, 1) + rec(0x02, CELL, 1, 2) + rec(0x04, 0, 7, 2)
            + rec(0x00, 0, 0))


def printer(n):
    """n lines of text through PRINTLN into a pipe."""
    text = b"".join(rec(0xE4, 0, c, 10 + i) for i, c in enumerate(b"Hello, world")) + rec(0xE4, 0, 0, 22)
    return (text + rec(0xE4, 0, n, 1) + rec(0xE4, 0, 0, 2)
            + rec(0xA1, 0, 10) + rec(0xF1, 0, 1, 1) + rec(0x02, CELL, 1, 2) + rec(0x04, 0, 4, 2)
            + rec(0x00, 0, 0))


def run_zelk(zelk, program, tmp):
    path = Path(tmp, "bench.zelk")
    path.write_bytes(program)
    start = time.perf_counter()
    subprocess.run([zelk], input=b"bench.zelk\n", cwd=tmp, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelk", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--iterations", type=int, default=100_000)
    parser.add_argument("--baseline", help="another zelk build to time in the same run, for a ratio")
    args = parser.parse_args()

    n = args.iterations
    cases = [("countdown", countdown(n), 3 * n), ("stack churn", stack_churn(n), 7 * n),
             ("println", printer(n // 3), 4 * (n // 3))]
    header = f"{'program':<14}{'instructions':>14}{'seconds':>10}{'Minstr/s':>10}{'x floor':>9}"
    if args.baseline:
        header += f"{'base s':>10}{'base/this':>11}"
    print(header)
    with tempfile.TemporaryDirectory() as tmp:
        for name, program, executed in cases:
            Path(tmp, "floor.zelk").write_bytes(program)
            floor = float(subprocess.run([args.floor, os.path.join(tmp, "floor.zelk"), str(executed)],
                                         capture_output=True, check=True, text=True).stdout.split()[0])
            # Interleaved, so that both builds meet the same load.
            took, base = [], []
            for _ in range(3):
                took.append(run_zelk(args.zelk, program, tmp))
                if args.baseline:
                    base.append(run_zelk(args.baseline, program, tmp))
            took = min(took)
            line = f"{name:<14}{executed:>14}{took:>10.3f}{executed / took / 1e6:>10.2f}{took / floor:>9.2f}"
            if args.baseline:
                line += f"{min(base):>10.3f}{min(base) / took:>11.2f}"
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
