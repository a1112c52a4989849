"""make install: the seven programs and their manual pages, the documents, the examples and the
editors' files, where PREFIX and DESTDIR put them; `make install` from an optimised, stripped
build."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

import in_a_directory

BUILD = Path(os.environ.get("ZELK_BUILD_DIR", "build"))
SOURCE = Path(os.environ.get("ZELK_SOURCE_DIR", ".")).resolve()

PROGRAMS = ["zelk", "zelk-asm", "zelk-dbg", "zelk-dis", "zelk-lsp", "zelk-run", "zelk-similar",
            "zelk-test"]
# Installed as they are in the sources: installed path -> source path.
SHARED = {
    **{f"share/man/man1/{p}.1": f"docs/man/{p}.1" for p in PROGRAMS},
    **{f"share/doc/zelk/{d.name}": f"docs/{d.name}" for d in SOURCE.glob("docs/*.md")},
    "share/doc/zelk/LICENSE": "LICENSE",
    **{f"share/doc/zelk/examples/{e.name}": f"examples/{e.name}"
       for e in SOURCE.glob("examples/*.zasm")},
    **{f"share/doc/zelk/examples/grading/{e.name}": f"examples/grading/{e.name}"
       for e in SOURCE.glob("examples/grading/*")},
    **{f"share/zelk/{f.relative_to(SOURCE)}": str(f.relative_to(SOURCE))
       for f in SOURCE.glob("editors/**/*") if f.is_file()},
}
# The static zelk-test that a Gradescope bundle carries, where zelk-test finds it; a sanitizer
# build makes none.
STATIC_GRADER = [] if os.environ.get("ZELK_SANITIZED") else ["libexec/zelk/zelk-test-static"]
LAYOUT = sorted([f"bin/{p}" for p in PROGRAMS] + STATIC_GRADER + list(SHARED))
VERSION = re.search(r"project\(zelk VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)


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
        for installed, source in SHARED.items():
            self.assertEqual((root / installed).read_bytes(), (SOURCE / source).read_bytes())
        # The installed zelk-test finds the static one it bundles.
        if STATIC_GRADER:
            with tempfile.TemporaryDirectory() as out:
                made = subprocess.run([root / "bin/zelk-test", "--gradescope-bundle",
                                       Path(out) / "b.zip", SOURCE / "examples/grading/calc.toml"],
                                      capture_output=True, timeout=60)
                self.assertEqual((made.returncode, made.stderr), (0, b""))
                with zipfile.ZipFile(Path(out) / "b.zip") as archive:
                    self.assertEqual(archive.read("zelk-test"),
                                     (root / STATIC_GRADER[0]).read_bytes())
        # The version is the project's.
        for program in PROGRAMS[1:]:
            done = subprocess.run([root / "bin" / program, "--version"], capture_output=True,
                                  timeout=30)
            self.assertEqual((done.returncode, done.stdout, done.stderr),
                             (0, f"{program} {VERSION}\n".encode(), b""))

    def test_cmake_install_honours_the_prefix_and_destdir(self):
        env = dict(os.environ, DESTDIR=str(self.stage))
        done = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/opt/zelk"],
                              capture_output=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.check_layout("/opt/zelk")

    @unittest.skipIf(os.environ.get("ZELK_SANITIZED"), "the plain build's run builds it")
    def test_make_install_installs_an_optimised_stripped_build(self):
        # make's own release folder, kept in this build directory so that a later run only
        # brings it up to date; with the flags this build was configured with (-Werror in CI).
        flags = BUILD / "configure-flags"
        if not flags.exists():
            raise unittest.SkipTest(f"{BUILD} was not configured by make")
        release = BUILD.resolve() / "install-test-release"
        # As if configured by hand, with an entry of the user's own: make configures its flags
        # on top of that cache and keeps the entry.
        subprocess.run(["cmake", "-S", SOURCE, "-B", release, "-G", "Ninja",
                        "-DZELK_USERS_OWN=kept"], capture_output=True, check=True, timeout=120)
        (release / "configure-flags").unlink(missing_ok=True)
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        done = subprocess.run(
            ["make", "-s", "-C", SOURCE, "install", f"RELEASE_BUILD={release}",
             f"CMAKE_FLAGS={flags.read_text().rstrip(chr(10))}", "PREFIX=/usr",
             f"DESTDIR={self.stage}"],
            capture_output=True, env=env, timeout=900)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.check_layout("/usr")
        cache = (release / "CMakeCache.txt").read_text()
        self.assertIn("CMAKE_BUILD_TYPE:STRING=Release\n", cache)
        self.assertIn("ZELK_USERS_OWN:UNINITIALIZED=kept\n", cache)
        if shutil.which("readelf"):
            for program in PROGRAMS:
                sections = subprocess.run(["readelf", "-S", "-W", self.stage / "usr/bin" / program],
                                          capture_output=True, check=True, timeout=30).stdout
                self.assertNotIn(b".symtab", sections, program)
                self.assertNotIn(b".debug_", sections, program)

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
