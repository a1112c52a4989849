"""zelk-run in scripts: the program's console as under zelk, exit statuses, failure reports, the
limits and the JSON report, and assembly sources run as they are."""

import json
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

import in_a_directory

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import zelk_e2e as e2e  # noqa: E402  the interpreter's transcripts and the pseudo-terminal

ZELK_RUN = os.environ.get("ZELK_RUN", "zelk-run")
EXAMPLES = Path(os.environ.get("ZELK_EXAMPLES", "build/examples"))
TIMEOUT = 30

# Counts [n] down from COUNT to 0, then runs the tail at record 5: 2 + 3 * COUNT steps before it.
# Past 10,000 cycles a program file runs from its live view, in the mapped path's own cycle.
COUNT_DOWN = """.cell n = 5
.cell zero = 6
        mov 0, [zero]
        mov {count}, [n]
loop:   sub [n], 1
        cmp [n], [zero]
        jne loop, backward
{tail}
"""
SLOW, FAST = 10, 20000


def run(*argv, stdin=b"", cwd=None, **popen):
    return subprocess.run([ZELK_RUN, *map(str, argv)], input=stdin, capture_output=True, cwd=cwd,
                          timeout=TIMEOUT, **popen)


class InADirectory(in_a_directory.InADirectory):
    def program(self, source, name="p.zelk"):
        path = self.dir / name
        path.write_bytes(e2e.assemble(source))
        return path

    def write(self, name, text):
        path = self.dir / name
        path.write_text(text, encoding="utf-8")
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
            # Long enough for the interpreter's own cycle on the live view to run it.
            ("mov 20000, [5]\nloop: sub [5], 1\ncmp [5], [6]\njne loop, backward\ndiv [6], [5]",
             "record 4: EDivByZero -> Division durch Null"),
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
            # A program that is not there is named.
            ("none.zelk", "cannot open 'none.zelk': Exception -> ZELK File not found!"),
            ("sub", "cannot open 'sub': Exception -> ZELK File not found!"),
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


def report_of(done):
    """The report that --report - put on standard error's last line, and the lines before it."""
    *said, last = done.stderr.decode().split("\n")[:-1]
    return said, json.loads(last)


def report(exit=0, outcome="exited", steps=0, output_bytes=0, stopped_at=None, failure=None):
    return {"exit": exit, "outcome": outcome, "steps": steps, "output_bytes": output_bytes,
            "stopped_at": stopped_at, "failure": failure}


class Limits(InADirectory):
    def test_the_step_limit_ends_an_endless_loop_at_its_record(self):
        prog = self.program("loop: add [5], 1\njmp loop, backward\n")
        # Steps alternate between records 0 and 1; the larger limits run from the live view.
        for limit in (0, 1, 7, 100000, 100001):
            with self.subTest(limit=limit):
                done = run("--max-steps", limit, "--report", "-", prog)
                self.assertEqual((done.returncode, done.stdout), (124, b""))
                said, got = report_of(done)
                self.assertEqual(said, [f"zelk-run: step limit of {limit} reached at record {limit % 2}"])
                self.assertEqual(got, report(outcome="step limit", steps=limit, stopped_at=limit % 2))
                # Without the report the same words and status.
                alone = run("--max-steps", limit, prog)
                self.assertEqual((alone.returncode, alone.stderr), (124, done.stderr.split(b"\n")[0] + b"\n"))

    def test_a_run_that_ends_within_its_limits_is_the_program_s_own(self):
        # Exactly the limit is no excess: EXIT as the step after the last, the last byte written.
        prog = self.program('.string [10], "Hi"\nprintln [10]\nexit 7\n')  # 5 steps, 4 bytes
        done = run("--max-steps", 5, "--max-output", 4, "--report", "-", prog)
        self.assertEqual((done.returncode, done.stdout), (7, b"Hi\r\n"))
        self.assertEqual(report_of(done), ([], report(exit=7, steps=5, output_bytes=4)))
        done = run("--max-steps", 4, prog)
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (124, b"Hi\r\n", b"zelk-run: step limit of 4 reached at record 4\n"))

    def test_the_output_limit_writes_exactly_its_bytes(self):
        flood = '.string [10], "hello"\nloop: println [10]\njmp loop, backward\n'  # record 6 writes
        prog = self.program(flood)
        for limit in (0, 13, 14, 100003):
            with self.subTest(limit=limit):
                done = run("--max-output", limit, "--report", "-", prog)
                self.assertEqual(done.returncode, 124)
                self.assertEqual(done.stdout, (b"hello\r\n" * (limit // 7 + 1))[:limit])
                said, got = report_of(done)
                self.assertEqual(said, [f"zelk-run: output limit of {limit} bytes reached at record 6"])
                lines = limit // 7 + 1  # the one cut included
                self.assertEqual(got, report(outcome="output limit", steps=6 + 2 * lines - 1,
                                             output_bytes=limit, stopped_at=6))
        # Into a regular file and onto a terminal the same bytes.
        with open(self.dir / "out", "wb") as out:
            done = subprocess.run([ZELK_RUN, "--max-output", "10", str(prog)], stdout=out,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual(((self.dir / "out").read_bytes(), done.returncode), (b"hello\r\nhel", 124))
        session = e2e.PtySession(self.dir, [ZELK_RUN, "--max-output", "10", str(prog)])
        self.addCleanup(session.kill)
        self.assertEqual(session.finish(), 124)
        self.assertTrue(session.seen.startswith(b"hello\r\nhel"), session.seen)

    def test_the_report_holds_the_whole_exit_value(self):
        for value, status in ((256, 0), (-1, 255), (0x12345678, 0x78), (-2147483648, 0)):
            with self.subTest(value):
                done = run("--report", self.dir / "r.json", self.program(f"exit {value}\n"))
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, b"", b""))
                got = json.loads((self.dir / "r.json").read_text())
                self.assertEqual(got, report(exit=value, steps=1))
        done = run("--report", "-", self.program("mov 1, [5]\n"))
        self.assertEqual((done.returncode, report_of(done)), (0, ([], report(outcome="end of file", steps=1))))

    def test_a_failure_is_reported_alike_on_every_path(self):
        range_error = ("ERangeError", "Fehler bei Bereichsprüfung")
        cases = [("div [n], 0", ("EDivByZero", "Division durch Null")), ("pop [5]", range_error),
                 ("mov 1, [70000]", range_error)]
        for (tail, (name, message)), count in [(c, n) for c in cases for n in (SLOW, FAST)]:
            with self.subTest(tail=tail, count=count):
                prog = self.program(COUNT_DOWN.format(count=count, tail=tail))
                plain = run(prog)
                done = run("--max-steps", 10**9, "--report", "-", prog)
                said, got = report_of(done)
                self.assertEqual(plain.stderr.decode(), f"zelk-run: record 5: {name} -> {message}\n")
                self.assertEqual((done.returncode, said), (125, plain.stderr.decode().splitlines()))
                self.assertEqual(got, report(outcome="failed", steps=2 + 3 * count + 1, failure={
                    "class": name, "message": message, "record": 5}))

    def test_a_console_write_that_fails_is_the_failure_under_limits_too(self):
        for count in (SLOW, FAST):
            prog = self.program(COUNT_DOWN.format(count=count, tail="println [zero]\nexit 3"))
            with self.subTest(count=count), open("/dev/full", "wb") as full:
                done = subprocess.run([ZELK_RUN, "--max-output", "100", "--report", "-", str(prog)],
                                      stdout=full, stderr=subprocess.PIPE, timeout=TIMEOUT)
                said, got = report_of(done)
                self.assertEqual((done.returncode, said),
                                 (125, ["zelk-run: record 5: EInOutError -> E/A-Fehler 28"]))
                self.assertEqual(got["failure"], {"class": "EInOutError", "message": "E/A-Fehler 28",
                                                  "record": 5})
        # A failure outside an instruction has no record.
        done = run("--report", "-", "none.zelk", cwd=self.dir)
        self.assertEqual(report_of(done), (["zelk-run: cannot open 'none.zelk': Exception -> ZELK "
                                            "File not found!"], report(
            outcome="failed", failure={"class": "Exception", "message": "ZELK File not found!",
                                       "record": None})))

    def test_a_report_that_cannot_be_written(self):
        done = run("--report", self.dir / "no" / "r.json", self.program("exit 4\n"))
        self.assertEqual(done.returncode, 125)
        self.assertEqual(done.stderr.decode(), f"zelk-run: cannot write the report '{self.dir}/no/r.json'"
                                               ": No such file or directory\n")


    def test_a_report_that_is_the_program_is_refused(self):
        program = self.program("exit 4\n")
        source = self.write("s.zasm", "exit 5\n")
        (self.dir / "link.zelk").symlink_to(program)
        for target, report in ((program, program), (program, self.dir / "link.zelk"),
                               (source, source)):
            with self.subTest(report=report.name):
                before = target.read_bytes()
                done = run("--report", report, target, cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", f"zelk-run: error: the report '{report}' would "
                                          "overwrite the program\n"))
                self.assertEqual(target.read_bytes(), before)

DIVIDE = """.cell sum = 10
.cell count = 11
.macro average a
  div [a], [count]   ; the mean
.endm
.include "lib.zasm"
  mov 5, [sum]
{tail}
"""


class FailuresNameTheirLine(InADirectory):
    def test_a_source_s_failure_names_file_line_and_text(self):
        self.write("lib.zasm", "  mov 0, [count]\n")
        failure = {"class": "EDivByZero", "message": "Division durch Null"}
        cases = [
            ("the source's own line", "  div [sum], [count] ; boom", 2,
             "p.zasm:8: div [sum], [count]: EDivByZero -> Division durch Null (record 2)",
             {"file": "p.zasm", "line": 8, "column": 3, "text": "div [sum], [count]"}),
            ("a macro's line", "  average sum", 2,
             "p.zasm:4: div [a], [count]: EDivByZero -> Division durch Null "
             "(record 2, expanded from p.zasm:8)",
             {"file": "p.zasm", "line": 4, "column": 3, "text": "div [a], [count]",
              "expanded_from": {"file": "p.zasm", "line": 8, "column": 3}}),
        ]
        for name, tail, record, said, place in cases:
            with self.subTest(name):
                self.write("p.zasm", DIVIDE.format(tail=tail))
                done = run("--report", "-", "p.zasm", cwd=self.dir)
                self.assertEqual(done.returncode, 125)
                self.assertEqual(report_of(done), ([f"zelk-run: {said}"], report(
                    outcome="failed", steps=3,
                    failure={**failure, "record": record, **place})))
                # Without a report, the same words.
                plain = run("p.zasm", cwd=self.dir)
                self.assertEqual(plain.stderr.decode(), f"zelk-run: {said}\n")
        with self.subTest("an included file's line"):
            self.write("lib.zasm", "  mov 0, [count]\n  div [0], [count] ; in the library\n")
            self.write("p.zasm", DIVIDE.format(tail=""))
            done = run("--report", "-", "p.zasm", cwd=self.dir)
            self.assertEqual(report_of(done), (
                ["zelk-run: lib.zasm:2: div [0], [count]: EDivByZero -> Division durch Null "
                 "(record 1)"],
                report(outcome="failed", steps=2, failure={
                    **failure, "record": 1, "file": "lib.zasm", "line": 2, "column": 3,
                    "text": "div [0], [count]"})))

    def test_a_program_file_names_lines_only_from_a_map_of_its_bytes(self):
        self.write("lib.zasm", "  mov 0, [count]\n")
        self.write("p.zasm", DIVIDE.format(tail="  div [sum], [count]"))
        self.write("q.zasm", DIVIDE.format(tail="  exit 3"))
        for name in ("p", "q"):
            asm = subprocess.run([e2e.ZELK_ASM, f"{name}.zasm", "-o", f"{name}.zelk", "--map",
                                  f"{name}.zelk.map"], capture_output=True, cwd=self.dir,
                                 timeout=TIMEOUT)
            self.assertEqual(asm.returncode, 0, asm.stderr)
        placed = ("zelk-run: p.zasm:8: div [sum], [count]: EDivByZero -> Division durch Null "
                  "(record 2)\n")
        bare = "zelk-run: record 2: EDivByZero -> Division durch Null\n"
        (self.dir / "r.zelk").write_bytes((self.dir / "p.zelk").read_bytes())
        (self.dir / "stale.zelk").write_bytes((self.dir / "p.zelk").read_bytes())
        (self.dir / "stale.zelk.map").write_bytes((self.dir / "q.zelk.map").read_bytes())
        (self.dir / "broken.zelk").write_bytes((self.dir / "p.zelk").read_bytes())
        (self.dir / "broken.zelk.map").write_text("{not json")
        cases = [
            ("the map beside it", ["p.zelk"], placed),
            ("no map", ["r.zelk"], bare),
            ("a map of other bytes beside it", ["stale.zelk"], bare),
            ("a broken map beside it", ["broken.zelk"], bare),
            ("a map named", ["--map", "p.zelk.map", "r.zelk"], placed),
            ("a map named of other bytes", ["--map", "q.zelk.map", "r.zelk"],
             "zelk-run: note: the map 'q.zelk.map' is not of the bytes of 'r.zelk'; failures "
             "name records only\n" + bare),
            ("a map named that is none", ["--map", "p.zasm", "r.zelk"],
             "zelk-run: note: 'p.zasm' is not a ZELK line map; failures name records only\n"
             + bare),
        ]
        for name, argv, said in cases:
            with self.subTest(name):
                done = run(*argv, cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (125, b"", said))
        # A map's names and texts reach the terminal without their control bytes.
        table = json.loads((self.dir / "p.zelk.map").read_text())
        table["files"][0] = "p\x1b[2J.zasm"
        table["records"][2]["text"] = "div\x07"
        (self.dir / "r.zelk.map").write_text(json.dumps(table))
        done = run("r.zelk", cwd=self.dir)
        self.assertEqual(done.stderr.decode(), "zelk-run: p?[2J.zasm:8: div?: EDivByZero -> "
                                               "Division durch Null (record 2)\n")
        (self.dir / "r.zelk.map").unlink()
        done = run("--report", "-", "r.zelk", cwd=self.dir)
        self.assertEqual(report_of(done)[1]["failure"],
                         {"class": "EDivByZero", "message": "Division durch Null", "record": 2})
        done = run("--map", "p.zelk.map", "p.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"--map is for a program file", done.stderr)


class Sources(InADirectory):
    def test_a_source_runs_as_its_assembled_program(self):
        for name, typed in (("calc", b"12\n-30\n"), ("echo", b"hi\n"), ("macros", b"")):
            with self.subTest(name):
                source = REPO / "examples" / f"{name}.zasm"
                assembled = run(EXAMPLES / f"{name}.zelk", stdin=typed)
                done = run(source, stdin=typed)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (assembled.returncode, assembled.stdout, b""))
        done = run("--max-steps", 3, "--report", "-", self.write("loop.zasm", "loop: jmp loop, backward\n"))
        self.assertEqual(report_of(done), (
            [f"zelk-run: {self.dir / 'loop.zasm'}:1: loop: jmp loop, backward: step limit of 3 "
             "reached (record 0)"],
            {**report(outcome="step limit", steps=3, stopped_at=0),
             "stopped_file": str(self.dir / "loop.zasm"), "stopped_line": 1,
             "stopped_text": "loop: jmp loop, backward"}))

    def test_a_source_with_errors_says_what_zelk_asm_says_and_runs_nothing(self):
        cases = {"bad.zasm": 'exit 3\nmov 1\n.string [9], "x"\nbogus\n',
                 "warned.zasm": "mov 1, [255]\nexit 3\n"}
        for name, text in cases.items():
            with self.subTest(name):
                self.write(name, text)
                asm = subprocess.run([e2e.ZELK_ASM, name, "-o", "x.zelk"], capture_output=True,
                                     cwd=self.dir, timeout=TIMEOUT)
                self.assertNotEqual(asm.stderr, b"")
                done = run(name, cwd=self.dir)
                self.assertEqual(done.stderr, asm.stderr)
                self.assertEqual((done.returncode, done.stdout),
                                 (1, b"") if asm.returncode else (3, b""))
        done = run("none.zasm", cwd=self.dir)
        asm = subprocess.run([e2e.ZELK_ASM, "none.zasm", "-o", "x.zelk"], capture_output=True,
                             cwd=self.dir, timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr, asm.stderr.replace(b"zelk-asm: ", b"zelk-run: "))

    def test_the_assembled_program_is_removed_as_soon_as_it_runs(self):
        tmp = self.dir / "tmp"
        tmp.mkdir()
        self.write("wait.zasm", "readstr [10]\nexit 5\n")
        proc = subprocess.Popen([ZELK_RUN, "wait.zasm"], cwd=self.dir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env={**os.environ, "TMPDIR": str(tmp)})
        self.addCleanup(proc.kill)
        fds = Path(f"/proc/{proc.pid}/fd")
        # While the program waits for its line, it runs from a file that is open and gone.
        for _ in range(TIMEOUT * 100):
            targets = [os.readlink(fd) for fd in fds.iterdir() if fd.is_symlink()]
            if any(t.startswith(str(tmp)) and t.endswith(" (deleted)") for t in targets):
                break
            time.sleep(0.01)
        else:
            self.fail("no removed program file open")
        self.assertEqual(list(tmp.iterdir()), [])
        out, err = proc.communicate(b"go\n", timeout=TIMEOUT)
        self.assertEqual((proc.returncode, out, err), (5, b"", b""))

    def test_a_program_file_of_text_gets_a_hint_and_runs_as_before(self):
        # "exit 3\n" runs as a record of no-operations: the end of the file, 0.
        for text in ("exit 3\n", "; ten.zas\n"):  # the second a whole record
            with self.subTest(text):
                self.write("p.zelk", text)
                done = run("p.zelk", cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout), (0, b""))
                self.assertEqual(done.stderr.decode(),
                                 "zelk-run: hint: 'p.zelk' looks like assembly text; a source runs "
                                 "when its name ends in .zasm, or assemble it with zelk-asm first\n")


class CommandLine(InADirectory):
    def test_a_program_named_like_an_option_after_the_double_dash(self):
        self.program("exit 9\n", name="--help")
        done = run("--", "--help", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (9, b"", b""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
