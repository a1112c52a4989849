"""zelk-asm and zelk-dis as a user runs them: messages, exit statuses and the files left behind;
and the command lines of all four tools in one table."""

import json
import os
import re
import resource
import stat
import subprocess
import sys
import threading
import unittest
from pathlib import Path

import in_a_directory

ZELK_ASM = os.environ.get("ZELK_ASM", "zelk-asm")
ZELK_DIS = os.environ.get("ZELK_DIS", "zelk-dis")
ZELK_DBG = os.environ.get("ZELK_DBG", "zelk-dbg")
ZELK_RUN = os.environ.get("ZELK_RUN", "zelk-run")
ZELK_TEST = os.environ.get("ZELK_TEST", "zelk-test")
ZELK_SIMILAR = os.environ.get("ZELK_SIMILAR", "zelk-similar")
EXAMPLES = Path(os.environ.get("ZELK_EXAMPLES", "build/examples"))

EXIT_7 = bytes([0x00, 0x00, 7, 0, 0, 0, 0, 0, 0, 0])


def run(*argv, cwd=None, memory=None, stdin=None):
    """memory: a cap on the address space, in bytes; stdin: the bytes of standard input."""
    limit = None
    if memory is not None:
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    return subprocess.run([str(a) for a in argv], capture_output=True, cwd=cwd, timeout=60,
                          preexec_fn=limit, input=stdin,
                          stdin=None if stdin is not None else subprocess.DEVNULL)


def usage_error(tool, problem, usage):
    return f"{tool}: {problem}\n{usage}Try '{tool} --help' for more.\n".encode()


ASM_USAGE = ("usage: zelk-asm [-w | -Werror] SOURCE -o PROGRAM [--listing FILE] [--map FILE]\n"
             "       zelk-asm [-w | -Werror] SOURCE --listing FILE\n")


MEMORY_CAP = 256 << 20


def skip_unless_capped_runs():
    """A sanitizer build reserves far more address space than any cap allows, and cannot start."""
    done = run(ZELK_DIS, memory=MEMORY_CAP)
    if done.returncode != 2:
        raise unittest.SkipTest("the tools do not start under an address-space cap "
                                "(as under AddressSanitizer)")


class InADirectory(in_a_directory.InADirectory):
    def write(self, name, text):
        path = self.dir / name
        path.write_text(text, encoding="utf-8")
        return path

    def files(self):
        return sorted(p.name for p in self.dir.iterdir())


class Assembler(InADirectory):
    def test_success_writes_the_program_and_nothing_else(self):
        self.write("ok.zasm", "exit 7\n")
        old_umask = os.umask(0o022)
        try:
            done = run(ZELK_ASM, "ok.zasm", "-o", "ok.zelk", cwd=self.dir)
        finally:
            os.umask(old_umask)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual((self.dir / "ok.zelk").read_bytes(), EXIT_7)
        self.assertEqual(self.files(), ["ok.zasm", "ok.zelk"])
        # An ordinary file, readable by others, as the umask allows; not a private temp file.
        self.assertEqual(stat.S_IMODE((self.dir / "ok.zelk").stat().st_mode), 0o644)

    def test_option_may_come_first(self):
        self.write("ok.zasm", "exit 7\n")
        done = run(ZELK_ASM, "-o", "ok.zelk", "ok.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual((self.dir / "ok.zelk").read_bytes(), EXIT_7)

    def test_every_error_with_file_line_and_column(self):
        self.write("bad.zasm", "cmp 5, [2]\nexit 0\njmp nowhere\n")
        done = run(ZELK_ASM, "bad.zasm", "-o", "bad.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr.decode(),
                         "bad.zasm:1:8: error: CMP cannot mix a value and a cell: one Mode byte covers both operands\n"
                         "cmp 5, [2]\n"
                         "       ^\n"
                         "bad.zasm:3:5: error: undefined name 'nowhere'\n"
                         "jmp nowhere\n"
                         "    ^\n")
        self.assertEqual(self.files(), ["bad.zasm"])

    def test_no_control_byte_of_the_source_reaches_the_terminal(self):
        (self.dir / "esc.zasm").write_bytes(b'.string [1], "\x1b]0;x\x07\\\x1b"\nexit \x1b[2J\n')
        done = run(ZELK_ASM, "esc.zasm", "-o", "esc.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        # In the messages and in the lines shown under them.
        self.assertEqual(done.stderr, b"esc.zasm:1:21: error: unknown escape '\\\\x1B'\n"
                                      b'.string [1], "\\x1B]0;x\\x07\\\\x1B"\n'
                                      + b" " * 26 + b"^\n"
                                      b"esc.zasm:2:6: error: unexpected character '\\x1B'\n"
                                      b"exit \\x1B[2J\n"
                                      b"     ^\n")

    def test_warnings_are_said_in_order_and_the_program_written(self):
        (self.dir / "nul.zasm").write_bytes(b'.string [1], "a\0b"\nexit 7\n')
        done = run(ZELK_ASM, "nul.zasm", "-o", "nul.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, b"nul.zasm:1:16: warning: raw NUL byte in a string: printing "
                                      b"stops there; write \\0 if it is meant\n"
                                      b'.string [1], "a\\x00b"\n'
                                      b"               ^\n")
        self.assertEqual(len((self.dir / "nul.zelk").read_bytes()), 50)
        # With errors, warnings and errors come in the order of the text, and nothing is written.
        (self.dir / "both.zasm").write_bytes(b'exit [\n.string [1], "\0"\njmp nowhere\n')
        done = run(ZELK_ASM, "both.zasm", "-o", "both.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "both.zasm:1:7: error: expected a value\n"
                         "exit [\n"
                         "      ^\n"
                         "both.zasm:2:15: warning: raw NUL byte in a string: printing stops there; "
                         "write \\0 if it is meant\n"
                         '.string [1], "\\x00"\n'
                         "              ^\n"
                         "both.zasm:3:5: error: undefined name 'nowhere'\n"
                         "jmp nowhere\n"
                         "    ^\n")
        self.assertFalse((self.dir / "both.zelk").exists())

    def test_failure_leaves_an_older_program_untouched(self):
        self.write("bad.zasm", "exit [\n")
        (self.dir / "old.zelk").write_bytes(b"old bytes")
        done = run(ZELK_ASM, "bad.zasm", "-o", "old.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual((self.dir / "old.zelk").read_bytes(), b"old bytes")
        self.assertEqual(self.files(), ["bad.zasm", "old.zelk"])

    def test_success_replaces_an_older_program(self):
        self.write("ok.zasm", "exit 7\n")
        (self.dir / "old.zelk").write_bytes(b"old bytes, longer than the new program")
        done = run(ZELK_ASM, "ok.zasm", "-o", "old.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual((self.dir / "old.zelk").read_bytes(), EXIT_7)

    def test_output_in_a_missing_directory(self):
        self.write("ok.zasm", "exit 7\n")
        done = run(ZELK_ASM, "ok.zasm", "-o", "no/such/dir/ok.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "zelk-asm: error: cannot write 'no/such/dir/ok.zelk': No such file or directory\n")
        self.assertEqual(self.files(), ["ok.zasm"])

    def test_failed_rename_removes_the_temporary_file(self):
        self.write("ok.zasm", "exit 7\n")
        (self.dir / "sub").mkdir()
        done = run(ZELK_ASM, "ok.zasm", "-o", "sub", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(), "zelk-asm: error: cannot write 'sub': Is a directory\n")
        self.assertEqual(self.files(), ["ok.zasm", "sub"])

    def test_device_nodes_are_written_through(self):
        source = self.write("ok.zasm", "exit 7\n")

        def check(node):
            device = os.stat(node).st_rdev
            done = run(ZELK_ASM, source, "-o", node)
            after = os.stat(node)
            self.assertTrue(stat.S_ISCHR(after.st_mode), f"{node} was replaced")
            self.assertEqual(after.st_rdev, device)
            if node.endswith("null"):
                self.assertEqual((done.returncode, done.stderr), (0, b""))
            else:
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(),
                                 f"zelk-asm: error: cannot write '{node}': No space left on device\n")

        nodes = ["/dev/null", "/dev/full"]
        if os.geteuid() == 0:
            # Twins in this folder first, and the first failure ends the test: a node replaced here
            # harms nothing, one in /dev would. Only root can make a node, and only root could
            # replace one in /dev; as anyone else the real nodes still show the write-through.
            for node in nodes:
                twin = str(self.dir / Path(node).name)
                os.mknod(twin, 0o666 | stat.S_IFCHR, os.stat(node).st_rdev)
                check(twin)
        for node in nodes:
            check(node)
        self.assertEqual([f for f in self.files() if f.startswith(".")], [])

    def test_fifo_is_written_through(self):
        self.write("ok.zasm", "exit 7\n")
        fifo = self.dir / "pipe"
        os.mkfifo(fifo)
        received = []
        # A daemon: should the pipe be replaced, its reader waits for ever and must not hold the
        # test up at exit.
        reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
        reader.start()
        done = run(ZELK_ASM, "ok.zasm", "-o", "pipe", cwd=self.dir)
        reader.join(timeout=10)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(received, [EXIT_7])
        self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))
        self.assertEqual(self.files(), ["ok.zasm", "pipe"])

    def test_symbolic_link_keeps_pointing_at_the_new_program(self):
        self.write("ok.zasm", "exit 7\n")
        (self.dir / "out").mkdir()
        cases = [  # link -> what it points to, relative to the link's folder; the file written
            ("to-file", "out/old.zelk", "out/old.zelk"),
            ("dangling", "out/new.zelk", "out/new.zelk"),
            ("chain", "to-file", "out/old.zelk"),
            ("absolute", str(self.dir / "out" / "abs.zelk"), "out/abs.zelk"),
        ]
        for link, points_to, written in cases:
            with self.subTest(link=link):
                (self.dir / "out" / "old.zelk").write_bytes(b"old bytes")
                (self.dir / "out" / "abs.zelk").write_bytes(b"old bytes")
                (self.dir / "out" / "new.zelk").unlink(missing_ok=True)
                if not (self.dir / link).is_symlink():
                    os.symlink(points_to, self.dir / link)
                done = run(ZELK_ASM, "ok.zasm", "-o", link, cwd=self.dir)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(os.readlink(self.dir / link), points_to)
                self.assertEqual((self.dir / written).read_bytes(), EXIT_7)
        # No temporary file left beside the link or the file.
        self.assertEqual(sorted(p.name for p in (self.dir / "out").iterdir()), ["abs.zelk", "old.zelk"])
        self.assertEqual(self.files(), ["absolute", "chain", "dangling", "ok.zasm", "out", "to-file"])

    def test_symbolic_link_loop(self):
        self.write("ok.zasm", "exit 7\n")
        os.symlink("b", self.dir / "a")
        os.symlink("a", self.dir / "b")
        done = run(ZELK_ASM, "ok.zasm", "-o", "a", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, b"zelk-asm: error: cannot write 'a': Too many levels of symbolic links\n")
        self.assertEqual(self.files(), ["a", "b", "ok.zasm"])
        self.assertTrue((self.dir / "a").is_symlink())

    def test_missing_source(self):
        done = run(ZELK_ASM, "none.zasm", "-o", "none.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "zelk-asm: error: cannot open 'none.zasm': No such file or directory\n")
        self.assertEqual(self.files(), [])

    def test_refuses_to_overwrite_its_source(self):
        source = self.write("self.zasm", "exit 7\n")
        done = run(ZELK_ASM, "self.zasm", "-o", "./self.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"would overwrite its source", done.stderr)
        self.assertEqual(source.read_text(), "exit 7\n")

    def test_refuses_to_overwrite_an_included_file_by_any_name(self):
        self.write("main.zasm", '.include "lib.zasm"\nexit 7\n')
        lib = self.write("lib.zasm", "push 1\n")
        os.link(lib, self.dir / "hard.zasm")
        os.symlink("lib.zasm", self.dir / "soft.zasm")
        for option in ("-o", "--listing"):
            for name in ("lib.zasm", "hard.zasm", "soft.zasm"):
                with self.subTest(option=option, name=name):
                    done = run(ZELK_ASM, "main.zasm", option, name, cwd=self.dir)
                    what = "program" if option == "-o" else "listing"
                    self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                                     (1, b"", f"zelk-asm: error: the {what} '{name}' would "
                                              "overwrite the included file lib.zasm\n"))
                    self.assertEqual(lib.read_text(), "push 1\n")
        self.assertEqual(self.files(), ["hard.zasm", "lib.zasm", "main.zasm", "soft.zasm"])

    def test_an_output_that_cannot_be_written_leaves_every_output_as_it_was(self):
        self.write("p.zasm", "exit 7\n")
        (self.dir / "p.zelk").write_bytes(b"old")
        (self.dir / "p.lst").write_text("old listing\n")
        for listing in ("nowhere/p.lst", "/dev/full"):
            with self.subTest(listing=listing):
                done = run(ZELK_ASM, "p.zasm", "-o", "p.zelk", "--listing", listing, cwd=self.dir)
                self.assertEqual(done.returncode, 1)
                self.assertIn(f"cannot write the listing '{listing}'".encode(), done.stderr)
                self.assertEqual((self.dir / "p.zelk").read_bytes(), b"old")
        # The listing written, the program not: neither is replaced.
        done = run(ZELK_ASM, "p.zasm", "-o", "nowhere/p.zelk", "--listing", "p.lst", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual((self.dir / "p.lst").read_text(), "old listing\n")
        self.assertEqual(self.files(), ["p.lst", "p.zasm", "p.zelk"])

    def test_endless_source_is_read_no_further_than_the_limit(self):
        # The limit is 2^31 - 2 bytes: reading one byte more needs a buffer of 2 GiB, and one more
        # block after that would need twice as much, past this cap.
        skip_unless_capped_runs()
        done = run(ZELK_ASM, "/dev/zero", "-o", "out.zelk", cwd=self.dir, memory=7 << 29)
        self.assertEqual((done.returncode, done.stdout, done.stderr.decode()),
                         (1, b"", "zelk-asm: error: '/dev/zero' is too large: a source holds at "
                                  "most 2147483646 bytes\n"))
        self.assertEqual(self.files(), [])

    def test_byte_order_mark_and_bidirectional_controls(self):
        (self.dir / "p.zasm").write_bytes(b"\xef\xbb\xbfexit 7\n.string [9], \"\xe2\x80\xae1\" \xef\xbb\xbf\n")
        done = run(ZELK_ASM, "p.zasm", "-o", "p.zelk", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr),
                         (1, b"p.zasm:2:21: error: a byte-order mark (U+FEFF) is allowed only at "
                             b"the very start of a file\n"
                             b'.string [9], "\\xE2\\x80\\xAE1" \\xEF\\xBB\\xBF\n'
                             b"                             ^\n"))

    def test_source_that_is_a_directory(self):
        (self.dir / "sub").mkdir()
        done = run(ZELK_ASM, "sub", "-o", "out.zelk", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(), "zelk-asm: error: cannot read 'sub': Is a directory\n")
        self.assertEqual(self.files(), ["sub"])

    def test_source_past_two_gigabytes(self):
        with open(self.dir / "huge.zasm", "wb") as huge:
            huge.truncate(3 << 30)  # sparse: no disk space taken
        done = run(ZELK_ASM, "huge.zasm", "-o", "out.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(), "zelk-asm: error: 'huge.zasm' is too large: "
                                               "a source holds at most 2147483646 bytes\n")
        self.assertEqual(self.files(), ["huge.zasm"])

    def test_out_of_memory(self):
        skip_unless_capped_runs()
        done = run(ZELK_ASM, "/dev/zero", "-o", "out.zelk", cwd=self.dir, memory=MEMORY_CAP)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr, b"zelk-asm: error: out of memory\n")
        self.assertEqual(self.files(), [])


# Each tool's file output, given its FILE, as a command line run in a folder that holds ok.zasm,
# other.zasm and s.toml.
FILE_OUTPUTS = [
    ("zelk-asm -o", lambda out: [ZELK_ASM, "ok.zasm", "-o", out]),
    ("zelk-asm --listing", lambda out: [ZELK_ASM, "ok.zasm", "--listing", out]),
    ("zelk-test --json", lambda out: [ZELK_TEST, "--json", out, "s.toml", "ok.zasm"]),
    ("zelk-test --csv", lambda out: [ZELK_TEST, "--csv", out, "s.toml", "ok.zasm"]),
    ("zelk-similar --html", lambda out: [ZELK_SIMILAR, "--html", out, "ok.zasm", "other.zasm"]),
    ("zelk-run --report", lambda out: [ZELK_RUN, "--report", out, "ok.zasm"]),
]


class FileOutputs(InADirectory):
    def setUp(self):
        super().setUp()
        self.write("ok.zasm", "exit 7\n")
        self.write("other.zasm", "mov 1, [5]\nexit 7\n")
        self.write("s.toml", "[[case]]\n")

    def hidden(self):
        return [name for name in self.files() if name.startswith(".")]

    def test_a_file_is_replaced_whole_by_a_rename_and_its_link_kept(self):
        for what, command in FILE_OUTPUTS:
            with self.subTest(what):
                self.write("out", "old")
                (self.dir / "kept").unlink(missing_ok=True)
                os.link(self.dir / "out", self.dir / "kept")
                (self.dir / "link").unlink(missing_ok=True)
                os.symlink("out", self.dir / "link")
                done = run(*command("link"), cwd=self.dir)
                self.assertIn(done.returncode, (0, 7), done.stderr)
                self.assertTrue((self.dir / "link").is_symlink())
                self.assertNotIn((self.dir / "out").read_bytes(), (b"", b"old"))
                # Another name for the old file keeps it: nothing was written into it.
                self.assertEqual((self.dir / "kept").read_text(), "old")
                self.assertEqual(self.hidden(), [])

    def test_a_device_is_written_through(self):
        node = "/dev/null"
        if os.geteuid() == 0:
            # A twin in this folder: a node replaced here harms nothing, one in /dev would.
            node = str(self.dir / "null")
            os.mknod(node, 0o666 | stat.S_IFCHR, os.stat("/dev/null").st_rdev)
        for what, command in FILE_OUTPUTS:
            with self.subTest(what):
                done = run(*command(node), cwd=self.dir)
                self.assertIn(done.returncode, (0, 7), done.stderr)
                self.assertTrue(stat.S_ISCHR(os.stat(node).st_mode), f"{node} was replaced")
                self.assertEqual(self.hidden(), [])


class LineMap(InADirectory):
    def test_the_map_names_each_record_s_line_and_the_program_s_bytes(self):
        self.write("lib.zasm", "  mov 1, [0] ; one\n")
        self.write("p.zasm", '.macro twice a\n  add [a], [a]\n.endm\n.include "lib.zasm"\n'
                             '  twice 0\n.string [20], "a;b" ; text\n  exit 0\n')
        done = run(ZELK_ASM, "p.zasm", "-o", "p.zelk", "--map", "p.zelk.map", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        program = (self.dir / "p.zelk").read_bytes()
        table = json.loads((self.dir / "p.zelk.map").read_text())
        hash_ = 0xcbf29ce484222325
        for byte in program:
            hash_ = ((hash_ ^ byte) * 0x100000001b3) & (2 ** 64 - 1)
        self.assertEqual((table["format"], table["version"], table["program"], table["files"]),
                         ("zelk-line-map", 1, {"size": len(program), "fnv1a64": f"{hash_:016x}"},
                          ["p.zasm", "lib.zasm"]))
        text = {"file": 0, "line": 6, "column": 1, "text": '.string [20], "a;b"'}
        self.assertEqual(table["records"], [
            {"file": 1, "line": 1, "column": 3, "text": "mov 1, [0]",
             "use": {"file": 0, "line": 4, "column": 1, "via": "include"}},
            {"file": 0, "line": 2, "column": 3, "text": "add [a], [a]",
             "use": {"file": 0, "line": 5, "column": 3, "via": "macro"}},
            text, text, text, text,
            {"file": 0, "line": 7, "column": 3, "text": "exit 0"}])

    def test_a_map_needs_its_program_and_another_file(self):
        self.write("p.zasm", "exit 0\n")
        cases = [(["--listing", "p.lst", "--map", "p.map"],
                  usage_error("zelk-asm", "--map needs -o PROGRAM: the map belongs to a program",
                              ASM_USAGE)),
                 (["-o", "p.zelk", "--map", "p.zelk"],
                  b"zelk-asm: error: the program and the map would be the same file 'p.zelk'\n"),
                 (["-o", "p.zelk", "--map", "p.zasm"],
                  b"zelk-asm: error: the map 'p.zasm' would overwrite its source\n"),
                 (["-o", "p.zelk", "--map", "nowhere/p.map"],
                  b"zelk-asm: error: cannot write the map 'nowhere/p.map': "
                  b"No such file or directory\n")]
        for argv, said in cases:
            with self.subTest(argv):
                (self.dir / "p.zelk").write_bytes(b"")
                done = run(ZELK_ASM, "p.zasm", *argv, cwd=self.dir)
                self.assertEqual(done.stderr, said)
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual((self.dir / "p.zelk").read_bytes(), b"")


class Disassembler(InADirectory):
    def test_prints_to_stdout(self):
        (self.dir / "p.zelk").write_bytes(EXIT_7 + b"\x01")
        done = run(ZELK_DIS, "p.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode(),
                         "; 1 record, then 1 byte of a partial record\n"
                         "    exit 7                          ; 0000  00 00 07 00 00 00 00 00 00 00\n"
                         "    .bytes 0x01                     ; 0001  01\n")

    def test_output_that_cannot_be_written(self):
        (self.dir / "p.zelk").write_bytes(EXIT_7)
        with open("/dev/full", "wb") as full:
            done = subprocess.run([ZELK_DIS, "p.zelk"], stdout=full, stderr=subprocess.PIPE,
                                  cwd=self.dir, timeout=30)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr,
                         b"zelk-dis: error: cannot write the listing: No space left on device\n")

    def test_directory(self):
        (self.dir / "sub").mkdir()
        done = run(ZELK_DIS, "sub", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(), "zelk-dis: error: cannot read 'sub': Is a directory\n")

    def test_out_of_memory(self):
        skip_unless_capped_runs()
        with open(self.dir / "huge.zelk", "wb") as huge:
            huge.truncate(3 << 30)  # sparse: the 2^31 - 1 bytes it would read do not fit the cap
        for program in ("/dev/zero", "huge.zelk"):
            with self.subTest(program=program):
                done = run(ZELK_DIS, program, cwd=self.dir, memory=MEMORY_CAP)
                self.assertEqual((done.returncode, done.stdout), (1, b""))
                self.assertEqual(done.stderr, b"zelk-dis: error: out of memory\n")

    def test_missing_file(self):
        done = run(ZELK_DIS, "none.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "zelk-dis: error: cannot open 'none.zelk': No such file or directory\n")


class AnAssemblerThatHelps(InADirectory):
    SOURCE = ("; every warning, and one error that a warning does not hide\n"
              ".cell depth = 255\n"
              "\tmov [70000], [1]\n"
              "        mov 7, [depth]\n"
              "        div [1], 0\n"
              "        jmp 99\n"
              "        .string [250], \"Hi, \x1b[31mred\"\n"
              "        exit 0\n")

    WARNINGS = ("w.zasm:3:6: warning: cell 70000 is outside the cells 0 to 65535\n"
                "        mov [70000], [1]\n"
                "            ^\n"
                "w.zasm:4:16: warning: cell 255 is overwritten with the stack depth before every "
                "instruction: this write is lost\n"
                "        mov 7, [depth]\n"
                "               ^\n"
                "w.zasm:5:18: warning: division by zero: this DIV fails whenever it runs\n"
                "        div [1], 0\n"
                "                 ^\n"
                "w.zasm:6:13: warning: this jump lands on record 99, past the end of the program's "
                "18 records\n"
                "        jmp 99\n"
                "            ^\n"
                "w.zasm:7:17: warning: the text and its 0 take cell 255, which is overwritten with "
                "the stack depth before every instruction\n"
                "        .string [250], \"Hi, \\x1B[31mred\"\n"
                "                ^\n")

    def test_every_warning_with_its_caret_line(self):
        self.write("w.zasm", self.SOURCE)
        done = run(ZELK_ASM, "w.zasm", "-o", "w.zelk", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout), (0, b""))
        self.assertEqual(done.stderr.decode(), self.WARNINGS)
        self.assertEqual((self.dir / "w.zelk").stat().st_size, 180)

    def test_werror_makes_them_errors_and_w_silences_them(self):
        self.write("w.zasm", self.SOURCE)
        done = run(ZELK_ASM, "-Werror", "w.zasm", "-o", "w.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        expected = "".join(
            line.replace(": warning: ", ": error: ", 1) + " [-Werror]\n" if line.startswith("w.zasm:")
            else line + "\n"
            for line in self.WARNINGS.splitlines())
        self.assertEqual(done.stderr.decode(), expected)
        self.assertEqual(self.files(), ["w.zasm"])
        for argv in (["-w"], ["-w", "-Werror"]):
            with self.subTest(argv=argv):
                done = run(ZELK_ASM, *argv, "w.zasm", "-o", "w.zelk", cwd=self.dir)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertTrue((self.dir / "w.zelk").exists())

    def test_suggestions_and_one_error_for_one_mistake(self):
        self.write("s.zasm", ".cell secret = 10\n.cell guess = 11\n"
                             "again: readint [guess]\n"
                             "       cmp [guess], secret\n"
                             "       jne agian, backwrd\n"
                             "       mvo 1, [2]\n")
        done = run(ZELK_ASM, "s.zasm", "-o", "s.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "s.zasm:4:21: error: 'secret' names a cell: write [secret]\n"
                         "       cmp [guess], secret\n"
                         "                    ^\n"
                         "s.zasm:5:12: error: undefined name 'agian'; did you mean 'again'?\n"
                         "       jne agian, backwrd\n"
                         "           ^\n"
                         "s.zasm:5:19: error: undefined name 'backwrd'; did you mean 'backward'?\n"
                         "       jne agian, backwrd\n"
                         "                  ^\n"
                         "s.zasm:6:8: error: unknown instruction 'mvo'; did you mean 'mov'?\n"
                         "       mvo 1, [2]\n"
                         "       ^\n")

    def test_listing_beside_the_program_and_only_after_success(self):
        self.write("p.zasm", "start: mov 'A', [9]\n        jmp start\n")
        done = run(ZELK_ASM, "p.zasm", "-o", "p.zelk", "--listing", "p.lst", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        listing = ("; p.zasm: 2 records\n"
                   "     1  0000  E4 00 41 00 00 00 09 00 00 00  start: mov 'A', [9]\n"
                   "     2  0001  01 00 00 00 00 00 00 00 00 00          jmp start\n")
        self.assertEqual((self.dir / "p.lst").read_text(), listing)
        # Alone, on standard output.
        done = run(ZELK_ASM, "p.zasm", "--listing=-", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout.decode(), done.stderr), (0, listing, b""))
        # A failed run leaves an older listing as it was, and writes no new one.
        self.write("bad.zasm", "jmp nowhere\n")
        for target in ("p.lst", "new.lst"):
            done = run(ZELK_ASM, "bad.zasm", "--listing", target, cwd=self.dir)
            self.assertEqual(done.returncode, 1)
        self.assertEqual((self.dir / "p.lst").read_text(), listing)
        self.assertEqual(self.files(), ["bad.zasm", "p.lst", "p.zasm", "p.zelk"])

    def test_listing_that_cannot_be_written_and_overwriting_the_source(self):
        self.write("p.zasm", "exit 0\n")
        done = run(ZELK_ASM, "p.zasm", "--listing", "/dev/full", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, b"zelk-asm: error: cannot write the listing '/dev/full': "
                                      b"No space left on device\n")
        done = run(ZELK_ASM, "p.zasm", "-o", "p.zelk", "--listing", "./p.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, b"zelk-asm: error: the listing './p.zasm' would overwrite "
                                      b"its source\n")
        self.assertEqual(self.files(), ["p.zasm"])


class IncludesAndMacros(InADirectory):
    def test_included_files_are_found_beside_the_including_file(self):
        (self.dir / "prog" / "lib").mkdir(parents=True)
        self.write("prog/main.zasm", '.include "lib/say.zasm"\nsay [100], "Hi"\nexit 3\n')
        self.write("prog/lib/say.zasm", '.include "cells.zasm"\n'
                                        ".macro say cell, text\n"
                                        "        .string cell, text\n"
                                        "        println cell\n"
                                        ".endm\n")
        self.write("prog/lib/cells.zasm", ".cell unused = 1\n")
        done = run(ZELK_ASM, "prog/main.zasm", "-o", "out.zelk", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(run(ZELK_DIS, "out.zelk", cwd=self.dir).stdout.decode().splitlines()[1:],
                         ["    mov 72, [100]                   ; 0000  E4 00 48 00 00 00 64 00 00 00  'H'",
                          "    mov 105, [101]                  ; 0001  E4 00 69 00 00 00 65 00 00 00  'i'",
                          "    mov 0, [102]                    ; 0002  E4 00 00 00 00 00 66 00 00 00",
                          "    println [100]                   ; 0003  A1 00 64 00 00 00 00 00 00 00",
                          "    exit 3                          ; 0004  00 00 03 00 00 00 00 00 00 00"])

    def test_errors_name_the_included_file_and_the_chain(self):
        (self.dir / "lib").mkdir()
        self.write("main.zasm", '.include "lib/a.zasm"\n')
        self.write("lib/a.zasm", 'exit nowhere\n.include "gone.zasm"\n.include "."\n'
                                 '.include "../main.zasm"\n')
        done = run(ZELK_ASM, "main.zasm", "-o", "out.zelk", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(),
                         "lib/a.zasm:1:6: error: undefined name 'nowhere'\n"
                         "exit nowhere\n"
                         "     ^\n"
                         "lib/a.zasm:2:10: error: cannot open 'lib/gone.zasm': No such file or "
                         "directory (include chain: main.zasm:1 -> lib/a.zasm:2 -> lib/gone.zasm)\n"
                         '.include "gone.zasm"\n'
                         "         ^\n"
                         "lib/a.zasm:3:10: error: cannot read 'lib/.': Is a directory (include "
                         "chain: main.zasm:1 -> lib/a.zasm:3 -> lib/.)\n"
                         '.include "."\n'
                         "         ^\n"
                         "lib/a.zasm:4:10: error: include cycle: main.zasm:1 -> lib/a.zasm:4 -> "
                         "main.zasm\n"
                         '.include "../main.zasm"\n'
                         "         ^\n")
        self.assertEqual(self.files(), ["lib", "main.zasm"])

    def test_only_a_regular_file_within_the_budget_is_included(self):
        # Each is refused before a byte of it is read: a device would be read for 2 GiB, a FIFO
        # with no writer would hold the assembler for ever.
        os.mkfifo(self.dir / "fifo.zasm")
        with open(self.dir / "sparse.zasm", "wb") as sparse:
            sparse.truncate(100 << 30)
        for name in ("a", "b"):
            self.write(f"{name}.zasm", "; " + "x" * (3 << 20) + "\n")
        rows = [  # (what is included, the error after the caret's column)
            ("/dev/zero", "cannot include '/dev/zero': it is not a regular file"),
            ("fifo.zasm", "cannot include 'fifo.zasm': it is not a regular file"),
            ("/dev/stdin", "cannot include '/dev/stdin': it is not a regular file"),
            ("sparse.zasm", "'sparse.zasm' is too large: the included files hold at most "
                            "4194304 bytes"),
            ("a.zasm\"\n.include \"b.zasm", "cannot include 'b.zasm': the included files would "
                                            "hold more than 4194304 bytes"),
        ]
        for included, said in rows:
            with self.subTest(included):
                self.write("main.zasm", f'.include "{included}"\nexit 0\n')
                done = subprocess.run([ZELK_ASM, "main.zasm", "-o", "out.zelk"], cwd=self.dir,
                                      capture_output=True, timeout=10, stdin=subprocess.PIPE)
                self.assertEqual(done.returncode, 1)
                self.assertIn(f":10: error: {said} (include chain: ", done.stderr.decode())

    def test_from_standard_input_includes_are_taken_from_the_current_folder(self):
        self.write("lib.zasm", ".macro done\n  exit 9\n.endm\n")
        done = run(ZELK_ASM, "-", "-o", "-", cwd=self.dir, stdin=b'.include "lib.zasm"\ndone\n')
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout, bytes([0, 0, 9, 0, 0, 0, 0, 0, 0, 0]))
        done = run(ZELK_ASM, "-", "-o", "-", cwd=self.dir, stdin=b"done\nexit x\n")
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(),
                         "<stdin>:1:1: error: unknown instruction 'done': a label is written 'done:'\n"
                         "done\n^\n"
                         "<stdin>:2:6: error: undefined name 'x'\nexit x\n     ^\n")


USAGES = {
    "zelk-asm": ASM_USAGE,
    "zelk-dis": "usage: zelk-dis PROGRAM\n",
    "zelk-dbg": "usage: zelk-dbg [--source FILE.zasm] PROGRAM\n"
                "       zelk-dbg --trace[=FILE] PROGRAM\n"
                "       zelk-dbg --dap\n"
                "       zelk-dbg --dap-input PIPE\n",
    "zelk-run": "usage: zelk-run [--max-steps N] [--max-output BYTES] [--report FILE] "
                "[--include-dir DIR]\n                [--map FILE] PROGRAM\n",
    "zelk-lsp": "usage: zelk-lsp [--stdio]\n",
}


def help_text(tool, options=(), statuses=()):
    """--help: the usage, a blank line, the options in order (the tool's own before the common
    ones), then the exit statuses, the tool's own among them."""
    parts = ["Options:\n", *options, "  -h, --help ", "  --version ", "\nExit status:"]
    ordered = "".join(".*" + re.escape(part) for part in parts)
    anywhere = "".join(f"(?=.*\n{re.escape(status)} )"
                       for status in ("  2     ", *statuses))
    return re.compile(re.escape(USAGES[tool] + "\n") + ordered + anywhere + ".*", re.DOTALL)


VERSION = re.compile(r"zelk-(asm|dis|dbg|run|lsp) \d+\.\d+\.\d+\n")

HELPS = {
    "zelk-asm": help_text("zelk-asm", ["  -o PROGRAM ", "  --listing FILE ", "  -w ", "  -Werror "],
                          ["  0", "  1"]),
    "zelk-dis": help_text("zelk-dis", [], ["  0", "  1"]),
    "zelk-dbg": help_text("zelk-dbg", ["  --source FILE.zasm ", "  --trace[=FILE] ", "  --dap ",
                                      "  --dap-input PIPE "],
                          ["  0", "  1", "  0-255", "  125"]),
    "zelk-run": help_text("zelk-run", ["  --max-steps N ", "  --max-output BYTES ", "  --report FILE ",
                                       "  --include-dir DIR "],
                          ["  0-255", "  124", "  125", "  1"]),
    "zelk-lsp": help_text("zelk-lsp", ["  --stdio "], ["  0", "  1"]),
}


def usage(tool, problem):
    return (2, b"", usage_error(tool, problem, USAGES[tool]))


# (tool, arguments) -> (status, standard output, standard error), each output its bytes or a
# pattern that matches it whole. Run in a folder that holds ok.zasm and nothing else. Arguments
# are taken in their order: the first problem stops the line before a later --help, an option's
# value is the next argument whatever it looks like, and after '--' nothing is an option.
COMMAND_LINES = [
    *[(tool, [flag, "ignored"], (0, HELPS[tool], b""))
      for tool in USAGES for flag in ("--help", "-h")],
    *[(tool, ["--version"], (0, VERSION, b"")) for tool in USAGES],
    ("zelk-lsp", ["--stdio", "--tcp"], usage("zelk-lsp", "unknown option '--tcp'")),
    ("zelk-lsp", ["ok.zasm"], usage("zelk-lsp", "'ok.zasm': zelk-lsp takes options only")),
    ("zelk-asm", [], usage("zelk-asm", "missing the SOURCE to assemble")),
    ("zelk-asm", ["ok.zasm"], usage("zelk-asm", "missing -o PROGRAM: where to write the program")),
    ("zelk-asm", ["-o", "x.zelk"], usage("zelk-asm", "missing the SOURCE to assemble")),
    ("zelk-asm", ["ok.zasm", "-o"], usage("zelk-asm", "-o needs the PROGRAM to write")),
    ("zelk-asm", ["ok.zasm", "-o", ""], usage("zelk-asm", "the PROGRAM name is empty")),
    ("zelk-asm", ["ok.zasm", "-o", "a", "-o", "b"],
     usage("zelk-asm", "-o given twice: one PROGRAM only")),
    ("zelk-asm", ["ok.zasm", "--listing"], usage("zelk-asm", "--listing needs the FILE to write")),
    ("zelk-asm", ["ok.zasm", "--listing="], usage("zelk-asm", "the listing's FILE name is empty")),
    ("zelk-asm", ["a", "b", "-o", "c"], usage("zelk-asm", "one SOURCE only: 'b' is one too many")),
    ("zelk-asm", ["", "-o", "c"], usage("zelk-asm", "the SOURCE name is empty")),
    ("zelk-asm", ["ok.zasm", "-o", "c", "-W"], usage("zelk-asm", "unknown option '-W'")),
    ("zelk-asm", ["ok.zasm", "-o", "-", "--listing", "-"],
     usage("zelk-asm", "the program and the listing cannot both go to standard output")),
    ("zelk-asm", ["ok.zasm", "--listingx"], usage("zelk-asm", "unknown option '--listingx'")),
    ("zelk-asm", ["--", "ok.zasm", "-o", "x"],
     usage("zelk-asm", "one SOURCE only: '-o' is one too many")),
    ("zelk-dis", [], usage("zelk-dis", "missing the PROGRAM to list")),
    ("zelk-dis", ["a", "b"], usage("zelk-dis", "one PROGRAM only: 'b' is one too many")),
    ("zelk-dis", [""], usage("zelk-dis", "the PROGRAM name is empty")),
    ("zelk-dis", ["-x"], usage("zelk-dis", "unknown option '-x'")),
    ("zelk-dis", ["-x", "--help"], usage("zelk-dis", "unknown option '-x'")),
    ("zelk-dbg", [], usage("zelk-dbg", "missing the PROGRAM to debug")),
    ("zelk-dbg", ["--source"], usage("zelk-dbg", "--source needs the FILE.zasm of the program")),
    ("zelk-dbg", ["--source=", "p.zelk"],
     usage("zelk-dbg", "--source needs the FILE.zasm of the program")),
    ("zelk-dbg", ["--source", "-", "p.zelk"],
     usage("zelk-dbg", "--source must be a file: standard input is the console's")),
    ("zelk-dbg", ["-"], usage("zelk-dbg", "PROGRAM must be a file: standard input is the console's")),
    ("zelk-dbg", ["--trace="],
     usage("zelk-dbg", "--trace= needs a FILE; --trace alone writes to standard error")),
    ("zelk-dbg", ["--trace", "--source", "p.zasm", "p.zelk"],
     usage("zelk-dbg", "--source is for the prompt; --trace runs without one")),
    ("zelk-dbg", ["--frobnicate", "p.zelk"], usage("zelk-dbg", "unknown option '--frobnicate'")),
    ("zelk-dbg", ["a.zelk", "b.zelk"], usage("zelk-dbg", "one PROGRAM only: 'b.zelk' is one too many")),
    ("zelk-run", [], usage("zelk-run", "missing the PROGRAM to run")),
    ("zelk-run", ["a.zelk", "b.zelk"], usage("zelk-run", "one PROGRAM only: 'b.zelk' is one too many")),
    ("zelk-run", ["--verbose", "a.zelk"], usage("zelk-run", "unknown option '--verbose'")),
    ("zelk-run", ["--verbose", "--version"], usage("zelk-run", "unknown option '--verbose'")),
    ("zelk-run", ["-"], usage("zelk-run", "PROGRAM must be a file: standard input is the program's")),
    ("zelk-run", [""], usage("zelk-run", "the PROGRAM name is empty")),
    ("zelk-run", ["--max-steps"], usage("zelk-run", "--max-steps needs a number N of steps")),
    ("zelk-run", ["--max-steps", "ten", "ok.zasm"],
     usage("zelk-run", "--max-steps needs a number N of steps, not 'ten'")),
    ("zelk-run", ["--max-steps=-1", "ok.zasm"],
     usage("zelk-run", "--max-steps needs a number N of steps, not '-1'")),
    ("zelk-run", ["--max-steps=99999999999999999999", "ok.zasm"],
     usage("zelk-run", "--max-steps needs a number N of steps, not '99999999999999999999'")),
    ("zelk-run", ["--max-steps", "1", "--max-steps", "2", "ok.zasm"],
     usage("zelk-run", "--max-steps given twice")),
    ("zelk-run", ["ok.zasm", "--max-output"], usage("zelk-run", "--max-output needs a number of BYTES")),
    ("zelk-run", ["--max-output=1k", "ok.zasm"],
     usage("zelk-run", "--max-output needs a number of BYTES, not '1k'")),
    ("zelk-run", ["--report", "", "ok.zasm"],
     usage("zelk-run", "--report needs the FILE to write ('-' for standard error)")),
    ("zelk-run", ["--report", "a", "--report", "b", "ok.zasm"],
     usage("zelk-run", "--report given twice: one FILE only")),
]


class CommandLines(InADirectory):
    TOOLS = {"zelk-asm": ZELK_ASM, "zelk-dis": ZELK_DIS, "zelk-dbg": ZELK_DBG, "zelk-run": ZELK_RUN,
             "zelk-lsp": os.environ.get("ZELK_LSP", "zelk-lsp")}

    def assert_output(self, got, expected):
        if isinstance(expected, bytes):
            self.assertEqual(got, expected)
        else:
            self.assertTrue(expected.fullmatch(got.decode()), got.decode())

    def test_every_tool_s_command_line(self):
        self.write("ok.zasm", "exit 7\n")
        versions = set()
        for tool, argv, (status, stdout, stderr) in COMMAND_LINES:
            with self.subTest(tool=tool, argv=argv):
                done = run(self.TOOLS[tool], *argv, cwd=self.dir)
                self.assertEqual(done.returncode, status)
                self.assert_output(done.stdout, stdout)
                self.assert_output(done.stderr, stderr)
                if argv == ["--version"]:
                    self.assertTrue(done.stdout.startswith(tool.encode() + b" "))
                    versions.add(done.stdout.split()[1])
        self.assertEqual(len(versions), 1, versions)
        # No command line that is answered or refused writes a file.
        self.assertEqual(self.files(), ["ok.zasm"])

    def test_an_option_s_value_may_look_like_an_option(self):
        self.write("ok.zasm", "exit 7\n")
        done = run(ZELK_ASM, "ok.zasm", "-o", "--help", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        self.assertEqual((self.dir / "--help").read_bytes(), EXIT_7)

    def test_standard_input_and_output(self):
        program = run(ZELK_ASM, "-", "-o", "-", stdin=b"push 'a'\nexit 7\n")
        self.assertEqual((program.returncode, program.stderr), (0, b""))
        self.assertEqual(program.stdout, bytes([0xE0, 0, 0x61, 0, 0, 0, 0, 0, 0, 0]) + EXIT_7)
        listing = run(ZELK_DIS, "-", stdin=program.stdout)
        self.assertEqual((listing.returncode, listing.stderr), (0, b""))
        self.assertEqual(listing.stdout.decode(),
                         "; 2 records\n"
                         "    push 97                         ; 0000  E0 00 61 00 00 00 00 00 00 00\n"
                         "    exit 7                          ; 0001  00 00 07 00 00 00 00 00 00 00\n")
        # After '--' a name that starts with '-' is a file's.
        self.write("-odd.zasm", "exit 7\n")
        done = run(ZELK_ASM, "-o", "-odd.zelk", "--", "-odd.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        done = run(ZELK_DIS, "--", "-odd.zelk", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertIn(b"exit 7", done.stdout)


class PeakMemory(InADirectory):
    """Inputs of a few megabytes under a cap on the address space that is many times their size:
    the tools once needed 30 to 80 times the input and failed here; now they need little more
    than the input and the output."""

    CAP = 64 << 20

    def test_assembler_on_one_long_line_and_on_many_lines(self):
        skip_unless_capped_runs()
        values = ["255", "0x41", "'z'", "7", "0", "128", "0xFF", "42", "1", "2"]
        self.write("line.zasm", ".bytes " + ", ".join(values * 50000) + "\n")
        body = ["loop{n}: add [counter], step", "    cmp [counter], [limit] ; done?",
                "    jne loop{n}, backward", "    mov 'A', [10]", "    push [counter]",
                "    println [10]", "    .record 0x05, 0, {n}, 0", "    jmp loop{n}, forward"]
        self.write("lines.zasm", ".cell counter = 1\n.cell limit = 2\n.const step = 3\n"
                   + "".join("\n".join(body).format(n=n) + "\n" for n in range(25000)))
        for source, size in (("line.zasm", 500000), ("lines.zasm", 200000 * 10)):
            with self.subTest(source=source):
                done = run(ZELK_ASM, source, "-o", "out.zelk", cwd=self.dir, memory=self.CAP)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual((self.dir / "out.zelk").stat().st_size, size)

    def test_disassembler_on_a_long_program(self):
        skip_unless_capped_runs()
        def jump(n):  # JMP, JE, JNE or CMP, some in cell mode, most landing in the file
            return bytes([1 + n % 4, 0xD0 if n % 3 == 0 else 0, n & 0xFF, n >> 8 & 0xFF, 0, 0, n % 4, 0, 0, 0])

        program = b"".join(jump(n) for n in range(400000))
        (self.dir / "long.zelk").write_bytes(program)
        done = run(ZELK_DIS, "long.zelk", cwd=self.dir, memory=self.CAP)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout.count(b"\n") - done.stdout.count(b":\n"), 400001)


class RoundTrip(InADirectory):
    def test_every_built_example(self):
        programs = sorted(EXAMPLES.glob("*.zelk"))
        self.assertGreaterEqual(len(programs), 5, f"no examples built in {EXAMPLES}")
        for program in programs:
            with self.subTest(example=program.name):
                listing = run(ZELK_DIS, program)
                self.assertEqual(listing.returncode, 0, listing.stderr)
                text = self.dir / (program.stem + ".dis.zasm")
                text.write_bytes(listing.stdout)
                again = self.dir / program.name
                done = run(ZELK_ASM, text, "-o", again)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(again.read_bytes(), program.read_bytes())


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
