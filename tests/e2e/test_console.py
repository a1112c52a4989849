"""PRINT, PRINTLN and READSTR through the real binary, and a program talking on a pseudo-terminal."""

import tempfile
import unittest
from pathlib import Path

import zelk_e2e as e2e

# A lone surrogate half: U+FFFD in UTF-8, the default character in a code page.
REPLACEMENT = e2e.narrow("\ud800")


def cells(start, *values):
    """mov lines that put values into consecutive cells from start."""
    return "".join(f"mov {value}, [{start + i}]\n" for i, value in enumerate(values))


# (name, source, what the program writes): how a cell's character reaches the console in the
# build's narrow text. What PRINT takes from the cells is the instruction rows' (unit tests).
PRINTS = [
    ("the halves of a pair stay apart, each replaced",
     cells(10, 0xD83D, 0xDE00, 0) + "print [10]", REPLACEMENT * 2),
    # UTF-8's two- and three-byte forms; a code page has some of them and its default for the rest.
    ("two- and three-byte forms",
     cells(10, 0xE9, 0x7FF, 0x800, 0x20AC, 0xFFFF, 0) + "print [10]",
     e2e.narrow("\u00e9\u07ff\u0800\u20ac\uffff")),
]

# Pops the whole line and prints it byte by byte, then exits with the stored length.
POP_AND_PRINT = """
.cell len = 1
.cell ch = 10           ; cells 10 and 11: a one-character text
.cell zero = 20
        mov 0, [11]
        mov 0, [zero]
        readstr [len]
loop:   cmp [255], [zero]
        je done
        pop [ch]
        print [ch]
        jmp loop
done:   exit [len]
"""

LONG_LINE = bytes(0x21 + i % 90 for i in range(300))

# (typed bytes, printed bytes, stored length): a line longer than one read of the console, and
# bytes beyond ASCII, each printed as a character of its own.
READSTR_LINES = [
    (LONG_LINE + b"\r\n", LONG_LINE, 300),
    (b"\xc3\xa9\r\n", e2e.narrow("\u00c3\u00a9"), 2),
]

# The example that reads two numbers and prints their sum; its pipe transcripts are cases of
# their own, here it runs on a terminal.
CALC = e2e.REPO / "examples" / "calc.zasm"
PROMPTS = b"First number: Second number: Sum: "


class ProgramCase(unittest.TestCase):
    def assert_run(self, source, transcript, program_input=b""):
        result = e2e.run_program(e2e.assemble(source), program_input)
        self.assertEqual(result.stdout, transcript)
        self.assertEqual(result.status, 0)


class PrintTest(ProgramCase):
    def test_prints(self):
        for name, source, output in PRINTS:
            with self.subTest(name):
                self.assert_run(source, e2e.exit_transcript(output, 0))


class ReadStrTest(ProgramCase):
    def test_lines_pop_in_reading_order(self):
        program = e2e.assemble(POP_AND_PRINT)
        for typed, printed, length in READSTR_LINES:
            with self.subTest(typed=typed[:20]):
                result = e2e.run_program(program, typed)
                self.assertEqual(result.stdout, e2e.exit_transcript(printed, length))


@e2e.posix_only("a pseudo-terminal is a console that wine draws itself")
class TerminalTest(unittest.TestCase):
    def start(self, tmp):
        Path(tmp, "calc.zelk").write_bytes(e2e.assemble(CALC.read_text(encoding="utf-8")))
        session = e2e.PtySession(tmp)
        self.addCleanup(session.kill)
        session.expect(e2e.PROMPT)
        return session

    def test_each_prompt_shows_before_the_read_waits(self):
        with tempfile.TemporaryDirectory() as tmp:
            session = self.start(tmp)
            session.send(b"calc.zelk\r\n")
            session.expect(b"\r\n\r\nFirst number: ")
            session.send(b"38\r\n")
            session.expect(b"Second number: ")
            session.send(b"4\r\n")
            session.expect(e2e.CLOSING)
            session.send(b"\r\n")
            self.assertEqual(session.finish(), 0)
            self.assertEqual(session.seen, e2e.exit_transcript(PROMPTS + b"42\r\n", 0))

    def test_lines_typed_ahead(self):
        # The front end's read takes the name and both numbers at once: the program's reads
        # are served from what it read ahead, and every prompt still shows.
        with tempfile.TemporaryDirectory() as tmp:
            session = self.start(tmp)
            session.send(b"calc.zelk\r\n5\r\n-6\r\n")
            session.expect(e2e.CLOSING)
            session.send(b"\n")
            self.assertEqual(session.finish(), 0)
            self.assertEqual(session.seen, e2e.exit_transcript(PROMPTS + b"-1\r\n", 0))


if __name__ == "__main__":
    unittest.main()
