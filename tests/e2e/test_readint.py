"""READINT through the real binary: a table of typed lines and the values they store."""

import unittest

import zelk_e2e as e2e

# Cell 5 starts at 1234, so that a stored 0 shows.
PROGRAM = """
    mov 1234, [5]
    readint [5]
    exit [5]
"""

# (typed bytes, stored value as the exit report shows it)
ACCEPTED = [
    (b"0\r\n", 0),
    (b"  -42\r\n", -42),
    (b"+5\r\n", 5),
    (b"007\r\n", 7),
    (b"-0\r\n", 0),
    (b"2147483647\r\n", 2147483647),
    (b"-2147483648\r\n", -2147483648),
    (b"$FF\r\n", 255),
    (b"x1f\r\n", 31),
    (b"X1F\r\n", 31),
    (b"0x10\r\n", 16),
    (b"0XfF\r\n", 255),
    (b"$FFFFFFFF\r\n", -1),
    (b"-$1\r\n", -1),
    (b"$0FFFFFFFF\r\n", -1),
    (b"-$80000000\r\n", -2147483648),
    (b"-x7FFFFFFF\r\n", -2147483647),
    (b"7\n", 7),                 # a line ended by LF alone
    (b"1\r2\r\n", 12),           # a CR inside the line is dropped
    (b"12\x00zz\r\n", 12),       # the text ends at its first NUL
]

# Invalid text stores what the scan had gathered when it stopped, without the sign.
REFUSED = [
    (b"\r\n", 0),
    (b"", 0),                    # end of input
    (b"   \r\n", 0),
    (b"-\r\n", 0),
    (b"+\r\n", 0),
    (b"$\r\n", 0),
    (b"0x\r\n", 0),
    (b"--5\r\n", 0),
    (b"- 5\r\n", 0),
    (b"\t5\r\n", 0),
    (b"00x7\r\n", 0),
    (b"\xff5\r\n", 0),           # an invalid byte becomes U+FFFD
    (b"1 2\r\n", 1),
    (b"5 \r\n", 5),
    (b"12 \r\n", 12),
    (b"-12x\r\n", 12),
    (b"99999999999\r\n", 999999999),
    (b"2147483648\r\n", -2147483648),
    (b"-2147483649\r\n", 2147483647),
    (b"$100000000\r\n", 0x10000000),
    (b"$1g\r\n", 1),
]


class ReadIntTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = e2e.assemble(PROGRAM)

    def check(self, rows):
        for line, value in rows:
            with self.subTest(line=line):
                result = e2e.run_program(self.program, line)
                self.assertEqual(result.stdout, e2e.exit_transcript(b"", value))

    def test_accepted_forms(self):
        self.check(ACCEPTED)

    def test_refused_forms(self):
        self.check(REFUSED)


if __name__ == "__main__":
    unittest.main()
