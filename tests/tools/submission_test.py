"""What a student's submission can do to zelk-test and zelk-run: includes confined to its folder,
a submission that cannot be graded graded as such while the others are, a read-only or FIFO
submission."""

import json
import os
import resource
import shutil
import subprocess
import unittest
from pathlib import Path

import in_a_directory

ZELK_TEST = os.environ.get("ZELK_TEST", "zelk-test")
ZELK_RUN = os.environ.get("ZELK_RUN", "zelk-run")
ZELK_DBG = os.environ.get("ZELK_DBG", "zelk-dbg")
ZELK_ASM = os.environ.get("ZELK_ASM", "zelk-asm")
TIMEOUT = 30
NOBODY = 65534

SUITE = '[[case]]\nname = "seven"\nexit = 7\n'
SECRET = "The expected output, hidden from students\n"


def run(*argv, cwd, **kwargs):
    return subprocess.run([*map(str, argv)], capture_output=True, cwd=cwd, timeout=TIMEOUT,
                          stdin=subprocess.DEVNULL, **kwargs)


class InADirectory(in_a_directory.InADirectory):
    def setUp(self):
        super().setUp()
        (self.dir / "grader").mkdir()
        (self.dir / "grader" / "secret.out").write_text(SECRET)
        (self.dir / "suite.toml").write_text(SUITE)
        self.student = self.dir / "student"
        self.student.mkdir()
        (self.student / "ok.zasm").write_text("exit 7\n")


class Includes(InADirectory):
    def test_an_include_outside_the_submission_s_folder_is_refused_by_its_name(self):
        secret = self.dir / "grader" / "secret.out"
        (self.student / "link.zasm").symlink_to(secret)
        (self.student / "sub").mkdir()
        (self.student / "sub" / "up.zasm").symlink_to("..")
        rows = [  # (the path included, as the refusal names it)
            ("../grader/secret.out", "student/../grader/secret.out"),
            (str(secret), str(secret)),
            ("link.zasm", "student/link.zasm"),
            ("sub/up.zasm/../grader/secret.out", "student/sub/up.zasm/../grader/secret.out"),
            ("../grader/none.out", "student/../grader/none.out"),
            ("/dev/zero", "/dev/zero"),
        ]
        for included, name in rows:
            with self.subTest(included):
                (self.student / "p.zasm").write_text(f'.include "{included}"\nexit 7\n')
                said = (f"student/p.zasm:1:10: error: cannot include '{name}': it lies outside "
                        f"the folders a submission may include from (include chain: "
                        f"student/p.zasm:1 -> {name})")
                graded = run(ZELK_TEST, "--json", "r.json", "suite.toml", "student/p.zasm",
                             cwd=self.dir)
                self.assertEqual(graded.stdout.decode(),
                                 f"suite\nstudent/p.zasm  0/1  failed\n"
                                 f"  not assembled: {said}\n")
                report = json.loads((self.dir / "r.json").read_text())
                self.assertEqual(report["programs"][0]["diagnostics"], [said])
                ran = run(ZELK_RUN, "student/p.zasm", cwd=self.dir)
                self.assertEqual((ran.returncode, ran.stderr.decode().splitlines()[0]),
                                 (1, said))
                for done in (graded, ran):
                    self.assertNotIn(b"The", done.stdout + done.stderr)

    def test_the_instructor_s_include_dir_may_be_included_from(self):
        (self.dir / "lib").mkdir()
        (self.dir / "lib" / "seven.zasm").write_text(".macro seven\n  exit 7\n.endm\n")
        (self.student / "p.zasm").write_text('.include "../lib/seven.zasm"\nseven\n')
        for tool, argv, status in [(ZELK_TEST, ["suite.toml", "student/p.zasm"], 0),
                                   (ZELK_RUN, ["student/p.zasm"], 7)]:
            with self.subTest(tool):
                self.assertEqual(run(tool, *argv, cwd=self.dir).returncode, 1)
                done = run(tool, "--include-dir", "lib", *argv, cwd=self.dir)
                self.assertEqual((done.stderr, done.returncode), (b"", status))

    def test_include_dir_must_name_a_folder(self):
        for tool, argv in [(ZELK_TEST, ["suite.toml", "student/ok.zasm"]),
                           (ZELK_RUN, ["student/ok.zasm"])]:
            with self.subTest(tool):
                done = run(tool, "--include-dir", "suite.toml", *argv, cwd=self.dir)
                self.assertEqual(done.returncode, 2)
                name = Path(tool).name
                self.assertTrue(done.stderr.decode().startswith(
                    f"{name}: --include-dir needs a folder, not 'suite.toml'\n"), done.stderr)


class NotGradable(InADirectory):
    def grade(self, *programs, memory=None):
        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        done = run(ZELK_TEST, "-j", "2", "--json", "r.json", "--junit", "r.xml", "--gradescope",
                   "g.json", "suite.toml", *programs, cwd=self.dir,
                   preexec_fn=cap if memory else None)
        return done, json.loads((self.dir / "r.json").read_text())

    def test_a_submission_that_cannot_be_graded_is_its_own_outcome(self):
        os.mkfifo(self.student / "fifo.zelk")
        os.mkfifo(self.student / "fifo.zasm")
        (self.student / "dir.zelk").mkdir()
        rows = [  # (the submission, why it is not gradable)
            ("student/none.zasm",
             "cannot open 'student/none.zasm': No such file or directory"),
            ("student/none.zelk",
             "cannot open 'student/none.zelk': No such file or directory"),
            ("student/fifo.zelk", "'student/fifo.zelk' is not a regular file"),
            ("student/fifo.zasm", "'student/fifo.zasm' is not a regular file"),
            ("student/dir.zelk", "'student/dir.zelk' is not a regular file"),
        ]
        programs = [name for name, _ in rows]
        done, report = self.grade("student/ok.zasm", *programs)
        table = "suite\n" + "student/ok.zasm    1/1  passed\n" + "".join(
            f"{name:<17}  0/1  failed\n  not gradable: {why}\n"
            for name, why in rows)
        self.assertEqual((done.stdout.decode(), done.stderr, done.returncode), (table, b"", 1))
        self.assertEqual([(p["program"], p["diagnostics"], p["cases"][0]["outcome"])
                          for p in report["programs"][1:]],
                         [(name, [why], "not gradable") for name, why in rows])
        self.assertIn('type="not gradable"', (self.dir / "r.xml").read_text())
        # Gradescope's file says why once for the submission, not in each of its tests.
        results = json.loads((self.dir / "g.json").read_text())
        self.assertEqual(results["tests"][1]["output"], "not gradable")
        self.assertEqual(results["output"].splitlines(),
                         [f"{name}: {why}" for name, why in rows])

    def test_out_of_memory_is_one_submission_s_outcome(self):
        cap = 512 << 20
        probe = run(ZELK_TEST, "--version", cwd=self.dir,
                    preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (cap, cap)))
        if probe.returncode != 0:
            self.skipTest("a sanitizer build cannot start under the cap")
        # A regular source of 1 GiB, read whole as a submission's source is: more than the cap.
        with open(self.student / "huge.zasm", "wb") as huge:
            huge.truncate(1 << 30)
        done, report = self.grade("student/huge.zasm", "student/ok.zasm", memory=cap)
        self.assertEqual(done.stdout.decode(),
                         "suite\nstudent/huge.zasm  0/1  failed\n"
                         "  not gradable: out of memory while grading it\n"
                         "student/ok.zasm    1/1  passed\n")
        self.assertEqual([p["score"] for p in report["programs"]], [0, 1])


@unittest.skipUnless(hasattr(os, "geteuid") and shutil.which("setpriv"),
                     "needs setpriv to drop to an unprivileged user")
class ReadOnly(InADirectory):
    """The tools open the program for reading alone: one the user may only read runs. zelk itself
    still opens it for writing too (tests/e2e/test_program_file.py)."""

    def test_a_read_only_program_runs_under_every_tool(self):
        tools = {"zelk-test": ZELK_TEST, "zelk-run": ZELK_RUN, "zelk-dbg": ZELK_DBG}
        as_nobody = []
        if os.geteuid() == 0:  # only another user is refused: each tool runs as nobody
            os.chmod(self.dir, 0o755)
            (self.dir / "bin").mkdir()
            for name, tool in tools.items():
                shutil.copy(tool, self.dir / "bin" / name)
                tools[name] = f"bin/{name}"
            as_nobody = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        # A source's program goes to a temporary file, in a folder that nobody may write.
        (self.dir / "tmp").mkdir(mode=0o777)
        os.chmod(self.dir / "tmp", 0o777)
        env = dict(os.environ, TMPDIR=str(self.dir / "tmp"))
        run(ZELK_ASM, "student/ok.zasm", "-o", "student/ok.zelk", cwd=self.dir, check=True)
        for name in ("ok.zasm", "ok.zelk"):
            os.chmod(self.student / name, 0o444)
        os.chmod(self.student, 0o755)
        rows = [  # (tool, its arguments, the status, standard output)
            ("zelk-test", ["suite.toml", "student/ok.zelk", "student/ok.zasm"], 0,
             b"suite\nstudent/ok.zelk  1/1  passed\nstudent/ok.zasm  1/1  passed\n"),
            ("zelk-run", ["student/ok.zelk"], 7, b""),
            ("zelk-run", ["--max-steps", "5", "student/ok.zelk"], 7, b""),
            ("zelk-dbg", ["--trace=-", "student/ok.zelk"], 7, b"0000  exit 7\n"),
        ]
        for tool, argv, status, out in rows:
            with self.subTest(tool, argv=argv):
                done = run(*as_nobody, tools[tool], *argv, cwd=self.dir, env=env)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, out, b""))
        # The debugger's listing reads the program too.
        done = subprocess.run([*as_nobody, tools["zelk-dbg"], "student/ok.zelk"],
                              input=b"list\nquit\n", capture_output=True, cwd=self.dir, env=env,
                              timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout.decode().splitlines()[1].split()[:5],
                         ["(zdb)", "=>", "0000", "exit", "7"])


if __name__ == "__main__":
    unittest.main()
