"""The front end's dialogue byte for byte: prompt, existence test, exit and failure reports."""

import os
import select
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zelk_e2e as e2e

# Why the terminal tests are the POSIX build's: under wine a pseudo-terminal is a console that
# wine draws itself, with escape sequences and an echo of its own.
TERMINAL = "a pseudo-terminal is a console that wine draws itself"

# Puts "Hi" and its closing zero into cells 10 to 12.
PUT_HI = '.string [10], "Hi"\n'

# The typical run: "Hi" and a line end, then exit value 7.
HI = e2e.assemble(PUT_HI + """
        println [10]
        exit 7
""")


class TypicalRun(unittest.TestCase):
    def test_through_pipes(self):
        result = e2e.run_program(HI, b"\n")
        self.assertEqual(result.stdout, e2e.exit_transcript(b"Hi\r\n", 7))
        self.assertEqual((result.status, result.stderr), (0, b""))

    def test_from_and_to_regular_files(self):
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "hi.zelk").write_bytes(HI)
            Path(tmp, "in").write_bytes(b"hi.zelk\r\n\r\n")
            with open(Path(tmp, "in"), "rb") as stdin, open(Path(tmp, "out"), "wb") as stdout:
                done = subprocess.run(e2e.ZELK_COMMAND, stdin=stdin, stdout=stdout,
                                      stderr=subprocess.PIPE, cwd=tmp, timeout=e2e.TIMEOUT)
            self.assertEqual(Path(tmp, "out").read_bytes(), e2e.exit_transcript(b"Hi\r\n", 7))
            self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_command_line_is_ignored(self):
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "hi.zelk").write_bytes(HI)
            done = subprocess.run([*e2e.ZELK_COMMAND, "other.zelk", "--help"], input=b"hi.zelk\n",
                                  capture_output=True, cwd=tmp, timeout=e2e.TIMEOUT)
        self.assertEqual(done.stdout, e2e.exit_transcript(b"Hi\r\n", 7))


class ExistenceTest(unittest.TestCase):
    """Names that denote no existing file get the file-missing report; nothing runs."""

    def run_with_name(self, typed):
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "program.zelk").write_bytes(HI)
            Path(tmp, "sub").mkdir()
            return e2e.run(typed, cwd=tmp)

    def test_missing_names(self):
        cases = {
            "empty line": b"\n",
            "end of input at the prompt": b"",
            "a directory": b"sub\n",
            "the current directory": b".\n",
            "a name that does not exist": b"nothing.zelk\n",
            "leading blank": b" program.zelk\n",
            "a default extension is not added": b"program\n",
            "NUL at the end": b"program.zelk\x00\n",
            "NUL inside, not cut short there": b"program.zelk\x00junk\n",
            "a line of a megabyte": b"p" * (1 << 20) + b"\n",
        }
        # Windows drops trailing blanks from a name, which then denotes the file.
        if not e2e.WINDOWS:
            cases["trailing blank"] = b"program.zelk \n"
        for label, typed in cases.items():
            with self.subTest(label):
                result = self.run_with_name(typed + b"\n")
                self.assertEqual(result.stdout, e2e.missing_transcript())
                self.assertEqual((result.status, result.stderr), (0, b""))

    @e2e.posix_only("file modes, and a refused stat's own number (ELOOP)")
    @unittest.skipUnless(os.geteuid() != 0 or shutil.which("setpriv"),
                         "needs setpriv to drop to an unprivileged user")
    def test_a_refused_stat_asks_the_folder_listing(self):
        # Folder d may be listed but not searched, so stat of any name in it is refused; the
        # listing decides, and a name found there gets as far as the open, which is refused too.
        # A symbolic link to itself fails stat with ELOOP but is listed as no directory.
        cases = {
            "a file in the listing": (b"d/p.zelk", e2e.failure_transcript(
                b"", "EInOutError -> Dateizugriff verweigert")),
            "a name not in the listing": (b"d/none.zelk", e2e.missing_transcript()),
            "a directory in the listing": (b"d/sub", e2e.missing_transcript()),
            "a symbolic link loop": (b"loop", e2e.failure_transcript(
                b"", "EInOutError -> E/A-Fehler 40")),
        }
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        folder = Path(tmp.name, "d")
        (folder / "sub").mkdir(parents=True)
        Path(folder, "p.zelk").write_bytes(HI)
        os.chmod(Path(folder, "p.zelk"), 0o666)
        Path(tmp.name, "loop").symlink_to("loop")
        argv = e2e.unprivileged(tmp.name)
        # Listable but not searchable by anyone but root, the owner included.
        os.chmod(folder, 0o644)
        self.addCleanup(os.chmod, folder, 0o755)
        for label, (typed, expected) in cases.items():
            with self.subTest(label):
                done = subprocess.run(argv, input=typed + b"\n", capture_output=True,
                                      cwd=tmp.name, timeout=e2e.TIMEOUT)
                self.assertEqual(done.stdout, expected)
                self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_line_rules_apply_to_the_typed_name(self):
        cases = {
            "CR LF": b"program.zelk\r\n",
            "no final line end": b"program.zelk",
            "a lone CR is dropped": b"prog\rram.zelk\n",
            "byte 26 ends the name and the rest of the line is skipped": b"program.zelk\x1ajunk\n",
        }
        if e2e.WINDOWS:
            cases["a trailing blank, which Windows drops"] = b"program.zelk \n"
        for label, typed in cases.items():
            with self.subTest(label):
                result = self.run_with_name(typed)
                self.assertEqual(result.stdout, e2e.exit_transcript(b"Hi\r\n", 7))

    def test_a_byte_of_the_name_reaches_the_file_system_as_its_character(self):
        # The name goes through UTF-16: in UTF-8 a byte that is no UTF-8 becomes U+FFFD on the way
        # back; in code page 1252 the byte is a letter of its own.
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, e2e.widen(b"\xff") + ".zelk").write_bytes(HI)
            result = e2e.run(b"\xff.zelk\n", cwd=tmp)
        self.assertEqual(result.stdout, e2e.exit_transcript(b"Hi\r\n", 7))

    def test_name_length_limit_counts_utf16_units(self):
        # 259 units fit the program file's name; one more fails the open, though the file exists.
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("xy.zelk", "xyz.zelk", "\u00fcy.zelk"):
                Path(tmp, name).write_bytes(HI)
            cases = [
                ("./" * 126 + "xy.zelk", e2e.exit_transcript(b"Hi\r\n", 7)),
                ("./" * 126 + "xyz.zelk",
                 e2e.failure_transcript(b"", "EInOutError -> Ungültiger Dateiname - %s")),
                # 259 units but 260 bytes.
                ("./" * 126 + "\u00fcy.zelk", e2e.exit_transcript(b"Hi\r\n", 7)),
                ("./" * 200 + "xy.zelk",
                 e2e.failure_transcript(b"", "EInOutError -> Ungültiger Dateiname - %s")),
            ]
            for name, expected in cases:
                with self.subTest(length=len(name), name=name[-8:]):
                    result = e2e.run(e2e.narrow(name) + b"\n", cwd=tmp)
                    self.assertEqual(result.stdout, expected)
                    self.assertEqual(result.status, 0)


class Reports(unittest.TestCase):
    def test_exit_values_in_signed_decimal(self):
        cases = [(0, 0), (7, 7), (0xFFFFFFFF, -1), (0x80000000, -2147483648),
                 (0x7FFFFFFF, 2147483647), (1000000, 1000000)]
        for operand, shown in cases:
            with self.subTest(operand=hex(operand), mode="immediate"):
                result = e2e.run_program(e2e.assemble(f"exit {operand:#x}"))
                self.assertEqual(result.stdout, e2e.exit_transcript(b"", shown))
            with self.subTest(operand=hex(operand), mode="cell"):
                program = e2e.assemble(f"mov {operand:#x}, [300]\nexit [300]")
                result = e2e.run_program(program)
                self.assertEqual(result.stdout, e2e.exit_transcript(b"", shown))

    def test_program_output_ahead_of_the_reports(self):
        cases = {
            "text without line end before the two empty lines":
                (PUT_HI + "print [10]\nexit 3", e2e.exit_transcript(b"Hi", 3)),
            "end of the file without EXIT":
                (PUT_HI + "print [10]", e2e.exit_transcript(b"Hi", 0)),
            "failure directly after text without line end":
                (PUT_HI + "print [10]\ndiv [20], 0",
                 e2e.failure_transcript(b"Hi", "EDivByZero -> Division durch Null")),
            "failure directly after a line":
                (PUT_HI + "println [10]\npop [20]",
                 e2e.failure_transcript(b"Hi\r\n", "ERangeError -> Fehler bei Bereichsprüfung")),
            "failure before any output":
                ("pop", e2e.failure_transcript(b"", "ERangeError -> Fehler bei Bereichsprüfung")),
        }
        for label, (source, expected) in cases.items():
            with self.subTest(label):
                result = e2e.run_program(e2e.assemble(source), b"\n")
                self.assertEqual(result.stdout, expected)
                self.assertEqual((result.status, result.stderr), (0, b""))

    def test_program_reads_what_the_front_end_read_ahead(self):
        # One device read brings the name and the program's line; the input buffer is shared.
        result = e2e.run_program(e2e.assemble("readstr [20]\nexit [20]"), b"abc\nb\nc\n")
        self.assertEqual(result.stdout, e2e.exit_transcript(b"", 3))
        self.assertEqual(result.status, 0)


def read_for(fd, seconds):
    """Everything that arrives on fd within `seconds`, stopping early at end of file."""
    seen = b""
    deadline = time.monotonic() + seconds
    while (left := deadline - time.monotonic()) > 0:
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        seen += chunk
    return seen


# Prints "Hi" without a line end and then waits in READSTR for a line.
HI_THEN_WAIT = e2e.assemble(PUT_HI + """
        print [10]
        readstr [20]
        exit 1
""")
# Puts 50 x "A" in the cells and prints them three times (150 bytes) before it waits.
LONG_THEN_WAIT = e2e.assemble(f"""
        .string [10], "{'A' * 50}"
        print [10]
        print [10]
        print [10]
        readstr [200]
        exit 1
""")


class OutputTiming(unittest.TestCase):
    """A pipe or a file gets output in 128-byte blocks and at the end; a terminal at once."""

    # How long a program under an emulator is watched for output that must not come: its process
    # cannot be seen waiting in its read, and it takes a while to start before it gets anywhere.
    QUIET = 2.0

    def once_waiting(self, proc):
        """What the program has written by the time it waits for its line: it can write nothing
        more before it gets one. Under an emulator, what comes within QUIET."""
        if e2e.EMULATOR or e2e.SYSCALLS is None:
            return read_for(proc.stdout.fileno(), self.QUIET)
        e2e.wait_for_more_input(proc)
        return read_for(proc.stdout.fileno(), 0.01)  # what the pipe holds already

    def start(self, tmp, stdout):
        Path(tmp, "p.zelk").write_bytes(self.program)
        proc = subprocess.Popen(e2e.ZELK_COMMAND, stdin=subprocess.PIPE, stdout=stdout,
                                stderr=subprocess.PIPE, cwd=tmp)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        proc.stdin.write(b"p.zelk\n")
        proc.stdin.flush()
        return proc

    def finish(self, proc):
        proc.stdin.close()  # READSTR meets end of data, the closing read too
        self.assertEqual(proc.wait(e2e.TIMEOUT), 0)
        self.assertEqual(proc.stderr.read(), b"")
        proc.stderr.close()

    def test_pipe_shows_nothing_before_128_bytes(self):
        self.program = HI_THEN_WAIT
        with tempfile.TemporaryDirectory() as tmp:
            proc = self.start(tmp, subprocess.PIPE)
            self.assertEqual(self.once_waiting(proc), b"")
            self.finish(proc)
            self.assertEqual(proc.stdout.read(), e2e.exit_transcript(b"Hi", 1))
            proc.stdout.close()

    def test_pipe_gets_exactly_one_full_buffer_while_waiting(self):
        self.program = LONG_THEN_WAIT
        expected = e2e.exit_transcript(b"A" * 150, 1)
        with tempfile.TemporaryDirectory() as tmp:
            proc = self.start(tmp, subprocess.PIPE)
            # The full buffer comes however slowly the program starts; then nothing more.
            seen = b""
            deadline = time.monotonic() + e2e.TIMEOUT
            while len(seen) < 128 and time.monotonic() < deadline:
                seen += read_for(proc.stdout.fileno(), self.QUIET)
            self.assertEqual(seen + self.once_waiting(proc), expected[:128])
            self.finish(proc)
            self.assertEqual(proc.stdout.read(), expected[128:])
            proc.stdout.close()

    def test_file_gets_output_in_full_buffers_and_the_rest_at_the_end(self):
        for program, blocked, expected in [
                (HI_THEN_WAIT, 0, e2e.exit_transcript(b"Hi", 1)),
                (LONG_THEN_WAIT, 128, e2e.exit_transcript(b"A" * 150, 1))]:
            self.program = program
            with self.subTest(blocked=blocked), tempfile.TemporaryDirectory() as tmp:
                out = Path(tmp, "out")
                with open(out, "wb") as stdout:
                    proc = self.start(tmp, stdout)
                deadline = time.monotonic() + e2e.TIMEOUT
                while out.stat().st_size < blocked and time.monotonic() < deadline:
                    time.sleep(0.01)
                if e2e.EMULATOR or e2e.SYSCALLS is None:
                    time.sleep(self.QUIET)
                else:
                    e2e.wait_for_more_input(proc)
                self.assertIsNone(proc.poll())
                self.assertEqual(out.read_bytes(), expected[:blocked])
                self.finish(proc)
                self.assertEqual(out.read_bytes(), expected)

    @e2e.posix_only(TERMINAL)
    def test_terminal_shows_prompt_and_program_text_before_each_read(self):
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "p.zelk").write_bytes(HI_THEN_WAIT)
            session = e2e.PtySession(tmp)
            self.addCleanup(session.kill)
            self.assertEqual(session.expect(e2e.PROMPT), e2e.PROMPT)
            session.send(b"p.zelk\n")
            self.assertEqual(session.expect(b"Hi"), e2e.PROMPT + b"\r\n\r\nHi")
            session.send(b"line\r\n")
            session.expect(e2e.CLOSING)
            self.assertEqual(session.seen, e2e.exit_transcript(b"Hi", 1))
            # Still waiting for Enter.
            self.assertIsNone(session.proc.poll())
            session.send(b"\n")
            status = session.finish()
            self.assertEqual((status, session.stderr), (0, b""))


if __name__ == "__main__":
    unittest.main()
