"""The program file end to end: any bytes run, nothing is written, the end test is live."""

import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import zelk_e2e as e2e
from zelk_e2e import CELL_MODE, record

MOV, PRINT, POP, DIV, EXIT = 0xE4, 0xA0, 0xE1, 0xF3, 0x00
JUMPS = (0x01, 0x03, 0x04)

# Any run that ends through the front end: the exit report or one failure report.
ANY_END = re.compile(re.escape(e2e.PROMPT) + rb"\r\n\r\n.*"
                     rb"(\r\n\r\nZELK exit code: -?[0-9]+|ZELK Interpreter Exception: [A-Za-z]+ -> [^\r\n]+)"
                     rb"\r\n" + re.escape(e2e.CLOSING) + rb"\Z", re.DOTALL)


def random_program(seed):
    """Random records of a random length; jumps become no-operations so that every run ends."""
    rng = random.Random(seed)
    data = bytearray(rng.randbytes(rng.randrange(0, 400)))
    for at in range(0, len(data) - 9, 10):
        if data[at] in JUMPS:
            data[at] = 0x05
    return bytes(data)


class AnyFileIsAProgram(unittest.TestCase):
    def run_file(self, program, program_input=b""):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp, "p.zelk")
            path.write_bytes(program)
            result = e2e.run(b"p.zelk\n" + program_input, cwd=tmp)
            self.assertEqual(path.read_bytes(), program, "the program file is never written")
        self.assertEqual((result.status, result.stderr), (0, b""))
        return result

    def test_files_without_a_whole_record_are_the_empty_program(self):
        # Even cut from a record that would print and fail, no byte is executed.
        exit_five = record(EXIT, 0, 5)
        for size in range(10):
            with self.subTest(size=size):
                result = self.run_file(exit_five[:size])
                self.assertEqual(result.stdout, e2e.exit_transcript(b"", 0))

    def test_trailing_partial_record_is_never_read(self):
        program = record(MOV, 0, 72, 10) + record(PRINT, 0, 10) + record(EXIT, 0, 5)[:5]
        self.assertEqual(len(program), 25)
        self.assertEqual(self.run_file(program).stdout, e2e.exit_transcript(b"H", 0))

    def test_unknown_operation_codes_do_nothing(self):
        rng = random.Random(5)
        program = b"".join(record(op, mode, rng.getrandbits(32), rng.getrandbits(32))
                           for op in (0x05, 0x9F, 0xE2, 0xFF) for mode in (0, CELL_MODE, 0x7F))
        self.assertEqual(self.run_file(program).stdout, e2e.exit_transcript(b"", 0))

    def test_random_bytes_end_in_a_report(self):
        for seed in range(40):
            with self.subTest(seed=seed):
                result = self.run_file(random_program(seed), b"12\nsome text\n" * 3)
                self.assertRegex(result.stdout, ANY_END)

    def test_records_after_exit_are_never_read(self):
        # Records that would fail, then the start of an EXIT 9 cut short.
        tail = record(DIV, 0, 20, 0) + record(POP, 0, 0) + record(EXIT, 0, 9)[:4]
        for label, source, value in [
                ("immediate", "exit 3", 3),
                ("first record", "exit [40]", 0),
                ("cell", "mov -2, [40]\nexit [40]", -2)]:
            with self.subTest(label):
                program = e2e.assemble(source) + tail
                self.assertEqual(self.run_file(program).stdout, e2e.exit_transcript(b"", value))

    def test_cell_255_holds_the_stack_depth_before_each_fetch(self):
        # Three bytes pushed; a 7 written into cell 255 is replaced before EXIT is fetched.
        program = e2e.assemble("""
                readstr [20]
                mov 7, [255]
                exit [255]
        """)
        self.assertEqual(self.run_file(program, b"abc\n").stdout, e2e.exit_transcript(b"", 3))


@unittest.skipUnless(shutil.which("setpriv"), "needs setpriv to drop to an unprivileged user")
class Permissions(unittest.TestCase):
    """The open asks for writing too, so a file the user may only read cannot be run."""

    def run_as_nobody(self, tmp, program_path):
        return subprocess.run(e2e.unprivileged(tmp), input=program_path.name.encode() + b"\n",
                              capture_output=True, cwd=tmp, timeout=e2e.TIMEOUT)

    def test_open_needs_write_access(self):
        program = e2e.assemble("exit 4")
        denied = e2e.failure_transcript(b"", "EInOutError -> Dateizugriff verweigert")
        runs = e2e.exit_transcript(b"", 4)
        user = e2e.NOBODY if os.geteuid() == 0 else os.geteuid()
        cases = [("read-only, the user's own", user, 0o444, denied),
                 ("writable by the user", user, 0o644, runs)]
        if os.geteuid() == 0:
            cases.append(("readable, writable only by its owner", 0, 0o644, denied))
        for label, owner, mode, expected in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                path = Path(tmp, "p.zelk")
                path.write_bytes(program)
                os.chmod(path, mode)
                if os.geteuid() == 0:
                    os.chown(path, owner, owner)
                done = self.run_as_nobody(tmp, path)
                self.assertEqual(done.stdout, expected)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(path.read_bytes(), program)


def append(path, data):
    with path.open("ab") as f:
        f.write(data)


def open_files(pid):
    fds = Path(f"/proc/{pid}/fd")
    return {os.readlink(fd) for fd in fds.iterdir()}


@e2e.posix_only("a pseudo-terminal, /proc")
class LiveFile(unittest.TestCase):
    """Nothing about the file is cached: another process may change it during the run."""

    # Prints "w" (shown at once on a terminal) and then waits in READSTR for a line; 30 bytes.
    WAITING = """
            mov 'w', [10]
            print [10]
            readstr [20]
    """

    def session(self, tmp, source):
        Path(tmp, "p.zelk").write_bytes(e2e.assemble(source))
        session = e2e.PtySession(tmp)
        self.addCleanup(session.kill)
        session.expect(e2e.PROMPT)
        session.send(b"p.zelk\n")
        session.expect(b"w")
        return session

    def test_end_test_sees_the_file_as_it_is_now(self):
        cases = [
            ("an EXIT appended during the run is executed", self.WAITING,
             lambda path: append(path, e2e.assemble("exit 9")), 9),
            ("a file shortened during the run ends it earlier", self.WAITING + "exit 5",
             lambda path: os.truncate(path, 30), 0),
        ]
        for label, source, change, value in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                session = self.session(tmp, source)
                change(Path(tmp, "p.zelk"))
                session.send(b"line\n")
                session.expect(e2e.CLOSING)
                session.send(b"\n")
                self.assertEqual(session.finish(), 0)
                self.assertEqual(session.seen, e2e.exit_transcript(b"w", value))

    def test_file_is_closed_before_the_report(self):
        for label, tail, report in [
                ("exit", "exit 1", b"ZELK exit code: 1\r\n"),
                ("failure", "div [20], 0", b"EDivByZero -> Division durch Null")]:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                session = self.session(tmp, self.WAITING + tail)
                self.assertIn(str(Path(tmp, "p.zelk").resolve()), open_files(session.proc.pid))
                session.send(b"line\n")
                session.expect(e2e.CLOSING)  # now waiting in the closing read
                self.assertIn(report, session.seen)
                self.assertNotIn(str(Path(tmp, "p.zelk").resolve()), open_files(session.proc.pid))
                session.send(b"\n")
                self.assertEqual(session.finish(), 0)


if __name__ == "__main__":
    unittest.main()
