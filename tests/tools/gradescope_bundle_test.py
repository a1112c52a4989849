"""zelk-test --gradescope-bundle: the zip and what it holds, the suites it refuses, and the bundle
run as Gradescope runs it: unpacked into /autograder/source of a root of its own in a mount
namespace, setup.sh once, then run_autograder in a clean environment over a submission."""

import json
import os
import shutil
import struct
import subprocess
import unittest
import zipfile
from pathlib import Path

import in_a_directory

REPO = Path(__file__).resolve().parents[2]
GRADING = REPO / "examples" / "grading"
ZELK_TEST = os.environ.get("ZELK_TEST", "zelk-test")
SANITIZED = bool(os.environ.get("ZELK_SANITIZED"))
TIMEOUT = 60

RIGHT = (GRADING / "right.zasm").read_bytes()
WRONG = (GRADING / "wrong.zasm").read_bytes()
NO_STATIC = "no statically linked zelk-test was found"

# The system folders the namespace's root takes from this machine's; /tmp and /autograder are
# its own.
SYSTEM = ["usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32", "etc"]
# $1 the new root, $2 the folder bound at its /autograder. As the image is built: the bundle's
# run_autograder copied to /autograder, setup.sh run; then, as a submission is graded, the
# script from /autograder with nothing in its environment.
AS_GRADESCOPE = r"""
set -eu
mount -t tmpfs zelk-gradescope "$1"
for d in """ + " ".join(SYSTEM) + r"""; do
  if [ -L "/$d" ]; then ln -s "$(readlink "/$d")" "$1/$d"
  elif [ -d "/$d" ]; then mkdir "$1/$d"; mount --rbind "/$d" "$1/$d"
  fi
done
for d in dev proc; do mkdir "$1/$d"; mount --rbind "/$d" "$1/$d"; done
mkdir -m 1777 "$1/tmp"
mkdir "$1/autograder"
mount --bind "$2" "$1/autograder"
cp "$1/autograder/source/run_autograder" "$1/autograder/run_autograder"
chroot "$1" /bin/bash /autograder/source/setup.sh
exec chroot "$1" /usr/bin/env -i /bin/sh -c 'cd /autograder && exec /autograder/run_autograder'
"""


def is_static_x86_64(data):
    """An ELF x86-64 program without an interpreter: one that loads no shared library."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or struct.unpack_from("<H", data, 18)[0] != 62:
        return False
    phoff, = struct.unpack_from("<Q", data, 32)
    size, count = struct.unpack_from("<HH", data, 54)
    return all(struct.unpack_from("<I", data, phoff + i * size)[0] != 3 for i in range(count))


def bundle(*argv, cwd):
    return subprocess.run([ZELK_TEST, "--gradescope-bundle", *map(str, argv)], capture_output=True,
                          cwd=cwd, timeout=TIMEOUT)


class WithStaticGrader(in_a_directory.InADirectory):
    def setUp(self):
        super().setUp()
        probe = bundle(self.dir / "probe.zip", GRADING / "calc.toml", cwd=self.dir)
        if SANITIZED and NO_STATIC.encode() in probe.stderr:
            self.skipTest("a sanitizer build makes no static zelk-test")
        self.assertEqual(probe.returncode, 0, probe.stderr)

    def make(self, suite_folder, *argv):
        """The bundle of `suite_folder`'s calc.toml, made from inside it."""
        target = self.dir / f"autograder{len(list(self.dir.glob('*.zip')))}.zip"
        done = bundle(target, "calc.toml", *argv, cwd=suite_folder)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        return target


class Refusals(in_a_directory.InADirectory):
    """Found before a static grader is looked for: the sanitizer builds check them too."""

    def test_what_cannot_make_a_bundle(self):
        (self.dir / "s").mkdir()
        (self.dir / "x.in").write_text("1\n")
        (self.dir / "s" / "setup.sh").write_text("1\n")
        cases = [
            ('[[case]]\ninput_file = "../x.in"\n', [],
             "error: 's/../x.in', which the case 'case 1' reads, lies outside the suite's folder: "
             "a bundle holds that folder alone"),
            ('[[case]]\ninput_file = "setup.sh"\n', [],
             "error: 's/setup.sh', which the case 'case 1' reads, has the name of a file the bundle "
             "holds itself"),
            ('[[case]]\n', ["my prog.zasm"],
             "error: the program's name 'my prog.zasm' is not a plain file name"),
            ('[[case]]\n', ["--", "-x.zasm"], "error: the program's name '-x.zasm' is not a plain"),
            ('[[case]]\n', ["a.zasm", "b.zasm"],
             "--gradescope-bundle takes one NAME of the program at most"),
            ('[[case]]\nmatch = 1\n', [], "error: s/calc.toml:2: case[1].match: "),
        ]
        for suite, argv, said in cases:
            with self.subTest(said):
                (self.dir / "s" / "calc.toml").write_text(suite)
                done = bundle(self.dir / "b.zip", "s/calc.toml", *argv, cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertTrue(done.stderr.decode().startswith("zelk-test: " + said),
                                done.stderr)
                self.assertFalse((self.dir / "b.zip").exists())

    def test_command_lines_that_mix_a_bundle_with_a_grading(self):
        cases = [(["--json", "r.json"], "--json is not taken with --gradescope-bundle"),
                 (["-j", "2"], "-j is not taken with --gradescope-bundle"),
                 (["--include-dir", "."], "--include-dir is not taken with --gradescope-bundle"),
                 (["--gradescope-bundle", "c.zip"], "--gradescope-bundle given twice"),
                 (["--gradescope-bundle", "-"], "--gradescope-bundle given twice")]
        for argv, said in cases:
            with self.subTest(said):
                done = bundle("b.zip", *argv, "calc.toml", cwd=GRADING)
                self.assertEqual((done.returncode, done.stdout), (2, b""))
                self.assertTrue(done.stderr.decode().startswith("zelk-test: " + said),
                                done.stderr)
        for value in ("-", ""):
            done = subprocess.run([ZELK_TEST, "--gradescope-bundle", value, "calc.toml"],
                                  capture_output=True, cwd=GRADING, timeout=TIMEOUT)
            self.assertTrue(done.stderr.startswith(
                b"zelk-test: --gradescope-bundle needs the FILE to write"), done.stderr)


class Bundle(WithStaticGrader):
    def test_the_root_holds_the_scripts_the_suite_its_files_and_a_static_grader(self):
        made = self.make(GRADING)
        with zipfile.ZipFile(made) as archive:
            self.assertIsNone(archive.testzip())
            modes = {i.filename: (i.external_attr >> 16, i.compress_type)
                     for i in archive.infolist()}
            self.assertEqual(modes, {"setup.sh": (0o100755, zipfile.ZIP_STORED),
                                     "run_autograder": (0o100755, zipfile.ZIP_STORED),
                                     "zelk-test": (0o100755, zipfile.ZIP_STORED),
                                     "calc.toml": (0o100644, zipfile.ZIP_STORED),
                                     "largest.in": (0o100644, zipfile.ZIP_STORED)})
            for name in ("calc.toml", "largest.in"):
                self.assertEqual(archive.read(name), (GRADING / name).read_bytes())
            self.assertTrue(is_static_x86_64(archive.read("zelk-test")))
            for script in ("setup.sh", "run_autograder"):
                text = archive.read(script).decode()
                self.assertTrue(text.startswith("#!/"), script)
                # Nothing in the bundle fetches anything.
                for word in ("curl", "wget", "apt", "pip", "http"):
                    self.assertNotIn(word, text, script)
        if shutil.which("unzip"):
            tested = subprocess.run(["unzip", "-t", made], capture_output=True, timeout=TIMEOUT)
            self.assertEqual(tested.returncode, 0, tested.stdout)
        # The same suite makes the same bytes.
        again = self.dir / "again.zip"
        self.assertEqual(bundle(again, "calc.toml", cwd=GRADING).returncode, 0)
        self.assertEqual(again.read_bytes(), made.read_bytes())

    def test_the_grader_is_the_static_build_which_bundles_itself(self):
        static = Path(ZELK_TEST).resolve().parent / "zelk-test-static"
        for grader in (ZELK_TEST, static):
            with self.subTest(grader=grader):
                made = self.dir / "s.zip"
                done = subprocess.run([grader, "--gradescope-bundle", made, "calc.toml"],
                                      capture_output=True, cwd=GRADING, timeout=TIMEOUT)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                with zipfile.ZipFile(made) as archive:
                    self.assertEqual(archive.read("zelk-test"), static.read_bytes())

    def test_case_files_keep_their_folders_under_the_suite_s(self):
        suite = self.dir / "suite"
        (suite / "in put").mkdir(parents=True)
        (suite / "in put" / "a.in").write_bytes(b"17\n25\n")
        (suite / "out.txt").write_bytes(b"Sum: 42")
        (suite / "calc.toml").write_text(
            '[[case]]\ninput_file = "in put/a.in"\noutput_file = "out.txt"\nmatch = "contains"\n'
            '[[case]]\ninput_file = "./in put/../in put/a.in"\n'
            '[[case]]\ninput_file = "../suite/out.txt"\n')
        with zipfile.ZipFile(self.make(suite)) as archive:
            self.assertEqual(archive.namelist(), ["setup.sh", "run_autograder", "zelk-test",
                                                  "calc.toml", "in put/a.in", "out.txt"])

    def test_the_bundle_replaces_nothing_it_reads_and_lands_whole(self):
        shutil.copytree(GRADING, self.dir / "g")
        for target, what in (("calc.toml", "the suite"),
                             ("./largest.in", "'largest.in', which the suite's cases read")):
            done = bundle(target, "calc.toml", cwd=self.dir / "g")
            self.assertEqual(done.stderr.decode(), f"zelk-test: error: the bundle '{target}' "
                                                   f"would overwrite {what}\n")
            self.assertEqual((self.dir / "g" / target).read_bytes(),
                             (GRADING / target).read_bytes())
        # A bundle that cannot be written leaves nothing beside its name.
        done = bundle("no/such/b.zip", "calc.toml", cwd=self.dir / "g")
        self.assertEqual(done.returncode, 2)
        self.assertIn(b"cannot write the bundle 'no/such/b.zip'", done.stderr)
        self.assertEqual(sorted(p.name for p in (self.dir / "g").iterdir()),
                         sorted(p.name for p in GRADING.iterdir()))


class OnGradescope(WithStaticGrader):
    """Each run in a namespace of its own: nothing of it is seen outside, and /autograder is
    this test's folder."""

    def setUp(self):
        super().setUp()
        if shutil.which("unshare") is None or shutil.which("chroot") is None:
            self.skipTest("unshare and chroot are needed (util-linux, coreutils)")
        self.namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            self.namespace[1:1] = ["--user", "--map-root-user"]

    def grade(self, made, submission, replace_grader=None):
        """results.json of `made` over the files `submission` names (None: no folder at all)."""
        autograder = self.dir / "autograder"
        shutil.rmtree(autograder, ignore_errors=True)
        (autograder / "results").mkdir(parents=True)
        root = self.dir / "root"
        root.mkdir(exist_ok=True)
        # As an unzip that keeps no modes leaves it: setup.sh must make the scripts runnable.
        with zipfile.ZipFile(made) as archive:
            archive.extractall(autograder / "source")
        if replace_grader is not None:
            (autograder / "source" / "zelk-test").write_text(replace_grader)
        if submission is not None:
            (autograder / "submission").mkdir()
            for name, data in submission.items():
                path = autograder / "submission" / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_bytes(data)
        done = subprocess.run([*self.namespace, "sh", "-c", AS_GRADESCOPE, "sh", root, autograder],
                              capture_output=True, timeout=TIMEOUT)
        if done.returncode != 0 and b"mount" in done.stderr and b"ermission" in done.stderr:
            self.skipTest("this machine allows no mount namespace: " + done.stderr.decode())
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads((autograder / "results" / "results.json").read_text())

    def test_a_submission_is_graded_whatever_its_name_and_wherever_it_is(self):
        made = self.make(GRADING)
        rows = [
            ({"right.zasm": RIGHT}, 5),
            ({"my work/it's \"wrong\" $(x).zasm": WRONG}, 1),
            ({"two\nlines\n.zasm": WRONG}, 1),
            # A Mac's archive adds a folder of its own and "._" files.
            ({"right.zasm": RIGHT, "__MACOSX/._right.zasm": b"\0\5\26\7",
              "._right.zasm": b"\0\5\26\7", "notes.txt": b"mine"}, 5),
            ({".git/objects/x.zasm": WRONG, "src/right.zasm": RIGHT}, 5),
        ]
        for submission, score in rows:
            with self.subTest(sorted(submission)):
                results = self.grade(made, submission)
                self.assertEqual(results["score"], score, results)
                self.assertEqual([t["name"] for t in results["tests"]],
                                 ["small numbers", "a negative sum", "zero", "the largest sum"])

    def test_the_feedback_names_the_program_as_the_submission_does(self):
        results = json.dumps(self.grade(self.make(GRADING), {"-my/broken.zasm": b"jmp nowhere\n"}))
        self.assertIn("-my/broken.zasm:1:", results)
        self.assertNotIn("/autograder", results)

    def test_a_named_program_is_graded_with_what_it_includes(self):
        made = self.make(GRADING, "main.zasm")
        results = self.grade(made, {"main.zasm": b'.include "lib/body.zasm"\n',
                                    "lib/body.zasm": RIGHT})
        self.assertEqual(results["score"], 5, results)

    def test_every_submission_gets_a_results_file_that_says_why(self):
        anything = self.make(GRADING)
        named = self.make(GRADING, "calc.zasm")
        rows = [
            (anything, None, None,
             "No program was found in the submission: submit one .zasm source or .zelk "
             "program file."),
            (anything, {}, None, "No program was found in the submission"),
            (anything, {"a.zasm": RIGHT, "b/c.zelk": b""}, None,
             "The submission holds several programs (.zasm or .zelk files): submit only the one "
             "to grade."),
            (named, {"right.zasm": RIGHT}, None,
             "No file named calc.zasm was found in the submission: submit your program under "
             "that name."),
            (named, {"calc.zasm": RIGHT, "old/calc.zasm": RIGHT}, None,
             "The submission holds several files named calc.zasm: submit only the one to grade."),
            (anything, {"right.zasm": RIGHT}, "#!/bin/sh\nkill -SEGV $$\n",
             "The grader stopped (status 139) before it had graded the submission: please tell "
             "your instructor."),
            (anything, {"right.zasm": RIGHT}, "#!/bin/sh\nexit 1\n",
             "The grader stopped (status 1) before it had graded the submission"),
        ]
        for made, submission, grader, said in rows:
            with self.subTest(said):
                results = self.grade(made, submission, grader)
                self.assertEqual(results["score"], 0)
                self.assertEqual(results["tests"], [])
                self.assertTrue(results["output"].startswith(said), results["output"])


if __name__ == "__main__":
    unittest.main()
