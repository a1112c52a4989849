"""zelk-run in scripts: the program's console as under zelk, exit statuses, failure reports."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

import in_a_directory

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import zelk_e2e as e2e  # noqa: E402  the interpreter's transcripts and the pseudo-terminal

ZELK_RUN = os.environ.get("ZELK_RUN", "zelk-run")
EXAMPLES = Path(os.environ.get("ZELK_EXAMPLES", "build/examples"))
TIMEOUT = 30


def run(*argv, stdin=b"", cwd=None, **popen):
    return subprocess.run([ZELK_RUN, *map(str, argv)], input=stdin, capture_output=True, cwd=cwd,
                          timeout=TIMEOUT, **popen)


class InADirectory(in_a_directory.InADirectory):
    def program(self, source, name="p.zelk"):
        path = self.dir / name
        path.write_bytes(e2e.assemble(source))
        return path


class Console(InADirectory):
    def test_the_same_bytes_as_the_program_writes_under_zelk(self):
        # zelk's transcript is its dialogue around exactly what the program writes.
        cases = [("calc.zelk", b"12\n-30\n", 0), ("echo.zelk", b"caf\xc3\xa9 \r\n", 6),
                 ("fizzbuzz.zelk", b"", 0)]
        for name, typed, value in cases:
            with self.subTest(name):
                under_zelk = e2e.run(name.encode() + b"\n" + typed + b"\n", cwd=EXAMPLES)
                head = e2e.PROMPT + b"\r\n\r\n"
                tail = b"\r\n\r\nZELK exit code: " + str(value).encode() + b"\r\n" + e2e.CLOSING
                self.assertTrue(under_zelk.stdout.startswith(head) and under_zelk.stdout.endswith(tail))
                done = run(EXAMPLES / name, stdin=typed)
                self.assertEqual(done.stdout, under_zelk.stdout[len(head):-len(tail)])
                self.assertEqual((done.returncode, done.stderr), (value, b""))

    def test_on_a_terminal_output_shows_before_the_program_reads(self):
        session = e2e.PtySession(self.dir, [ZELK_RUN, str(EXAMPLES / "echo.zelk")])
        self.addCleanup(session.kill)
        session.expect(b"Say something: ")
        session.send(b"hi\n")
        self.assertEqual(session.finish(), 2)
        self.assertEqual(session.seen, b"Say something: You said: hi\r\n")


class ExitStatus(InADirectory):
    def test_the_exit_value_modulo_256(self):
        cases = [("exit 7", 7), ("exit 0", 0), ("exit -1", 255), ("exit 256", 0), ("exit 300", 44),
                 ("mov 0x12345678, [5]\nexit [5]", 0x78), ("mov 1, [5]", 0)]
        for source, status in cases:
            with self.subTest(source):
                done = run(self.program(source + "\n"))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, b"", b""))

    def test_a_failure_reports_class_message_and_record_on_standard_error(self):
        range_error = "ERangeError -> Fehler bei Bereichsprüfung"
        cases = [
            ("mov 1, [5]\ndiv [5], 0", "record 1: EDivByZero -> Division durch Null"),
            ("pop [5]", "record 0: " + range_error),
            ("mov 1, [70000]", "record 0: " + range_error),
            ("mov 1, [5]\nmov 2, [6]\njmp -1", "record 2: EInOutError -> E/A-Fehler 131"),
        ]
        for source, report in cases:
            with self.subTest(source):
                done = run(self.program(source + "\n"))
                self.assertEqual((done.returncode, done.stdout), (125, b""))
                self.assertEqual(done.stderr.decode(), "zelk-run: " + report + "\n")

    def test_what_the_program_wrote_comes_out_before_the_report(self):
        done = run(self.program('.string [10], "Hi"\nprint [10]\ndiv [10], 0\n'))
        self.assertEqual((done.returncode, done.stdout), (125, b"Hi"))
        self.assertEqual(done.stderr, b"zelk-run: record 4: EDivByZero -> Division durch Null\n")

    def test_failures_outside_an_instruction_name_no_record(self):
        (self.dir / "sub").mkdir()
        cases = [
            ("none.zelk", "Exception -> ZELK File not found!"),
            ("sub", "Exception -> ZELK File not found!"),
        ]
        for name, report in cases:
            with self.subTest(name):
                done = run(name, cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout), (125, b""))
                self.assertEqual(done.stderr.decode(), "zelk-run: " + report + "\n")

    def test_output_that_cannot_be_written_fails_the_run(self):
        prog = self.program('.string [10], "Hi"\nprintln [10]\nexit 3\n')
        # /dev/full is a character device: every write goes out at once, and PRINTLN fails.
        with open("/dev/full", "wb") as full:
            done = subprocess.run([ZELK_RUN, str(prog)], stdout=full, stderr=subprocess.PIPE,
                                  timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr),
                         (125, b"zelk-run: record 3: EInOutError -> E/A-Fehler 28\n"))
        # A pipe holds the output until the end, when its reader has gone.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([ZELK_RUN, str(prog)], stdout=write_end, stderr=subprocess.PIPE,
                                  timeout=TIMEOUT)
        finally:
            os.close(write_end)
        self.assertEqual((done.returncode, done.stderr),
                         (125, b"zelk-run: EInOutError -> E/A-Fehler 32\n"))


class CommandLine(InADirectory):
    def test_a_program_named_like_an_option_after_the_double_dash(self):
        self.program("exit 9\n", name="--help")
        done = run("--", "--help", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (9, b"", b""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
