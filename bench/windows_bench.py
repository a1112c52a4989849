"""The Windows build's figures under wine, beside the native build's: a count-down run to its exit
by zelk.exe, by the builds pinned to one positioned read per fetch and to the three-request
reference, and by the native zelk. Wine turns each Windows request into its own work, so these
figures say how the Windows build fares under wine, not on Windows; wall time, the best of a few
interleaved runs, because wine's server does part of the work outside the process."""

import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from run_bench import countdown  # noqa: E402

END = b"ZELK exit code: 0\r\nPress enter to close ...\r\n"


def wall_seconds(argv, cwd):
    start = time.perf_counter()
    done = subprocess.run(argv, input=b"bench.zelk\n\n", capture_output=True, cwd=cwd)
    took = time.perf_counter() - start
    if done.returncode != 0 or not done.stdout.endswith(END):
        raise SystemExit(f"{argv[-1]}: the run did not end cleanly (status {done.returncode})")
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zelk", required=True, help="the native zelk")
    parser.add_argument("--wine-run", required=True, help="cmake/wine-run")
    parser.add_argument("--prefix", required=True, help="the Windows build's wine prefix")
    parser.add_argument("--programs", required=True, help="the folder of zelk.exe and its pins")
    parser.add_argument("--baseline", help="the folder of another Windows build's zelk.exe, "
                                           "to time in the same run")
    parser.add_argument("--iterations", type=int, default=100_000)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    # The runs start in a folder of their own: every path is made absolute first.
    wine = [str(Path(args.wine_run).resolve()), "--prefix", str(Path(args.prefix).resolve())]
    programs = Path(args.programs).resolve()
    paths = [("zelk.exe", wine + [str(programs / "zelk.exe")]),
             ("zelk-readat.exe", wine + [str(programs / "zelk-readat.exe")]),
             ("zelk-reference.exe", wine + [str(programs / "zelk-reference.exe")]),
             ("zelk (native)", [str(Path(args.zelk).resolve())])]
    if args.baseline:
        paths.append(("baseline zelk.exe",
                      wine + [str(Path(args.baseline).resolve() / "zelk.exe")]))
    program, executed = countdown(args.iterations)
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, "bench.zelk").write_bytes(program)
        # The first start under a new wine server pays for the server: not part of any figure.
        wall_seconds(paths[0][1], tmp)
        best = {name: float("inf") for name, _ in paths}
        for _ in range(args.repeats):
            for name, argv in paths:
                best[name] = min(best[name], wall_seconds(argv, tmp))
    print(f"\nthe Windows build under wine: a count-down of {executed} instructions, wall time, "
          f"the best of {args.repeats}")
    for name, _ in paths:
        rate = executed / best[name] / 1e6
        print(f"{name:<20}{best[name]:>8.3f} s{rate:>9.2f} Minstr/s"
              f"{best[name] / best['zelk-reference.exe']:>8.2f}x the reference's time")
    speed = best["zelk-reference.exe"] / best["zelk.exe"]
    print(f"zelk.exe: {speed:.2f}x the reference's speed (target: at least 3x): "
          f"{'holds' if speed >= 3 else 'does not hold'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
