"""The guide's Gradescope and CI sections against what zelk-test writes: the bundle's listing and
messages as the guide gives them, and each CI job's commands, taken from the guide, run over a
repository laid out as the jobs expect, its reports where the job hands them to the CI system."""

import json
import os
import re
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

import in_a_directory

REPO = Path(__file__).resolve().parents[2]
GUIDE = (REPO / "docs" / "grading.md").read_text()
GRADING = REPO / "examples" / "grading"
ZELK_TEST = os.environ.get("ZELK_TEST", "zelk-test")
SANITIZED = bool(os.environ.get("ZELK_SANITIZED"))
TIMEOUT = 60


def section(title):
    """The text under the heading `title` (of any level), up to the next heading of its level."""
    found = re.search(r"^(#+) " + re.escape(title) + r"\n", GUIDE, re.MULTILINE)
    assert found, title
    rest = GUIDE[found.end():]
    end = re.search(r"^#{1,%d} " % len(found.group(1)), rest, re.MULTILINE)
    return rest[:end.start()] if end else rest


def blocks(text, language=""):
    return re.findall(r"^```" + language + r"\n(.*?)^```\n", text, re.MULTILINE | re.DOTALL)


def gitlab(snippet):
    """The job's commands, and the files it keeps: the JUnit report and the other paths."""
    commands = re.findall(r"^  script:\n((?:    - .*\n)+)", snippet, re.MULTILINE)[0]
    paths = re.findall(r"^    paths:\n((?:      - .*\n)+)", snippet, re.MULTILINE)[0]
    return ([c[len("    - "):] for c in commands.splitlines()],
            re.findall(r"^      junit: (.*)$", snippet, re.MULTILINE) +
            [p[len("      - "):] for p in paths.splitlines()])


def jenkins(snippet):
    return (re.findall(r"^ +sh '(.*)'$", snippet, re.MULTILINE),
            re.findall(r"^ +junit '(.*)'$", snippet, re.MULTILINE))


def github(snippet):
    paths = re.findall(r"^          path: \|\n((?:            .*\n)+)", snippet, re.MULTILINE)[0]
    return (re.findall(r"^        run: (.*)$", snippet, re.MULTILINE),
            [p.strip() for p in paths.splitlines()])


# Each CI system: its snippet, how to read it, what marks the reports as kept whatever the
# grading did, and the status its commands end with when a case fails (Jenkins passes that to
# its junit step, which marks the build unstable).
CI = [
    ("GitLab", "yaml", gitlab, ["    when: always\n", "    exit_codes: 1\n"], 1),
    ("Jenkins", "groovy", jenkins, ["  post {\n    always {\n      junit "], 0),
    ("GitHub", "yaml", github, ["        if: always()\n"], 1),
]


class Ci(in_a_directory.InADirectory):
    def repository(self, program):
        (self.dir / "tests").mkdir(exist_ok=True)
        for name in ("calc.toml", "largest.in"):
            shutil.copy(GRADING / name, self.dir / "tests" / name)
        shutil.copy(GRADING / program, self.dir / "calc.zasm")

    def test_each_job_grades_and_keeps_its_reports(self):
        env = dict(os.environ, PATH=f"{Path(ZELK_TEST).resolve().parent}:{os.environ['PATH']}")
        for system, language, read, kept, failing in CI:
            snippet, = blocks(section(system), language)
            commands, reports = read(snippet)
            for mark in kept:
                self.assertIn(mark, snippet, system)
            for program, status, score in (("right.zasm", 0, 5), ("wrong.zasm", failing, 1)):
                with self.subTest(system=system, program=program):
                    self.repository(program)
                    for report in reports:
                        (self.dir / report).unlink(missing_ok=True)
                    # As a runner does: each command in a shell that stops at a failure.
                    done = subprocess.run(["bash", "-e", "-c", "\n".join(commands)], cwd=self.dir,
                                          env=env, capture_output=True, timeout=TIMEOUT)
                    self.assertEqual(done.returncode, status, done.stderr)
                    junit = ET.parse(self.dir / reports[0]).getroot()
                    self.assertEqual(junit.tag, "testsuites")
                    self.assertEqual(len(junit.findall("testsuite/testcase")), 4)
                    failed = len(junit.findall("testsuite/testcase/failure"))
                    self.assertEqual(failed, 0 if score == 5 else 3)
                    for report in reports[1:]:
                        self.assertEqual(json.loads((self.dir / report).read_text())
                                         ["programs"][0]["score"], score)


class Gradescope(in_a_directory.InADirectory):
    def bundle(self, *argv):
        shutil.copytree(GRADING, self.dir / "g", dirs_exist_ok=True)
        done = subprocess.run([ZELK_TEST, "--gradescope-bundle", "autograder.zip", "calc.toml",
                               *argv], capture_output=True, cwd=self.dir / "g", timeout=TIMEOUT)
        if SANITIZED and b"no statically linked zelk-test" in done.stderr:
            self.skipTest("a sanitizer build makes no static zelk-test")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        with zipfile.ZipFile(self.dir / "g" / "autograder.zip") as archive:
            return archive.namelist(), archive.read("run_autograder").decode()

    def test_the_listing_and_the_messages_are_the_bundle_s(self):
        text = section("Grading on Gradescope")
        session = blocks(text)[0].splitlines()
        self.assertEqual(session[0], "$ zelk-test --gradescope-bundle autograder.zip calc.toml")
        self.assertEqual(session[1], "$ unzip -Z1 autograder.zip")
        names, anything = self.bundle()
        self.assertEqual(session[2:], names)
        _, named = self.bundle("calc.zasm")
        rows = text[text.index("|---|---|\n"):].split("\n\n")[0]
        messages = re.findall(r"^\| [^|]+ \| `(.*)` \|$", rows, re.MULTILINE)
        self.assertEqual(len(messages), 4)
        for message in messages:
            with self.subTest(message):
                said = f'give_up "{message.replace("139", "$status")}"'
                self.assertIn(said, anything + named)


if __name__ == "__main__":
    unittest.main()
