"""zelk-dbg as a user drives it: sessions, traces, a shared terminal, its command line."""

import os
import pwd
import shutil
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

import in_a_directory

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import zelk_e2e as e2e  # noqa: E402  the pseudo-terminal session and the assembler helper

ZELK_DBG = os.environ.get("ZELK_DBG", "zelk-dbg")
EXAMPLES = Path(os.environ.get("ZELK_EXAMPLES", "build/examples"))
TIMEOUT = 30

# Counts a cell down twice, keeps a value on the stack, reads a line, takes a jump that does not
# reposition and one that does, prints, and divides by zero: every kind of change in a trace.
TRACED = """\
.cell n = 10
.cell zero = 11
        mov 2, [n]
        push 7
loop:   sub [n], 1
        cmp [n], [zero]
        jne loop, backward
        pop [12]
        readstr [13]
        jmp 2, 4
        jmp over
        exit 1
over:   println [14]
        div [n], [zero]
"""

TRACE = """\
0000  mov 2, [10]                     [10] 0 -> 2
0001  push 7                          depth 0 -> 1
0002  sub [10], 1                     [10] 2 -> 1
0003  cmp [10], [11]                  CompareArmed 0 -> 1
0004  jne L2, backward                CompareArmed 1 -> 0  jump 0002
0002  sub [10], 1                     [10] 1 -> 0
0003  cmp [10], [11]                  EqualFlag 0 -> 1  CompareArmed 0 -> 1
0004  jne L2, backward
0005  pop [12]                        [12] 0 -> 7  depth 1 -> 0
0006  readstr [13]                    [13] 0 -> 2  depth 0 -> 2
0007  jmp 2, 4
0008  jmp L10                         jump 0010
0010  println [14]
0011  div [10], [11]                  failed
"""

TRACE_FAILURE = b"zelk-dbg: record 11: EDivByZero -> Division durch Null\n"

# Fails in its third record, with a value on the stack to look at afterwards.
FAILING = """\
.cell a = 10
.cell b = 11
        mov 7, [a]
        push 3
loop:   div [a], [b]
        exit [a]
"""


# Counts down 100,000 times, then divides by zero: a failure some 300,000 steps into the run.
FAR_FAILING = """\
.cell n = 10
.cell zero = 11
        mov 100000, [n]
        push 5
loop:   sub [n], 1
        cmp [n], [zero]
        jne loop, backward
        div [12], [n]
        exit [n]
"""


# Includes a file with a macro, and uses a macro with a label of its own twice.
INCLUDING = """\
.include "lib.zasm"
.cell two = 20
.macro twice x
again: add [x], 1
  cmp [x], [two]
  jne again, backward
.endm
        mov 2, [two]
        twice 10
        twice 11
        finish
"""


def run(*argv, stdin=b"", cwd=None):
    return subprocess.run([ZELK_DBG, *map(str, argv)], input=stdin, capture_output=True, cwd=cwd,
                          timeout=TIMEOUT)


def script(*commands):
    return "".join(c + "\n" for c in commands).encode()


class InADirectory(in_a_directory.InADirectory):
    def program(self, name, source):
        """Writes NAME.zasm and its program NAME.zelk; returns both paths."""
        src = self.dir / (name + ".zasm")
        src.write_text(source, encoding="utf-8")
        prog = self.dir / (name + ".zelk")
        prog.write_bytes(e2e.assemble(source))
        return src, prog


class ScriptedSession(InADirectory):
    """Commands through a pipe; standard output compared whole."""

    def test_break_on_a_label_step_print_watch_and_continue_to_the_exit(self):
        source = REPO / "examples" / "countdown.zasm"
        done = run("--source", source, EXAMPLES / "countdown.zelk", stdin=script(
            "break loop", "continue", "step", "", "print n", "print [digit]", "watch n",
            "continue", "info breakpoints", "delete 1", "continue", "delete", "continue",
            "print/s liftoff", "print liftoff..liftoff + 8", "quit"))
        self.assertEqual(done.stdout.decode(),
                         "=> 0000  mov 0, [12]\n"
                         "   line 7: mov 0, [digit + 1]    ; the text's terminating 0\n"
                         "(zdb) Breakpoint 1 at 0003 (loop, line 10)\n"
                         "(zdb) Breakpoint 1\n"
                         "=> 0003  mov [10], [11]\n"
                         "   line 10: loop:   mov [n], [digit]\n"
                         "(zdb) => 0004  add [11], 48\n"
                         "   line 11: add [digit], '0'\n"
                         "(zdb) => 0005  println [11]\n"
                         "   line 12: println [digit]\n"
                         "(zdb) [10] = 5 (0x00000005)\n"
                         "(zdb) [11] = 53 (0x00000035)\n"
                         "(zdb) Watchpoint 2 on [10] (n): 5\n"
                         "(zdb) 5\r\n"
                         "Watchpoint 2: [10] 5 -> 4\n"
                         "=> 0007  cmp [10], [13]\n"
                         "   line 14: cmp [n], [zero]\n"
                         "(zdb) 1  breakpoint at 0003 (loop, line 10)\n"
                         "2  watchpoint on [10] (n)\n"
                         "(zdb) Deleted breakpoint 1.\n"
                         "(zdb) 4\r\n"
                         "Watchpoint 2: [10] 4 -> 3\n"
                         "=> 0007  cmp [10], [13]\n"
                         "   line 14: cmp [n], [zero]\n"
                         "(zdb) Deleted every breakpoint and watchpoint.\n"
                         "(zdb) 3\r\n2\r\n1\r\nLiftoff!\r\n"
                         "The program exited with value 0.\n"
                         "(zdb) [20] = \"Liftoff!\"\n"
                         "(zdb) [20..27] = 76 105 102 116 111 102 102 33\n"
                         "[28..28] = 0\n"
                         "(zdb) ")
        self.assertEqual((done.returncode, done.stderr), (0, b""))

    GUESS = """\
; guess.zasm: reads a guess and says whether it is the number.
.cell guess = 10
.cell secret = 11
.string [20], "Yes!"

        mov 7, [secret]

again:  readint [guess]
        cmp [guess], [secret]
        jne again, backward
        println [20]
        exit [guess]
"""

    def test_a_conditional_breakpoint_on_a_line_stepping_back_and_changing_a_cell(self):
        # Line 8 is the label's; the guesses 3 and 5 are the program's lines. Stepping back over
        # the read of 5 gives the line back: going on reads it again, not the next command.
        src, prog = self.program("guess", self.GUESS)
        done = run("--source", src, prog, stdin=script(
            "break 8 if [guess] == 5", "continue", "3", "5", "info history 3", "rs 3",
            "print guess", "continue", "print guess", "set var secret = 5 + 1", "print/x secret",
            "continue", "6", "quit"))
        self.assertEqual(done.stdout.decode(),
                         "=> 0000  mov 89, [20]   ; 'Y'\n"
                         '   line 4: .string [20], "Yes!"\n'
                         "(zdb) Breakpoint 1 at 0006 (again, line 8)\n"
                         "(zdb) Breakpoint 1\n"
                         "=> 0006  readint [10]\n"
                         "   line 8: again:  readint [guess]\n"
                         "(zdb) 0006  readint [10]                    [10] 3 -> 5\n"
                         "0007  cmp [10], [11]                  CompareArmed 0 -> 1\n"
                         "0008  jne L6, backward                CompareArmed 1 -> 0  jump 0006\n"
                         "(zdb) Stepping back: what the program wrote stays written; the lines it "
                         "read are read again.\n"
                         "=> 0006  readint [10]\n"
                         "   line 8: again:  readint [guess]\n"
                         "(zdb) [10] = 3 (0x00000003)\n"
                         "(zdb) Breakpoint 1\n"
                         "=> 0006  readint [10]\n"
                         "   line 8: again:  readint [guess]\n"
                         "(zdb) [10] = 5 (0x00000005)\n"
                         "(zdb) [11] = 6 (0x00000006)\n"
                         "(zdb) [11] = 0x00000006\n"
                         "(zdb) Yes!\r\n"
                         "The program exited with value 6.\n"
                         "(zdb) ")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        # The trace writes numbers as numbers, and a character beside one that is also one.
        traced = run("--trace", prog, stdin=b"7\n")
        self.assertEqual(traced.stderr.decode().splitlines()[:2],
                         ["0000  mov 89, [20]   ; 'Y'            [20] 0 -> 89",
                          "0001  mov 101, [21]   ; 'e'           [21] 0 -> 101"])

    def test_without_the_source_records_and_listing_labels(self):
        done = run(EXAMPLES / "countdown.zelk", stdin=script(
            "b L3", "c", "list", "", "", "stack", "flags", "break loop"))
        self.assertEqual(done.stdout.decode(),
                         "=> 0000  mov 0, [12]\n"
                         "(zdb) Breakpoint 1 at 0003\n"
                         "(zdb) Breakpoint 1\n"
                         "=> 0003  mov [10], [11]\n"
                         "(zdb)    0000  mov 0, [12]                      E4 00 00 00 00 00 0C 00 00 00\n"
                         "   0001  mov 0, [13]                      E4 00 00 00 00 00 0D 00 00 00\n"
                         "   0002  mov 5, [10]                      E4 00 05 00 00 00 0A 00 00 00\n"
                         "=> 0003  mov [10], [11]                   E4 D0 0A 00 00 00 0B 00 00 00\n"
                         "   0004  add [11], 48                     F0 00 0B 00 00 00 30 00 00 00\n"
                         "   0005  println [11]                     A1 00 0B 00 00 00 00 00 00 00\n"
                         "   0006  sub [10], 1                      F1 00 0A 00 00 00 01 00 00 00\n"
                         "   0007  cmp [10], [13]                   02 D0 0A 00 00 00 0D 00 00 00\n"
                         "   0008  jne L3, backward                 04 00 06 00 00 00 02 00 00 00\n"
                         "   0009  mov 76, [20]                     E4 00 4C 00 00 00 14 00 00 00  'L'\n"
                         "(zdb)    0010  mov 105, [21]                    E4 00 69 00 00 00 15 00 00 00  'i'\n"
                         "   0011  mov 102, [22]                    E4 00 66 00 00 00 16 00 00 00  'f'\n"
                         "   0012  mov 116, [23]                    E4 00 74 00 00 00 17 00 00 00  't'\n"
                         "   0013  mov 111, [24]                    E4 00 6F 00 00 00 18 00 00 00  'o'\n"
                         "   0014  mov 102, [25]                    E4 00 66 00 00 00 19 00 00 00  'f'\n"
                         "   0015  mov 102, [26]                    E4 00 66 00 00 00 1A 00 00 00  'f'\n"
                         "   0016  mov 33, [27]                     E4 00 21 00 00 00 1B 00 00 00  '!'\n"
                         "   0017  mov 0, [28]                      E4 00 00 00 00 00 1C 00 00 00\n"
                         "   0018  println [20]                     A1 00 14 00 00 00 00 00 00 00\n"
                         "   0019  exit 0                           00 00 00 00 00 00 00 00 00 00\n"
                         "(zdb) No more records.\n"
                         "(zdb) depth 0\n"
                         "(zdb) EqualFlag 0  CompareArmed 0  depth 0\n"
                         "(zdb) No label 'loop': labels need --source.\n"
                         # The end of the input quits, on a line of its own.
                         "(zdb) \n")
        self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_a_source_with_an_included_file_and_macros(self):
        # The included file's comment holds a tab and an escape sequence that must not reach
        # the terminal as they are.
        (self.dir / "lib.zasm").write_bytes(b"; lib\t\x1b[31m\n"
                                            b".macro finish\n"
                                            b"  exit [10]\n"
                                            b".endm\n")
        src, prog = self.dir / "main.zasm", self.dir / "main.zelk"
        src.write_text(INCLUDING)
        subprocess.run(e2e.command(e2e.ZELK_ASM, src, "-o", prog), check=True, timeout=TIMEOUT)
        done = run("--source", src.name, prog.name, cwd=self.dir, stdin=script(
            "break again", "break again@2", "continue", "info breakpoints", "delete",
            "break *7", "continue", "list", "quit"))
        self.assertEqual(done.stdout.decode(),
                         "=> 0000  mov 2, [20]\n"
                         "   line 8: mov 2, [two]\n"
                         "(zdb) No label 'again': each use of its macro has its own: again@1, "
                         "again@2.\n"
                         "(zdb) Breakpoint 1 at 0004 (again@2, line 4)\n"
                         "(zdb) Breakpoint 1\n"
                         "=> 0004  add [11], 1\n"
                         "   line 4: again: add [x], 1\n"
                         "(zdb) 1  breakpoint at 0004 (again@2, line 4)\n"
                         "(zdb) Deleted every breakpoint and watchpoint.\n"
                         "(zdb) Breakpoint 2 at 0007 (line 3 of lib.zasm)\n"
                         "(zdb) Breakpoint 2\n"
                         "=> 0007  exit [10]\n"
                         "   line 3 of lib.zasm: exit [10]\n"
                         "(zdb) lib.zasm:\n"
                         "      1  ; lib   \\x1B[31m\n"
                         "      2  .macro finish\n"
                         "=>    3    exit [10]\n"
                         "      4  .endm\n"
                         "(zdb) ")
        self.assertEqual((done.returncode, done.stderr), (0, b""))

        # An error in the included file names that file and shows its line.
        (self.dir / "lib.zasm").write_text(".macro finish\n  exit [nowhere]\n.endm\n")
        done = run("--source", src.name, prog.name, cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(),
                         "lib.zasm:2:9: error: undefined name 'nowhere' (in macro 'finish' used at "
                         "main.zasm:11)\n"
                         "  exit [nowhere]\n"
                         "        ^\n")

    def test_a_failure_stops_with_its_state_and_is_stepped_back_from(self):
        src, prog = self.program("failing", FAILING)
        done = run("--source", src.name, prog.name, cwd=self.dir, stdin=script(
            "continue", "step", "print a", "stack", "list", "rs", "set b = 2", "continue", "run",
            "quit"))
        failure = ("Failure at 0002 (failing.zasm:5): EDivByZero -> Division durch Null\n"
                   "=> 0002  div [10], [11]\n"
                   "   line 5: loop:   div [a], [b]\n"
                   "[10] = 7  [11] = 0\n"
                   "EqualFlag 0  CompareArmed 0  depth 1\n")
        self.assertEqual(done.stdout.decode(),
                         "=> 0000  mov 7, [10]\n"
                         "   line 3: mov 7, [a]\n"
                         "(zdb) " + failure +
                         "(zdb) The program is not running: run starts it again.\n"
                         "(zdb) [10] = 7 (0x00000007)\n"
                         "(zdb) depth 1, top first: 3\n"
                         "(zdb)       1  .cell a = 10\n"
                         "      2  .cell b = 11\n"
                         "      3          mov 7, [a]\n"
                         "      4          push 3\n"
                         "=>    5  loop:   div [a], [b]\n"
                         "      6          exit [a]\n"
                         # Back to just before the failing instruction, mended, and on.
                         "(zdb) Stepping back: what the program wrote stays written; the lines it "
                         "read are read again.\n"
                         "=> 0002  div [10], [11]\n"
                         "   line 5: loop:   div [a], [b]\n"
                         "(zdb) [11] = 2 (0x00000002)\n"
                         "(zdb) The program exited with value 3.\n"
                         "(zdb) => 0000  mov 7, [10]\n"
                         "   line 3: mov 7, [a]\n"
                         "(zdb) ")
        self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_a_failure_far_into_a_run_is_reported_alike_with_the_log_off_and_on(self):
        # Past the steps before the file's view is made and past several of the stretches that a
        # continue with nothing to stop or log runs unobserved: the failing instruction, its line
        # and its cells are still those of the cycle that failed.
        src, prog = self.program("far", FAR_FAILING)
        failure = ("Failure at 0005 (far.zasm:8): EDivByZero -> Division durch Null\n"
                   "=> 0005  div [12], [10]\n"
                   "   line 8: div [12], [n]\n"
                   "[12] = 0  [10] = 0\n"
                   "EqualFlag 1  CompareArmed 1  depth 1\n")
        for settings, said in (((), ""),
                               (("set history-size 0",), "Stepping back keeps the last 0 steps.\n"
                                                         "(zdb) ")):
            with self.subTest(settings=settings):
                done = run("--source", src.name, prog.name, cwd=self.dir, stdin=script(
                    *settings, "continue", "print n", "run", "quit"))
                self.assertEqual(done.stdout.decode(),
                                 "=> 0000  mov 100000, [10]\n"
                                 "   line 3: mov 100000, [n]\n"
                                 "(zdb) " + said + failure +
                                 "(zdb) [10] = 0 (0x00000000)\n"
                                 "(zdb) => 0000  mov 100000, [10]\n"
                                 "   line 3: mov 100000, [n]\n"
                                 "(zdb) ")
                self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_stepping_back_far_into_a_run_logged_by_the_free_stretches(self):
        # With the log on, a continue with nothing to stop or see runs the cycle in stretches that
        # log each step themselves; stepping back from the failure, to the start or to the oldest
        # step kept, and from a breakpoint, puts back the machine each step found: its cells,
        # cell 255 before the depth's store, the stack. A log smaller than a stretch is filled
        # from apart, a larger one in place.
        src, prog = self.program("far", FAR_FAILING)
        failure = ("Failure at 0005 (far.zasm:8): EDivByZero -> Division durch Null\n"
                   "=> 0005  div [12], [10]\n"
                   "   line 8: div [12], [n]\n"
                   "[12] = 0  [10] = 0\n"
                   "EqualFlag 1  CompareArmed 1  depth 1\n")
        at_sub = "=> 0002  sub [10], 1\n   line 5: loop:   sub [n], 1\n"
        start = "At the start of the run.\n=> 0000  mov 100000, [10]\n   line 3: mov 100000, [n]\n"
        oldest = "No older steps are kept (set history-size).\n" + at_sub
        for settings, said, back, n in (((), "", start, 0),
                                        (("set history-size 1000",),
                                         "Stepping back keeps the last 1000 steps.\n(zdb) ", oldest,
                                         333)):
            with self.subTest(settings=settings):
                done = run("--source", src.name, prog.name, cwd=self.dir, stdin=script(
                    *settings, "continue", "rs 4", "print n", "stack", "print [255]",
                    "reverse-continue", "print n", "break 5 if n == 3", "continue", "rs 2",
                    "print n", "quit"))
                self.assertEqual(done.stdout.decode(),
                                 "=> 0000  mov 100000, [10]\n"
                                 "   line 3: mov 100000, [n]\n"
                                 "(zdb) " + said + failure +
                                 "(zdb) Stepping back: what the program wrote stays written; the "
                                 "lines it read are read again.\n" + at_sub +
                                 "(zdb) [10] = 1 (0x00000001)\n"
                                 "(zdb) depth 1, top first: 5\n"
                                 "(zdb) [255] = 1 (0x00000001)\n"
                                 "(zdb) " + back +
                                 f"(zdb) [10] = {n} (0x{n:08X})\n"
                                 "(zdb) Breakpoint 1 at 0002 (loop, line 5)\n"
                                 "(zdb) Breakpoint 1\n" + at_sub +
                                 "(zdb) => 0003  cmp [10], [11]\n"
                                 "   line 6: cmp [n], [zero]\n"
                                 "(zdb) [10] = 3 (0x00000003)\n"
                                 "(zdb) ")
                self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_breakpoints_far_into_a_run_with_the_log_off(self):
        # One whose condition first holds some 300,000 steps in, one the loop never reaches: each
        # stops the run at its record, as with every step observed.
        src, prog = self.program("far", FAR_FAILING)
        done = run("--source", src.name, prog.name, cwd=self.dir, stdin=script(
            "set history-size 0", "break 8", "break 5 if n == 3", "continue", "print n",
            "continue", "continue", "quit"))
        self.assertEqual(done.stdout.decode(),
                         "=> 0000  mov 100000, [10]\n"
                         "   line 3: mov 100000, [n]\n"
                         "(zdb) Stepping back keeps the last 0 steps.\n"
                         "(zdb) Breakpoint 1 at 0005 (line 8)\n"
                         "(zdb) Breakpoint 2 at 0002 (loop, line 5)\n"
                         "(zdb) Breakpoint 2\n"
                         "=> 0002  sub [10], 1\n"
                         "   line 5: loop:   sub [n], 1\n"
                         "(zdb) [10] = 3 (0x00000003)\n"
                         "(zdb) Breakpoint 1\n"
                         "=> 0005  div [12], [10]\n"
                         "   line 8: div [12], [n]\n"
                         "(zdb) Failure at 0005 (far.zasm:8): EDivByZero -> Division durch Null\n"
                         "=> 0005  div [12], [10]\n"
                         "   line 8: div [12], [n]\n"
                         "[12] = 0  [10] = 0\n"
                         "EqualFlag 1  CompareArmed 1  depth 1\n"
                         "(zdb) ")
        self.assertEqual((done.returncode, done.stderr), (0, b""))

    def test_a_missing_program_is_the_run_s_failure(self):
        done = run("none.zelk", cwd=self.dir, stdin=script("run", "quit"))
        missing = ("Failure: cannot open 'none.zelk': Exception -> ZELK File not found!\n"
                   "EqualFlag 0  CompareArmed 0  depth 0\n")
        self.assertEqual(done.stdout.decode(), missing + "(zdb) " + missing + "(zdb) ")
        self.assertEqual(done.returncode, 0)
        done = run("--trace", "none.zelk", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr),
                         (125, b"zelk-dbg: cannot open 'none.zelk': Exception -> ZELK File not found!\n"))

    def test_mistyped_commands_say_what_is_wrong(self):
        src, prog = self.program("failing", FAILING)
        cases = [
            ("frobnicate", "Unknown command 'frobnicate': help lists the commands."),
            ("break", "Where? Give a record index or a label."),
            ("break nowhere", "No label 'nowhere'."),
            ("break a", "'a' is a cell, not a label."),
            ("break *0x7fffffff", "Breakpoint 1 at 2147483647"),
            ("break *2147483648", "Record 2147483648 is beyond every program file."),
            ("step 0", "step takes a number of instructions, 1 or more."),
            ("continue 3", "continue takes no arguments."),
            ("print", "Which cell? Give its index, or with --source its name."),
            ("print 65536", "Cell 65536 is outside the cells 0 to 65535."),
            ("print a - 11", "Cell -1 is outside the cells 0 to 65535."),
            # Outside brackets, a sum with a name would be a cell, not the name's value.
            ("print a + 1", "a is cell 10: write [a] for its value, or [a + 1] for the cell that "
                            "far from it."),
            ("print loop", "'loop' is a label, not a cell."),
            ("print [a", "Cannot read the cell '[a'."),
            ("print a +", "Cannot read the cell 'a +'."),
            ("print 12..10", "The range ends before it starts."),
            ("watch x", "No cell named 'x'."),
            ("delete 9", "No breakpoint or watchpoint 9: info breakpoints lists them."),
            ("info registers", "info knows breakpoints, machine, history [N] and display."),
        ]
        for command, answer in cases:
            with self.subTest(command):
                done = run("--source", src.name, prog.name, cwd=self.dir,
                           stdin=script(command, "quit"))
                self.assertEqual(done.stdout.decode().split("(zdb) ")[1], answer + "\n")


class Trace(InADirectory):
    def test_every_instruction_and_its_changes_to_standard_error(self):
        _, prog = self.program("traced", TRACED)
        done = run("--trace", prog, stdin=b"hi\n")
        self.assertEqual(done.stderr, TRACE.encode() + TRACE_FAILURE)
        self.assertEqual((done.stdout, done.returncode), (b"\r\n", 125))

    def test_to_a_file(self):
        _, prog = self.program("traced", TRACED)
        done = run("--trace=" + str(self.dir / "trace.txt"), prog, stdin=b"hi\n")
        self.assertEqual((self.dir / "trace.txt").read_text(), TRACE)
        self.assertEqual((done.stdout, done.stderr, done.returncode), (b"\r\n", TRACE_FAILURE, 125))

    def test_to_standard_output_in_turn_with_the_program(self):
        _, prog = self.program("traced", TRACED)
        done = run("--trace=-", prog, stdin=b"hi\n")
        before, after = TRACE.split("0010  println")
        self.assertEqual(done.stdout.decode(), before + "\r\n0010  println" + after)
        self.assertEqual((done.stderr, done.returncode), (TRACE_FAILURE, 125))

    def test_never_onto_the_program_by_any_name(self):
        _, prog = self.program("exit", "exit 3\n")
        os.link(prog, self.dir / "hard.zelk")
        for trace in (prog, self.dir / "hard.zelk", self.dir / "." / "exit.zelk"):
            with self.subTest(trace=trace):
                done = run(f"--trace={trace}", prog)
                self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                 (1, b"", f"zelk-dbg: error: the trace '{trace}' would overwrite "
                                          "the program\n"))
                self.assertEqual(prog.read_bytes(), e2e.assemble("exit 3\n"))
        # Nor onto a source given as the program, which is read before the trace is opened.
        src = self.dir / "exit.zasm"
        done = run(f"--trace={src}", src)
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (1, f"zelk-dbg: error: the trace '{src}' would overwrite the program\n"))
        self.assertEqual(src.read_text(), "exit 3\n")

    def test_the_status_is_the_exit_value_modulo_256(self):
        _, prog = self.program("exit", "exit -2\n")
        done = run("--trace", prog)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (254, b"", b"0000  exit -2\n"))


class SharedTerminal(InADirectory):
    """The debugger and the program on one raw pseudo-terminal."""

    def session(self, *argv):
        session = e2e.PtySession(self.dir, [ZELK_DBG, *map(str, argv)])
        self.addCleanup(session.kill)
        return session

    # echo.zelk prints its prompt in record 29, reads in record 30, answers from record 31 on.
    EXPECTED = ("=> 0000  mov 83, [100]   ; 'S'\n"
                "(zdb) Breakpoint 1 at 0031\n"
                "(zdb) Say something: Breakpoint 1\n"
                "=> 0031  print [120]\n"
                "(zdb) depth 11, top first: 104 101 108 108 111 32 116 104 101 114 101\n"
                "(zdb) You said: hello there\r\n"
                "The program exited with value 11.\n"
                "(zdb) ")

    def test_lines_typed_ahead_go_to_whoever_reads_next(self):
        session = self.session(EXAMPLES / "echo.zelk")
        session.expect(b"(zdb) ")
        # All at once, before anyone reads: the program's line sits between two commands.
        session.send(b"break 31\ncontinue\nhello there\nstack\ncontinue\nquit\n")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.seen.decode(), self.EXPECTED)

    def test_lines_typed_in_turn(self):
        session = self.session(EXAMPLES / "echo.zelk")
        for wait, typed in [(b"(zdb) ", b"break 31\n"), (b"(zdb) ", b"continue\n"),
                            (b"Say something: ", b"hello there\n"), (b"(zdb) ", b"stack\n"),
                            (b"(zdb) ", b"continue\n"), (b"(zdb) ", b"quit\n")]:
            session.expect(wait)
            session.send(typed)
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.seen.decode(), self.EXPECTED)

    def test_ctrl_c_stops_a_runaway_loop_for_inspection(self):
        _, prog = self.program("forever", "loop: add [10], 1\n jmp loop\n")
        session = self.session(prog)
        session.expect(b"(zdb) ")
        session.send(b"continue\n")
        session.seen = b""
        # A Ctrl+C that comes while the command is still being read is forgotten when the run
        # goes on, so it is sent until the run stops.
        deadline = time.monotonic() + TIMEOUT
        while not session.seen.endswith(b"(zdb) ") and time.monotonic() < deadline:
            time.sleep(0.1)
            session.proc.send_signal(signal.SIGINT)
            seen = session.read_available(0.2)
        self.assertRegex(seen.decode(), r"\AInterrupted\n=> 000[01]  (add \[10\], 1|jmp L0)\n"
                                        r"\(zdb\) \Z")
        session.send(b"print 10\nquit\n")
        self.assertEqual(session.finish(), 0)
        self.assertRegex(session.seen.decode(), r"\[10\] = [1-9][0-9]* \(0x[0-9A-F]{8}\)\n\(zdb\) \Z")


@unittest.skipUnless(os.environ.get("ZELK_LINE_EDITING") == "1", "built without libedit")
class LineEditing(InADirectory):
    """The prompt on an ordinary (echoing) pseudo-terminal: history and Tab completion."""

    SOURCE = ".cell n = 10\nloop: readstr [n]\n      exit 3\n"

    def session(self, *argv, home=None, user=()):
        import pty
        master, slave = pty.openpty()
        env = dict(os.environ, HOME=str(home or self.dir), TERM="xterm")
        proc = subprocess.Popen([*user, ZELK_DBG, *map(str, argv)], stdin=slave, stdout=slave,
                                stderr=subprocess.PIPE, cwd=self.dir, env=env,
                                start_new_session=True)
        os.close(slave)
        session = e2e.PtySession.__new__(e2e.PtySession)
        session.master, session.proc, session.seen = master, proc, b""
        self.addCleanup(session.kill)
        return session

    def test_history_is_kept_for_its_owner_and_recalled_in_the_next_session(self):
        src, prog = self.program("reads", self.SOURCE)
        first = self.session("--source", src, prog)
        first.expect(b"(zdb) ")
        first.send(b"print n\r")
        first.expect(b"[10] = 0 (0x00000000)\r\n(zdb) ")
        # What the program reads is the program's, not a command to remember.
        first.send(b"continue\r")
        first.send(b"typed for the program\r")
        first.expect(b"The program exited with value 3.\r\n(zdb) ")
        first.send(b"quit\r")
        self.assertEqual(first.finish(), 0)
        history = self.dir / ".zelk_history"
        self.assertEqual(history.stat().st_mode & 0o777, 0o600)
        self.assertNotIn(b"typed", history.read_bytes())
        self.assertIn(b"print", history.read_bytes())

        second = self.session("--source", src, prog)
        second.expect(b"(zdb) ")
        second.seen = b""
        second.send(b"\x1b[A\x1b[A\x1b[A\r")  # three lines back: print n
        second.expect(b"[10] = 0 (0x00000000)\r\n(zdb) ")
        second.send(b"quit\r")
        self.assertEqual(second.finish(), 0)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root and setpriv to act as two users")
    def test_a_history_file_that_is_not_its_owners_alone_is_left_as_it_is(self):
        nobody = pwd.getpwnam("nobody")
        as_nobody = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                     "--clear-groups"]
        old = b"_HiStOrY_V2_\nold\n"

        def planted_link(history, elsewhere):
            history.symlink_to(elsewhere)

        def own_link(history, elsewhere):
            history.symlink_to(elsewhere)
            os.lchown(history, nobody.pw_uid, nobody.pw_gid)

        def readable(history, elsewhere):
            history.write_bytes(old)
            os.chown(history, nobody.pw_uid, nobody.pw_gid)
            history.chmod(0o644)

        def nobodys(history, elsewhere):
            history.write_bytes(old)
            os.chown(history, nobody.pw_uid, nobody.pw_gid)
            history.chmod(0o600)

        def roots(history, elsewhere):
            # Not ours to open: the kernel answers EACCES, once without a word.
            history.write_bytes(old)
            history.chmod(0o600)

        # How the file is made, who runs the debugger, what it says; None: the history is kept.
        cases = [
            (planted_link, as_nobody, "it is another user's symbolic link"),
            (roots, as_nobody, "it cannot be opened (Permission denied)"),
            (own_link, as_nobody, None),
            (readable, as_nobody, "others may read or write it"),
            (nobodys, [], "another user owns it"),
        ]
        self.dir.chmod(0o755)
        src, prog = self.program("reads", self.SOURCE)
        # The program file is opened for writing too.
        os.chown(prog, nobody.pw_uid, nobody.pw_gid)
        for n, (make, user, refused) in enumerate(cases):
            with self.subTest(make.__name__):
                home = self.dir / f"home{n}"
                home.mkdir()
                os.chown(home, nobody.pw_uid, nobody.pw_gid)
                history, elsewhere = home / ".zelk_history", self.dir / f"elsewhere{n}"
                elsewhere.write_bytes(old)
                os.chown(elsewhere, nobody.pw_uid, nobody.pw_gid)
                elsewhere.chmod(0o600)
                make(history, elsewhere)
                before = os.lstat(history)
                session = self.session("--source", src, prog, home=home, user=user)
                session.expect(b"(zdb) ")
                session.send(b"print n\r")
                session.expect(b"[10] = 0 (0x00000000)\r\n(zdb) ")
                session.send(b"quit\r")
                self.assertEqual(session.finish(), 0)
                if refused is None:
                    self.assertEqual(session.stderr, b"")
                    self.assertTrue(history.is_symlink())
                    self.assertIn(b"print", elsewhere.read_bytes())
                    continue
                self.assertEqual(session.stderr.decode(),
                                 f"zelk-dbg: the history is not kept in '{history}': {refused}\n")
                after = os.lstat(history)
                self.assertEqual((after.st_mode, after.st_uid, after.st_ino),
                                 (before.st_mode, before.st_uid, before.st_ino))
                self.assertEqual(elsewhere.read_bytes(), old)
                if not history.is_symlink():
                    self.assertEqual(history.read_bytes(), old)

    def test_tab_completes_commands_and_labels_and_ctrl_c_keeps_the_line(self):
        src, prog = self.program("reads", self.SOURCE)
        session = self.session("--source", src, prog)
        session.expect(b"(zdb) ")
        session.send(b"cond\t7\r")
        session.expect(b"No breakpoint or watchpoint '7': info breakpoints lists them.\r\n(zdb) ")
        session.send(b"break lo\t\r")
        session.expect(b"Breakpoint 1 at 0000 (loop, line 2)\r\n(zdb) ")
        # Ctrl+C at the prompt is no end of the input: the line goes on being edited.
        session.send(b"info b")
        session.read_available(0.2)
        session.proc.send_signal(signal.SIGINT)
        session.read_available(0.2)
        session.send(b"reakpoints\r")
        session.expect(b"1  breakpoint at 0000 (loop, line 2)\r\n(zdb) ")
        session.send(b"quit\r")
        self.assertEqual(session.finish(), 0)


class LiveFile(InADirectory):
    def test_after_a_stop_the_end_test_is_taken_anew(self):
        _, prog = self.program("p", "mov 1, [5]\nmov 2, [5]\nmov 3, [5]\nexit 9\n")
        session = e2e.PtySession(self.dir, [ZELK_DBG, str(prog)])
        self.addCleanup(session.kill)
        session.expect(b"(zdb) ")
        session.send(b"break 2\ncontinue\n")
        session.expect(b"=> 0002  mov 3, [5]\n(zdb) ")
        # Cut short while stopped before record 2: that record is gone when the run goes on.
        os.truncate(prog, 20)
        session.send(b"list\ncontinue\nprint 5\nquit\n")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.seen.decode().split("=> 0002  mov 3, [5]\n")[1],
                         "(zdb)    0000  mov 1, [5]                       E4 00 01 00 00 00 05 00 00 00\n"
                         "   0001  mov 2, [5]                       E4 00 02 00 00 00 05 00 00 00\n"
                         "(zdb) The program reached the end of its file: exit value 0.\n"
                         "(zdb) [5] = 2 (0x00000002)\n"
                         "(zdb) ")


    def test_assembled_anew_while_stopped_the_run_s_own_records_are_shown(self):
        src, prog = self.program("p", "mov 1, [5]\nmov 2, [5]\nmov 3, [5]\nexit 9\n")
        session = e2e.PtySession(self.dir, [ZELK_DBG, str(prog)])
        self.addCleanup(session.kill)
        session.expect(b"(zdb) ")
        session.send(b"break 1\ncontinue\n")
        session.expect(b"=> 0001  mov 2, [5]\n(zdb) ")
        # zelk-asm writes a new file and renames it over the old name; the run keeps the old one.
        src.write_text("exit 4\nexit 5\nexit 6\n", encoding="utf-8")
        subprocess.run(e2e.command(e2e.ZELK_ASM, src, "-o", prog), check=True, timeout=TIMEOUT)
        session.send(b"step\nlist\ncontinue\nrun\nquit\n")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.seen.decode().split("=> 0001  mov 2, [5]\n")[1],
                         "(zdb) The file '%s' has been replaced since the run started: shown and "
                         "run is the file it opened; run starts the new one.\n"
                         "=> 0002  mov 3, [5]\n"
                         "(zdb)    0000  mov 1, [5]                       E4 00 01 00 00 00 05 00 00 00\n"
                         "   0001  mov 2, [5]                       E4 00 02 00 00 00 05 00 00 00\n"
                         "=> 0002  mov 3, [5]                       E4 00 03 00 00 00 05 00 00 00\n"
                         "   0003  exit 9                           00 00 09 00 00 00 00 00 00 00\n"
                         "(zdb) The program exited with value 9.\n"
                         "(zdb) => 0000  exit 4\n"
                         "(zdb) " % prog)


class SourceAsProgram(InADirectory):
    """A .zasm PROGRAM is assembled in memory and is its own source."""

    def test_stops_at_a_line_names_the_failure_s_line_and_leaves_no_file(self):
        source = self.dir / "div0.zasm"
        # A warning (the division by an immediate 0) is said as zelk-asm says it, and the
        # session goes on.
        source.write_text(".cell sum = 12\n.cell count = 13\n        mov 5, [sum]\n"
                          "        mov 0, [count]\n        div [sum], [count]\n"
                          "        div [sum], 0\n")
        asm = subprocess.run([e2e.ZELK_ASM, source.name, "-o", os.devnull], cwd=self.dir,
                             capture_output=True, timeout=TIMEOUT)
        self.assertIn(b"warning: division by zero", asm.stderr)
        temporary = self.dir / "tmp"
        temporary.mkdir()
        done = subprocess.run([ZELK_DBG, source.name], input=script("break 4", "continue", "n", "n",
                                                                    "print [sum] + 1", "quit"),
                              capture_output=True, cwd=self.dir, timeout=TIMEOUT,
                              env={**os.environ, "TMPDIR": str(temporary)})
        self.assertEqual((done.returncode, done.stderr), (0, asm.stderr))
        self.assertEqual(done.stdout.decode(),
                         "=> 0000  mov 5, [12]\n"
                         "   line 3: mov 5, [sum]\n"
                         "(zdb) Breakpoint 1 at 0001 (line 4)\n"
                         "(zdb) Breakpoint 1\n"
                         "=> 0001  mov 0, [13]\n"
                         "   line 4: mov 0, [count]\n"
                         "(zdb) => 0002  div [12], [13]\n"
                         "   line 5: div [sum], [count]\n"
                         "(zdb) Failure at 0002 (div0.zasm:5): EDivByZero -> Division durch Null\n"
                         "=> 0002  div [12], [13]\n"
                         "   line 5: div [sum], [count]\n"
                         "[12] = 5  [13] = 0\n"
                         "EqualFlag 0  CompareArmed 0  depth 0\n"
                         "(zdb) [sum] + 1 = 6\n"
                         "(zdb) ")
        self.assertEqual(list(temporary.iterdir()), [])
        # The trace runs the source alike.
        done = subprocess.run([ZELK_DBG, "--trace", source.name], capture_output=True,
                              cwd=self.dir, timeout=TIMEOUT, env={**os.environ, "TMPDIR": str(temporary)})
        self.assertEqual(done.returncode, 125)
        self.assertTrue(done.stderr.startswith(asm.stderr + b"0000  mov 5, [12]"))
        # Its failure names the line in zelk-run's words.
        self.assertTrue(done.stderr.endswith(
            b"\nzelk-dbg: div0.zasm:5: div [sum], [count]: EDivByZero -> Division durch Null "
            b"(record 2)\n"), done.stderr)
        self.assertEqual(list(temporary.iterdir()), [])

    def test_a_session_ended_by_a_signal_leaves_no_file(self):
        # A terminal that closes sends SIGHUP: the assembled program goes with the session.
        (self.dir / "exit.zasm").write_text("exit 3\n")
        temporary = self.dir / "tmp"
        temporary.mkdir()
        for number in (signal.SIGHUP, signal.SIGTERM):
            with self.subTest(signal=number.name):
                session = subprocess.Popen([ZELK_DBG, "exit.zasm"], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, cwd=self.dir,
                                           env={**os.environ, "TMPDIR": str(temporary)})
                self.assertEqual(session.stdout.read(len(b"=> 0000  exit 3\n")),
                                 b"=> 0000  exit 3\n")
                self.assertEqual(len(list(temporary.iterdir())), 1)
                session.send_signal(number)
                self.assertEqual(session.wait(TIMEOUT), -number)
                session.stdin.close()
                session.stdout.close()
                self.assertEqual(list(temporary.iterdir()), [])

    def test_what_ends_the_session_before_it_starts(self):
        (self.dir / "bad.zasm").write_text("exit 3\njmp nowhere\n")
        (self.dir / "text.zelk").write_text("exit 3\n")
        asm = subprocess.run([e2e.ZELK_ASM, "bad.zasm", "-o", os.devnull], cwd=self.dir,
                             capture_output=True, timeout=TIMEOUT)
        hint = (b"zelk-dbg: hint: 'text.zelk' looks like assembly text; a source is debugged when "
                b"its name ends in .zasm, or assemble it with zelk-asm first\n")
        for argv, status, said in [
                (["bad.zasm"], 1, asm.stderr),
                (["none.zasm"], 1, b"zelk-dbg: error: cannot open 'none.zasm': No such file or "
                                   b"directory\n"),
                (["text.zelk"], 0, hint),
                (["--source", "bad.zasm", "bad.zasm"], 2,
                 b"zelk-dbg: --source is for a program file: a .zasm PROGRAM is its own source\n")]:
            with self.subTest(argv=argv):
                done = run(*argv, cwd=self.dir, stdin=script("quit"))
                self.assertEqual(done.returncode, status)
                self.assertTrue(done.stderr.startswith(said), done.stderr)
                if status == 1:
                    self.assertEqual((done.stdout, done.stderr), (b"", said))


class CommandLine(InADirectory):
    def test_a_program_named_like_an_option_after_the_double_dash(self):
        (self.dir / "-x.zelk").write_bytes(e2e.assemble("exit 3\n"))
        done = run("--trace", "--", "-x.zelk", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (3, b"0000  exit 3\n"))

    def test_a_source_that_does_not_assemble_or_does_not_fit(self):
        src, prog = self.program("p", "exit 3\n")
        bad = self.dir / "bad.zasm"
        bad.write_text("exit 3\njmp nowhere\n")
        done = run("--source", bad.name, prog.name, cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        # As zelk-asm writes it, with the line and a caret.
        self.assertEqual(done.stderr, b"bad.zasm:2:5: error: undefined name 'nowhere'\n"
                                      b"jmp nowhere\n"
                                      b"    ^\n")

        # Regular files alone, opened without waiting: a FIFO as the source, or included by it,
        # held the debugger for good.
        os.mkfifo(self.dir / "fifo.zasm")
        (self.dir / "includes.zasm").write_text('.include "fifo.zasm"\nexit 3\n')
        for source, said in [
                ("none.zasm", b"zelk-dbg: error: cannot open 'none.zasm': No such file or directory\n"),
                ("fifo.zasm", b"zelk-dbg: error: cannot read 'fifo.zasm': it is not a regular file\n"),
                ("/dev/zero", b"zelk-dbg: error: cannot read '/dev/zero': it is not a regular file\n"),
                ("includes.zasm", b"includes.zasm:1:10: error: cannot include 'fifo.zasm': it is "
                                  b"not a regular file (include chain: includes.zasm:1 -> fifo.zasm)\n"
                                  b'.include "fifo.zasm"\n'
                                  b"         ^\n")]:
            with self.subTest(source=source):
                done = run("--source", source, prog.name, cwd=self.dir)
                self.assertEqual((done.returncode, done.stderr), (1, said))

        other = self.dir / "other.zasm"
        other.write_text("exit 4\n")
        done = run("--source", other.name, prog.name, cwd=self.dir, stdin=script("quit"))
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, b"zelk-dbg: warning: 'other.zasm' does not assemble to the "
                                      b"bytes of 'p.zelk': its lines and names may not fit the records\n")
        self.assertEqual(done.stdout, b"=> 0000  exit 3\n   line 1: exit 4\n(zdb) ")

    def test_a_console_that_cannot_be_written_ends_the_session(self):
        _, prog = self.program("p", "exit 3\n")
        with open("/dev/full", "wb") as full:
            done = subprocess.run([ZELK_DBG, str(prog)], stdin=subprocess.DEVNULL, stdout=full,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr),
                         (1, b"zelk-dbg: error: the console failed: EInOutError -> E/A-Fehler 28\n"))

    def test_a_trace_that_cannot_be_written(self):
        _, prog = self.program("p", "exit 3\n")
        done = run("--trace=" + str(self.dir / "no" / "such.txt"), prog)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(), f"zelk-dbg: error: cannot write the trace to "
                                               f"'{self.dir / 'no' / 'such.txt'}': No such file or directory\n")
        done = run("--trace=/dev/full", prog)
        self.assertEqual((done.returncode, done.stderr),
                         (1, b"zelk-dbg: error: cannot write the trace to '/dev/full': "
                             b"No space left on device\n"))
        # An endless loop traced into a pipe whose reader has gone ends all the same.
        _, forever = self.program("forever", "loop: jmp loop\n")
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([ZELK_DBG, "--trace", str(forever)], stdout=subprocess.PIPE,
                                  stderr=write_end, timeout=TIMEOUT)
        finally:
            os.close(write_end)
        self.assertEqual((done.returncode, done.stdout), (1, b""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
