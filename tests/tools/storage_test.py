"""The tools' outputs where they cannot be written: a full file system and a folder the user may
not write. Each tool says which file and gives status 1; a program or a listing that did not fit
is removed rather than left cut short."""

import os
import shutil
import subprocess
import unittest
from pathlib import Path

import in_a_directory

ZELK_ASM = os.environ.get("ZELK_ASM", "zelk-asm")
ZELK_DIS = os.environ.get("ZELK_DIS", "zelk-dis")
ZELK_DBG = os.environ.get("ZELK_DBG", "zelk-dbg")
TIMEOUT = 60

# 64 KiB of file system: the program of BIG_SOURCE, its listing and its text do not fit.
TINY = "64k"
BIG_SOURCE = "".join(f"exit {i}\n" for i in range(20000))
# Its trace is some 9,000 lines.
LOOP_SOURCE = """\
.cell n = 10
        mov 3000, [n]
again:  sub [n], 1
        cmp [n], [11]
        jne again, backward
        exit 0
"""
UNPRIVILEGED = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def on_a_full_disk(script, cwd):
    """Runs a shell script in a private mount namespace whose working folder `full` is a tmpfs of
    TINY bytes; None when this machine cannot make one."""
    if shutil.which("unshare") is None:
        return None
    # The user namespace lets a process that is not root mount; as root it changes nothing.
    namespace = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c"]
    probe = subprocess.run(namespace + [f"mount -t tmpfs -o size={TINY} tmpfs {cwd}"],
                           capture_output=True, timeout=TIMEOUT)
    if probe.returncode != 0:
        return None
    return subprocess.run(
        namespace + [f"mount -t tmpfs -o size={TINY} tmpfs full\ncd full\n{script}"],
        cwd=cwd, capture_output=True, timeout=TIMEOUT)


class InADirectory(in_a_directory.InADirectory):
    def setUp(self):
        super().setUp()
        for name, source in (("big", BIG_SOURCE), ("loop", LOOP_SOURCE)):
            (self.dir / f"{name}.zasm").write_text(source)
            subprocess.run([ZELK_ASM, f"{name}.zasm", "-o", f"{name}.zelk"], cwd=self.dir,
                           check=True, timeout=TIMEOUT)


class FullDisk(InADirectory):
    def test_each_output_is_reported_and_no_partial_file_is_left(self):
        (self.dir / "full").mkdir()
        tools = f"{ZELK_ASM!r} {ZELK_DIS!r} {ZELK_DBG!r}"
        # Each line prints its status and what is left in the folder, then cleans up.
        script = f"""set -- {tools}
asm=$1 dis=$2 dbg=$3
report() {{ echo "$1 $(ls | tr '\\n' ' ')"; rm -f -- *; }}
"$asm" ../big.zasm -o out.zelk; report $?
"$asm" ../big.zasm --listing out.lst; report $?
"$asm" ../big.zasm -o - > piped.zelk; report $?
"$dis" ../big.zelk > text.zasm; report $?
"$dbg" --trace=trace.txt ../loop.zelk; report $?
"""
        done = on_a_full_disk(script, self.dir)
        if done is None:
            self.skipTest("cannot mount a small file system here (no mount namespace)")
        enospc = os.strerror(28)
        self.assertEqual(done.stdout.decode(),
                         "1 \n"
                         "1 \n"
                         # Standard output is the shell's file: what fitted stays.
                         "1 piped.zelk \n"
                         "1 text.zasm \n"
                         # A trace is read by people: what fitted is kept.
                         "1 trace.txt \n")
        self.assertEqual(done.stderr.decode(),
                         f"zelk-asm: error: cannot write 'out.zelk': {enospc}\n"
                         f"zelk-asm: error: cannot write the listing 'out.lst': {enospc}\n"
                         f"zelk-asm: error: cannot write the program to standard output: {enospc}\n"
                         f"zelk-dis: error: cannot write the listing: {enospc}\n"
                         f"zelk-dbg: error: cannot write the trace to 'trace.txt': {enospc}\n")


class FileSizeLimit(InADirectory):
    """Past a file size limit a write fails (EFBIG) as on a full disk, and no tool dies of it."""

    def test_each_output_is_reported_and_no_partial_file_is_left(self):
        import resource

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, 64 << 10))
        out = self.dir / "out"
        out.mkdir()
        too_large = os.strerror(27)
        cases = [
            ([ZELK_ASM, "../big.zasm", "-o", "out.zelk"], None, [],
             f"zelk-asm: error: cannot write 'out.zelk': {too_large}\n"),
            ([ZELK_ASM, "../big.zasm", "--listing", "out.lst"], None, [],
             f"zelk-asm: error: cannot write the listing 'out.lst': {too_large}\n"),
            ([ZELK_ASM, "../big.zasm", "-o", "-"], "piped.zelk", ["piped.zelk"],
             f"zelk-asm: error: cannot write the program to standard output: {too_large}\n"),
            ([ZELK_DIS, "../big.zelk"], "text.zasm", ["text.zasm"],
             f"zelk-dis: error: cannot write the listing: {too_large}\n"),
            ([ZELK_DBG, "--trace=trace.txt", "../loop.zelk"], None, ["trace.txt"],
             f"zelk-dbg: error: cannot write the trace to 'trace.txt': {too_large}\n"),
        ]
        for argv, stdout, left, message in cases:
            with self.subTest(argv=argv):
                with open(out / stdout, "wb") if stdout else open(os.devnull, "wb") as sink:
                    done = subprocess.run(argv, cwd=out, stdout=sink, stderr=subprocess.PIPE,
                                          stdin=subprocess.DEVNULL, timeout=TIMEOUT,
                                          preexec_fn=limited)
                self.assertEqual((done.returncode, done.stderr.decode()), (1, message))
                self.assertEqual(sorted(os.listdir(out)), left)
                for name in left:
                    (out / name).unlink()


class ReadOnlyFolder(InADirectory):
    """As root every folder is writable, so the tools run as nobody."""

    def test_each_output_is_refused_with_its_reason(self):
        folder = self.dir / "ro"
        folder.mkdir()
        os.chmod(self.dir, 0o755)
        os.chmod(folder, 0o555)
        for name in ("big.zasm", "big.zelk", "loop.zelk"):
            os.chmod(self.dir / name, 0o644)
        denied = os.strerror(13)
        cases = [
            ([ZELK_ASM, "big.zasm", "-o", "ro/out.zelk"],
             f"zelk-asm: error: cannot write 'ro/out.zelk': {denied}\n"),
            ([ZELK_ASM, "big.zasm", "--listing", "ro/out.lst"],
             f"zelk-asm: error: cannot write the listing 'ro/out.lst': {denied}\n"),
            ([ZELK_DBG, "--trace=ro/trace.txt", "loop.zelk"],
             f"zelk-dbg: error: cannot write the trace to 'ro/trace.txt': {denied}\n"),
        ]
        for argv, message in cases:
            with self.subTest(argv=argv):
                done = subprocess.run(UNPRIVILEGED + argv, cwd=self.dir, capture_output=True,
                                      timeout=TIMEOUT)
                self.assertEqual((done.returncode, done.stderr.decode()), (1, message))
                self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
