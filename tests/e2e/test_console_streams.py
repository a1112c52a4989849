"""Standard streams that fail or are closed, and input of any shape, end to end."""

import os
import platform
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zelk_e2e as e2e

# The typical run: "Hi" and a line end, then EXIT 7.
HI = e2e.assemble("""
        .string [10], "Hi"
        println [10]
        exit 7
""")


def last_resort(message):
    """The report on standard error for an escaping EInOutError; the place is build-dependent.
    message may be a pattern of its own."""
    if isinstance(message, str):
        message = re.escape(e2e.narrow(message, e2e.OEM))
    return re.compile(rb"Exception EInOutError in Modul " + re.escape(e2e.narrow(e2e.MODULE, e2e.OEM))
                      + rb" bei [0-9A-F]{8}\.\r\n" + message + rb"\.\r\n\Z")


# A write to a pipe whose reader has gone: EPIPE on POSIX; Windows says ERROR_NO_DATA (232),
# and wine ERROR_PIPE_NOT_CONNECTED (233).
READER_GONE = rb"E/A-Fehler (232|233)" if e2e.WINDOWS else "E/A-Fehler 32"
# Closed descriptors and devices are the POSIX build's: under wine a closed stream is no missing
# handle.
DESCRIPTORS = "closed descriptors, /dev/full, resource limits"


# The number of the read system call, to tell from /proc when a process waits in read(0).
READ_CALL = {"x86_64": 0, "aarch64": 63, "riscv64": 63}.get(platform.machine())


def holds_open(proc, path):
    """True when proc has path open."""
    try:
        fds = list(Path(f"/proc/{proc.pid}/fd").iterdir())
    except FileNotFoundError:
        return False
    for fd in fds:
        try:
            if Path(os.readlink(fd)) == path:
                return True
        except OSError:
            pass
    return False


def wait_in_read(proc, fd=0, after_opening=None):
    """Waits until proc is blocked in read(fd), or has ended; with after_opening, only a read
    made while proc holds that file open counts (a read of the typed name is not yet one)."""
    deadline = time.monotonic() + e2e.TIMEOUT
    while proc.poll() is None:
        call = Path(f"/proc/{proc.pid}/syscall").read_text().split()
        if (call[0].isdigit() and int(call[0]) == READ_CALL and int(call[1], 16) == fd
                and (after_opening is None or holds_open(proc, after_opening))):
            return
        if time.monotonic() > deadline:
            raise AssertionError("the process never waited in read")
        time.sleep(0.01)


def closing(*fds):
    """A preexec_fn that closes the given standard descriptors in the child before it starts."""
    def close():
        for fd in fds:
            os.close(fd)
    return close


class FailingStreams(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        self.program = self.dir / "hi.zelk"
        self.program.write_bytes(HI)

    def spawn(self, stdin=b"hi.zelk\n", stdout=subprocess.PIPE, preexec_fn=None):
        done = subprocess.run(e2e.ZELK_COMMAND, input=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, cwd=self.dir, timeout=e2e.TIMEOUT,
                              **({"preexec_fn": preexec_fn} if preexec_fn else {}))
        self.assertEqual(self.program.read_bytes(), HI, "the program file is never written")
        return done

    @e2e.posix_only(DESCRIPTORS)
    def test_stdout_on_dev_full_ends_in_the_last_resort_report(self):
        # A character device: the prompt is passed on at once and refused; so is the report.
        with open("/dev/full", "wb") as full:
            for stdin in (b"hi.zelk\n", b""):
                with self.subTest(stdin=stdin):
                    done = self.spawn(stdin, stdout=full)
                    self.assertEqual(done.returncode, 1)
                    self.assertRegex(done.stderr, last_resort("E/A-Fehler 28"))

    @e2e.posix_only(DESCRIPTORS)
    def test_closed_stdout_is_105_on_every_write(self):
        done = self.spawn(stdout=None, preexec_fn=closing(1))
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, last_resort("E/A-Fehler 105"))

    @e2e.posix_only(DESCRIPTORS)
    def test_closed_stdin_is_104_at_the_prompt_and_again_at_the_closing_read(self):
        done = subprocess.run(e2e.ZELK_COMMAND, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=self.dir, timeout=e2e.TIMEOUT, preexec_fn=closing(0))
        # What was buffered for stdout is written out before the last-resort report.
        self.assertEqual(done.stdout, e2e.PROMPT
                         + b"ZELK Interpreter Exception: EInOutError -> E/A-Fehler 104\r\n"
                         + e2e.CLOSING)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, last_resort("E/A-Fehler 104"))

    @e2e.posix_only(DESCRIPTORS)
    def test_closed_stderr_does_not_disturb_a_run(self):
        done = subprocess.run(e2e.ZELK_COMMAND, input=b"hi.zelk\n", stdout=subprocess.PIPE,
                              cwd=self.dir, timeout=e2e.TIMEOUT, preexec_fn=closing(2))
        self.assertEqual(done.stdout, e2e.exit_transcript(b"Hi\r\n", 7))
        self.assertEqual(done.returncode, 0)
        self.assertEqual(self.program.read_bytes(), HI)

    @e2e.posix_only(DESCRIPTORS)
    def test_closed_stderr_and_full_stdout_still_end_with_status_1(self):
        with open("/dev/full", "wb") as full:
            done = subprocess.run(e2e.ZELK_COMMAND, input=b"", stdout=full, cwd=self.dir,
                                  timeout=e2e.TIMEOUT, preexec_fn=closing(2))
        self.assertEqual(done.returncode, 1)

    def test_output_that_stays_in_the_buffer_and_is_lost_at_the_end_is_a_failure(self):
        # The whole transcript is shorter than the 128-byte buffer: the only write is the one
        # at the end of the process.
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = self.spawn(b"hi.zelk\n", stdout=writer)
        finally:
            os.close(writer)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, last_resort(READER_GONE))

    @e2e.posix_only(DESCRIPTORS)
    def test_regular_file_that_cannot_grow_fails_the_final_write(self):
        # A file size limit of 0 refuses the final write as a full disk would, with EFBIG. The
        # child starts with SIGXFSZ at its default, which would kill it: zelk ignores it itself.
        import resource

        def no_room():
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
        with open(self.dir / "out", "wb") as out:
            done = self.spawn(stdout=out, preexec_fn=no_room)
        self.assertEqual((self.dir / "out").read_bytes(), b"")
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, last_resort("E/A-Fehler 27"))

    def test_pipe_whose_reader_has_gone_ends_the_run_without_a_signal(self):
        # 50 cells of "A", then PRINT and JMP back for ever: only the refused write ends it.
        looping = e2e.assemble(f"""
                .string [10], "{'A' * 50}"
        again:  print [10]
                jmp again
        """)
        self.program.write_bytes(looping)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            done = subprocess.run(e2e.ZELK_COMMAND, input=b"hi.zelk\n", stdout=writer,
                                  stderr=subprocess.PIPE, cwd=self.dir, timeout=e2e.TIMEOUT)
        finally:
            os.close(writer)
        # The report of the failed write stays in the buffer; writing it out at the end fails too.
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, last_resort(READER_GONE))
        self.assertEqual(self.program.read_bytes(), looping)

    @e2e.posix_only("a pseudo-terminal that hangs up, /proc")
    @unittest.skipUnless(READ_CALL is not None, "needs the read call's number on this machine")
    def test_terminal_hung_up_during_readstr_is_1117(self):
        import pty
        import tty

        # Only a read in progress when the other side of the terminal closes fails, with EIO;
        # after the hang-up every read meets end of data, the closing read too. Standard output
        # is a pipe, so the report can still be written.
        self.program.write_bytes(e2e.assemble("readstr [20]\nexit 3"))
        master, slave = pty.openpty()
        tty.setraw(slave)
        os.write(master, b"hi.zelk\n")
        try:
            proc = subprocess.Popen(e2e.ZELK_COMMAND, stdin=slave, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, cwd=self.dir)
        finally:
            os.close(slave)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        try:
            # The pty may deliver the name late: only a read with the program open is READSTR's.
            wait_in_read(proc, after_opening=self.program.resolve())
        finally:
            os.close(master)
        stdout, stderr = proc.communicate(timeout=e2e.TIMEOUT)
        self.assertEqual(stdout, e2e.failure_transcript(b"", "EInOutError -> E/A-Fehler 1117"))
        self.assertEqual((proc.returncode, stderr), (0, b""))


class AnyInputIsText(unittest.TestCase):
    """READSTR takes lines of any bytes; the exit value shows their lengths."""

    # Two READSTRs into cells 20 and 21; exit value = 1000 * first length + second length.
    TWO_LINES = e2e.assemble("""
            readstr [20]
            readstr [21]
            mul [20], 1000
            add [20], [21]
            exit [20]
    """)

    def test_line_rules_inside_the_program(self):
        cases = {
            "two plain lines": (b"abc\nde\n", 3002),
            "CR LF and LF": (b"abc\r\nde\n", 3002),
            "NUL bytes are ordinary": (b"a\x00\x00b\n\x00\n", 4001),
            "a lone CR is dropped": (b"a\rb\r\nc\rd", 2002),
            "byte 26 ends the text and the rest of its line": (b"ab\x1acd\nxyz\n", 2003),
            "byte 26 met while skipping ends the next line too": (b"ab\x1acd\x1aef\nxyz\n", 2000),
            "no final line end": (b"abc", 3000),
            "end of input": (b"", 0),
            "bytes above 127 are not converted": (b"\xff\xfe\xc3\n\x80\n", 3001),
            "a line of a megabyte": (b"m" * (1 << 20) + b"\nlast", (1 << 20) * 1000 + 4),
        }
        for label, (line_input, value) in cases.items():
            with self.subTest(label):
                result = e2e.run_program(self.TWO_LINES, line_input)
                self.assertEqual(result.stdout, e2e.exit_transcript(b"", value))
                self.assertEqual((result.status, result.stderr), (0, b""))

    def test_pushed_bytes_count_in_the_stack_depth(self):
        # READSTR of a 300-byte line pushes 300 elements: cell 255 shows them at the EXIT.
        program = e2e.assemble("readstr [20]\nexit [255]")
        line = bytes(b for b in range(256) if b not in b"\n\r\x1a") + b"x" * 47
        result = e2e.run_program(program, line + b"\n")
        self.assertEqual(result.stdout, e2e.exit_transcript(b"", 300))


if __name__ == "__main__":
    unittest.main()
