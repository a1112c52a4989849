"""The syntax files in editors/ and the playground's highlighting know every word of the language:
the mnemonics as zelk-dis writes them, the seek keywords of tools/syntax/keywords.h, which
docs/assembly.md describes, and the directives it describes."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ZELK_DIS = os.environ.get("ZELK_DIS", "zelk-dis")
SOURCE = Path(os.environ.get("ZELK_SOURCE_DIR", ".")).resolve()
EDITORS = SOURCE / "editors"


def mnemonics():
    """Every operation code's mnemonic, from a listing of a record of each code."""
    with tempfile.TemporaryDirectory() as tmp:
        program = Path(tmp) / "all.zelk"
        program.write_bytes(b"".join(bytes([code]) + bytes(9) for code in range(256)))
        listing = subprocess.run([ZELK_DIS, program], capture_output=True, check=True,
                                 timeout=30).stdout.decode()
    words = {line.split()[0] for line in listing.splitlines()[1:] if not line.endswith(":")}
    words.discard(".record")
    return words


def documented(pattern):
    return set(re.findall(pattern, (SOURCE / "docs/assembly.md").read_text(encoding="utf-8")))


MNEMONICS = mnemonics()
DIRECTIVES = documented(r"(?m)^\| `\.(\w+)")
SEEK_KEYWORDS = documented(r"`jmp T, (\w+)`")
# The table that the assembler reads them from and the disassembler writes them with.
SEEK_KEYWORDS_READ = set(re.findall(r'\{"(\w+)", machine::SeekMode::',
                                    (SOURCE / "tools/syntax/keywords.h").read_text()))


class Words(unittest.TestCase):
    def test_the_lists_are_whole(self):
        # So that an empty list cannot pass the tests below.
        self.assertEqual(len(MNEMONICS), 17, MNEMONICS)
        self.assertGreaterEqual(DIRECTIVES, {"const", "cell", "string", "record", "bytes",
                                             "include", "macro", "endm"})
        self.assertEqual(SEEK_KEYWORDS, {"absolute", "forward", "backward", "fromend"})
        self.assertEqual(SEEK_KEYWORDS_READ, SEEK_KEYWORDS)


class TextMate(unittest.TestCase):
    def setUp(self):
        self.grammar = json.loads((EDITORS / "textmate/zasm.tmLanguage.json").read_text())

    def rule(self, name):
        return re.compile(self.grammar["repository"][name]["match"])

    def test_every_pattern_compiles(self):
        def patterns(node):
            if isinstance(node, dict):
                for key, value in node.items():
                    if key in ("match", "begin", "end"):
                        yield value
                    else:
                        yield from patterns(value)
            elif isinstance(node, list):
                for value in node:
                    yield from patterns(value)

        found = list(patterns(self.grammar))
        self.assertGreater(len(found), 10)
        for pattern in found:
            re.compile(pattern)
        for include in re.findall(r'"include": "#(\w+)"', json.dumps(self.grammar)):
            self.assertIn(include, self.grammar["repository"])

    def test_words_in_any_case_and_only_whole(self):
        for rule, words, prefix in (("instruction", MNEMONICS, ""),
                                    ("directive", DIRECTIVES, "."),
                                    ("seek", SEEK_KEYWORDS, "")):
            pattern = self.rule(rule)
            for word in words:
                with self.subTest(word=word):
                    for spelled in (word, word.upper()):
                        found = pattern.search(f"  {prefix}{spelled} x")
                        self.assertEqual(found and found.group(0), prefix + spelled)
                    self.assertIsNone(pattern.fullmatch(f"{prefix}{word}x"))

    def test_literals_comments_and_labels(self):
        cases = [
            ("character", "mov '\\'', [1]", "'\\''"),
            ("character", "push '\\x41'", "'\\x41'"),
            ("number", "add [x], 0x1F", "0x1F"),
            ("label", "loop:   mov [n], [digit]", "loop:"),
            ("comment", 'exit 0 ; the end', "; the end"),
        ]
        for rule, line, token in cases:
            with self.subTest(line=line):
                found = self.rule(rule).search(line)
                self.assertEqual(found and found.group(0), token)


class Vim(unittest.TestCase):
    def setUp(self):
        self.text = (EDITORS / "vim/syntax/zasm.vim").read_text()

    def test_keywords(self):
        def keywords(group):
            return {word for line in self.text.splitlines()
                    if line.startswith(f"syntax keyword {group} ")
                    for word in line.split()[3:]}

        self.assertEqual(keywords("zasmInstruction"), MNEMONICS)
        self.assertEqual(keywords("zasmSeek"), SEEK_KEYWORDS)
        for directive in DIRECTIVES:
            self.assertRegex(self.text, rf'syntax match zasmDirective "[^"]*\b{directive}\b')

    def test_highlights_an_example_in_vim(self):
        if shutil.which("vim") is None:
            raise unittest.SkipTest("vim is not installed")
        example = SOURCE / "examples/countdown.zasm"
        lines = example.read_text().splitlines()
        row = next(i for i, line in enumerate(lines) if line.startswith("loop:")) + 1
        # Line, column and the group expected there.
        probes = [(row, 1, "zasmLabel"), (row, lines[row - 1].index("mov") + 1, "zasmInstruction"),
                  (1, 1, "zasmComment"), (2, 1, "zasmDirective")]
        with tempfile.TemporaryDirectory() as tmp:
            out = Path(tmp) / "groups.txt"
            places = "[" + ",".join(f"[{line},{column}]" for line, column, _ in probes) + "]"
            commands = ["set nocompatible", f"set runtimepath^={EDITORS / 'vim'}",
                        "filetype on", "syntax on", f"edit {example}",
                        f"call writefile([&filetype] + map({places}, "
                        f"'synIDattr(synID(v:val[0], v:val[1], 1), \"name\")'), '{out}')",
                        "qall!"]
            argv = ["vim", "-Nu", "NONE", "-i", "NONE", "-es"]
            for command in commands:
                argv += ["-c", command]
            done = subprocess.run(argv, capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertEqual(out.read_text().split(), ["zasm"] + [group for _, _, group in probes])


class Page(unittest.TestCase):
    """web/src/zelk_language.js: each list one case-insensitive alternation of whole words."""

    def setUp(self):
        self.text = (SOURCE / "web/src/zelk_language.js").read_text()

    def words(self, name, prefix=""):
        found = re.search(rf"const {name} =\s*/\^{re.escape(prefix)}\(\?:([\w|]+)\)\\b/i;",
                          self.text)
        self.assertIsNotNone(found, f"no list {name} of the form /^{prefix}(?:a|b)\\b/i")
        return set(found.group(1).split("|"))

    def test_keywords(self):
        self.assertEqual(self.words("mnemonics"), MNEMONICS)
        self.assertEqual(self.words("seekModes"), SEEK_KEYWORDS_READ)
        self.assertEqual(self.words("directives", "\\."), DIRECTIVES)


@unittest.skipIf(shutil.which("node") is None, "node is not installed")
class VisualStudioCode(unittest.TestCase):
    def test_the_extension_s_own_tests(self):
        # The debug configuration that F5 and Ctrl+F5 resolve, against a stand-in for the editor.
        done = subprocess.run(["node", "--test", "test/extension_test.js"], cwd=EDITORS / "vscode",
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, (done.stdout + done.stderr).decode())
        self.assertIn(b"# fail 0", done.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
