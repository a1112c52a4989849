"""zelk-test through its executable: a suite over submissions of every kind, the table, the exit
status, the JSON, JUnit and results.json reports, the suite's errors and the reports' files."""

import json
import csv
import io
import os
import re
import resource
import signal
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import in_a_directory

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import zelk_e2e as e2e  # noqa: E402  assembles with the build's zelk-asm

ZELK_TEST = os.environ.get("ZELK_TEST", "zelk-test")
TIMEOUT = 60

ECHO = (REPO / "examples" / "echo.zasm").read_text()

# One submission of each kind, against ECHO_SUITE.
SUBMISSIONS = {
    "pass.zasm": ECHO,
    "wrong.zasm": ECHO.replace('"You said: "', '"You typed: "'),
    "exit256.zasm": ECHO.replace("exit [length]", "exit 256"),
    "loop.zasm": "again:  jmp again, backward\n",
    "flood.zasm": '.string [10], "spam"\nagain:  print [10]\n        jmp again, backward\n',
    "range.zasm": "mov 1, [5]\nmov 1, [70000]\n",
    "broken.zasm": "mov 1, [5]\njmp lopo\n",
}

ECHO_SUITE = """title = "Echo"
[limits]
steps = 5000
output = 100
[[case]]
name = "a word"
input = "Ada\\n"
output = "Say something: You said: Ada\\r\\n"
exit = 3
points = 2
[[case]]
name = "an empty line"
input_file = "empty.in"
output = "Say something: You said:\\n"
match = "lines"
exit = 0
cells = { 10 = 0, "11..12" = [0, 0] }
"""

TABLE = """Echo
pass.zasm     3/3  passed
wrong.zasm    0/3  failed
  a word (0/2): wrong output: line 1, column 20: expected "Say something: You said: Ada\\r\\n", got "Say something: You typed: Ada\\r\\n"
    input: "Ada\\n"
  an empty line (0/1): wrong output: line 1, column 20: expected "Say something: You said:", got "Say something: You typed:"
    input: "\\n"
exit256.zasm  0/3  failed
  a word (0/2): wrong exit: expected exit 3, got 256
    input: "Ada\\n"
  an empty line (0/1): wrong exit: expected exit 0, got 256
    input: "\\n"
loop.zasm     0/3  failed
  a word (0/2): step limit: loop.zasm:1: again:  jmp again, backward: step limit of 5000 reached (record 0)
    input: "Ada\\n"
  an empty line (0/1): step limit: loop.zasm:1: again:  jmp again, backward: step limit of 5000 reached (record 0)
    input: "\\n"
flood.zasm    0/3  failed
  a word (0/2): output limit: flood.zasm:2: again:  print [10]: output limit of 100 bytes reached (record 5)
    input: "Ada\\n"
  an empty line (0/1): output limit: flood.zasm:2: again:  print [10]: output limit of 100 bytes reached (record 5)
    input: "\\n"
range.zasm    0/3  failed
  a word (0/2): failed: range.zasm:2: mov 1, [70000]: ERangeError -> Fehler bei Bereichsprüfung (record 1)
    input: "Ada\\n"
  an empty line (0/1): failed: range.zasm:2: mov 1, [70000]: ERangeError -> Fehler bei Bereichsprüfung (record 1)
    input: "\\n"
broken.zasm   0/3  failed
  not assembled: broken.zasm:2:5: error: undefined name 'lopo'
"""


NOT_ASCII = "a key, a table header or a value outside a string holds a character that is not ASCII"
ESCAPES_NOT_ASCII = ("a backslash in a multi-line string is followed by a character that is not "
                     "ASCII (after it, a line break and blanks are skipped up to the first ASCII "
                     "character)")


def workers(pid):
    """The live processes whose parent is `pid`: the processor time each has used, in ticks."""
    found = {}
    for entry in Path("/proc").iterdir():
        try:
            stat = (entry / "stat").read_text() if entry.name.isdigit() else ""
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 12 and int(fields[1]) == pid and fields[0] not in "ZX":
            found[int(entry.name)] = int(fields[11]) + int(fields[12])
    return found


def check_junit(test, root):
    """The structure the common JUnit readers take: the counts and times they sum, the elements
    in their order, at most one failure or error a case."""
    def seconds(element):
        test.assertRegex(element.get("time", ""), r"^[0-9]+\.[0-9]{3}$", element.tag)
        return float(element.get("time"))

    test.assertEqual(root.tag, "testsuites")
    totals = {"tests": 0, "failures": 0, "errors": 0}
    for suite in root:
        test.assertEqual(suite.tag, "testsuite")
        tags = [child.tag for child in suite]
        test.assertEqual(tags, sorted(tags, key=["testcase", "system-out", "system-err"].index))
        cases = suite.findall("testcase")
        counts = {"tests": len(cases),
                  "failures": sum(case.find("failure") is not None for case in cases),
                  "errors": sum(case.find("error") is not None for case in cases)}
        test.assertEqual({key: int(suite.get(key)) for key in counts}, counts, suite.get("name"))
        test.assertEqual(suite.get("skipped"), "0")
        for key in totals:
            totals[key] += counts[key]
        for case in cases:
            test.assertTrue(case.get("name") and case.get("classname"))
            seconds(case)
            tags = [child.tag for child in case]
            order = ["properties", "failure", "error", "system-out", "system-err"]
            test.assertEqual(tags, sorted(tags, key=order.index))
            test.assertLessEqual(tags.count("failure") + tags.count("error"), 1)
            for verdict in case.findall("failure") + case.findall("error"):
                test.assertTrue(verdict.get("type") and verdict.get("message"))
        test.assertAlmostEqual(seconds(suite), sum(seconds(case) for case in cases), delta=0.01)
    test.assertEqual({key: int(root.get(key)) for key in totals}, totals)
    seconds(root)


def sanitized():
    """Whether zelk-test is a sanitizer build: one cannot start under an address-space cap."""
    cap = 512 << 20
    probe = subprocess.run([ZELK_TEST, "--version"], capture_output=True, timeout=TIMEOUT,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (cap, cap)))
    return probe.returncode != 0


def memory_tmp():
    """Whether /dev/shm is a memory file system with 1 GiB free, where the workers make their
    programs when TMPDIR names no folder."""
    try:
        mounts = Path("/proc/mounts").read_text().split("\n")
        shm = os.statvfs("/dev/shm")
    except OSError:
        return False
    return (any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in mounts if line)
            and shm.f_bavail * shm.f_frsize >= 1 << 30 and os.access("/dev/shm", os.W_OK))


def grade(*argv, cwd):
    return subprocess.run([ZELK_TEST, *map(str, argv)], capture_output=True, cwd=cwd,
                          timeout=TIMEOUT)


class InADirectory(in_a_directory.InADirectory):
    def write(self, name, text):
        path = self.dir / name
        path.write_text(text, encoding="utf-8")
        return path

    def echo_suite(self):
        self.write("echo.toml", ECHO_SUITE)
        self.write("empty.in", "\n")
        for name, source in SUBMISSIONS.items():
            self.write(name, source)
        return list(SUBMISSIONS)


class Grading(InADirectory):
    def test_each_kind_of_submission_in_the_table_and_the_status(self):
        programs = self.echo_suite()
        done = grade("echo.toml", *programs, cwd=self.dir)
        self.assertEqual((done.stdout.decode(), done.stderr, done.returncode), (TABLE, b"", 1))

    def test_status_0_when_every_case_passes_a_program_file_as_a_source(self):
        self.echo_suite()
        (self.dir / "pass.zelk").write_bytes(e2e.assemble(ECHO))
        done = grade("echo.toml", "pass.zasm", "pass.zelk", cwd=self.dir)
        self.assertEqual(done.stdout.decode(),
                         "Echo\npass.zasm  3/3  passed\npass.zelk  3/3  passed\n")
        self.assertEqual((done.stderr, done.returncode), (b"", 0))

    def test_the_example_suite_grades_its_three_submissions_as_the_guide_shows(self):
        example = REPO / "examples" / "grading"
        guide = (REPO / "docs" / "grading.md").read_text()
        command = "$ zelk-test calc.toml right.zasm wrong.zasm loop.zasm\n"
        shown = guide[guide.index(command) + len(command):guide.index("$ echo $?")]
        self.assertIn("```toml\n" + (example / "calc.toml").read_text() + "```", guide)
        done = grade("calc.toml", "right.zasm", "wrong.zasm", "loop.zasm", "--json",
                     self.dir / "r.json", cwd=example)
        self.assertEqual((done.stdout.decode(), done.returncode), (shown, 1))
        report = json.loads((self.dir / "r.json").read_text())
        self.assertEqual({c["outcome"] for c in report["programs"][2]["cases"]}, {"step limit"})

    def test_the_course_suite_grades_as_the_guide_shows(self):
        example = REPO / "examples" / "grading"
        guide = (REPO / "docs" / "grading.md").read_text()
        self.assertIn("```toml\n" + (example / "course.toml").read_text() + "```", guide)
        command = "$ zelk-test course.toml hello.zasm forgets.zasm\n"
        csv_command = "$ zelk-test --csv - course.toml hello.zasm forgets.zasm 2>/dev/null\n"
        table = guide[guide.index(command) + len(command):guide.index(csv_command)]
        rows = guide[guide.index(csv_command) + len(csv_command):]
        rows = rows[:rows.index("```")]
        done = grade("course.toml", "hello.zasm", "forgets.zasm", cwd=example)
        self.assertEqual((done.stdout.decode(), done.returncode), (table, 1))
        done = grade("--csv", "-", "course.toml", "hello.zasm", "forgets.zasm", cwd=example)
        self.assertEqual((done.stdout.decode(), done.stderr.decode()),
                         (rows.replace("\n", "\r\n"), table))
        shown = guide[guide.index("```json\n", guide.index(csv_command)) + 8:]
        shown = json.loads(shown[:shown.index("```")])
        done = grade("--gradescope", "-", "course.toml", "forgets.zasm", cwd=example)
        results = json.loads(done.stdout)
        results["execution_time"] = shown["execution_time"]
        self.assertEqual(results, shown)
        json_shown = guide[guide.index("```json\n", guide.index("--json - course.toml")) + 8:]
        done = grade("--json", "-", "course.toml", "forgets.zasm", cwd=example)
        self.assertEqual(json.loads(done.stdout), json.loads(json_shown[:json_shown.index("```")]))
        xml_shown = guide[guide.index("```xml\n") + 7:]
        xml_shown = xml_shown[:xml_shown.index("```")]
        done = grade("--junit", "-", "course.toml", "forgets.zasm", cwd=example)
        untimed = re.compile(r'time="[0-9.]+"')
        self.assertEqual(untimed.sub("time", done.stdout.decode()), untimed.sub("time", xml_shown))

    def test_names_that_carry_controls_reach_the_table_made_visible(self):
        # The file name and the suite's texts could clear or retitle the terminal; the JSON
        # report keeps them as they are.
        self.write("t.toml", 'title = "T\\u001b]0;x\\u0007"\n'
                             '[[case]]\nname = "c\\u009b2J"\noutput = "x"\n'
                             'feedback = "f\\u001b[2J"\n')
        self.write("\x1b[2J\u00dc.zasm", "exit 0\n")
        done = grade("--json", "r.json", "t.toml", "\x1b[2J\u00dc.zasm", cwd=self.dir)
        self.assertEqual(done.stdout.decode(),
                         "T\\x1B]0;x\\x07\n"
                         "\\x1B[2J\u00dc.zasm  0/1  failed\n"
                         "  c\\xC2\\x9B2J (0/1): wrong output: line 1, column 1: expected \"x\", "
                         "got the end of the output\n"
                         "    input: \"\"\n"
                         "    feedback: f\\x1B[2J\n")
        report = json.loads((self.dir / "r.json").read_text())
        self.assertEqual((report["suite"], report["programs"][0]["program"],
                          report["programs"][0]["cases"][0]["feedback"]),
                         ("T\x1b]0;x\x07", "\x1b[2J\u00dc.zasm", "f\x1b[2J"))


class Reports(InADirectory):
    def reports(self, *options):
        programs = self.echo_suite()
        done = grade(*options, "--json", "r.json", "--junit", "r.xml", "--gradescope",
                     "results.json", "echo.toml", *programs, cwd=self.dir)
        self.assertEqual((done.stdout.decode(), done.returncode), (TABLE, 1))
        return {name: (self.dir / name).read_bytes() for name in ("r.json", "r.xml",
                                                                  "results.json")}

    def test_the_json_report_in_its_shape(self):
        report = json.loads(self.reports()["r.json"])
        self.assertEqual(list(report), ["suite", "programs"])
        self.assertEqual(report["suite"], "Echo")
        programs = {p["program"]: p for p in report["programs"]}
        self.assertEqual(list(programs), list(SUBMISSIONS))
        first = programs["pass.zasm"]
        self.assertEqual(list(first), ["program", "score", "max_score", "diagnostics", "cases"])
        self.assertEqual(first["cases"][0], {
            "name": "a word", "outcome": "passed", "passed": True, "points": 2, "max_points": 2,
            "steps": first["cases"][0]["steps"], "exit": 3,
            "output": "Say something: You said: Ada\r\n", "failure": None, "detail": "",
            "input": None, "feedback": None})
        self.assertEqual(list(first["cases"][0]),
                         ["name", "outcome", "passed", "points", "max_points", "steps", "exit",
                          "output", "failure", "detail", "input", "feedback"])
        # (outcome, exit, failure, input) of the first case of each submission.
        ends = {name: tuple(p["cases"][0][key] for key in ("outcome", "exit", "failure", "input"))
                for name, p in programs.items()}
        self.assertEqual(ends, {
            "pass.zasm": ("passed", 3, None, None),
            "wrong.zasm": ("wrong output", 3, None, '"Ada\\n"'),
            "exit256.zasm": ("wrong exit", 256, None, '"Ada\\n"'),
            "loop.zasm": ("step limit", None, None, '"Ada\\n"'),
            "flood.zasm": ("output limit", None, None, '"Ada\\n"'),
            "range.zasm": ("failed", None, {"class": "ERangeError",
                                            "message": "Fehler bei Bereichsprüfung",
                                            "record": 1, "file": "range.zasm", "line": 2},
                           '"Ada\\n"'),
            "broken.zasm": ("not assembled", None, None, None),
        })
        self.assertEqual(programs["loop.zasm"]["cases"][0]["steps"], 5000)
        self.assertEqual(programs["flood.zasm"]["cases"][0]["output"], "spam" * 25)
        self.assertEqual(programs["broken.zasm"]["diagnostics"],
                         ["broken.zasm:2:5: error: undefined name 'lopo'"])
        self.assertEqual([p["score"] for p in programs.values()], [3, 0, 0, 0, 0, 0, 0])

    def test_the_reports_are_the_same_however_many_programs_run_at_once(self):
        # But for the runs' wall times, which JUnit and the autograder's file carry.
        def untimed(reports):
            return {name: re.sub(rb'(time="|"execution_time":)[0-9.]+', rb"\1T", text)
                    for name, text in reports.items()}
        self.assertEqual(untimed(self.reports("-j", "1")), untimed(self.reports("-j", "4")))

    def test_the_reports_are_written_a_program_at_a_time(self):
        # Each submission fills its output limit in every case: held whole, every report of a
        # class grows with it; written as each is graded, the peak stays where it was.
        self.write("s.toml", "[limits]\noutput = 65536\n" + "[[case]]\n" * 10)
        self.write("flood.zasm", SUBMISSIONS["flood.zasm"])

        def peak(count):
            run = subprocess.Popen([ZELK_TEST, "-j", "4", "--json", "r.json", "--junit", "r.xml",
                                    "--gradescope", "g.json", "s.toml", *["flood.zasm"] * count],
                                   cwd=self.dir, stdout=subprocess.DEVNULL,
                                   env={**os.environ, "ASAN_OPTIONS": "quarantine_size_mb=0"})
            _, status, usage = os.wait4(run.pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 1)
            return usage.ru_maxrss * 1024

        small, large = peak(10), peak(60)
        self.assertEqual(len(json.loads((self.dir / "r.json").read_bytes())["programs"]), 60)
        self.assertLess(large - small, 32 << 20, (small, large))

    def test_the_junit_report_parses_one_suite_a_program(self):
        root = ET.fromstring(self.reports()["r.xml"])
        check_junit(self, root)
        self.assertEqual((root.tag, root.get("name"), root.get("tests"), root.get("failures"),
                          root.get("errors")), ("testsuites", "Echo", "14", "4", "8"))
        suites = root.findall("testsuite")
        self.assertEqual([s.get("name") for s in suites], list(SUBMISSIONS))
        # A wrong result is a failure; a limit, a failure of the machine and a source that does
        # not assemble are errors.
        self.assertEqual([(s.get("tests"), s.get("failures"), s.get("errors")) for s in suites],
                         [("2", "0", "0")] + [("2", "2", "0")] * 2 + [("2", "0", "2")] * 4)
        wrong = suites[1].findall("testcase")[0]
        self.assertEqual((wrong.get("name"), wrong.get("classname")), ("a word", "Echo.wrong_zasm"))
        failure = wrong.find("failure")
        self.assertEqual(failure.get("type"), "wrong output")
        self.assertTrue(failure.get("message").startswith("wrong output: line 1, column 20: "))
        # The element's text is what readers show: the verdict and the input, not the output.
        self.assertEqual(failure.text, failure.get("message") + '\ninput: "Ada\\n"')
        self.assertEqual(wrong.find("system-out").text, "Say something: You typed: Ada\r\n")
        self.assertEqual(wrong.find("properties/property").attrib,
                         {"name": "steps", "value": "50"})
        self.assertIsNone(suites[0].find("testcase/failure"))
        error = suites[5].find("testcase/error")
        self.assertEqual((error.get("type"), error.get("message")),
                         ("failed", "failed: range.zasm:2: mov 1, [70000]: ERangeError -> "
                                    "Fehler bei Bereichsprüfung (record 1)"))
        self.assertEqual(suites[6].find("system-err").text,
                         "broken.zasm:2:5: error: undefined name 'lopo'\n")

    def test_the_junit_report_holds_whatever_bytes_a_program_prints(self):
        # Markup, a control byte and U+FFFF: XML 1.0 cannot carry the last two at all.
        self.write("t.toml", '[[case]]\nname = "<&\\"case\\">"\noutput = "x"\n')
        self.write("odd.zasm", "mov 1, [10]\nmov '<', [11]\nmov '&', [12]\nmov 0, [13]\n"
                               "println [10]\nmov 0xFFFF, [10]\nmov '>', [11]\nmov 0, [12]\n"
                               "print [10]\n")
        done = grade("--junit", "r.xml", "t.toml", "odd.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        root = ET.parse(self.dir / "r.xml").getroot()
        check_junit(self, root)
        case = root.find("testsuite/testcase")
        self.assertEqual((case.get("name"), case.get("classname")), ('<&"case">', "t.odd_zasm"))
        self.assertEqual(case.find("system-out").text, "\\x01<&\r\n\\xEF\\xBF\\xBF>")

    def test_the_gradescope_results_in_their_shape(self):
        results = json.loads(self.reports()["results.json"])
        self.assertEqual(results["score"], 3)
        self.assertIsInstance(results["execution_time"], (int, float))
        # The diagnostics of a source that does not assemble, once.
        self.assertEqual(results["output"], "broken.zasm: broken.zasm:2:5: error: undefined name "
                                            "'lopo'")
        self.assertNotIn("visibility", results)
        self.assertNotIn("leaderboard", results)
        self.assertEqual(len(results["tests"]), 2 * len(SUBMISSIONS))
        self.assertEqual(results["tests"][0],
                         {"name": "pass.zasm: a word", "number": "1.1", "score": 2,
                          "max_score": 2, "status": "passed", "visibility": "visible",
                          "output": "passed"})
        self.assertEqual(results["tests"][5],
                         {"name": "exit256.zasm: an empty line", "number": "3.2", "score": 0,
                          "max_score": 1, "status": "failed", "visibility": "visible",
                          "output": 'wrong exit: expected exit 0, got 256\ninput: "\\n"'})
        self.assertEqual(results["tests"][13]["output"], "not assembled")
        self.assertEqual(results["tests"][10]["output"].splitlines()[0],
                         "failed: range.zasm:2: mov 1, [70000]: ERangeError -> Fehler bei "
                         "Bereichsprüfung (record 1)")

    def test_a_single_program_s_tests_are_named_by_their_cases(self):
        self.echo_suite()
        grade("--gradescope", "results.json", "echo.toml", "pass.zasm", cwd=self.dir)
        results = json.loads((self.dir / "results.json").read_text())
        self.assertEqual([t["name"] for t in results["tests"]], ["a word", "an empty line"])


class Courses(InADirectory):
    """What a course's suite asks for: fractional points, feedback, visibility, words, a stack
    limit, a leaderboard; and the reports on standard output and as CSV."""

    SUITE = """title = "Sums"
visibility = "after_due_date"
stdout_visibility = "hidden"
leaderboard = "steps"
[[case]]
name = "words"
output = "1  2\\n3"
match = "words"
points = 0.5
[[case]]
name = "secret"
input = "a\\nb\\nc\\nd\\n"
exit = 1
points = 0.25
visibility = "hidden"
feedback = "Exit with 1 once done."
"""

    def suite(self):
        self.write("s.toml", self.SUITE)
        self.write("good.zasm", '.string [10], "1 2"\nprintln [10]\nmov 0x33, [10]\n'
                                'mov 0, [11]\nprint [10]\nexit 1\n')
        self.write("bad.zasm", '.string [10], "1 2"\nprintln [10]\nmov 0x33, [10]\n'
                               'mov 0, [11]\nprint [10]\n')

    def test_fractions_feedback_and_input_in_the_table(self):
        self.suite()
        done = grade("s.toml", "good.zasm", "bad.zasm", cwd=self.dir)
        self.assertEqual(done.stdout.decode(),
                         "Sums\ngood.zasm  0.75/0.75  passed\nbad.zasm   0.5/0.75  failed\n"
                         "  secret (0/0.25): wrong exit: expected exit 1, got 0\n"
                         '    input: "a\\nb\\nc\\n"...\n'
                         "    feedback: Exit with 1 once done.\n")

    def test_gradescope_visibility_leaderboard_and_status(self):
        self.suite()
        for program, board in [("good.zasm", [{"name": "steps", "value": 18, "order": "asc"}]),
                               ("bad.zasm", None)]:
            with self.subTest(program):
                grade("--gradescope", "results.json", "s.toml", program, cwd=self.dir)
                results = json.loads((self.dir / "results.json").read_text())
                self.assertEqual((results["visibility"], results["stdout_visibility"]),
                                 ("after_due_date", "hidden"))
                self.assertEqual(results.get("leaderboard"), board)
                self.assertEqual([(t["number"], t["visibility"], t["status"], t["score"])
                                  for t in results["tests"]],
                                 [("1", "after_due_date", "passed", 0.5),
                                  ("2", "hidden", "passed" if board else "failed",
                                   0.25 if board else 0)])
                self.assertEqual(results["score"], 0.75 if board else 0.5)

    def test_each_report_goes_to_standard_output_the_table_to_standard_error(self):
        self.suite()
        table = grade("s.toml", "good.zasm", "bad.zasm", cwd=self.dir).stdout
        for option in ("--json", "--junit", "--gradescope", "--csv"):
            with self.subTest(option):
                done = grade(option, "-", "--json", "r.json", "s.toml", "good.zasm", "bad.zasm",
                             cwd=self.dir) if option != "--json" else grade(
                                 "--json", "-", "s.toml", "good.zasm", "bad.zasm", cwd=self.dir)
                self.assertEqual((done.stderr, done.returncode), (table, 1))
                if option == "--junit":
                    check_junit(self, ET.fromstring(done.stdout))
                elif option == "--csv":
                    self.assertTrue(done.stdout.startswith(b"program,score"))
                else:
                    self.assertEqual(len(json.loads(done.stdout)), 2 if option == "--json" else 5)

    def test_csv_one_row_a_program_quoted_and_no_formula(self):
        self.write("s.toml", '[[case]]\nname = "a, \\"b\\""\npoints = 1.5\n'
                             '[[case]]\nname = "=1+1"\nexit = 1\n')
        self.write("-x.zasm", "exit 1\n")
        self.write("@y.zasm", "exit 0\n")
        done = grade("--csv", "r.csv", "--", "s.toml", "-x.zasm", "@y.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertEqual((self.dir / "r.csv").read_bytes(),
                         b'program,score,max_score,"a, ""b""",\'=1+1\r\n'
                         b"'-x.zasm,2.5,2.5,1.5,1\r\n"
                         b"'@y.zasm,1.5,2.5,1.5,0\r\n")
        rows = list(csv.reader(io.StringIO((self.dir / "r.csv").read_text(), newline="")))
        self.assertEqual(rows[0][3], 'a, "b"')

    def test_a_failure_names_the_line_of_a_program_file_with_its_map_beside_it(self):
        self.write("t.toml", "[[case]]\n")
        self.write("range.zasm", "mov 1, [5]\nmov 1, [70000]\n")
        assembled = subprocess.run([e2e.ZELK_ASM, "range.zasm", "-o", "range.zelk", "--map",
                                    "range.zelk.map"], cwd=self.dir, capture_output=True,
                                   timeout=TIMEOUT)
        self.assertEqual(assembled.returncode, 0, assembled.stderr)
        said = "failed: range.zasm:2: mov 1, [70000]: ERangeError -> Fehler bei Bereichsprüfung " \
               "(record 1)"
        done = grade("--json", "r.json", "t.toml", "range.zelk", cwd=self.dir)
        self.assertEqual(done.stdout.decode().splitlines()[2], "  case 1 (0/1): " + said)
        failure = json.loads((self.dir / "r.json").read_text())["programs"][0]["cases"][0]
        self.assertEqual((failure["failure"]["file"], failure["failure"]["line"]),
                         ("range.zasm", 2))
        # A map of other bytes is not believed: the record alone.
        (self.dir / "range.zelk").write_bytes((self.dir / "range.zelk").read_bytes() + b"\0" * 10)
        done = grade("t.toml", "range.zelk", cwd=self.dir)
        self.assertEqual(done.stdout.decode().splitlines()[2],
                         "  case 1 (0/1): failed: record 1: ERangeError -> Fehler bei "
                         "Bereichsprüfung")

    def test_the_stack_limit_bounds_a_case_s_memory(self):
        # A program that pushes for ever, with steps enough to grow past a GiB: ended at the
        # default stack limit, the grader's peak stays under 64 MiB; a lower limit of its own.
        self.write("push.zasm", "again:  push 1\n        jmp again, backward\n")
        for limits, said in [("", "stack limit of 8000000 values reached"),
                             ("stack = 10\n", "stack limit of 10 values reached")]:
            with self.subTest(limits):
                self.write("s.toml", f"[limits]\nsteps = 1_000_000_000\n{limits}[[case]]\n")
                run = subprocess.Popen([ZELK_TEST, "-j", "1", "--json", "r.json", "s.toml",
                                        "push.zasm"], cwd=self.dir, stdout=subprocess.PIPE)
                table = run.stdout.read().decode()
                _, status, usage = os.wait4(run.pid, 0)
                self.assertEqual(os.waitstatus_to_exitcode(status), 1)
                self.assertIn("  case 1 (0/1): stack limit: push.zasm:1: again:  push 1: " + said
                              + " (record 0)\n", table)
                case = json.loads((self.dir / "r.json").read_text())["programs"][0]["cases"][0]
                self.assertEqual(case["outcome"], "stack limit")
                if not limits:
                    if sanitized():
                        continue  # its allocator keeps what a plain build's gives back
                    self.assertLess(usage.ru_maxrss * 1024, 64 << 20)
                else:
                    self.assertEqual(case["steps"], 21)  # the eleventh push
                    # The workers read the program another way, and stop at the same push.
                    one = (self.dir / "r.json").read_bytes()
                    subprocess.run([ZELK_TEST, "-j", "2", "--json", "r.json", "s.toml",
                                    "push.zasm", "push.zasm"], cwd=self.dir, timeout=TIMEOUT,
                                   capture_output=True)
                    both = json.loads((self.dir / "r.json").read_bytes())["programs"]
                    self.assertEqual(both, json.loads(one)["programs"] * 2)


class Cells(InADirectory):
    def test_every_cell_of_a_check_is_compared_the_ends_of_a_range_too(self):
        self.write("t.toml", '[[case]]\ncells = { "10..12" = [1, 2, 3], 20 = -7 }\n')
        right = "mov 1, [10]\nmov 2, [11]\nmov 3, [12]\nmov -7, [20]\n"
        rows = [  # (program, what the table says of its case)
            (right, None),
            (right.replace("mov 1, [10]", "mov 9, [10]"), "cell 10: expected 1, got 9"),
            (right.replace("mov 3, [12]", "mov 4, [12]"), "cell 12: expected 3, got 4"),
            (right.replace("mov -7, [20]", ""), "cell 20: expected -7, got 0"),
        ]
        for program, wrong in rows:
            with self.subTest(wrong=wrong):
                self.write("p.zasm", program)
                done = grade("t.toml", "p.zasm", cwd=self.dir)
                lines = done.stdout.decode().splitlines()
                if wrong is None:
                    self.assertEqual((lines[1:], done.returncode), (["p.zasm  1/1  passed"], 0))
                else:
                    self.assertEqual((lines[1:], done.returncode),
                                     (["p.zasm  0/1  failed",
                                       f"  case 1 (0/1): wrong cells: {wrong}",
                                       '    input: ""'], 1))


class Regex(InADirectory):
    # A line of 1 MB is matched, and a nested repetition against a long line it does not match
    # answers at once (it used to keep the grader busy past 30 s at 28 characters).
    PRINTS = ('.cell n = 5\n.cell zero = 6\n.string [10], "{text}"\n'
              'mov {count}, [n]\nmov 0, [zero]\nagain:  print [10]\n'
              '        sub [n], 1\n        cmp [n], [zero]\n'
              '        jne again, backward\n')

    def test_long_lines_are_matched_in_linear_time(self):
        cases = [
            ("a", 1 << 20, "a*", "p.zasm  1/1  passed"),
            ("a", 10000, "(a*)*b", None),
            ("spam", 20000, "(spam)*", "p.zasm  1/1  passed"),
        ]
        for text, count, pattern, said in cases:
            with self.subTest(pattern=pattern):
                self.write("t.toml", f'[limits]\noutput = 2000000\nsteps = 10000000\n[[case]]\n'
                                     f'output = "{pattern}"\nmatch = "regex"\n')
                self.write("p.zasm", self.PRINTS.format(text=text, count=count))
                done = grade("t.toml", "p.zasm", cwd=self.dir)
                lines = done.stdout.decode().splitlines()
                if said is not None:
                    self.assertEqual((lines[1], done.returncode), (said, 0))
                else:
                    self.assertTrue(lines[2].startswith('  case 1 (0/1): wrong output: line 1: '
                                                        'expected a line matching "(a*)*b", '
                                                        'got "aaaa'), lines[2][:100])
                    self.assertEqual(done.returncode, 1)


class SuiteErrors(InADirectory):
    def test_each_error_is_one_line_with_file_line_and_key(self):
        case = '[[case]]\nname = "one"\n'
        cases = [
            ('titel = "x"\n' + case, "s.toml:1: titel: unknown key"),
            (case + "outptu = 'x'\n", "s.toml:3: case[1].outptu: unknown key"),
            (case + "exit = '0'\n", "s.toml:3: case[1].exit: must be an integer from "
                                    "-2147483648 to 4294967295, not a string"),
            (case + "exit = 4294967296\n", "s.toml:3: case[1].exit: must be an integer from "
                                           "-2147483648 to 4294967295, not 4294967296"),
            ("[limits]\nsteps = -1\n" + case, "s.toml:2: limits.steps: must be an integer from "
                                               "0 to 9223372036854775807, not -1"),
            (case + "input_file = 'none.in'\n",
             "s.toml:3: case[1].input_file: cannot read 'none.in': No such file or directory"),
            (case + "input = 'a'\ninput_file = 'none.in'\n",
             "s.toml:4: case[1].input_file: give input or input_file, not both"),
            (case + "output = 'a('\nmatch = 'regex'\n",
             "s.toml:3: case[1].output: line 1 of the pattern is no regex: "),
            (case + "output = 'a'\nmatch = 'fuzzy'\n", "s.toml:4: case[1].match: unknown match "
                                                      "'fuzzy' (exact, lines, ignore-case, "
                                                      "contains, regex or words)"),
            (case + "cells = { \"10..12\" = [1, 2, 3], 12 = 0 }\n",
             "s.toml:3: case[1].cells: cell 12 is checked twice (the ranges overlap)"),
            (case + "cells = { \"10..12\" = [1, 2] }\n",
             's.toml:3: case[1].cells."10..12": must be an array of 3 values, one a cell, not 2'),
            (case + "points = -0.5\n", "s.toml:3: case[1].points: must be a number from 0 to "
                                        "1000000000, not -0.5"),
            (case + "points = nan\n", "s.toml:3: case[1].points: must be a number from 0 to "
                                       "1000000000, not not a finite number"),
            (case + "visibility = 'secret'\n", "s.toml:3: case[1].visibility: unknown visibility "
                                               "'secret' (visible, hidden, after_due_date or "
                                               "after_published)"),
            ("leaderboard = 'time'\n" + case, 's.toml:1: leaderboard: the one leaderboard is '
                                              '"steps"'),
            ("[limits]\nstack = -1\n" + case, "s.toml:2: limits.stack: must be an integer from "
                                               "0 to 9223372036854775807, not -1"),
            # Readers of the reports keep one result a name.
            (case + case, "s.toml:4: case[2].name: two cases are named 'one': case[1] at line 2 "
                          "is the other"),
            (case + '[[case]]\n[[case]]\nname = "case 2"\n',
             "s.toml:5: case[3].name: two cases are named 'case 2': case[2] at line 3 is the "
             "other"),
            (case + "cells = { 65536 = 0 }\n",
             's.toml:3: case[1].cells."65536": a cell is an index from 0 to 65535 or a range '
             '"FIRST..LAST" of them'),
            ('title = "x"\n', "s.toml: case: the suite has no [[case]]"),
            ("case = 3\n", "s.toml:1: case: must be tables, each a [[case]]"),
            (case + "name = 'two'\n", "s.toml:3:8: not TOML: "),
            # Each would be read until memory ran out, or waited for.
            (case + "input_file = '/dev/zero'\n",
             "s.toml:3: case[1].input_file: cannot read '/dev/zero': not a regular file"),
            (case + "input_file = 'fifo.in'\n",
             "s.toml:3: case[1].input_file: cannot read 'fifo.in': not a regular file"),
            (case + "output_file = 'huge.out'\n", "s.toml:3: case[1].output_file: cannot read "
                                                  "'huge.out': larger than 67108864 bytes (64 MiB)"),
            # Past these the parser recurses out of its stack; RE2 would take the long line.
            ("[" + ".".join(["a"] * 300000) + "]\n" + case,
             "s.toml:1: a key or table header of more than 256 dotted parts"),
            ("[" + ".".join(["a"] * 256) + "]\n" + case, "s.toml:1: a: unknown key"),
            # The parser's white space test of such a character is undefined: refused before.
            ("title = 't'\na\u031e = 1\n", "s.toml:2: " + NOT_ASCII),
            ('["café"]\n' + case, "s.toml:1: " + NOT_ASCII),
            ("x = tré\n" + case, "s.toml:1: " + NOT_ASCII),
            ('x = 6"é"\n' + case, "s.toml:1: " + NOT_ASCII),
            # After a backslash the parser tests the next character that is not blank.
            ('title = """a\\é"""\n' + case, "s.toml:1: " + ESCAPES_NOT_ASCII),
            ('title = """a\\  \n\n  é"""\n' + case, "s.toml:1: " + ESCAPES_NOT_ASCII),
            ('title = """a\\\\\né"""\n' + case + "bogus = 1\n",
             "s.toml:5: case[1].bogus: unknown key"),
            ('title = "a\\\\é"\n' + case + "bogus = 1\n", "s.toml:4: case[1].bogus: unknown key"),
            ('title = """é ""\n"""""\n' + case + "bogus = 1\n",
             "s.toml:5: case[1].bogus: unknown key"),
            ("\ufefftitle = 'café' # ü\n" + case + "bogus = 1\n",
             "s.toml:4: case[1].bogus: unknown key"),
            # What a message quotes of the suite stays on its line.
            (case + 'match = "a\\nb\\u001b[2J"\n', "s.toml:3: case[1].match: unknown match "
             "'a\\x0Ab\\x1B[2J' (exact, lines, ignore-case, contains, regex or "
             "words)"),
            ('"a\\nb" = 1\n' + case, "s.toml:1: a\\x0Ab: unknown key"),
            (case + "output = '" + "(" * 30000 + ")" * 30000 + "'\nmatch = 'regex'\n",
             "s.toml:3: case[1].output: line 1 of the pattern nests groups more than 256 deep"),
            (case + "output = '" + "a" * 100000 + "'\nmatch = 'regex'\n",
             "s.toml:3: case[1].output: line 1 of the pattern is longer than 4096 bytes"),
        ]
        os.mkfifo(self.dir / "fifo.in")
        with open(self.dir / "huge.out", "wb") as huge:
            huge.truncate(100 << 30)
        for text, said in cases:
            with self.subTest(said):
                self.write("s.toml", text)
                done = grade("s.toml", "p.zasm", cwd=self.dir)
                self.assertEqual((done.stdout, done.returncode), (b"", 2))
                stderr = done.stderr.decode()
                self.assertTrue(stderr.startswith("zelk-test: error: " + said), stderr)
                self.assertEqual(stderr.count("\n"), 1, stderr)

    def test_a_suite_that_cannot_be_read(self):
        os.mkfifo(self.dir / "fifo.toml")
        with open(self.dir / "huge.toml", "wb") as huge:
            huge.truncate(16 << 20 | 1)
        for suite, why in [("none.toml", "No such file or directory"),
                           ("fifo.toml", "not a regular file"),
                           ("huge.toml", "larger than 16777216 bytes (16 MiB)")]:
            with self.subTest(suite):
                done = grade(suite, "p.zasm", cwd=self.dir)
                self.assertEqual((done.stdout, done.returncode), (b"", 2))
                self.assertEqual(done.stderr.decode(),
                                 f"zelk-test: error: {suite}: cannot read the suite: {why}\n")


class Files(InADirectory):
    def test_a_report_may_not_replace_what_the_run_reads(self):
        programs = self.echo_suite()
        self.write("lib.zasm", "; shared\n")
        self.write("inc.zasm", '.include "lib.zasm"\n' + ECHO)
        self.write("out.txt", "Say something: You said: Ada\r\n")
        with open(self.dir / "echo.toml", "a") as suite:
            suite.write('[[case]]\nname = "from a file"\ninput = "Ada\\n"\n'
                        'output_file = "out.txt"\n')
        # What is refused before grading leaves standard output empty; an include is known only
        # once its source is assembled, after the table.
        for option, name, what, table in [
                ("--json", "echo.toml", "the suite", False),
                ("--junit", "pass.zasm", "the program 'pass.zasm'", False),
                ("--junit", "./pass.zasm", "the program 'pass.zasm'", False),
                # Not a file until written, and still the program's path once resolved.
                ("--junit", "no/../pass.zasm", "the program 'pass.zasm'", False),
                ("--json", "empty.in", "'empty.in', which the case 'an empty line' reads", False),
                ("--gradescope", "out.txt", "'out.txt', which the case 'from a file' reads", False),
                ("--json", "lib.zasm", "'lib.zasm', which 'inc.zasm' includes", True)]:
            with self.subTest(name):
                target = self.dir / os.path.normpath(name)
                before = target.read_bytes()
                done = grade(option, name, "echo.toml", *programs, "inc.zasm", cwd=self.dir)
                self.assertEqual((bool(done.stdout), done.returncode), (table, 2))
                self.assertEqual(done.stderr.decode(), f"zelk-test: error: the report '{name}' "
                                                       f"would overwrite {what}\n")
                self.assertEqual(target.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir() if p.name.startswith(".")), [])

    def test_a_report_is_put_in_place_whole_by_a_rename(self):
        # Another name for the old report keeps it: the new one was never written into it, so
        # no reader (nor a second run writing the same report) sees half of one.
        self.echo_suite()
        self.write("r.json", "old")
        os.link(self.dir / "r.json", self.dir / "kept.json")
        done = grade("--json", "r.json", "echo.toml", "pass.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads((self.dir / "r.json").read_bytes())["suite"], "Echo")
        self.assertEqual((self.dir / "kept.json").read_text(), "old")
        # A report through a link replaces the file it names; the link stays.
        os.symlink("r.json", self.dir / "link.json")
        done = grade("--json", "link.json", "echo.toml", "wrong.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertTrue((self.dir / "link.json").is_symlink())
        self.assertEqual(json.loads((self.dir / "r.json").read_bytes())["programs"][0]["program"],
                         "wrong.zasm")
        self.assertEqual(sorted(p.name for p in self.dir.iterdir() if p.name.startswith(".")), [])

    def test_a_grader_stopped_by_a_signal_leaves_no_temporary_program(self):
        self.write("s.toml", "[limits]\nsteps = 1_000_000_000_000\n[[case]]\n")
        programs = [self.write(f"loop{n}.zasm", SUBMISSIONS["loop.zasm"]).name for n in range(3)]
        tmp = self.dir / "tmp"
        tmp.mkdir()
        run = subprocess.Popen([ZELK_TEST, "-j", "3", "s.toml", *programs], cwd=self.dir,
                               env={**os.environ, "TMPDIR": str(tmp)}, stdout=subprocess.DEVNULL)
        time.sleep(1)
        run.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(TIMEOUT), -signal.SIGTERM)
        self.assertEqual(list(tmp.iterdir()), [])

    def test_a_grader_stopped_by_a_signal_leaves_no_temporary_report(self):
        # The report is written beside its target as the programs are graded; a signal ends the
        # grading in this process and in the workers' pool alike.
        self.write("s.toml", "[limits]\nsteps = 1_000_000_000_000\n[[case]]\n")
        self.write("r.json", "old")
        programs = [self.write(f"loop{n}.zasm", SUBMISSIONS["loop.zasm"]).name for n in range(2)]
        for jobs in ("1", "2"):
            with self.subTest(jobs=jobs):
                run = subprocess.Popen([ZELK_TEST, "-j", jobs, "--json", "r.json", "s.toml",
                                        *programs], cwd=self.dir, stdout=subprocess.DEVNULL)
                deadline = time.monotonic() + TIMEOUT
                while (not any(p.name.startswith(".r.json.") for p in self.dir.iterdir())
                       and time.monotonic() < deadline):
                    time.sleep(0.05)
                run.send_signal(signal.SIGTERM)
                self.assertEqual(run.wait(TIMEOUT), -signal.SIGTERM)
                self.assertEqual([p.name for p in self.dir.iterdir() if p.name.startswith(".")],
                                 [])
                self.assertEqual((self.dir / "r.json").read_text(), "old")

    @unittest.skipUnless(memory_tmp(), "needs a /dev/shm of 1 GiB free in memory")
    def test_without_tmpdir_the_workers_programs_are_made_in_memory_and_removed(self):
        # Without TMPDIR a worker's temporary programs go under /dev/shm, whose files cost no
        # disk's bookkeeping; its folder goes with it. Its running program is open, removed.
        self.write("s.toml", "[limits]\nsteps = 1_000_000_000_000\n[[case]]\n")
        programs = [self.write(f"loop{n}.zasm", SUBMISSIONS["loop.zasm"]).name for n in range(2)]
        env = {name: value for name, value in os.environ.items() if name != "TMPDIR"}
        run = subprocess.Popen([ZELK_TEST, "-j", "2", "s.toml", *programs], cwd=self.dir, env=env,
                               stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        folders = set()
        while len(folders) < 2 and time.monotonic() < deadline:
            for pid in workers(run.pid):
                for fd in Path(f"/proc/{pid}/fd").glob("*"):
                    try:
                        target = os.readlink(fd)
                    except OSError:
                        continue
                    if target.startswith("/dev/shm/zelk-test-"):
                        folders.add(Path(target).parent)
            time.sleep(0.05)
        self.assertEqual(len(folders), 2)
        run.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(TIMEOUT), -signal.SIGTERM)
        self.assertEqual([folder for folder in folders if folder.exists()], [])

    @unittest.skipUnless(memory_tmp(), "needs a /dev/shm of 1 GiB free in memory")
    def test_without_tmpdir_one_job_makes_its_programs_in_memory_too(self):
        self.write("s.toml", "[limits]\nsteps = 1_000_000_000_000\n[[case]]\n")
        self.write("loop.zasm", SUBMISSIONS["loop.zasm"])
        env = {name: value for name, value in os.environ.items() if name != "TMPDIR"}
        run = subprocess.Popen([ZELK_TEST, "-j", "1", "s.toml", "loop.zasm"], cwd=self.dir,
                               env=env, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        opened = []
        while not opened and time.monotonic() < deadline:
            for fd in Path(f"/proc/{run.pid}/fd").glob("*"):
                try:
                    target = os.readlink(fd)
                except OSError:
                    continue
                if "/zelk-" in target:
                    opened.append(target)
            time.sleep(0.05)
        run.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(TIMEOUT), -signal.SIGTERM)
        self.assertEqual(len(opened), 1, opened)
        self.assertTrue(opened[0].startswith("/dev/shm/zelk-"), opened)

    @unittest.skipUnless(Path("/proc/self/stat").exists(), "needs /proc")
    def test_a_worker_killed_by_a_signal_leaves_its_program_not_gradable_the_others_graded(self):
        # The endless loop's worker is the one that keeps using the processor; killing it stands
        # for the kernel's killer of a process out of memory. It holds the last program too, not
        # yet begun, which another worker grades.
        self.write("s.toml", "[limits]\nsteps = 1_000_000_000_000\n[[case]]\nname = \"c\"\n"
                   "[[case]]\nname = \"d\"\n")
        self.write("loop.zasm", SUBMISSIONS["loop.zasm"])
        self.write("ok.zasm", "mov 1, [5]\n")
        run = subprocess.Popen([ZELK_TEST, "-j", "2", "--json", "r.json", "s.toml", "loop.zasm",
                                "ok.zasm", "ok.zasm"], cwd=self.dir, stdout=subprocess.PIPE)
        deadline = time.monotonic() + TIMEOUT
        busy = []
        while not busy and time.monotonic() < deadline:
            busy = [pid for pid, ticks in workers(run.pid).items() if ticks >= 30]
            time.sleep(0.05)
        self.assertEqual(len(busy), 1)
        os.kill(busy[0], signal.SIGKILL)
        table = run.communicate(timeout=TIMEOUT)[0].decode()
        self.assertEqual(run.returncode, 1)
        why = "its grading was ended by signal 9 (Killed)"
        self.assertEqual(table, "s\nloop.zasm  0/2  failed\n"
                                f"  not gradable: {why}\n"
                                "ok.zasm    2/2  passed\nok.zasm    2/2  passed\n")
        programs = json.loads((self.dir / "r.json").read_bytes())["programs"]
        self.assertEqual([[c["outcome"] for c in p["cases"]] for p in programs],
                         [["not gradable"] * 2, ["passed"] * 2, ["passed"] * 2])

    def test_a_grading_to_its_end_leaves_no_worker_and_no_folder(self):
        # The workers end on their own once no program is left, each removing its folder, and the
        # grader waits for them before it ends: their processor time is counted as its children's
        # (two programs of 10^8 steps, a quarter of a second each; the grader alone takes little).
        self.write("s.toml", "[limits]\nsteps = 100_000_000\n[[case]]\n")
        programs = [self.write(f"loop{n}.zasm", SUBMISSIONS["loop.zasm"]).name for n in range(2)]
        tmp = self.dir / "tmp"
        tmp.mkdir()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        done = subprocess.run([ZELK_TEST, "-j", "2", "s.toml", *programs], cwd=self.dir,
                              env={**os.environ, "TMPDIR": str(tmp)}, capture_output=True,
                              timeout=TIMEOUT)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stdout.decode().count("step limit of 100000000 reached"), 2)
        self.assertEqual(list(tmp.iterdir()), [])
        used = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
        self.assertGreater(used, 0.2)

    @unittest.skipUnless(Path("/proc/self/stat").exists(), "needs /proc")
    def test_the_workers_end_with_the_grader_killed_their_folders_removed(self):
        self.write("s.toml", "[limits]\nsteps = 1_000_000_000_000\n[[case]]\n")
        programs = [self.write(f"loop{n}.zasm", SUBMISSIONS["loop.zasm"]).name for n in range(3)]
        tmp = self.dir / "tmp"
        tmp.mkdir()
        run = subprocess.Popen([ZELK_TEST, "-j", "3", "s.toml", *programs], cwd=self.dir,
                               env={**os.environ, "TMPDIR": str(tmp)}, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + TIMEOUT
        while len(started := workers(run.pid)) < 3 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(started), 3)
        run.kill()
        run.wait(TIMEOUT)
        while time.monotonic() < deadline and any(
                Path(f"/proc/{pid}/stat").exists() and
                Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] not in "ZX"
                for pid in started):
            time.sleep(0.05)
        self.assertLess(time.monotonic(), deadline)
        # Each worker's folder for its temporary programs goes with it.
        self.assertEqual(list(tmp.iterdir()), [])

    @unittest.skipUnless(Path("/proc/self/stat").exists() and hasattr(os, "sched_setaffinity")
                         and len(os.sched_getaffinity(0)) >= 2, "needs /proc and two processors")
    def test_without_j_the_workers_are_the_processors_the_grader_may_run_on(self):
        # Narrowed to two processors (as a container or taskset does), the grader starts two
        # workers for three programs, whatever the machine holds.
        self.write("s.toml", "[limits]\nsteps = 1_000_000_000_000\n[[case]]\n")
        programs = [self.write(f"loop{n}.zasm", SUBMISSIONS["loop.zasm"]).name for n in range(3)]
        two = set(sorted(os.sched_getaffinity(0))[:2])
        tmp = self.dir / "tmp"
        tmp.mkdir()
        run = subprocess.Popen([ZELK_TEST, "s.toml", *programs], cwd=self.dir,
                               env={**os.environ, "TMPDIR": str(tmp)}, stdout=subprocess.DEVNULL,
                               preexec_fn=lambda: os.sched_setaffinity(0, two))
        deadline = time.monotonic() + TIMEOUT
        while len(workers(run.pid)) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)  # the pool starts its workers at once: a third would be there by now
        started = len(workers(run.pid))
        run.send_signal(signal.SIGTERM)
        self.assertEqual(run.wait(TIMEOUT), -signal.SIGTERM)
        self.assertEqual(started, 2)

    def test_a_report_that_cannot_be_written(self):
        self.echo_suite()
        done = grade("--json", "no/such/r.json", "echo.toml", "pass.zasm", cwd=self.dir)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, b"zelk-test: error: cannot write the report "
                                      b"'no/such/r.json': No such file or directory\n")
        self.assertTrue(done.stdout.startswith(b"Echo\n"))

    def test_command_line_errors(self):
        cases = [([], "missing the SUITE.toml to grade by"),
                 (["s.toml"], "missing the PROGRAM to grade"),
                 (["-j", "0", "s.toml", "p.zasm"], "-j needs a number N from 1 to 1024, not '0'"),
                 (["--json", "a", "--json", "b", "s.toml", "p"], "--json given twice: one FILE only"),
                 (["--junit", "-", "--csv", "-", "s.toml", "p"],
                  "only one report may go to standard output ('-'): --junit and --csv both ask "
                  "for it"),
                 (["--json", "r", "--junit", "r", "s.toml", "p"],
                  "two reports would be written to one file: 'r' and 'r'"),
                 (["--json", "a.json", "--junit", "./a.json", "s.toml", "p"],
                  "two reports would be written to one file: 'a.json' and './a.json'"),
                 (["--json", "a.json", "--gradescope", "no/../a.json", "s.toml", "p"],
                  "two reports would be written to one file: 'a.json' and 'no/../a.json'"),
                 (["--jsno", "r", "s.toml", "p"], "unknown option '--jsno'"),
                 (["--include-dir", "none", "s.toml", "p"],
                  "--include-dir needs a folder, not 'none'")]
        for argv, said in cases:
            with self.subTest(said):
                done = grade(*argv, cwd=self.dir)
                self.assertEqual((done.stdout, done.returncode), (b"", 2))
                self.assertTrue(done.stderr.decode().startswith("zelk-test: " + said),
                                done.stderr)


if __name__ == "__main__":
    unittest.main()
