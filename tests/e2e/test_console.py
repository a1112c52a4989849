"""PRINT, PRINTLN and READSTR through the real binary, and a program talking on a pseudo-terminal."""

import tempfile
import unittest
from pathlib import Path

import zelk_e2e as e2e

RANGE = "ERangeError -> Fehler bei Bereichsprüfung"
# A lone surrogate half: U+FFFD in UTF-8, the default character in a code page.
REPLACEMENT = e2e.narrow("\ud800")


def cells(start, *values):
    """mov lines that put values into consecutive cells from start."""
    return "".join(f"mov {value}, [{start + i}]\n" for i, value in enumerate(values))


# (name, source, what the program writes)
PRINTS = [
    ("print has no line end", cells(10, 72, 105, 0) + "print [10]", b"Hi"),
    ("println adds CR LF", cells(10, 72, 105, 0) + "println [10]", b"Hi\r\n"),
    ("print of an empty text", cells(10, 0) + "print [10]", b""),
    ("println of an empty text", cells(10, 0) + "println [10]", b"\r\n"),
    ("print from 65535 reads no cell", cells(65535, 0x41) + "print [65535]", b""),
    ("println from 65535", cells(65535, 0x41) + "println [65535]", b"\r\n"),
    ("print from 0x7FFFFFFF", "print [0x7FFFFFFF]", b""),
    ("five characters from 65530",
     cells(65530, *map(ord, "abcdef")) + "print [65530]", b"abcde"),
    ("the upper 16 bits are dropped", cells(10, 0x00010041, 0) + "print [10]", b"A"),
    ("a cell with low bits 0 is a NUL and the text goes on",
     cells(10, 0x41, 0x00010000, 0x42, 0) + "print [10]", b"A\x00B"),
    ("a lone high surrogate", cells(10, 0xD800, 0) + "print [10]", REPLACEMENT),
    ("a lone low surrogate", cells(10, 0xDC00, 0) + "print [10]", REPLACEMENT),
    ("the halves of a pair stay apart",
     cells(10, 0xD83D, 0xDE00, 0) + "print [10]", REPLACEMENT * 2),
    ("U+20AC", cells(10, 0x20AC, 0) + "print [10]", e2e.narrow("\u20ac")),
    # UTF-8's two- and three-byte forms; a code page has the first and "?" for the rest.
    ("two- and three-byte forms",
     cells(10, 0xE9, 0x7FF, 0x800, 0xFFFF, 0) + "print [10]", e2e.narrow("\u00e9\u07ff\u0800\uffff")),
    ("the mode byte is not consulted",
     cells(10, 0x4F, 0x4B, 0) + ".record 0xA0, 0xD0, 10, 0\n.record 0xA0, 0x00, 10, 0\n"
     ".record 0xA1, 0x37, 10, 7", b"OKOKOK\r\n"),
]

# (name, source, failure)
FAILURES = [
    ("print from a negative index", cells(0, 0x41) + "print [0x80000000]", RANGE),
    ("println from -1", "println [0xFFFFFFFF]", RANGE),
    ("readstr into cell 65536", "readstr [65536]", RANGE),
    ("readint into cell 65536", "readint [65536]", RANGE),
    ("readint through an index past the cells", cells(5, 65536) + "readint [[5]]", RANGE),
]

# Pops the whole line and prints it byte by byte, then exits with the stored length.
POP_AND_PRINT = """
.cell len = 1
.cell ch = 10           ; cells 10 and 11: a one-character text
.cell zero = 20
        mov 0, [11]
        mov 0, [zero]
        {read}
loop:   cmp [255], [zero]
        je done
        pop [ch]
        print [ch]
        jmp loop
done:   exit [len]
"""
READSTR_IMMEDIATE = "readstr [len]"
READSTR_CELL_MODE = ".record 0xA2, 0xD0, len, 0"

LONG_LINE = bytes(0x21 + i % 90 for i in range(300))

# (typed bytes, printed bytes, stored length)
READSTR_LINES = [
    (b"AB\r\n", b"AB", 2),
    (b"AB\n", b"AB", 2),
    (b"a\rb\r\n", b"ab", 2),                      # a lone CR is dropped
    (LONG_LINE + b"\r\n", LONG_LINE, 300),
    (b"", b"", 0),                                # end of input
    (b"\r\n", b"", 0),
    (b"a\x00b\r\n", b"ab", 3),                    # a NUL byte counts; its cell prints nothing
    (b"\xc3\xa9\r\n", e2e.narrow("\u00c3\u00a9"), 2),  # raw bytes: each prints as a character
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

    def test_failures(self):
        for name, source, failure in FAILURES:
            with self.subTest(name):
                self.assert_run(source, e2e.failure_transcript(b"", failure), b"12\r\n")


class ReadStrTest(ProgramCase):
    def test_lines_pop_in_reading_order(self):
        for read in (READSTR_IMMEDIATE, READSTR_CELL_MODE):
            program = e2e.assemble(POP_AND_PRINT.format(read=read))
            for typed, printed, length in READSTR_LINES:
                with self.subTest(read=read, typed=typed[:20]):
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
