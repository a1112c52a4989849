"""zelk-lsp through its executable, as an editor speaks to it: a session over a source that
includes a file of macros, and the malformed messages of each kind."""

import json
import os
import select
import shutil
import subprocess
import time
import unittest
from pathlib import Path

import in_a_directory

ZELK_LSP = os.environ.get("ZELK_LSP", "zelk-lsp")
ZELK_ASM = os.environ.get("ZELK_ASM", "zelk-asm")
SOURCE = Path(os.environ.get("ZELK_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TIMEOUT = 30

LIB = """; lib/say.zasm: a macro and a constant for main.zasm.
.const width = 3

.macro say cell, text
        .string cell, text
        println cell
.endm
"""

MAIN = """.include "lib/say.zasm"
.cell n = 10
.cell text = 100

        mov width, [n]
loop:   say [text], "tick"
        sub [n], 1
        mov 'é', [text]
        jne lopo, backward
        exit 0
"""


def frame(body):
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def uri(path):
    return Path(path).resolve().as_uri()


def pos(line, character):
    return {"line": line, "character": character}


def span(line, start, end):
    return {"start": pos(line, start), "end": pos(line, end)}


class Client:
    """One server process: requests wait for their response; notifications are kept."""

    def __init__(self, initialize=True, capabilities=None):
        self.proc = subprocess.Popen([ZELK_LSP], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.next_id = 0
        self.buffer = b""
        self.diagnostics = {}
        self.published = []  # the URI of each publishDiagnostics, in order
        self.notifications = []
        if initialize:
            self.initialized = self.request("initialize", {"processId": None, "rootUri": None,
                                                           "capabilities": capabilities or {}})
            self.notify("initialized", {})

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        self.send_raw(frame(json.dumps({"jsonrpc": "2.0", **message}).encode()))

    def notify(self, method, params):
        self.send({"method": method, "params": params})

    def _read(self):
        while b"\r\n\r\n" not in self.buffer:
            self._more()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        length = int(head.split(b"Content-Length: ")[1])
        while len(self.buffer) < length:
            self._more()
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        message = json.loads(body)
        if message.get("method") == "textDocument/publishDiagnostics":
            self.diagnostics[message["params"]["uri"]] = message["params"]["diagnostics"]
            self.published.append(message["params"]["uri"])
        elif "method" in message:
            self.notifications.append(message)
        return message

    def _more(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], TIMEOUT)
        if not ready:
            raise AssertionError("no answer from zelk-lsp")
        data = os.read(self.proc.stdout.fileno(), 65536)
        if not data:
            raise AssertionError("zelk-lsp ended: " + self.proc.stderr.read().decode())
        self.buffer += data

    def answer(self, wanted_id):
        while True:
            message = self._read()
            if message.get("id") == wanted_id and "method" not in message:
                return message

    def request_full(self, method, params=None):
        self.next_id += 1
        self.send({"id": self.next_id, "method": method, "params": params or {}})
        return self.answer(self.next_id)

    def request(self, method, params=None):
        message = self.request_full(method, params)
        if "error" in message:
            raise AssertionError(f"{method}: {message['error']}")
        return message["result"]

    def sync(self):
        """Every message sent so far has been answered: a request answers after them."""
        self.request_full("zelk/noSuchMethod")

    def finish(self, shutdown=True):
        if shutdown:
            self.request("shutdown")
        self.notify("exit", {})
        self.proc.stdin.close()
        status = self.proc.wait(timeout=TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return status


class Session(in_a_directory.InADirectory):
    def setUp(self):
        super().setUp()
        (self.dir / "lib").mkdir()
        self.lib = self.dir / "lib/say.zasm"
        self.main = self.dir / "main.zasm"
        self.lib.write_text(LIB, encoding="utf-8")
        self.main.write_text(MAIN, encoding="utf-8")
        # Written a while ago: the server keeps what it read of it.
        self.age(self.lib, 3600)
        self.client = Client()
        self.addCleanup(self.client.finish)
        self.open(self.main, MAIN)

    @staticmethod
    def age(path, seconds):
        then = time.time() - seconds
        os.utime(path, (then, then))

    def open(self, path, text):
        self.client.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri(path), "languageId": "zasm", "version": 1, "text": text}})

    def change(self, path, text, version=2):
        self.client.notify("textDocument/didChange", {
            "textDocument": {"uri": uri(path), "version": version},
            "contentChanges": [{"text": text}]})

    def at(self, method, path, line, character, **extra):
        return self.client.request(method, {"textDocument": {"uri": uri(path)},
                                            "position": pos(line, character), **extra})

    def assemble(self, path):
        done = subprocess.run([ZELK_ASM, path, "-o", "-"], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_diagnostics_and_the_quick_fix_that_mends_them(self):
        self.client.sync()
        [error] = self.client.diagnostics[uri(self.main)]
        self.assertEqual(error["message"], "undefined name 'lopo'; did you mean 'loop'?")
        self.assertEqual((error["range"], error["severity"]), (span(8, 12, 16), 1))
        # The fix is read from the data the diagnostic carries, not from its words.
        self.assertEqual(error["data"], {"replacement": "loop"})
        [fix] = self.client.request("textDocument/codeAction", {
            "textDocument": {"uri": uri(self.main)}, "range": error["range"],
            "context": {"diagnostics": [error]}})
        self.assertEqual(fix["edit"], {"changes": {uri(self.main): [
            {"range": span(8, 12, 16), "newText": "loop"}]}})
        without = {key: value for key, value in error.items() if key != "data"}
        self.assertEqual(self.client.request("textDocument/codeAction", {
            "textDocument": {"uri": uri(self.main)}, "range": error["range"],
            "context": {"diagnostics": [without]}}), [])
        self.change(self.main, MAIN.replace("lopo", "loop"))
        self.client.sync()
        self.assertEqual(self.client.diagnostics[uri(self.main)], [])
        # A warning has its range too; an error in the included file shows on its .include line.
        self.change(self.main, MAIN.replace("lopo", "loop") + "        div [n], 0\n", 3)
        self.open(self.lib, LIB.replace(".const width = 3", ".const width = wdth"))
        self.client.sync()
        included, = [d for d in self.client.diagnostics[uri(self.main)] if d["severity"] == 1]
        self.assertEqual(included["range"], span(0, 9, 23))
        self.assertTrue(included["message"].startswith(f"in {self.lib}:2:16: error: undefined "
                                                       "name 'wdth'"), included["message"])
        [own] = self.client.diagnostics[uri(self.lib)]
        self.assertEqual(own["range"], span(1, 15, 19))

    def test_only_changed_diagnostics_are_published(self):
        docs = [self.dir / f"d{n}.zasm" for n in range(5)]
        self.client.sync()
        self.client.published.clear()

        def published_after(step):
            step()
            self.client.sync()
            sent, self.client.published[:] = list(self.client.published), []
            return sent
        # Each newly opened document once, even with nothing to say; the others not again.
        for doc in docs:
            self.assertEqual(published_after(lambda: self.open(doc, "exit 0\n")), [uri(doc)])
        broken = lambda: self.change(docs[1], "jmp nowhere\n")
        self.assertEqual(published_after(broken), [uri(docs[1])])
        self.assertEqual(len(self.client.diagnostics[uri(docs[1])]), 1)
        # The same findings after another keystroke go out no more.
        self.assertEqual(published_after(lambda: self.change(docs[1], "jmp nowhere \n", 3)), [])
        # Mended: the empty list, once.
        self.assertEqual(published_after(lambda: self.change(docs[1], "exit 0\n", 4)),
                         [uri(docs[1])])
        self.assertEqual(self.client.diagnostics[uri(docs[1])], [])
        self.assertEqual(published_after(lambda: self.change(docs[1], "exit 1\n", 5)), [])
        # An included file that an open document stands for reaches those that include it alone.
        self.open(self.lib, LIB)
        self.client.sync()
        self.client.published.clear()
        self.assertEqual(published_after(lambda: self.change(self.lib, LIB + "x\n")),
                         [uri(self.lib), uri(self.main)])
        # A closed document's list is emptied once; opened again, it is published again.
        close = lambda: self.client.notify("textDocument/didClose",
                                           {"textDocument": {"uri": uri(docs[0])}})
        self.assertEqual(published_after(close), [uri(docs[0])])
        self.assertEqual(published_after(lambda: self.open(docs[0], "exit 0\n")), [uri(docs[0])])

    def test_a_vanished_include_is_an_error_on_its_line(self):
        self.change(self.main, MAIN.replace("lopo", "loop"))
        self.client.sync()
        self.assertEqual(self.client.diagnostics[uri(self.main)], [])
        self.lib.unlink()
        self.change(self.main, MAIN.replace("lopo", "loop"), 3)
        self.client.sync()
        messages = [(d["range"]["start"]["line"], d["message"])
                    for d in self.client.diagnostics[uri(self.main)]]
        self.assertIn((0, f"cannot open '{self.lib}': No such file or directory (include chain: "
                          f"{self.main}:1 -> {self.lib})"), messages)

    def test_an_include_changed_on_disk_is_read_again(self):
        self.change(self.main, MAIN.replace("lopo", "loop"))
        self.client.sync()
        self.assertEqual(self.client.diagnostics[uri(self.main)], [])
        # Of the same size, at another time long past.
        self.lib.write_text(LIB.replace("width", "wdth_"), encoding="utf-8")
        self.age(self.lib, 7200)
        self.change(self.main, MAIN.replace("lopo", "loop"), 3)
        self.client.sync()
        [undefined] = self.client.diagnostics[uri(self.main)]
        self.assertIn("undefined name 'width'", undefined["message"])

    def test_an_include_that_is_no_regular_file_is_refused_unread(self):
        # A FIFO would hang the server's read, /dev/zero fill its memory.
        self.lib.unlink()
        os.mkfifo(self.lib)
        for included in (str(self.lib), "/dev/zero"):
            with self.subTest(included):
                text = f'.include "{included}"\nexit 0\n'
                self.change(self.main, text, 3 if included == "/dev/zero" else 2)
                self.client.sync()
                [refused] = self.client.diagnostics[uri(self.main)]
                self.assertEqual(refused["range"]["start"]["line"], 0)
                self.assertIn("not a regular file", refused["message"])

    def test_definition_across_the_included_file(self):
        self.assertEqual(self.at("textDocument/definition", self.main, 5, 9),
                         {"uri": uri(self.lib), "range": span(3, 7, 10)})
        self.assertEqual(self.at("textDocument/definition", self.main, 4, 12),
                         {"uri": uri(self.lib), "range": span(1, 7, 12)})
        self.assertEqual(self.at("textDocument/definition", self.main, 6, 14),
                         {"uri": uri(self.main), "range": span(1, 6, 7)})
        # The include's path leads to the file.
        self.assertEqual(self.at("textDocument/definition", self.main, 0, 12),
                         {"uri": uri(self.lib), "range": span(0, 0, 0)})
        self.assertIsNone(self.at("textDocument/definition", self.main, 4, 9))

    def test_references_and_rename_reach_every_open_file(self):
        self.open(self.lib, LIB)
        # Asked from the library, whose own assembly does not include main.zasm.
        refs = self.at("textDocument/references", self.lib, 1, 8,
                       context={"includeDeclaration": True})
        self.assertCountEqual(refs, [{"uri": uri(self.lib), "range": span(1, 7, 12)},
                                     {"uri": uri(self.main), "range": span(4, 12, 17)}])
        refs = self.at("textDocument/references", self.main, 5, 9,
                       context={"includeDeclaration": False})
        self.assertEqual(refs, [{"uri": uri(self.main), "range": span(5, 8, 11)}])
        # A macro's parameter is its own.
        refs = self.at("textDocument/references", self.lib, 4, 17,
                       context={"includeDeclaration": True})
        self.assertEqual([r["range"]["start"]["line"] for r in refs], [3, 4, 5])

        edit = self.at("textDocument/rename", self.main, 1, 6, newName="count")
        self.assertEqual(edit, {"changes": {uri(self.main): [
            {"range": span(1, 6, 7), "newText": "count"},
            {"range": span(4, 20, 21), "newText": "count"},
            {"range": span(6, 13, 14), "newText": "count"}]}})
        edit = self.at("textDocument/rename", self.main, 4, 13, newName="size")
        renamed = {self.main: MAIN.replace("lopo", "loop"), self.lib: LIB}
        before = self.assemble_texts(renamed)
        for target, edits in edit["changes"].items():
            path = next(p for p in renamed if uri(p) == target)
            renamed[path] = apply(renamed[path], edits)
        self.assertIn(".const size = 3", renamed[self.lib])
        self.assertIn("mov size, [n]", renamed[self.main])
        self.assertEqual(self.assemble_texts(renamed), before)
        # A name already defined would be defined twice: refused, with where it is.
        answer = self.client.request_full("textDocument/rename", {
            "textDocument": {"uri": uri(self.main)}, "position": pos(1, 6), "newName": "width"})
        self.assertEqual(answer["error"], {"code": -32803, "message":
                         f"'width' is already defined on line 2 of {self.lib}"})
        for name in ("mov", "backward", "2x", ""):
            with self.subTest(name=name):
                answer = self.client.request_full("textDocument/rename", {
                    "textDocument": {"uri": uri(self.main)}, "position": pos(1, 6),
                    "newName": name})
                self.assertEqual(answer["error"]["code"], -32803)

    def test_workspace_symbols_of_every_open_file_and_its_includes(self):
        self.assertTrue(self.client.initialized["capabilities"]["workspaceSymbolProvider"])
        self.open(self.lib, LIB)

        def symbols(query):
            found = self.client.request("workspace/symbol", {"query": query})
            return sorted((s["name"], s["kind"], s["location"]["uri"],
                           s["location"]["range"]["start"]["line"]) for s in found)
        # The library's names once, though both documents' assemblies hold them.
        self.assertEqual(symbols(""), [("loop", 12, uri(self.main), 5),
                                       ("n", 13, uri(self.main), 1),
                                       ("say", 6, uri(self.lib), 3),
                                       ("text", 13, uri(self.main), 2),
                                       ("width", 14, uri(self.lib), 1)])
        self.assertEqual(symbols("WI"), [("width", 14, uri(self.lib), 1)])
        found = self.client.request("workspace/symbol", {"query": "wi"})
        self.assertEqual(found[0]["location"]["range"], span(1, 7, 12))
        self.assertEqual(self.client.request_full("workspace/symbol", {})["error"]["code"], -32602)

    def test_folding_ranges_of_macros_and_comment_runs(self):
        text = ("; three lines\n; of comment\n;\n"
                ".macro twice cell\n"
                "        ; one comment line\n"
                "        add [cell], [cell]\n"
                ".endm\n"
                "; one line alone\n"
                "        twice [10]\n"
                "        exit 0\n"
                "; two at the end\n; of the file")
        self.change(self.main, text)
        self.assertEqual(self.at("textDocument/foldingRange", self.main, 0, 0),
                         [{"startLine": 0, "endLine": 2, "kind": "comment"},
                          {"startLine": 3, "endLine": 6, "kind": "region"},
                          {"startLine": 10, "endLine": 11, "kind": "comment"}])
        self.assertTrue(self.client.initialized["capabilities"]["foldingRangeProvider"])

    def test_prepare_rename_gives_the_name_where_the_client_can_take_it(self):
        self.assertIs(self.client.initialized["capabilities"]["renameProvider"], True)
        client = Client(capabilities={"textDocument": {"rename": {"prepareSupport": True}}})
        self.addCleanup(client.finish)
        self.assertEqual(client.initialized["capabilities"]["renameProvider"],
                         {"prepareProvider": True})
        client.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri(self.main), "languageId": "zasm", "version": 1, "text": MAIN}})

        def prepare(line, character):
            return client.request("textDocument/prepareRename", {
                "textDocument": {"uri": uri(self.main)}, "position": pos(line, character)})
        # A cell name where it is defined and where it is used; a constant of the include.
        self.assertEqual(prepare(1, 6), {"range": span(1, 6, 7), "placeholder": "n"})
        self.assertEqual(prepare(6, 13), {"range": span(6, 13, 14), "placeholder": "n"})
        self.assertEqual(prepare(4, 14), {"range": span(4, 12, 17), "placeholder": "width"})
        # A mnemonic, a number, a blank: nothing to rename.
        for line, character in ((4, 9), (9, 14), (3, 0)):
            self.assertIsNone(prepare(line, character))

    def assemble_texts(self, texts):
        for path, text in texts.items():
            path.write_text(text, encoding="utf-8")
        return self.assemble(self.main)

    def test_hover(self):
        self.change(self.main, MAIN.replace("lopo", "loop"))
        cases = [
            ((4, 9), "**MOV** (0xE4): copy the value (or Cells[s]) into the destination cell, "
                     "the second operand\n\noperand 1, source: a value, or [cell]\n\n"
                     "operand 2, destination: [cell], written"),
            ((6, 14), "```zasm\n.cell n = 10\n```\ncell name, cell index 10; defined on line 2"),
            ((4, 14), f"```zasm\n.const width = 3\n```\nconstant, value 3; defined on line 2 of "
                      f"{self.lib}"),
            ((5, 2), "```zasm\nloop:   say [text], \"tick\"\n```\nlabel, record 1; "
                     "defined on line 6"),
            ((8, 20), "seek mode 2: the assembler works out the jump's operand from the target"),
        ]
        for (line, character), text in cases:
            with self.subTest(line=line):
                hover = self.at("textDocument/hover", self.main, line, character)
                self.assertEqual(hover["contents"], {"kind": "markdown", "value": text})
        self.assertIsNone(self.at("textDocument/hover", self.main, 3, 0))

    def test_columns_count_utf16_units_or_bytes_when_the_client_offers_utf8(self):
        # 'é' is two bytes and one UTF-16 unit: the name text is bytes 19 to 23, units 18 to 22.
        self.assertEqual(self.at("textDocument/definition", self.main, 7, 18)["range"],
                         span(2, 6, 10))
        self.assertIsNone(self.at("textDocument/definition", self.main, 7, 23))
        client = Client(capabilities={"general": {"positionEncodings": ["utf-8", "utf-16"]}})
        self.addCleanup(client.finish)
        self.assertEqual(client.initialized["capabilities"]["positionEncoding"], "utf-8")
        client.notify("textDocument/didOpen", {"textDocument": {
            "uri": uri(self.main), "languageId": "zasm", "version": 1, "text": MAIN}})
        found = client.request("textDocument/definition", {
            "textDocument": {"uri": uri(self.main)}, "position": pos(7, 23)})
        self.assertEqual(found["range"], span(2, 6, 10))

    def test_completion_symbols_and_semantic_tokens(self):
        items = self.at("textDocument/completion", self.main, 6, 9)["items"]
        labels = {item["label"]: item for item in items}
        for word in ("mov", "readint", ".include", ".macro", "backward", "loop", "n", "width",
                     "say"):
            self.assertIn(word, labels)
        self.assertNotIn("cell", labels)  # a macro's parameter, not a name of main.zasm
        # The word under the cursor is what an item replaces, with its dot.
        self.change(self.main, MAIN + "        .inc")
        edit = self.at("textDocument/completion", self.main, 10, 12)["items"][0]["textEdit"]
        self.assertEqual(edit["range"], span(10, 8, 12))

        symbols = self.client.request("textDocument/documentSymbol",
                                      {"textDocument": {"uri": uri(self.main)}})
        self.assertEqual([(s["name"], s["kind"], s["selectionRange"]) for s in symbols],
                         [("loop", 12, span(5, 0, 4)), ("n", 13, span(1, 6, 7)),
                          ("text", 13, span(2, 6, 10))])

        legend = self.client.initialized["capabilities"]["semanticTokensProvider"]["legend"]
        data = self.client.request("textDocument/semanticTokens/full",
                                   {"textDocument": {"uri": uri(self.main)}})["data"]
        tokens, line, start = [], 0, 0
        for i in range(0, len(data), 5):
            delta_line, delta_start, length, kind, _ = data[i:i + 5]
            line += delta_line
            start = start + delta_start if delta_line == 0 else delta_start
            tokens.append((line, start, length, legend["tokenTypes"][kind]))
        self.assertEqual([t for t in tokens if t[0] in (0, 4, 5, 7)], [
            (0, 0, 8, "keyword"), (0, 9, 14, "string"),
            (4, 8, 3, "keyword"), (4, 12, 5, "variable"), (4, 20, 1, "variable"),
            (5, 0, 4, "function"), (5, 8, 3, "macro"), (5, 13, 4, "variable"),
            (5, 20, 6, "string"),
            (7, 8, 3, "keyword"), (7, 12, 3, "number"), (7, 18, 4, "variable")])

    def test_formatting_lays_out_the_columns_and_keeps_the_bytes(self):
        messy = (".cell  n=10 ; n\n"
                 "   start:mov   5,[ n ]\n"
                 "sub [n],-1+ 2   ; back\n"
                 "a_long_label: jne start ,  backward\n"
                 "\t; alone\n"
                 "exit 0 'x\n")
        self.change(self.main, messy)
        [edit] = self.client.request("textDocument/formatting", {
            "textDocument": {"uri": uri(self.main)},
            "options": {"tabSize": 8, "insertSpaces": True}})
        self.assertEqual(edit["range"], span(0, 0, 0) | {"end": pos(6, 0)})
        self.assertEqual(edit["newText"], (
            ".cell n = 10  ; n\n"
            "start:  mov 5, [n]\n"
            "        sub [n], -1 + 2  ; back\n"
            "a_long_label: jne start, backward\n"
            "        ; alone\n"
            "exit 0 'x\n"))

    def test_formatting_every_example_twice_changes_nothing_more(self):
        examples = self.dir / "examples"
        shutil.copytree(SOURCE / "examples", examples)
        for source in sorted(examples.glob("**/*.zasm")):
            with self.subTest(example=source.name):
                text = source.read_text(encoding="utf-8")
                self.open(source, text)
                once = self.format(source, text)
                self.change(source, once, 2)
                self.assertEqual(self.format(source, once), once)
                if source.parent == examples:
                    before = self.assemble(source)
                    source.write_text(once, encoding="utf-8")
                    self.assertEqual(self.assemble(source), before)

    def format(self, path, text):
        edits = self.client.request("textDocument/formatting", {
            "textDocument": {"uri": uri(path)}, "options": {"tabSize": 8, "insertSpaces": True}})
        return apply(text, edits)


def apply(text, edits):
    """Applies text edits, last first, as a client does."""
    lines = text.split("\n")
    offsets = [0]
    for line in lines:
        offsets.append(offsets[-1] + len(line.encode("utf-16-le")) // 2 + 1)
    units = text.encode("utf-16-le")

    def at(p):
        return 2 * (offsets[p["line"]] + p["character"])
    for edit in sorted(edits, key=lambda e: at(e["range"]["start"]), reverse=True):
        units = (units[:at(edit["range"]["start"])] + edit["newText"].encode("utf-16-le")
                 + units[at(edit["range"]["end"]):])
    return units.decode("utf-16-le")


# Each row: the bytes sent to an initialized server, and the error code and id of the answer
# (None: no answer at all). After each the server still answers and ends with status 0.
DOCUMENT = {"textDocument": {"uri": "file:///nowhere/a.zasm"}, "position": pos(0, 0)}
MALFORMED = [
    ("not JSON", frame(b'{"jsonrpc": "2.0", "id": 7, '), -32700, None),
    ("no Content-Length", b"Content-Type: x\r\n\r\n", -32700, None),
    ("Content-Length not a number", b"Content-Length: 1e3\r\n\r\n", -32700, None),
    ("a header line without a colon", b"Content-Length 5\r\n\r\n", -32700, None),
    ("a document that is not UTF-8",
     frame(b'{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":'
           b'{"uri":"file:///a.zasm","languageId":"zasm","version":1,"text":"exit \xff"}}}'),
     -32700, None),
    ("a lone surrogate", frame(b'{"jsonrpc":"2.0","id":3,"method":"x","params":{"a":"\\ud800"}}'),
     -32700, None),
    ("an array", frame(b"[1, 2]"), -32600, None),
    ("nested too deep", frame(b'{"jsonrpc":"2.0","id":9,"method":"x","params":{"a":'
                              + b"[" * 100000 + b"]" * 100000 + b"}}"), -32600, None),
    ("an id that is an object", frame(b'{"jsonrpc":"2.0","id":{},"method":"shutdown"}'),
     -32600, None),
    ("a method that is a number", frame(b'{"jsonrpc":"2.0","id":4,"method":5}'), -32600, 4),
    ("an unknown request", frame(b'{"jsonrpc":"2.0","id":"s","method":"workspace/frobnicate"}'),
     -32601, "s"),
    ("an unknown notification", frame(b'{"jsonrpc":"2.0","method":"$/frobnicate"}'), None, None),
    ("a position that is text", frame(json.dumps({
        "jsonrpc": "2.0", "id": 5, "method": "textDocument/hover",
        "params": {"textDocument": {"uri": "file:///nowhere/a.zasm"},
                   "position": {"line": "x", "character": 0}}}).encode()), -32602, 5),
    ("a document that is not open", frame(json.dumps({
        "jsonrpc": "2.0", "id": 6, "method": "textDocument/definition",
        "params": DOCUMENT}).encode()), -32602, 6),
    ("params that are a number", frame(b'{"jsonrpc":"2.0","id":8,"method":"shutdown",'
                                       b'"params":3}'), -32600, 8),
]


class Malformed(unittest.TestCase):
    def test_each_kind_is_answered_and_the_server_goes_on(self):
        for name, data, code, answer_id in MALFORMED:
            with self.subTest(name):
                client = Client()
                client.send_raw(data)
                if code is None:
                    client.sync()
                    self.assertEqual(client.notifications, [])
                else:
                    message = client._read()
                    self.assertEqual((message["error"]["code"], message["id"]), (code, answer_id))
                self.assertEqual(client.finish(), 0)

    def test_a_notification_with_wrong_params_is_logged(self):
        client = Client()
        client.notify("textDocument/didOpen", {"textDocument": {"uri": "file:///a.zasm",
                                                                "text": 5}})
        client.sync()
        [log] = client.notifications
        self.assertEqual(log["method"], "window/logMessage")
        self.assertIn("'text' is not a string", log["params"]["message"])
        self.assertEqual(client.finish(), 0)

    def test_lifecycle(self):
        client = Client(initialize=False)
        answer = client.request_full("textDocument/hover", DOCUMENT)
        self.assertEqual(answer["error"]["code"], -32002)
        client.request("initialize", {"capabilities": {}})
        self.assertEqual(client.request_full("initialize", {})["error"]["code"], -32600)
        client.request("shutdown")
        self.assertEqual(client.request_full("textDocument/hover", DOCUMENT)["error"]["code"],
                         -32600)
        self.assertEqual(client.finish(shutdown=False), 0)
        # exit without shutdown, and input that ends first, even inside a body: status 1.
        self.assertEqual(Client().finish(shutdown=False), 1)
        for tail in (b"", b"Content-Length: 100\r\n\r\n{", b"Content-Length: 99999999999\r\n\r\n"):
            client = Client()
            client.send_raw(tail)
            client.proc.stdin.close()
            self.assertEqual(client.proc.wait(timeout=TIMEOUT), 1)
            client.proc.stdout.close()
            client.proc.stderr.close()


if __name__ == "__main__":
    unittest.main()
