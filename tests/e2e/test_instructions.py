"""Data, stack, arithmetic and jump instructions through the real binary, as tables of programs."""

import unittest

import zelk_e2e as e2e

RANGE = "ERangeError -> Fehler bei Bereichsprüfung"
DIV_ZERO = "EDivByZero -> Division durch Null"
NEGATIVE_SEEK = "EInOutError -> E/A-Fehler 131"


def signed(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


class ProgramCase(unittest.TestCase):
    def assert_run(self, source, transcript, program_input=b""):
        result = e2e.run_program(e2e.assemble(source), program_input)
        self.assertEqual(result.stdout, transcript)
        self.assertEqual(result.status, 0)
        self.assertEqual(result.stderr, b"")

    def assert_exit(self, source, value, output=b"", program_input=b""):
        self.assert_run(source, e2e.exit_transcript(output, value), program_input)

    def assert_failure(self, source, failure, output=b"", program_input=b""):
        self.assert_run(source, e2e.failure_transcript(output, failure), program_input)


# (operation, first cell, second operand, result): run once with the operand immediate and once
# from a cell, which must agree.
ARITHMETIC = [
    ("add", 5, 0xFFFFFFFF, 4),
    ("add", 0xFFFFFFFF, 1, 0),
    ("sub", 0, 1, 0xFFFFFFFF),
    ("sub", 3, 5, 0xFFFFFFFE),
    ("mul", 0x10000, 0x10000, 0),
    ("mul", 0xFFFFFFFF, 0xFFFFFFFF, 1),
    ("mul", 6, 7, 42),
    ("div", 7, 2, 3),
    ("div", 0x80000000, 0xFFFFFFFF, 0),
    ("div", 0xFFFFFFFF, 2, 0x7FFFFFFF),
    ("div", 0xFFFFFFFF, 0xFFFFFFFF, 1),
    ("xor", 0xF0F0, 0xFF, 0xF00F),
    ("xor", 0xFFFFFFFF, 0x80000001, 0x7FFFFFFE),
]

# Both operands name the same cell: the source is read before the destination is written.
SAME_CELL = [
    ("add", 21, 42),
    ("add", 0x80000000, 0),
    ("sub", 77, 0),
    ("xor", 77, 0),
    ("mul", 0x10001, 0x20001),
    ("div", 77, 1),
]

MOVES = [
    ("immediate writes the value", "mov 99, [65]\nmov 65, [10]\nexit [10]", 65),
    ("cell mode copies the cell", "mov 99, [65]\nmov [65], [10]\nexit [10]", 99),
    ("cell mode leaves the source", "mov 99, [65]\nmov [65], [10]\nexit [65]", 99),
    ("a cell copied onto itself", "mov 12, [3]\nmov [3], [3]\nexit [3]", 12),
]

# (name, source, failure, output before it)
FAILURES = [
    ("div by immediate zero", "mov 9, [1]\ndiv [1], 0", DIV_ZERO, b""),
    ("div by a zero cell", "mov 9, [1]\nmov 0, [2]\ndiv [1], [2]", DIV_ZERO, b""),
    ("report follows output", '.string [100], "ok"\nprint [100]\nmov 9, [1]\ndiv [1], 0',
     DIV_ZERO, b"ok"),
    ("pop empty, cell mode", "pop [1]", RANGE, b""),
    ("pop empty, immediate", "pop", RANGE, b""),
    ("pop once too often", "push 1\npop\npop [3]", RANGE, b""),
    ("mov to cell 65536", "mov 1, [65536]", RANGE, b""),
    ("mov from cell 65536", "mov [65536], [1]", RANGE, b""),
    ("add to cell 0xFFFFFFFF", "add [0xFFFFFFFF], 1", RANGE, b""),
    ("add from cell 65536", "add [1], [65536]", RANGE, b""),
    ("push cell 65536", "push [65536]", RANGE, b""),
    ("cmp cell 65536", "cmp [65536], [0]", RANGE, b""),
    ("jmp through cell 65536", "jmp [65536], 0", RANGE, b""),
    # A jump that repositions reads its cell, whatever its kind and seek mode 0 to 3.
    ("jmp mode 3 through cell 70000", "jmp [70000], 3\nexit 1", RANGE, b""),
    ("taken je mode 0 through cell 70000", "cmp 1, 1\nje [70000], 0\nexit 1", RANGE, b""),
    ("taken jne mode 2 through cell 70000", "cmp 1, 2\njne [70000], 2\nexit 1", RANGE, b""),
    ("exit with cell 65536", "exit [65536]", RANGE, b""),
    ("jmp to -1", "jmp 0xFFFFFFFF, 0\nexit 1", NEGATIVE_SEEK, b""),
    ("jmp to 214748365", "jmp 214748365, 0\nexit 1", NEGATIVE_SEEK, b""),
    ("jmp to 429496729", "jmp 429496729, 0\nexit 1", NEGATIVE_SEEK, b""),
    ("jmp backward below 0", "jmp 3, 2\nexit 1", NEGATIVE_SEEK, b""),
    ("jmp from end below 0", "jmp 3, 3\nexit 1", NEGATIVE_SEEK, b""),
]

# (name, source, exit value)
JUMPS = [
    ("mode 0 goes to X", "jmp 2, 0\nexit 1\nexit 2", 2),
    ("mode 0 to the record count", "jmp 3, 0\nexit 1\nexit 2", 0),
    ("mode 0 far past the end", "jmp 1000000, 0\nexit 1", 0),
    ("mode 0 to 214748364", "jmp 214748364, 0\nexit 1", 0),
    ("mode 0 to -214748365 is past the end", "jmp -214748365, 0\nexit 1", 0),
    ("mode 1 with 0 is the next record", "jmp 0, 1\nexit 1\nexit 2", 1),
    ("mode 1 with 1 skips one", "jmp 1, 1\nexit 1\nexit 2", 2),
    ("mode 2 with 2 goes back one", "jmp 2, 0\nexit 5\njmp 2, 2\nexit 6", 5),
    ("mode 2 with 0xFFFFFFFF skips one", "jmp 0xFFFFFFFF, 2\nexit 1\nexit 2", 2),
    ("mode 3 with 0 ends the run", "jmp 0, 3\nexit 1", 0),
    ("mode 3 with 1 is the last record", "jmp 1, 3\nexit 1\nexit 2", 2),
    ("mode 3 with 2", "jmp 2, 3\nexit 1\nexit 2", 1),
    ("mode 3 counts whole records only", "jmp 1, 3\nexit 1\nexit 2\n.bytes 0, 0, 9", 2),
    ("mode 4 does nothing", "jmp 2, 4\nexit 1\nexit 2", 1),
    ("mode 7 does nothing", "jmp 2, 7\nexit 1\nexit 2", 1),
    ("X from a cell", "mov 3, [1]\njmp [1], 0\nexit 1\nexit 2", 2),
    ("seek mode stays immediate in cell mode", "mov 1, [1]\njmp [1], 1\nexit 1\nexit 2", 2),
    ("-2147483648 lands on record 0",
     "add [1], 1\nmov 2, [2]\ncmp [1], [2]\nje done\njmp 0x80000000, 0\ndone: exit [1]", 2),
    # The comparison protocol.
    ("a taken je consumes the comparison",
     "cmp 1, 1\nje a\nexit 1\na: je b\nexit 2\nb: exit 3", 2),
    ("equal: je then jne goes to the je target",
     "cmp 4, 4\nje a\njne b\nexit 1\na: exit 2\nb: exit 3", 2),
    ("unequal: je then jne goes to the jne target",
     "cmp 4, 5\nje a\njne b\nexit 1\na: exit 2\nb: exit 3", 3),
    ("equal: jne then je goes to the je target",
     "cmp 4, 4\njne a\nje b\nexit 1\na: exit 2\nb: exit 3", 3),
    ("je and jne before any cmp never jump", "je a\njne a\nexit 7\na: exit 8", 7),
    ("taken je with seek mode 7 disarms and stays",
     "cmp 1, 1\nje 0, 7\nje a\nexit 4\na: exit 5", 4),
    # A jump that does not reposition reads no cell, so a cell past the end does no harm.
    ("je through cell 70000 before any cmp", "je [70000], 0\nexit 7", 7),
    ("jne through cell 70000 before any cmp", "jne [70000], 0\nexit 7", 7),
    ("unequal: je through cell 70000 falls through", "cmp 1, 2\nje [70000], 0\nexit 7", 7),
    ("equal: jne through cell 70000 falls through", "cmp 1, 1\njne [70000], 3\nexit 7", 7),
    ("jmp mode 4 through cell 70000", "jmp [70000], 4\nexit 7", 7),
    ("jmp mode 0xFFFFFFFF through cell 70000", "jmp [70000], 0xFFFFFFFF\nexit 7", 7),
    ("taken je mode 7 through cell 70000 disarms",
     "cmp 1, 1\nje [70000], 7\nje a\nexit 4\na: exit 5", 4),
    ("taken jne mode 4 through cell 70000 disarms",
     "cmp 1, 2\njne [70000], 4\njne a\nexit 4\na: exit 5", 4),
    ("jmp leaves the comparison armed", "cmp 1, 1\njmp a\nexit 1\na: je b\nexit 2\nb: exit 3", 3),
    ("cmp in cell mode compares contents",
     "mov 6, [1]\nmov 6, [2]\ncmp [1], [2]\nje a\nexit 1\na: exit 2", 2),
    ("cmp in immediate mode compares the constants",
     "mov 6, [1]\nmov 6, [2]\ncmp 1, 2\nje a\nexit 1\na: exit 2", 1),
]


class ArithmeticTest(ProgramCase):
    def test_wraps_in_both_modes(self):
        for op, first, second, result in ARITHMETIC:
            for source_operand in (str(second), "[2]"):
                with self.subTest(op=op, first=hex(first), second=source_operand):
                    self.assert_exit(f"mov {first}, [1]\nmov {second}, [2]\n"
                                     f"{op} [1], {source_operand}\nexit [1]", signed(result))

    def test_source_read_before_destination(self):
        for op, value, result in SAME_CELL:
            with self.subTest(op=op, value=hex(value)):
                self.assert_exit(f"mov {value}, [1]\n{op} [1], [1]\nexit [1]", signed(result))


class MoveTest(ProgramCase):
    def test_mov_in_both_modes(self):
        for name, source, value in MOVES:
            with self.subTest(name):
                self.assert_exit(source, value)


class FailureTest(ProgramCase):
    def test_failure_reports(self):
        for name, source, failure, output in FAILURES:
            with self.subTest(name):
                self.assert_failure(source, failure, output)


class JumpTest(ProgramCase):
    def test_jumps(self):
        for name, source, value in JUMPS:
            with self.subTest(name):
                self.assert_exit(source, value)


if __name__ == "__main__":
    unittest.main()
