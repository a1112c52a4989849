"""What only the Windows build does: share modes, the ANSI and OEM code pages, and a program file
that another Windows process shortens during the run (no view of it may stop that).

Under wine the code pages are those that cmake/wine-run pins: ANSI 1252 and OEM 437.
"""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

import zelk_e2e as e2e
from zelk_e2e import record

FILE_TOOL = os.environ.get("ZELK_FILE_TOOL")
ZELK_DIS = os.environ.get("ZELK_DIS", "zelk-dis")
EXIT = 0x00

windows_only = unittest.skipUnless(e2e.WINDOWS, "Windows build only")


def read_exactly(stream, size):
    """size bytes from stream, or what came before the time-out."""
    got = []
    reader = threading.Thread(target=lambda: got.append(stream.read(size)), daemon=True)
    reader.start()
    reader.join(e2e.TIMEOUT)
    return got[0] if got else b""


@windows_only
class ShareModes(unittest.TestCase):
    def test_a_file_that_another_process_holds_unshared_is_32_until_it_lets_go(self):
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "p.zelk").write_bytes(e2e.assemble("exit 4"))
            holder = subprocess.Popen(e2e.command(FILE_TOOL, "hold", "p.zelk"), cwd=tmp,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            self.addCleanup(lambda: holder.poll() is None and holder.kill())
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            # The existence test passes: only the open is refused.
            held = e2e.run(b"p.zelk\n", cwd=tmp)
            holder.communicate(b"\n", timeout=e2e.TIMEOUT)
            self.assertEqual(holder.returncode, 0)
            released = e2e.run(b"p.zelk\n", cwd=tmp)
        self.assertEqual(held.stdout, e2e.failure_transcript(b"", "EInOutError -> E/A-Fehler 32"))
        self.assertEqual((held.status, held.stderr), (0, b""))
        self.assertEqual(released.stdout, e2e.exit_transcript(b"", 4))


@windows_only
class ToolStreams(unittest.TestCase):
    """zelk-asm and zelk-dis take programs through standard input and output as bytes: where the
    C library would translate line ends and end a text at Ctrl+Z."""

    # Operand 1 is the bytes 0A 0D 0A 1A, operand 2 the bytes 0D 0A.
    SOURCE = "mov 0x1A0A0D0A, [2573]\nexit 0\n"

    def test_a_program_through_the_standard_streams_is_its_bytes(self):
        program = e2e.assemble(self.SOURCE)
        self.assertIn(b"\x0a\x0d\x0a\x1a", program)
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "p.zelk").write_bytes(program)
            piped = subprocess.run(e2e.command(e2e.ZELK_ASM, "-", "-o", "-"), cwd=tmp,
                                   input=self.SOURCE.encode(), capture_output=True,
                                   timeout=e2e.TIMEOUT)
            from_file = subprocess.run(e2e.command(ZELK_DIS, "p.zelk"), cwd=tmp,
                                       capture_output=True, timeout=e2e.TIMEOUT)
            from_input = subprocess.run(e2e.command(ZELK_DIS, "-"), cwd=tmp, input=program,
                                        capture_output=True, timeout=e2e.TIMEOUT)
        self.assertEqual((piped.returncode, piped.stdout, piped.stderr), (0, program, b""))
        self.assertEqual((from_file.returncode, from_file.stderr), (0, b""))
        self.assertIn(b"mov 436866314, [2573]", from_file.stdout)
        self.assertEqual((from_input.returncode, from_input.stdout, from_input.stderr),
                         (0, from_file.stdout, b""))


@windows_only
class CodePages(unittest.TestCase):
    def test_narrow_text_is_code_page_1252_with_its_default_character(self):
        # U+20AC is byte 0x80 there, U+00FC is 0xFC; U+4E2D and a lone surrogate are not in it.
        program = e2e.assemble("".join(f"mov {value}, [{10 + i}]\n" for i, value in
                                       enumerate((0x20AC, 0xFC, 0x4E2D, 0xD800, 0x41, 0)))
                               + "print [10]\npop")
        result = e2e.run_program(program)
        self.assertEqual(result.stdout, e2e.PROMPT + b"\r\n\r\n\x80\xfc??A"
                         + b"ZELK Interpreter Exception: ERangeError -> "
                         b"Fehler bei Bereichspr\xfcfung\r\n" + e2e.CLOSING)

    def test_the_typed_name_is_read_in_code_page_1252(self):
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "\u20ac.zelk").write_bytes(e2e.assemble("exit 8"))
            result = e2e.run(b"\x80.zelk\n", cwd=tmp)
        self.assertEqual(result.stdout, e2e.exit_transcript(b"", 8))

    def test_the_last_resort_report_is_in_the_oem_code_page(self):
        # The module's name carries the u-umlaut: 0x81 in code page 437, where 1252 has 0xFC.
        # Standard output is a pipe whose reader has gone, so the report escapes.
        with tempfile.TemporaryDirectory() as tmp:
            shutil.copy(e2e.ZELK, Path(tmp, "zelk-f\u00fcr.exe"))
            Path(tmp, "p.zelk").write_bytes(e2e.assemble("exit 1"))
            reader, writer = os.pipe()
            os.close(reader)
            try:
                done = subprocess.run(e2e.command(Path(tmp, "zelk-f\u00fcr.exe")),
                                      input=b"p.zelk\n", stdout=writer, stderr=subprocess.PIPE,
                                      cwd=tmp, timeout=e2e.TIMEOUT)
            finally:
                os.close(writer)
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr, re.compile(
            rb"Exception EInOutError in Modul zelk-f\x81r\.exe bei [0-9A-F]{8}\.\r\n"
            rb"E/A-Fehler 23[23]\.\r\n\Z"))


@windows_only
class LiveFile(unittest.TestCase):
    """Another process changes the program file while the program waits for a line. The program
    first fills the 128-byte output buffer, so that the pipe shows when the read is near."""

    # 25 bytes of the front end's, then 103 of the program's; the fetch after READSTR is at
    # record 106.
    WAITING = f'.string [10], "{"w" * 103}"\nprint [10]\nreadstr [200]\n'
    AFTER_READ = 1060

    def run_changed(self, program, change):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp, "p.zelk")
            path.write_bytes(program)
            proc = subprocess.Popen(e2e.ZELK_COMMAND, cwd=tmp, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(lambda: proc.poll() is None and proc.kill())
            proc.stdin.write(b"p.zelk\n")
            proc.stdin.flush()
            first = read_exactly(proc.stdout, 128)
            self.assertEqual(len(first), 128)
            change(path)
            rest, stderr = proc.communicate(b"line\n", timeout=e2e.TIMEOUT)
            return first + rest, proc.returncode, stderr

    def test_each_change_is_seen_at_the_next_fetch(self):
        def cut_by_windows(path):
            done = subprocess.run(e2e.command(FILE_TOOL, "cut", path, self.AFTER_READ),
                                  timeout=e2e.TIMEOUT)
            self.assertEqual(done.returncode, 0, "SetEndOfFile was refused during the run")

        def append(path):
            with open(path, "ab") as f:
                f.write(record(EXIT, 0, 9))

        def rewrite(path):
            with open(path, "r+b") as f:
                f.seek(self.AFTER_READ)
                f.write(record(EXIT, 0, 6))

        waiting = e2e.assemble(self.WAITING)
        then_exit_5 = e2e.assemble(self.WAITING + "exit 5")
        cases = [
            ("nothing changed", then_exit_5, lambda p: None, 5),
            ("an appended EXIT runs", waiting, append, 9),
            ("a record rewritten runs as it now is", then_exit_5, rewrite, 6),
            ("cut at the position: the end", then_exit_5,
             lambda p: os.truncate(p, self.AFTER_READ), 0),
            ("cut there by a Windows process: the end", then_exit_5, cut_by_windows, 0),
        ]
        for label, program, change, value in cases:
            with self.subTest(label):
                stdout, status, stderr = self.run_changed(program, change)
                self.assertEqual(stdout, e2e.exit_transcript(b"w" * 103, value))
                self.assertEqual((status, stderr), (0, b""))


if __name__ == "__main__":
    unittest.main()
