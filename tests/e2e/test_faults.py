"""Faults injected from outside, end to end: memory that runs out under a cap, standard input
that fails in the middle of a line, and a program file that changes between the front end's
existence test and the open."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zelk_e2e as e2e

try:  # POSIX only, as every test here is
    import fcntl
    import termios
    import tty
except ImportError:
    fcntl = termios = tty = None

XOFF, XON = b"\x13", b"\x11"


def last_resort(message):
    """The report on standard error for an escaping EInOutError; the place is build-dependent."""
    return re.compile(rb"Exception EInOutError in Modul " + re.escape(e2e.MODULE.encode())
                      + rb" bei [0-9A-F]{8}\.\r\n" + re.escape(message.encode()) + rb"\.\r\n\Z")


def address_space_at_the_prompt():
    """The bytes of address space that zelk holds while it waits for the name."""
    proc = subprocess.Popen([e2e.ZELK], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        e2e.wait_in_call(proc, "read", 0)
        status = Path(f"/proc/{proc.pid}/status").read_text()
        return int(re.search(r"^VmPeak:\s+(\d+) kB$", status, re.M).group(1)) * 1024
    finally:
        proc.stdin.close()
        proc.wait(e2e.TIMEOUT)


@unittest.skipIf(os.environ.get("ZELK_SANITIZED"), "sanitizers need more address space than the cap")
@unittest.skipUnless(shutil.which("prlimit") and e2e.SYSCALLS, "needs prlimit and /proc")
@e2e.posix_only("an address-space cap, /proc")
class PushingWithoutEnd(unittest.TestCase):
    def test_ends_in_the_out_of_memory_report(self):
        # Eight pushes a round, for ever: only the refused growth of the stack ends the run. The
        # cap leaves a few megabytes above what the process has at the prompt, so that the
        # stack runs into it after some hundred thousand elements.
        program = e2e.assemble("again:\n" + "push 1\n" * 8 + "jmp again\n")
        cap = address_space_at_the_prompt() + 4 * 1024 * 1024
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "push.zelk").write_bytes(program)
            done = subprocess.run(["prlimit", f"--as={cap}", e2e.ZELK], input=b"push.zelk\n",
                                  capture_output=True, cwd=tmp, timeout=120)
            self.assertEqual(Path(tmp, "push.zelk").read_bytes(), program)
        self.assertEqual(done.stdout,
                         e2e.failure_transcript(b"", "EOutOfMemory -> Zu wenig Arbeitsspeicher"))
        self.assertEqual((done.returncode, done.stderr), (0, b""))


# Reads a whole line, says so, then meets the fault in the middle of the next line.
MID_LINE = e2e.assemble("""
        .string [10], "got"
        readstr [20]
        println [10]
        readstr [21]
        exit [20]
""")
TYPED = b"p.zelk\nabc\nde"  # the second line has no end: its read waits for more


# Each arrangement starts zelk on a standard input that fails mid-line and returns the process
# and the descriptors to close once it has ended.

def start(tmp, stdin):
    return subprocess.Popen([e2e.ZELK], stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=tmp)


def unread_bytes(fd):
    return int.from_bytes(fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"), "little")


def hung_up_terminal(tmp):
    """A terminal whose other side closes once zelk has taken every byte and waits for more:
    the read in progress fails with EIO, and every later read meets end of data."""
    master, slave = os.openpty()
    tty.setraw(slave)
    os.write(master, TYPED)
    # The terminal hands written bytes to its reading side later, from a kernel worker: until
    # they are all there, a zelk blocked in read with nothing unread may not have had them yet.
    while unread_bytes(slave) < len(TYPED):
        time.sleep(0.01)
    proc = start(tmp, slave)
    try:
        # Blocked in read with nothing left unread: it has the bytes and waits for the rest.
        while True:
            e2e.wait_in_call(proc, "read", 0)
            if unread_bytes(slave) == 0:
                break
            time.sleep(0.01)
    finally:
        os.close(slave)
        os.close(master)
    return proc, []


def reset_socket(tmp):
    """A socket whose peer has gone with bytes unread: the bytes sent before come first, then one
    read fails with ECONNRESET, then every read meets end of data. Nothing depends on timing."""
    peer, end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    end.sendall(b"never read")
    peer.sendall(TYPED)
    peer.close()
    try:
        return start(tmp, end), []
    finally:
        end.close()


def non_blocking_pipe(tmp):
    """A pipe set non-blocking whose writer stays: once the bytes are taken, every read fails
    with EAGAIN, the closing read too."""
    reader, writer = os.pipe()
    os.write(writer, TYPED)
    os.set_blocking(reader, False)
    try:
        return start(tmp, reader), [writer]
    finally:
        os.close(reader)


@unittest.skipUnless(e2e.SYSCALLS, "needs the system call numbers of this machine")
@e2e.posix_only("a pseudo-terminal and a socket as standard input, /proc")
class InputFailsMidLine(unittest.TestCase):
    def test_the_read_in_progress_fails_and_the_run_ends_in_its_report(self):
        cases = [
            # arrangement, I/O code, how the closing read ends: status and standard error
            ("a terminal hung up", hung_up_terminal, "E/A-Fehler 1117", 0, None),
            # ECONNRESET passes through as its own number, which reads like the code for a
            # standard input that cannot be opened.
            ("a socket reset by its peer", reset_socket, "E/A-Fehler 104", 0, None),
            ("a non-blocking pipe with nothing more", non_blocking_pipe, "E/A-Fehler 11", 1,
             "E/A-Fehler 11"),
        ]
        for label, arrange, message, status, escaped in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                Path(tmp, "p.zelk").write_bytes(MID_LINE)
                proc, kept = arrange(tmp)
                try:
                    stdout, stderr = proc.communicate(timeout=e2e.TIMEOUT)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    for fd in kept:
                        os.close(fd)
                self.assertEqual(stdout, e2e.failure_transcript(
                    b"got\r\n", "EInOutError -> " + message))
                self.assertEqual(proc.returncode, status)
                if escaped:
                    self.assertRegex(stderr, last_resort(escaped))
                else:
                    self.assertEqual(stderr, b"")
                self.assertEqual(Path(tmp, "p.zelk").read_bytes(), MID_LINE)


def replace_by_directory(path):
    path.unlink()
    path.mkdir()


@unittest.skipUnless(e2e.SYSCALLS, "needs the system call numbers of this machine")
@unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to drop to an unprivileged user")
@e2e.posix_only("/proc, file modes")
class FileChangesBetweenTestAndOpen(unittest.TestCase):
    """On a terminal the front end writes the two line ends after the existence test and before
    the open, and a write to a terminal waits while the terminal is stopped. So with XOFF sent
    before the name, zelk stops in that write with the test passed and the file not yet opened;
    the file is changed, XON lets it go on, and the open meets the change. (On a pipe or a file
    those line ends only go into the buffer, and nothing holds zelk between the two.)"""

    def test_the_open_meets_the_file_as_it_is_then(self):
        # A directory or a missing name would have failed the existence test: their reports
        # show that the change came after it.
        cases = [
            ("left alone", lambda path: None, None),
            ("replaced by a directory", replace_by_directory, "E/A-Fehler 21"),
            ("made unreadable", lambda path: os.chmod(path, 0), "Dateizugriff verweigert"),
            ("removed", lambda path: path.unlink(), "Datei nicht gefunden"),
        ]
        program = e2e.assemble("exit 4")
        for label, change, message in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                path = Path(tmp, "p.zelk")
                path.write_bytes(program)
                argv = e2e.unprivileged(tmp)  # as root, only another user can be refused
                if os.geteuid() == 0:
                    os.chown(path, e2e.NOBODY, e2e.NOBODY)
                session = e2e.PtySession(tmp, argv, flow_control=True)
                self.addCleanup(session.kill)
                session.expect(e2e.PROMPT)
                e2e.wait_in_call(session.proc, "read", 0)
                session.send(XOFF)
                session.send(b"p.zelk\n")
                e2e.wait_in_call(session.proc, "write", 1)
                change(path)
                session.send(XON)
                session.expect(e2e.CLOSING)
                session.send(b"\n")
                self.assertEqual(session.finish(), 0)
                if message is None:
                    self.assertEqual(session.seen, e2e.exit_transcript(b"", 4))
                else:
                    self.assertEqual(session.seen,
                                     e2e.failure_transcript(b"", "EInOutError -> " + message))
                self.assertEqual(session.stderr, b"")


if __name__ == "__main__":
    unittest.main()
