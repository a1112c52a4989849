"""Memory exhaustion ends the run with the shared out-of-memory failure, not a crash."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import zelk_e2e as e2e

LIMIT = 256 * 1024 * 1024


def cap_address_space():
    import resource  # POSIX only, as the cap is
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


@unittest.skipIf(os.environ.get("ZELK_SANITIZED"), "sanitizers need more address space than the cap")
@e2e.posix_only("an address-space cap, which wine itself cannot start under")
class OutOfMemory(unittest.TestCase):
    def test_stack_growth_beyond_memory_is_reported(self):
        # READSTR pushes one element per byte: a 48 MB line needs 192 MB of stack and more.
        program = e2e.assemble("readstr [1]\nexit 7")
        line = b"x" * (48 * 1024 * 1024) + b"\n"
        result = e2e.run_program(program, line, preexec_fn=cap_address_space)
        self.assertEqual(result.stdout,
                         e2e.failure_transcript(b"", "EOutOfMemory -> Zu wenig Arbeitsspeicher"))
        self.assertEqual(result.status, 0)

    def test_stack_that_fits_is_kept(self):
        program = e2e.assemble("readstr [1]\nexit [255]")
        line = b"y" * (4 * 1024 * 1024) + b"\n"
        result = e2e.run_program(program, line, preexec_fn=cap_address_space)
        self.assertEqual(result.stdout, e2e.exit_transcript(b"", 4 * 1024 * 1024))


@e2e.posix_only("/proc, and a view of the file, which the Windows build never makes")
@unittest.skipIf(os.environ.get("ZELK_SANITIZED"), "the sanitizers' own memory hides the run's")
class BoundedByWhatRuns(unittest.TestCase):
    def test_a_run_through_a_gigabyte_keeps_little_of_it(self):
        # A jump in each 64 KiB of a sparse 1 GB file to the next, then EXIT: the run touches
        # every stretch of the file once.
        stride, jumps = 6554, 16384
        with tempfile.TemporaryDirectory() as tmp:
            with open(Path(tmp, "p.zelk"), "wb") as program:
                for k in range(jumps):
                    program.seek(10 * k * stride)
                    program.write(e2e.record(0x01, 0, stride - 1, 1))
                program.seek(10 * jumps * stride)
                program.write(e2e.record(0x00, 0, 7))
            proc = subprocess.Popen(e2e.ZELK_COMMAND, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp)
            self.addCleanup(lambda: proc.poll() is None and proc.kill())
            proc.stdin.write(b"p.zelk\n")
            proc.stdin.flush()
            # At the closing prompt the run is over, and the process still there to be asked.
            e2e.wait_for_more_input(proc)
            status = Path(f"/proc/{proc.pid}/status").read_text()
            peak = int(status.split("VmHWM:")[1].split()[0]) * 1024
            out, err = proc.communicate(b"\n", timeout=e2e.TIMEOUT)
            self.assertEqual((out, err, proc.returncode), (e2e.exit_transcript(b"", 7), b"", 0))
            self.assertLess(peak, 64 * 1024 * 1024)


if __name__ == "__main__":
    unittest.main()
