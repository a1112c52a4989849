"""Peak memory of zelk-asm and zelk-dis on large inputs, set against the size of the input.

Each tool runs under peak_memory, which gives that one run's peak resident set. The figure to
compare between versions is the ratio of the peak to the input's size; the empty file's line is
the floor that any run pays.
"""

import argparse
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MB = 1 << 20


def one_line_bytes(out, size):
    """A single .bytes line of about `size` bytes: decimal, hexadecimal and character values."""
    values = ["0", "7", "255", "0x41", "'z'", "128", "0xFF", "42"]
    # Ten values make a whole record, so that the program is one a run could use.
    chunk = ", ".join(values + values[:2])
    out.write(".bytes " + chunk)
    for _ in range(size // (len(chunk) + 2)):
        out.write(", " + chunk)
    out.write("\n")


def many_lines(out, lines):
    """A program of `lines` lines in the usual mix: labels, named cells, jumps, data, comments."""
    head = [".cell counter = 1", ".cell limit = 2", ".const step = 3", "    mov 0, [counter]",
            "    mov 100, [limit]"]
    body = ["loop{n}: add [counter], step", "    cmp [counter], [limit] ; done?",
            "    jne loop{n}, backward", "    mov 'A', [10]", "    push [counter]", "    pop [20]",
            "    println [10]", "    sub [counter], 1", "    .record 0x05, 0, {n}, 0",
            "    jmp next{n}, forward", "next{n}:"]
    out.write("\n".join(head) + "\n")
    written, n = len(head), 0
    while written < lines - 1:
        block = body[:lines - 1 - written]
        out.write("\n".join(line.format(n=n) for line in block) + "\n")
        written += len(block)
        n += 1
    out.write("    exit 0\n")


def peak(meter, argv):
    """Runs argv to its end; gives (exit status, peak resident set in bytes, seconds)."""
    start = time.perf_counter()
    done = subprocess.run([meter] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.perf_counter() - start
    text = done.stderr.decode(errors="replace")
    found = re.search(r"peak_memory: status (\d+), peak (\d+) KiB\n\Z", text)
    if done.returncode != 0 or not found:
        sys.stderr.write(f"{' '.join(argv)}: {text[-2000:]}")
        return 1, 0, took
    status = int(found.group(1))
    if status != 0:
        sys.stderr.write(f"{' '.join(argv)}: status {status}\n{text[:found.start()][-2000:]}")
    return status, int(found.group(2)) * 1024, took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--asm", required=True, help="the zelk-asm to measure")
    parser.add_argument("--dis", required=True, help="the zelk-dis to measure")
    parser.add_argument("--peak", required=True, help="the peak_memory helper")
    parser.add_argument("--bytes-mb", type=int, default=50, help="size of the one-line .bytes source")
    parser.add_argument("--lines", type=int, default=1_000_000, help="lines of the long source")
    args = parser.parse_args()

    print(f"{'case':<40}{'input MB':>10}{'peak MB':>10}{'x input':>9}{'seconds':>9}")
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        with open(tmp / "bytes.zasm", "w") as out:
            one_line_bytes(out, args.bytes_mb * MB)
        with open(tmp / "lines.zasm", "w") as out:
            many_lines(out, args.lines)
        (tmp / "empty.zelk").write_bytes(b"")
        cases = [
            ("zelk-dis, an empty file (the floor)", tmp / "empty.zelk", [args.dis, tmp / "empty.zelk"]),
            ("zelk-asm, one .bytes line", tmp / "bytes.zasm",
             [args.asm, tmp / "bytes.zasm", "-o", tmp / "bytes.zelk"]),
            (f"zelk-asm, {args.lines:,} lines", tmp / "lines.zasm",
             [args.asm, tmp / "lines.zasm", "-o", tmp / "lines.zelk"]),
            # The line map keeps every record's place as well.
            (f"zelk-asm, {args.lines:,} lines, --map", tmp / "lines.zasm",
             [args.asm, tmp / "lines.zasm", "-o", tmp / "mapped.zelk", "--map", tmp / "lines.map"]),
            ("zelk-dis, the .bytes program", tmp / "bytes.zelk", [args.dis, tmp / "bytes.zelk"]),
            ("zelk-dis, the long program", tmp / "lines.zelk", [args.dis, tmp / "lines.zelk"]),
        ]
        for name, source, argv in cases:
            if not source.exists():
                print(f"{name:<40}{'(no input: the step before failed)':>38}")
                failed = True
                continue
            status, most, took = peak(args.peak, [str(a) for a in argv])
            size = source.stat().st_size
            failed |= status != 0
            ratio = f"{most / size:>9.2f}" if size else f"{'':>9}"
            print(f"{name:<40}{size / MB:>10.1f}{most / MB:>10.1f}{ratio}{took:>9.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
