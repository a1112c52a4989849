"""make install: the five programs and their manual pages, where PREFIX and DESTDIR put them."""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

import in_a_directory

BUILD = Path(os.environ.get("ZELK_BUILD_DIR", "build"))
SOURCE = Path(os.environ.get("ZELK_SOURCE_DIR", ".")).resolve()

PROGRAMS = ["zelk", "zelk-asm", "zelk-dbg", "zelk-dis", "zelk-run"]
LAYOUT = sorted([f"bin/{p}" for p in PROGRAMS] + [f"share/man/man1/{p}.1" for p in PROGRAMS])


def tree(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


class Install(in_a_directory.InADirectory):
    def setUp(self):
        super().setUp()
        self.stage = self.dir

    def check_layout(self, prefix):
        root = self.stage / prefix.lstrip("/")
        # Nothing else: not the test-only builds of the interpreter, nothing outside the prefix.
        self.assertEqual(tree(self.stage), [str(Path(prefix.lstrip("/")) / f) for f in LAYOUT])
        for program in PROGRAMS:
            installed = root / "bin" / program
            self.assertTrue(os.access(installed, os.X_OK), installed)
            self.assertEqual((root / "share/man/man1" / f"{program}.1").read_bytes(),
                             (SOURCE / "docs/man" / f"{program}.1").read_bytes())
        for program in PROGRAMS[1:]:
            done = subprocess.run([root / "bin" / program, "--version"], capture_output=True,
                                  timeout=30)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            self.assertTrue(done.stdout.startswith(program.encode() + b" "), done.stdout)

    def test_cmake_install_honours_the_prefix_and_destdir(self):
        env = dict(os.environ, DESTDIR=str(self.stage))
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/opt/zelk"],
                              capture_output=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.check_layout("/opt/zelk")

    def test_make_install(self):
        # Only a build directory that make configured records its flags; with them, make finds
        # it up to date and does not configure it anew.
        flags = BUILD / "configure-flags"
        if not flags.exists():
            raise unittest.SkipTest(f"{BUILD} was not configured by make")
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        done = subprocess.run(
            ["make", "-s", "-C", SOURCE, "install", f"BUILD={BUILD.resolve()}",
             f"CMAKE_FLAGS={flags.read_text().rstrip(chr(10))}", "PREFIX=/usr",
             f"DESTDIR={self.stage}"],
            capture_output=True, env=env, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.check_layout("/usr")

    def test_manual_pages_format_without_warnings(self):
        if shutil.which("groff") is None:
            raise unittest.SkipTest("groff is not installed")
        for program in PROGRAMS:
            with self.subTest(page=program):
                page = SOURCE / "docs/man" / f"{program}.1"
                done = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page],
                                      capture_output=True, timeout=30)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                text = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", page],
                                      capture_output=True, timeout=30).stdout.decode()
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "SEE ALSO"):
                    self.assertIn(f"\n{section}\n", text)


if __name__ == "__main__":
    unittest.main(argv=sys.argv)
