"""The native zelk's dialogue on a pseudo-terminal, as a person types it: each line is typed only
once the text before it has shown. Prints the terminal's bytes (its echo included).

usage: terminal_transcript.py ZELK FOLDER WAIT LINE [WAIT LINE ...]
"""
import os
import pty
import select
import sys
import time


def main():
    zelk, folder, *steps = sys.argv[1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execv(zelk, [zelk])
    seen = b""

    def read_until(text, deadline):
        nonlocal seen
        while text.encode() not in seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit(f"no {text!r} in {seen!r}")
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise SystemExit(f"ended before {text!r}: {seen!r}")
                seen += chunk

    for wait, line in zip(steps[0::2], steps[1::2]):
        read_until(wait, time.monotonic() + 10)
        os.write(fd, line.encode() + b"\n")
    # The rest, up to the end of the process.
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.waitpid(pid, 0)
    sys.stdout.buffer.write(seen)


if __name__ == "__main__":
    main()
