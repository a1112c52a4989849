"""An opcode row without a handler must not build.

A copy of src/ gets a new table row, MOD, and no case in the dispatch; the interpreter's machine
layer is then compiled with the build's own compiler and options. The unchanged copy must compile
(so that a failure means the row), the changed one must fail and name the missing case.

Usage: missing_handler_test.py SRC_DIR COMPILER [OPTION...]
"""

import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SOURCE, COMPILER, OPTIONS = Path(sys.argv[1]), sys.argv[2], sys.argv[3:]


def add_row(header):
    text = header.read_text()
    enumerator = re.subn(r"(\n  XOR = 0xF4,\n)", r"\1  MOD = 0xF5,\n", text)
    row = re.subn(r'(\n    \{OpCode::XOR, "XOR",[^\n]*\n)',
                  r'\1    {OpCode::MOD, "MOD", OperandUse::Destination, OperandUse::Source, true, true},\n',
                  enumerator[0])
    if enumerator[1] != 1 or row[1] != 1:
        raise AssertionError("the opcode table's XOR row is not where this test looks for it")
    header.write_text(row[0])


class MissingHandler(unittest.TestCase):
    def compile(self, src):
        return subprocess.run(
            [COMPILER, *OPTIONS, "-I", str(src), "-fsyntax-only",
             str(src / "machine" / "interpret_file.cpp")],
            capture_output=True, text=True)

    def test_a_row_without_a_case_fails_the_build(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = Path(tmp, "src")
            shutil.copytree(SOURCE, src)
            unchanged = self.compile(src)
            self.assertEqual(unchanged.returncode, 0, unchanged.stderr)
            add_row(src / "machine" / "instruction.h")
            changed = self.compile(src)
            self.assertNotEqual(changed.returncode, 0, "a MOD row with no handler compiled")
            self.assertIn("MOD", changed.stderr)
            self.assertIn("switch", changed.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
