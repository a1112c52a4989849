"""zelk-similar as an instructor runs it: disguised copies of the examples found and unrelated
programs not, its table, JSON and HTML reports, starter code left out, submissions that cannot
be compared, and its command line."""

import html.parser
import json
import os
import re
import shutil
import subprocess
import unittest
from pathlib import Path

import in_a_directory

ZELK_SIMILAR = os.environ.get("ZELK_SIMILAR", "zelk-similar")
ZELK_ASM = os.environ.get("ZELK_ASM", "zelk-asm")
SOURCE = Path(os.environ.get("ZELK_SOURCE_DIR", ".")).resolve()
EXAMPLES = SOURCE / "examples"
TIMEOUT = 60


def run(*argv, cwd):
    return subprocess.run([ZELK_SIMILAR, *map(str, argv)], capture_output=True, cwd=cwd,
                          timeout=TIMEOUT, stdin=subprocess.DEVNULL)


def split_comment(line):
    quoted = False
    for i, c in enumerate(line):
        if c == '"':
            quoted = not quoted
        elif c == ";" and not quoted:
            return line[:i]
    return line


def disguise(text):
    """What a copier does cheaply: every name and comment replaced, every named cell given another
    number (one for one), the texts changed, the layout and the spacing changed, and instructions
    that do nothing put in between."""
    lines = [split_comment(line).rstrip() for line in text.splitlines()]
    names = {}
    for line in lines:
        m = re.match(r"\s*\.(?:cell|const)\s+(\w+)\s*=", line) or re.match(r"\s*(\w+):", line)
        if m:
            names.setdefault(m.group(1), f"v{len(names)}q")
    out = ["; my own solution, written from scratch", ""]
    for n, line in enumerate(lines):
        if line.strip().startswith(".include"):
            out.append(line.strip())
            continue
        parts = re.split(r'("[^"]*")', line)
        for i in range(0, len(parts), 2):
            parts[i] = re.sub(r"\b\w+\b", lambda m: names.get(m.group(0), m.group(0)), parts[i])
            parts[i] = re.sub(r"(\.cell\s+\w+\s*=\s*)(\d+)",
                              lambda m: m.group(1) + str(3000 - 7 * int(m.group(2))), parts[i])
        for i in range(1, len(parts), 2):
            parts[i] = '"' + parts[i][1:-1].upper()[::-1] + ' (mine)"'
        body = re.sub(r",\s*", " ,  ", "".join(parts).strip())
        if body:
            out.append(("\t" if n % 2 else "  ") + body + ("   ; step" if n % 3 == 0 else ""))
            if n % 5 == 0 and not body.startswith("."):
                out.append("  mov [9], [9]" if n % 2 else "  add [9], 0")
        if n % 4 == 0:
            out.append("")
    return "\n".join(out) + "\n"


def pairs_of(done):
    return {(p["a"], p["b"]): p for p in json.loads(done.stdout)["pairs"]}


class InADirectory(in_a_directory.InADirectory):
    def write(self, name, text):
        path = self.dir / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path

    def files(self):
        return sorted(str(p.relative_to(self.dir)) for p in self.dir.rglob("*"))


# Three small programs of unrelated code; B_COPY is A with other cells, names, comments and
# layout, and a text of another length.
A = """.cell total = 10
.cell step = 11
.cell zero = 12
        .string [100], "Total: "
        mov 0, [total]
        readint [step]
again:  add [total], [step]
        readint [step]
        cmp [step], [zero]
        jne again
        print [100]
        exit [total]
"""
B_COPY = """; my own work
.cell s = 40
.cell n = 41
.cell nothing = 30

  .string [200], "Sum is: "     ; a prompt
  mov 0, [s]
  readint [n]
loop:
  add [s], [n]
  readint [n]
  cmp [n], [nothing]
  jne loop, backward
  print [200]
  exit [s]
"""
C = """.cell a = 1
.cell b = 2
        readstr [a]
        pop [b]
        println [b]
        sub [a], 1
        mul [b], [b]
        xor [a], [b]
        push [a]
        exit 3
"""


class Examples(InADirectory):
    def test_disguised_copies_are_found_and_unrelated_examples_are_not(self):
        examples = sorted(EXAMPLES.glob("*.zasm"))
        shutil.copytree(EXAMPLES / "lib", self.dir / "lib")
        for example in examples:
            self.write(f"copy_{example.name}", disguise(example.read_text()))
        done = run("--json", "-", "--threshold", "0", *examples,
                   *[f"copy_{e.name}" for e in examples], cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        pairs = pairs_of(done)
        for example in examples:
            with self.subTest(example.name):
                pair = pairs.get((str(example), f"copy_{example.name}"))
                if example.name == "hello.zasm":
                    # Three instructions: fewer than a k-gram, like no other program.
                    self.assertIsNone(pair)
                else:
                    self.assertGreaterEqual(pair["similarity"], 0.9)
        # The examples are not copies of one another, but calc and fizzbuzz share their number
        # printing, word for word (16 instructions): that routine is what they are found alike
        # for, and code that most of these submissions hold is left out of their share.
        shared = {("calc.zasm", "fizzbuzz.zasm"): [{"a": {"first": 40, "last": 56},
                                                    "b": {"first": 56, "last": 71}}]}
        for (a, b), pair in pairs.items():
            names = tuple(Path(n).name.removeprefix("copy_") for n in (a, b))
            if names[0] == names[1]:
                continue
            with self.subTest(a=a, b=b):
                if tuple(sorted(names)) in shared:
                    self.assertLess(pair["similarity"], 0.5)
                    if not a.startswith("copy_") and not b.startswith("copy_"):
                        self.assertEqual(pair["matches"], shared[names])
                else:
                    self.assertLess(pair["similarity"], 0.3)


class Reports(InADirectory):
    def setUp(self):
        super().setUp()
        self.write("a.zasm", A)
        self.write("b.zasm", B_COPY)
        self.write("c.zasm", C)

    def test_the_table_lists_the_pairs_with_their_lines(self):
        done = run("a.zasm", "b.zasm", "c.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout.decode(),
                         "1.000  a.zasm  b.zasm\n"
                         "       a.zasm lines 4-12 ~ b.zasm lines 6-15\n")
        done = run("--threshold", "1", "a.zasm", "c.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout),
                         (0, b"no pair of the 2 submissions compared reaches 1.000\n"))

    def test_json_report(self):
        expected = {"pairs": [{"a": "a.zasm", "b": "b.zasm", "similarity": 1.0,
                               "matches": [{"a": {"first": 4, "last": 12},
                                            "b": {"first": 6, "last": 15}}]}]}
        done = run("--json", "-", "a.zasm", "b.zasm", "c.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(json.loads(done.stdout), expected)
        # To a file, the table goes to standard output as well.
        done = run("--json", "r.json", "a.zasm", "b.zasm", "c.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.startswith(b"1.000  a.zasm  b.zasm\n"))
        self.assertEqual(json.loads((self.dir / "r.json").read_text()), expected)

    def test_a_program_file_is_compared_by_its_records(self):
        assembled = subprocess.run([ZELK_ASM, "a.zasm", "-o", "a.zelk"], cwd=self.dir,
                                   capture_output=True, timeout=TIMEOUT)
        self.assertEqual(assembled.returncode, 0, assembled.stderr)
        done = run("--json", "-", "a.zelk", "b.zasm", cwd=self.dir)
        # The program file's lines are its records, counted from 1: the text's 8 and the 8
        # instructions after it.
        self.assertEqual(json.loads(done.stdout)["pairs"],
                         [{"a": "a.zelk", "b": "b.zasm", "similarity": 1.0,
                           "matches": [{"a": {"first": 1, "last": 16},
                                        "b": {"first": 6, "last": 15}}]}])

    def test_the_html_page_escapes_what_submissions_hold(self):
        hostile = "</pre><script>alert('x')</script> & \"quoted\""
        name = "a<b>&'x'.zasm"
        self.write(name, A.replace("again:  add", f"; {hostile}\nagain:  add"))
        done = run("--html", "-", name, "b.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        page = done.stdout.decode()

        class Reader(html.parser.HTMLParser):
            def __init__(self):
                super().__init__()
                self.tags = set()
                self.text = ""

            def handle_starttag(self, tag, attrs):
                self.tags.add(tag)

            def handle_data(self, data):
                self.text += data

        reader = Reader()
        reader.feed(page)
        # No element came from a submission, and nothing is fetched.
        self.assertEqual(reader.tags, {"html", "head", "meta", "title", "style", "body", "h1",
                                       "p", "table", "tr", "th", "td", "a", "section", "h2",
                                       "div", "h3", "pre"})
        self.assertNotIn("src=", page)
        self.assertIn(f"; {hostile}", reader.text)
        self.assertIn(name, reader.text)
        self.assertIn("&lt;/pre&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; "
                      "&quot;quoted&quot;", page)
        # Side by side: the matched lines of both, each after its number.
        self.assertIn("   13    jne loop, backward\n", reader.text)
        self.assertIn("   11          jne again\n", reader.text)

    def test_a_report_that_cannot_be_written(self):
        done = run("--json", "none/r.json", "a.zasm", "b.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(), "zelk-similar: error: cannot write the report "
                                               "'none/r.json': No such file or directory\n")
        self.assertTrue(done.stdout.startswith(b"1.000  a.zasm  b.zasm\n"))


class LeftOut(InADirectory):
    def test_starter_code_given_as_base_is_left_out(self):
        starter = ".cell zero = 12\n.cell step = 11\n        mov 0, [zero]\n" \
                  "        readint [step]\n        cmp [step], [zero]\n        je 0, fromend\n" \
                  "        mul [step], 2\n        push [step]\n        add [zero], [step]\n" \
                  "        div [step], 3\n        pop [zero]\n        xor [step], [zero]\n"
        self.write("starter.zasm", starter)
        self.write("one.zasm", starter + "        readstr [1]\n        pop [2]\n"
                   "        println [2]\n        sub [1], 1\n        exit 3\n")
        self.write("two.zasm", starter + "        print [100]\n        exit [step]\n")
        done = run("--json", "-", "--threshold", "0", "one.zasm", "two.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual([p["b"] for p in json.loads(done.stdout)["pairs"]], ["two.zasm"])
        done = run("--json", "-", "--threshold", "0", "--base", "starter.zasm", "one.zasm",
                   "two.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(json.loads(done.stdout), {"pairs": []})
        done = run("--base", "none.zasm", "one.zasm", "two.zasm", cwd=self.dir)
        self.assertEqual((done.returncode, done.stdout), (1, b""))
        self.assertEqual(done.stderr.decode(), "zelk-similar: error: --base: cannot open "
                                               "'none.zasm': No such file or directory\n")

    def test_a_submission_that_cannot_be_compared_is_named_and_the_others_are_compared(self):
        self.write("a.zasm", A)
        self.write("b.zasm", B_COPY)
        self.write("bad.zasm", "exit x\n")
        self.write("secret.zasm", C)
        self.write("student/peek.zasm", '.include "../secret.zasm"\n')
        (self.dir / "dir.zasm").mkdir()
        os.mkfifo(self.dir / "fifo.zelk")
        done = run("--json", "-", "--html", "r.html", "a.zasm", "none.zasm", "bad.zasm",
                   "dir.zasm", "fifo.zelk", "student/peek.zasm", "b.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode(), "".join(
            f"zelk-similar: error: {problem}; it is left out\n" for problem in [
                "cannot open 'none.zasm': No such file or directory",
                "'bad.zasm' does not assemble: bad.zasm:1:6: error: undefined name 'x'",
                "'dir.zasm' is not a regular file",
                "'fifo.zelk' is not a regular file",
                "'student/peek.zasm' does not assemble: student/peek.zasm:1:10: error: cannot "
                "include 'student/../secret.zasm': it lies outside the folders a submission may "
                "include from (include chain: student/peek.zasm:1 -> student/../secret.zasm)",
            ]))
        self.assertEqual(list(pairs_of(done)), [("a.zasm", "b.zasm")])
        # The page lists them too, escaped.
        page = (self.dir / "r.html").read_text()
        self.assertIn("<li>&#39;bad.zasm&#39; does not assemble: bad.zasm:1:6: error: undefined "
                      "name &#39;x&#39;</li>", page)
        self.assertEqual(page.count("<li>"), 5)

    def test_include_dir_lets_sources_include_a_shared_folder(self):
        self.write("lib/steps.zasm", ".macro twice c\n  add c, c\n  add c, c\n.endm\n")
        for name in ("one", "two"):
            self.write(f"{name}/p.zasm", '.include "../lib/steps.zasm"\n' + A)
        argv = ["one/p.zasm", "two/p.zasm"]
        self.assertEqual(run(*argv, cwd=self.dir).returncode, 1)
        done = run("--include-dir", "lib", *argv, cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.startswith(b"1.000  one/p.zasm  two/p.zasm\n"), done.stdout)


USAGE = ("usage: zelk-similar [--json FILE|-] [--html FILE|-] [--threshold X] [--base FILE]\n"
         "                    [--include-dir DIR] SUBMISSION...\n")


def usage(problem):
    return (2, b"", f"zelk-similar: {problem}\n{USAGE}Try 'zelk-similar --help' for more.\n"
            .encode())


# Arguments -> (status, standard output, standard error), in a folder that holds a.zasm, b.zasm
# and nothing else.
COMMAND_LINES = [
    ([], usage("missing SUBMISSIONs: two at least, to compare")),
    (["a.zasm"], usage("missing SUBMISSIONs: two at least, to compare")),
    (["-", "a.zasm"], usage("a SUBMISSION must be a file, not standard input")),
    (["", "a.zasm"], usage("an empty argument names no file")),
    (["--frob", "a.zasm", "b.zasm"], usage("unknown option '--frob'")),
    (["--threshold"], usage("--threshold needs a number X from 0 to 1")),
    *[(["--threshold", x, "a.zasm", "b.zasm"],
       usage(f"--threshold needs a number X from 0 to 1, not '{x}'"))
      for x in ["1.5", "-0.1", "nan", "0.5x", ""]],
    (["--threshold", "0.5", "--threshold=0.6", "a.zasm", "b.zasm"],
     usage("--threshold given twice")),
    (["--json", "-", "--html=-", "a.zasm", "b.zasm"],
     usage("the JSON and the HTML report cannot both go to standard output")),
    (["--json", "x", "--json", "y", "a.zasm", "b.zasm"],
     usage("--json given twice: one FILE only")),
    (["--html", "", "a.zasm", "b.zasm"],
     usage("--html needs the FILE to write ('-' for standard output)")),
    (["--json", "r", "--html", "./r", "a.zasm", "b.zasm"],
     usage("the JSON and the HTML report would be written to one file: 'r' and './r'")),
    (["--html", "a.zasm", "a.zasm", "b.zasm"],
     usage("the report 'a.zasm' would overwrite 'a.zasm'")),
    (["--json", "s.zasm", "--base", "s.zasm", "a.zasm", "b.zasm"],
     usage("the report 's.zasm' would overwrite 's.zasm'")),
    (["--base", "", "a.zasm", "b.zasm"], usage("--base needs a name")),
    (["--include-dir", "a.zasm", "a.zasm", "b.zasm"],
     usage("--include-dir needs a folder, not 'a.zasm'")),
    (["--version"], (0, re.compile(rb"zelk-similar \d+\.\d+\.\d+\n"), b"")),
    (["--help", "--frob"], (0, re.compile(re.escape(USAGE.encode()) + rb"\n.*--json FILE .*"
                                          rb"--html FILE .*--threshold X .*--base FILE .*"
                                          rb"--include-dir DIR .*Exit status:.*", re.DOTALL),
                            b"")),
]


class CommandLines(InADirectory):
    def test_the_command_line(self):
        self.write("a.zasm", A)
        self.write("b.zasm", C)
        for argv, (status, stdout, stderr) in COMMAND_LINES:
            with self.subTest(argv=argv):
                done = run(*argv, cwd=self.dir)
                self.assertEqual(done.returncode, status)
                for got, expected in ((done.stdout, stdout), (done.stderr, stderr)):
                    if isinstance(expected, bytes):
                        self.assertEqual(got, expected)
                    else:
                        self.assertTrue(expected.fullmatch(got), got)
        # No command line that is answered or refused writes a file.
        self.assertEqual(self.files(), ["a.zasm", "b.zasm"])


if __name__ == "__main__":
    unittest.main()
