"""The tools and the page hold no preprocessor conditional on a platform: what differs between
Linux, Windows and the page sits behind src/platform's headers, one implementation per platform.

Every C++ file under tools/ and the C++ files of web/ are read; a conditional directive (#if,
#ifdef, #ifndef, #elif, ...) that names a platform's macro fails the check, which names the file
and the line.

Usage: platform_conditionals_test.py [-v]
"""

import re
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

PLATFORM_MACROS = (
    "_WIN32", "_WIN64", "_MSC_VER", "__MINGW32__", "__MINGW64__", "__CYGWIN__",
    "__linux__", "__linux", "__gnu_linux__", "__unix__", "__unix",
    "__APPLE__", "__MACH__", "__FreeBSD__",
    "__EMSCRIPTEN__", "__wasm__", "__wasm32__",
)

# Files that may still choose by platform themselves: none. A file added here must choose, or the
# check fails and asks for it to be taken off.
ALLOWED = set()

DIRECTIVE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|elifdef|elifndef)\b(.*)$")
MACRO = re.compile(r"(?<![A-Za-z0-9_])(" + "|".join(map(re.escape, PLATFORM_MACROS)) +
                   r")(?![A-Za-z0-9_])")


def scanned_files(root):
    """The files the check reads, as paths relative to root."""
    files = [p for p in (root / "tools").rglob("*") if p.suffix in (".cpp", ".h")]
    files += [p for p in (root / "web").glob("*") if p.suffix in (".cpp", ".h")]
    return sorted(p.relative_to(root).as_posix() for p in files if p.is_file())


# A comment, or a literal that may hold what looks like one.
TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|/\*.*?\*/|//[^\n]*', re.DOTALL)


def without_comments(text):
    """The text with each comment a space, the literals as they are. A comment's line breaks
    become NULs: a comment over lines continues the line it starts on, as the preprocessor has
    it, and each NUL still counts a line."""
    def blank(token):
        text = token.group(0)
        return text if text[0] in "\"'" else " " + "\0" * text.count("\n")
    return TOKEN.sub(blank, text)


def logical_lines(text):
    """(first line number, the line with its continuations joined), comments taken out."""
    number = 1
    lines = without_comments(text).split("\n")
    i = 0
    while i < len(lines):
        start, line = number, lines[i]
        number += 1 + lines[i].count("\0")
        while line.endswith("\\") and i + 1 < len(lines):
            i += 1
            number += 1 + lines[i].count("\0")
            line = line[:-1] + " " + lines[i]
        yield start, line.replace("\0", "")
        i += 1


def conditionals(root):
    """Every platform conditional under root: "file:line: the directive" for each."""
    found = []
    for name in scanned_files(root):
        text = (root / name).read_text(encoding="utf-8", errors="replace")
        for number, line in logical_lines(text):
            directive = DIRECTIVE.match(line)
            if directive and MACRO.search(directive.group(2)):
                found.append((name, number, line.strip()))
    return found


class PlatformConditionals(unittest.TestCase):
    def test_the_tools_and_the_page_choose_no_platform(self):
        unexpected = [f"{name}:{line}: {text}" for name, line, text in conditionals(REPO)
                      if name not in ALLOWED]
        self.assertEqual(unexpected, [], "\n" + "\n".join(unexpected) +
                         "\nmove what differs between the platforms behind src/platform/")

    def test_each_allowed_file_still_needs_its_place(self):
        holding = {name for name, _, _ in conditionals(REPO)}
        for name in sorted(ALLOWED):
            with self.subTest(name):
                self.assertIn(name, holding,
                              f"{name} chooses no platform now: take it off the allowed list")

    def test_what_counts_as_a_conditional(self):
        # (the file's text, the lines the check must name)
        cases = [
            ("#ifdef _WIN32\n#endif\n", [1]),
            ("int a;\n#  if defined(__linux__) && !defined(__EMSCRIPTEN__)\n#endif\n", [2]),
            ("#if 0\n#elif defined __APPLE__\n#endif\n", [2]),
            ("#ifndef _MSC_VER\n#endif\n", [1]),
            ("#if ZELK_X || \\\n    defined(__unix__)\n#endif\n", [1]),
            ("#if /* a\n comment */ defined(_WIN32)\n#endif\n", [1]),
            ("/* a\n\n comment */\n#ifdef __EMSCRIPTEN__\n#endif\n", [4]),
            # Not conditionals on a platform: other macros, comments, code and definitions.
            ("#if ZELK_HAVE_RE2\n#endif\n", []),
            ("#if ZELK_X  // unlike _WIN32\n#endif\n", []),
            ("/*\n#ifdef _WIN32\n*/\n", []),
            ("const char* k = \"a/*\";\n#ifdef _WIN32\n#endif // */\n", [2]),
            ("const char* k = \"_WIN32\";\n#define MY_WIN32 1\n#ifdef MY__WIN32_X\n#endif\n", []),
            ("#ifdef __linux__x\n#endif\n", []),
        ]
        for text, lines in cases:
            with self.subTest(text):
                with tempfile.TemporaryDirectory() as tmp:
                    root = Path(tmp)
                    (root / "tools" / "a").mkdir(parents=True)
                    (root / "tools" / "a" / "b.cpp").write_text(text)
                    self.assertEqual([line for _, line, _ in conditionals(root)], lines)

    def test_which_files_are_read(self):
        planted = "#ifdef _WIN32\n#endif\n"
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp)
            for name in ("tools/a/b.cpp", "tools/c.h", "web/d.cpp", "web/e.h",
                         "web/node_modules/f.h", "web/g.js", "src/platform/h.cpp"):
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(planted)
            self.assertEqual([name for name, _, _ in conditionals(root)],
                             ["tools/a/b.cpp", "tools/c.h", "web/d.cpp", "web/e.h"])


if __name__ == "__main__":
    unittest.main()
