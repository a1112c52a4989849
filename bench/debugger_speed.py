"""The debugger's step rate and its undo log's memory.

The same compute-bound count-down runs under zelk-run (the plain interpreter's own cycle, no
observer; twenty times as long, since it runs that much faster), under zelk-dbg with `continue`
and the undo log off (`set history-size 0`), the same with a breakpoint on the exit (a record
the loop never reaches), and with the log at its default budget. Rates are instructions a second
of processor time, the best of a few repeats. The log's memory per step is the slope of the
debugger's peak resident set between a run that keeps a third of the run's steps and one that
keeps them all: the first steps kept may fill memory that the start freed, and a figure from the
log off would hide that.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from run_bench import countdown  # noqa: E402  the compute-bound program of the main bench

REPEATS = 3


def measure(argv, stdin):
    """Processor seconds and peak resident bytes of one run."""
    with tempfile.TemporaryFile() as feed:
        feed.write(stdin)
        feed.seek(0)
        proc = subprocess.Popen(argv, stdin=feed, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) not in (0,):
        sys.exit(f"{argv[0]} failed with status {status}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def best_rate(argv, stdin, instructions):
    return max(instructions / measure(argv, stdin)[0] for _ in range(REPEATS))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--run", required=True, help="zelk-run")
    parser.add_argument("--dbg", required=True, help="zelk-dbg")
    parser.add_argument("--iterations", type=int, default=1_000_000)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        program, instructions = countdown(args.iterations)
        path = Path(tmp) / "countdown.zelk"
        path.write_bytes(program)
        off = b"set history-size 0\ncontinue\nquit\n"
        on = b"continue\nquit\n"
        # The count-down's last record is its EXIT: stopped at once, at the end.
        breaking = b"set history-size 0\nbreak 5\ncontinue\ncontinue\nquit\n"
        long_program, long_instructions = countdown(args.iterations * 20)
        long_path = Path(tmp) / "long.zelk"
        long_path.write_bytes(long_program)
        plain = best_rate([args.run, long_path], b"", long_instructions)
        bare = best_rate([args.dbg, path], off, instructions)
        broken = best_rate([args.dbg, path], breaking, instructions)
        logged = best_rate([args.dbg, path], on, instructions)

        # Memory: the slope between keeping a third of the steps and keeping them all.
        few, many = instructions // 3, instructions
        _, peak_few = measure([args.dbg, path], f"set history-size {few}\ncontinue\nquit\n".encode())
        _, peak_many = measure([args.dbg, path],
                               f"set history-size {many}\ncontinue\nquit\n".encode())
        _, peak_default = measure([args.dbg, path], on)

    print()
    print(f"Debugger step rate (count-down, {instructions} instructions; processor time)")
    print(f"  {'zelk-run (plain machine)':<34}{plain / 1e6:8.1f} M/s")
    print(f"  {'zelk-dbg, undo log off':<34}{bare / 1e6:8.1f} M/s  {bare / plain:6.2f} x plain")
    print(f"  {'zelk-dbg, log off, a breakpoint':<34}{broken / 1e6:8.1f} M/s"
          f"  {broken / plain:6.2f} x plain")
    print(f"  {'zelk-dbg, undo log on':<34}{logged / 1e6:8.1f} M/s  {logged / plain:6.2f} x plain"
          f"  {logged / bare:6.2f} x log off")
    print(f"Undo log: {(peak_many - peak_few) / (many - few):.1f} bytes a step"
          f" (peak {peak_few / 2**20:.1f} MiB keeping {few} steps, {peak_many / 2**20:.1f} MiB"
          f" keeping {many}; {peak_default / 2**20:.1f} MiB at the default budget)")

if __name__ == "__main__":
    main()
