"""Memory exhaustion ends the run with the shared out-of-memory failure, not a crash."""

import os
import unittest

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


if __name__ == "__main__":
    unittest.main()
