"""What only the Windows build does: share modes, the ANSI and OEM code pages, and a program file
that another Windows process shortens during the run (no view of it may stop that); the protocol
tools' UTF-8 file names against the narrow text of the files.

Under wine the code pages are those that cmake/wine-run pins: ANSI 1252 and OEM 437.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path
from urllib.parse import quote, unquote

import zelk_e2e as e2e
from zelk_e2e import record

FILE_TOOL = os.environ.get("ZELK_FILE_TOOL")
ZELK_DIS = os.environ.get("ZELK_DIS", "zelk-dis")
ZELK_DBG = os.environ.get("ZELK_DBG", "zelk-dbg")
ZELK_LSP = os.environ.get("ZELK_LSP", "zelk-lsp")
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


class Framed:
    """One protocol process, spoken to in Content-Length frames, one message at a time; what
    comes back must be UTF-8."""

    def __init__(self, test, argv, cwd):
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        test.addCleanup(self.close)

    def send(self, message):
        body = json.dumps(message, ensure_ascii=False).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.proc.stdin.flush()

    def receive(self, wanted):
        """The first message that `wanted` accepts; those before it are dropped."""
        while True:
            length = None
            while (line := self.proc.stdout.readline().rstrip(b"\r\n")):
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if length is None:
                raise AssertionError("the protocol's output ended")
            message = json.loads(self.proc.stdout.read(length).decode("utf-8"))
            if wanted(message):
                return message

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(e2e.TIMEOUT)
        self.proc.stdin.close()
        self.proc.stdout.close()


@windows_only
class ProtocolFileNames(unittest.TestCase):
    """A folder and a file named with a letter of the ANSI code page, which the protocols carry
    as UTF-8 and the files are named by in narrow text."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        (self.dir / "\u00dcbung").mkdir()

    def test_the_debug_adapter_launches_stops_at_a_line_and_names_the_source(self):
        source = "mov 1, [10]\nmov 2, [10]\nexit 3\n"
        (self.dir / "\u00dcbung" / "\u00dcbung.zasm").write_text(source)
        (self.dir / "\u00dcbung" / "\u00dcbung.zelk").write_bytes(e2e.assemble(source))
        dap = Framed(self, e2e.command(ZELK_DBG, "--dap"), self.dir)

        def request(seq, command, **arguments):
            dap.send({"seq": seq, "type": "request", "command": command, "arguments": arguments})
            return dap.receive(lambda m: m.get("request_seq") == seq)

        request(1, "initialize", adapterID="zasm", linesStartAt1=True)
        launched = request(2, "launch", program="\u00dcbung/\u00dcbung.zelk",
                           source="\u00dcbung/\u00dcbung.zasm", console="debugConsole")
        self.assertTrue(launched["success"], launched)
        placed = request(3, "setBreakpoints", source={"path": "\u00dcbung/\u00dcbung.zasm"},
                         breakpoints=[{"line": 2}])["body"]["breakpoints"]
        self.assertEqual([(p["verified"], p["line"]) for p in placed], [(True, 2)])
        request(4, "configurationDone")
        dap.receive(lambda m: m.get("event") == "stopped")
        frame = request(5, "stackTrace", threadId=1)["body"]["stackFrames"][0]
        self.assertEqual((frame["line"], frame["source"]["name"]), (2, "\u00dcbung.zasm"))
        self.assertEqual(re.split(r"[\\/]", frame["source"]["path"])[-2:],
                         ["\u00dcbung", "\u00dcbung.zasm"])
        request(6, "disconnect")

    def test_the_language_server_follows_an_include_beside_a_document_named_by_its_uri(self):
        (self.dir / "\u00dcbung" / "lib.zasm").write_text("start:  exit 0\n")
        main = self.dir / "\u00dcbung" / "main.zasm"
        main.write_text('.include "lib.zasm"\n        jmp start\n')
        # The emulator's drive Z: is the root folder.
        uri = "file:///Z:" + quote(str(main))
        self.assertIn("/%C3%9Cbung/", uri)
        lsp = Framed(self, e2e.command(ZELK_LSP), self.dir)
        lsp.send({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}})
        lsp.receive(lambda m: m.get("id") == 1)
        lsp.send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
        lsp.send({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {
            "uri": uri, "languageId": "zasm", "version": 1, "text": main.read_text()}}})
        found = lsp.send({"jsonrpc": "2.0", "id": 2, "method": "textDocument/definition",
                          "params": {"textDocument": {"uri": uri},
                                     "position": {"line": 1, "character": 13}}})
        found = lsp.receive(lambda m: m.get("id") == 2)["result"]
        self.assertIn("/%C3%9Cbung/lib.zasm", found["uri"])
        self.assertEqual(unquote(found["uri"], errors="strict").replace("\\", "/").lower(),
                         "file:///z:" + str(self.dir / "\u00dcbung" / "lib.zasm").lower())
        lsp.send({"jsonrpc": "2.0", "id": 3, "method": "shutdown"})
        lsp.receive(lambda m: m.get("id") == 3)
        lsp.send({"jsonrpc": "2.0", "method": "exit"})
        self.assertEqual(lsp.proc.wait(e2e.TIMEOUT), 0)
