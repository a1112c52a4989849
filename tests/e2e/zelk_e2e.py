"""Drives the real zelk binary through pipes, files and a pseudo-terminal for end-to-end tests.

The same driver runs the POSIX build and the Windows build, whose programs run under an emulator
(wine) on a Linux machine; it needs no module of Python's that Windows lacks until a test asks for
a POSIX-only means (a pseudo-terminal, /proc).
"""

import os
import platform
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

ZELK = os.environ.get("ZELK", "zelk")
ZELK_ASM = os.environ.get("ZELK_ASM", "zelk-asm")
# The build under test: "win32" for the Windows build. Its programs run on this machine through
# ZELK_EMULATOR (wine-run --prefix DIR), with the code pages that the emulator pins.
WINDOWS = os.environ.get("ZELK_PLATFORM") == "win32"
EMULATOR = [part for part in os.environ.get("ZELK_EMULATOR", "").split("|") if part]
# Narrow text: the console's code page, and the OEM code page of the last-resort report.
NARROW = os.environ.get("ZELK_NARROW_ENCODING", "utf-8")
OEM = os.environ.get("ZELK_OEM_ENCODING", NARROW)
# The executable's own file name, which the last-resort report names as the module: the test
# builds that pin one fetch path have names of their own.
MODULE = Path(ZELK).name
REPO = Path(__file__).resolve().parents[2]

PROMPT = b"Enter ZELK-Filename: "
CLOSING = b"Press enter to close ...\r\n"
CELL_MODE = 0xD0
TIMEOUT = 20
NOBODY = 65534


def command(program, *args):
    """The argv that runs one of the build's programs on this machine."""
    return [*EMULATOR, str(program), *map(str, args)]


ZELK_COMMAND = command(ZELK)


def posix_only(reason):
    """Skips a test of the Windows build that needs what only the POSIX build has."""
    return unittest.skipIf(WINDOWS, "POSIX build only: " + reason)


def is_utf8(encoding):
    return encoding.lower().replace("-", "").replace("_", "") == "utf8"


def narrow(text, encoding=None):
    """UTF-16 text as the build writes it: in its code page, each character the page lacks (a lone
    surrogate half, in UTF-8 too) as the system's replacement, U+FFFD in UTF-8 and "?" elsewhere."""
    encoding = encoding or NARROW
    out = bytearray()
    for char in text:
        try:
            out += char.encode(encoding)
        except UnicodeEncodeError:
            out += "\ufffd".encode("utf-8") if is_utf8(encoding) else b"?"
    return bytes(out)


def widen(data):
    """Narrow text as the build reads it: in UTF-8 an invalid sequence becomes U+FFFD."""
    return data.decode(NARROW, errors="replace")


def record(op, mode=0, operand1=0, operand2=0):
    """One 10-byte instruction record; operands are taken modulo 2^32."""
    return struct.pack("<BBII", op, mode, operand1 & 0xFFFFFFFF, operand2 & 0xFFFFFFFF)


def assemble(source):
    """Assembles source text with zelk-asm and returns the program file's bytes."""
    with tempfile.TemporaryDirectory() as tmp:
        src = Path(tmp, "program.zasm")
        src.write_text(source, encoding="utf-8")
        return assemble_file(src)


def assemble_file(src):
    """Assembles the source file src where it lies, so that its includes are found beside it."""
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp, "program.zelk")
        done = subprocess.run(command(ZELK_ASM, src, "-o", out), capture_output=True,
                              timeout=TIMEOUT)
        if done.returncode != 0:
            raise AssertionError("zelk-asm failed:\n" + done.stderr.decode(errors="replace"))
        return out.read_bytes()


def exit_transcript(output, value):
    """What stdout shows for a run that ends with an exit value."""
    return (PROMPT + b"\r\n\r\n" + output + b"\r\n\r\nZELK exit code: " + str(value).encode()
            + b"\r\n" + CLOSING)


def failure_transcript(output, failure):
    """What stdout shows for a run that ends with a failure, given as 'Class -> message'."""
    return (PROMPT + b"\r\n\r\n" + output + b"ZELK Interpreter Exception: "
            + narrow(failure) + b"\r\n" + CLOSING)


def missing_transcript():
    return PROMPT + b"ZELK Interpreter Exception: Exception -> ZELK File not found!\r\n" + CLOSING


@dataclass
class Result:
    stdout: bytes
    stderr: bytes
    status: int


def run(stdin=b"", cwd=None, stdout_path=None, **popen):
    """Runs zelk with the given standard input; stdout goes to a pipe or to stdout_path."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.PIPE
    try:
        done = subprocess.run(ZELK_COMMAND, input=stdin, stdout=out, stderr=subprocess.PIPE,
                              cwd=cwd, timeout=TIMEOUT, **popen)
    finally:
        if stdout_path:
            out.close()
    return Result(done.stdout if not stdout_path else Path(stdout_path).read_bytes(),
                  done.stderr, done.returncode)


def unprivileged(tmp):
    """The argv that runs zelk from the directory tmp as a user without privileges.

    As root: a copy of the binary in tmp, wherever the build lies, started by setpriv as nobody
    under a path relative to tmp (which is opened to others), so the directories above need not
    be searchable by nobody. Otherwise zelk itself, as the user already has no privileges.
    The Windows build under wine takes its emulator along, with a prefix of nobody's own.
    """
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return ZELK_COMMAND
    binary = Path(tmp, "bin", MODULE)
    binary.parent.mkdir()
    shutil.copy(ZELK, binary)
    os.chmod(tmp, 0o755)
    emulator = []
    if EMULATOR:
        shutil.copy(EMULATOR[0], Path(tmp, "bin", "wine-run"))
        emulator = ["bin/wine-run", "--prefix", os.environ["ZELK_WINE_NOBODY_PREFIX"]]
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *emulator,
            f"bin/{MODULE}"]


def run_program(program, program_input=b"", name="program.zelk", **kwargs):
    """Writes the program file into a fresh directory, types its name and then program_input."""
    with tempfile.TemporaryDirectory() as tmp:
        Path(tmp, name).write_bytes(program)
        return run(narrow(name) + b"\n" + program_input, cwd=tmp, **kwargs)


# The numbers of the system calls that a test waits for a process to block in, on this machine.
SYSCALLS = {"x86_64": {"read": 0, "write": 1},
            "aarch64": {"read": 63, "write": 64},
            "riscv64": {"read": 63, "write": 64}}.get(platform.machine())


def wait_in_call(proc, call, fd):
    """Waits until proc is blocked in the system call `call` ("read" or "write") on fd."""
    number = SYSCALLS[call]
    deadline = time.monotonic() + TIMEOUT
    while True:
        if proc.poll() is not None:
            raise AssertionError(f"the process ended before it waited in {call}({fd})")
        fields = Path(f"/proc/{proc.pid}/syscall").read_text().split()
        if fields[0].isdigit() and int(fields[0]) == number and int(fields[1], 16) == fd:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"the process never waited in {call}({fd})")
        time.sleep(0.01)


def wait_for_more_input(proc):
    """Waits until proc has read all that its standard input pipe holds and is blocked reading
    more: what it writes before its next line is written by then."""
    import fcntl, termios  # POSIX only, as /proc is
    deadline = time.monotonic() + TIMEOUT
    while struct.unpack("i", fcntl.ioctl(proc.stdin.fileno(), termios.FIONREAD, b"\0" * 4))[0]:
        if proc.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("the process never read its input")
        time.sleep(0.01)
    wait_in_call(proc, "read", 0)


class PtySession:
    """zelk on a raw pseudo-terminal: what it writes arrives byte for byte, as it is flushed.

    With flow_control, the terminal obeys XOFF (^S) and XON (^Q) sent to it: after XOFF, zelk's
    next write to it waits until XON, whatever else is typed meanwhile.
    """

    def __init__(self, cwd, argv=None, flow_control=False):
        import pty, termios, tty  # POSIX only, as the sessions are
        master, slave = pty.openpty()
        tty.setraw(slave)
        if flow_control:
            attributes = termios.tcgetattr(slave)
            attributes[0] = (attributes[0] | termios.IXON) & ~termios.IXANY
            termios.tcsetattr(slave, termios.TCSANOW, attributes)
        self.master = master
        self.proc = subprocess.Popen(argv or ZELK_COMMAND, stdin=slave, stdout=slave,
                                     stderr=subprocess.PIPE, cwd=cwd, start_new_session=True)
        os.close(slave)
        self.seen = b""

    def read_available(self, wait):
        """Collects what arrives within `wait` seconds of quiet."""
        while True:
            ready, _, _ = select.select([self.master], [], [], wait)
            if not ready:
                return self.seen
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return self.seen
            if not chunk:
                return self.seen
            self.seen += chunk

    def expect(self, data, timeout=TIMEOUT):
        """Waits until the output so far ends with data; returns everything seen."""
        deadline = time.monotonic() + timeout
        while not self.seen.endswith(data):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {data!r}; seen {self.seen!r}")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError(f"output ended before {data!r}; seen {self.seen!r}")
                self.seen += chunk
        return self.seen

    def send(self, data):
        os.write(self.master, data)

    def finish(self, timeout=TIMEOUT):
        """Waits for the process to end and returns its status; reads what is left."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            raise
        self.read_available(0.05)
        self._release()
        return status

    def kill(self):
        """Ends a session that a failing test left behind; harmless after finish()."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self._release()

    def _release(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1
        if not self.proc.stderr.closed:
            self.stderr = self.proc.stderr.read()
            self.proc.stderr.close()
