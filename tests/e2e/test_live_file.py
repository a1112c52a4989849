"""The program file is live: what another process does to it during a run is what the run sees.

Every fetch path must show the file as it stands at each fetch: appended records run, a cut file
ends the run where the end test says, rewritten records run as they now are, whether the change
came by `write` or through a shared mapping, during a console read or while the program loops
without any console traffic. And no path ever writes the file.
"""

import mmap
import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import zelk_e2e as e2e
from zelk_e2e import record

EXIT, JMP, NOP = 0x00, 0x01, 0x05
SHORT_RECORD = "EInOutError -> Versuch hinter dem Dateiende zu lesen"

# Prints "w" (shown at once on a terminal) and then waits in READSTR for a line: records 0 to 2,
# so the fetch after the read is at byte 30.
WAITING = """
        mov 'w', [10]
        print [10]
        readstr [20]
"""


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


def rewrite(path, offset, data):
    """Another process's write into the file, in place."""
    fd = os.open(path, os.O_WRONLY)
    try:
        os.pwrite(fd, data, offset)
    finally:
        os.close(fd)


def rewrite_mapped(path, offset, data):
    """Another process's store through its own shared mapping: the file system hears nothing."""
    with open(path, "r+b") as f, mmap.mmap(f.fileno(), 0, mmap.MAP_SHARED,
                                           mmap.PROT_READ | mmap.PROT_WRITE) as m:
        m[offset:offset + len(data)] = data


def cut(path, size):
    os.truncate(path, size)


def replace_by_rename(path, data):
    """A new file renamed over the name: the run's open file is another one and stays as it was."""
    fresh = path.with_name("fresh")
    fresh.write_bytes(data)
    os.rename(fresh, path)


def proc_stat(pid):
    """The fields of /proc/PID/stat after the command name: state first."""
    return Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()


def cpu_ticks(pid):
    fields = proc_stat(pid)
    return int(fields[11]) + int(fields[12])  # utime and stime


def wait_until(condition, what):
    deadline = time.monotonic() + e2e.TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting until {what}")
        time.sleep(0.005)


@e2e.posix_only("a pseudo-terminal, /proc")
class LiveRun(unittest.TestCase):
    """A run on a pseudo-terminal with the program file at hand, to change it mid-run."""

    def start(self, tmp, program):
        self.path = Path(tmp, "p.zelk")
        self.path.write_bytes(program)
        session = e2e.PtySession(tmp)
        self.addCleanup(session.kill)
        session.expect(e2e.PROMPT)
        return session

    def waiting_session(self, tmp, program, marker=b"w"):
        """Started, the name typed, and the program blocked reading a line after printing marker."""
        session = self.start(tmp, program)
        session.send(b"p.zelk\n")
        self.wait_for_read(session, marker)
        return session

    def wait_for_read(self, session, marker):
        session.expect(marker)
        # Asleep in the console read, so that whatever the change sends the process meets it there.
        wait_until(lambda: proc_stat(session.proc.pid)[0] == "S", "the program waits for a line")

    def spinning_session(self, tmp, program):
        """Started and the name typed; the program is looping, as its CPU time shows."""
        session = self.start(tmp, program)
        before = cpu_ticks(session.proc.pid)
        session.send(b"p.zelk\n")
        wait_until(lambda: cpu_ticks(session.proc.pid) >= before + 5, "the program loops")
        return session

    def assert_ends(self, session, *transcripts):
        """The run's report, one of those given, and then a change to the file disturbs nothing:
        the run is over and the closing read is not interrupted."""
        session.expect(e2e.CLOSING)
        self.assertIn(session.seen, transcripts)
        append(self.path, record(NOP))
        # A watched file's change is signalled within the write call itself, so whatever this
        # one raises is pending by now: a process blocked in its read after it has met it.
        e2e.wait_in_call(session.proc, "read", 0)
        self.assertIsNone(session.proc.poll(), "the process waits for Enter")
        session.send(b"\n")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.stderr, b"")


class ChangeDuringConsoleRead(LiveRun):
    """A change made before the line that the program reads is seen at the next fetch after it."""

    def test_each_kind_of_change(self):
        waiting = e2e.assemble(WAITING)
        then_exit_5 = e2e.assemble(WAITING + "exit 5")
        far = record(NOP) * 20000 + e2e.assemble("exit 9")
        cases = [
            ("nothing changed", then_exit_5, lambda p: None, 5),
            ("an appended EXIT runs", waiting, lambda p: append(p, e2e.assemble("exit 9")), 9),
            ("records appended far past the first pages run", waiting, lambda p: append(p, far),
             9),
            ("a record rewritten by write runs as it now is", then_exit_5,
             lambda p: rewrite(p, 30, e2e.assemble("exit 6")), 6),
            ("a record rewritten through a shared mapping runs as it now is", then_exit_5,
             lambda p: rewrite_mapped(p, 30, e2e.assemble("exit 7")), 7),
            ("cut at the position: the end", then_exit_5, lambda p: cut(p, 30), 0),
            # The bytes left of the record would still read as EXIT 5.
            ("cut inside the record at the position: the end", then_exit_5, lambda p: cut(p, 35),
             0),
            ("cut below the position: the end", then_exit_5, lambda p: cut(p, 12), 0),
            ("cut to nothing: the end", then_exit_5, lambda p: cut(p, 0), 0),
            ("cut and written anew", then_exit_5,
             lambda p: (cut(p, 0), append(p, e2e.assemble(WAITING + "exit 8"))), 8),
            ("a file renamed over the name changes nothing of the open file", then_exit_5,
             lambda p: replace_by_rename(p, e2e.assemble(WAITING + "exit 8")), 5),
            ("a SeekMode 3 jump counts the appended record",
             e2e.assemble(WAITING + "jmp 1, 3\nexit 1"),
             lambda p: append(p, e2e.assemble("exit 2")), 2),
        ]
        for label, program, change, value in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                session = self.waiting_session(tmp, program)
                change(self.path)
                session.send(b"line\n")
                self.assert_ends(session, e2e.exit_transcript(b"w", value))

    def test_records_appended_unsignalled_run(self):
        # A parent may start the interpreter with SIGIO, the live view's signal, blocked: records
        # appended during the read must still be found when the run reaches the old end.
        cases = [("at once", e2e.assemble("exit 9")),
                 ("past the first pages", record(NOP) * 20000 + e2e.assemble("exit 9"))]
        for label, appended in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                unblocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGIO})
                try:
                    session = self.waiting_session(tmp, e2e.assemble(WAITING))
                finally:
                    signal.pthread_sigmask(signal.SIG_SETMASK, unblocked)
                append(self.path, appended)
                session.send(b"line\n")
                self.assert_ends(session, e2e.exit_transcript(b"w", 9))

    def test_every_change_is_seen_not_only_the_first(self):
        # Each round prints the next letter, reads a line and jumps to the second-last record,
        # which adds to cell 30 and, the last record, goes back to print. Each round's change
        # decides which add runs; a stale record count or a stale record runs another one.
        program = e2e.assemble("""
                mov 'a', [10]
        round:  print [10]
                add [10], 1
                readstr [20]
                jmp 2, 3
                exit 99
                jmp round
        """)
        then_round = e2e.assemble("jmp 1")
        rounds = [
            (b"a", lambda p: append(p, e2e.assemble("add [30], 1") + then_round)),  # 1
            (b"b", lambda p: rewrite(p, 70, e2e.assemble("add [30], 10"))),  # 11
            (b"c", lambda p: rewrite_mapped(p, 70, e2e.assemble("add [30], 100"))),  # 111
            (b"d", lambda p: append(p, e2e.assemble("add [30], 1000") + then_round)),  # 1111
            (b"e", lambda p: cut(p, 95)),  # record 7 again: 1211
            (b"f", lambda p: (cut(p, 90), append(p, e2e.assemble("exit [30]") + then_round))),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            session = self.start(tmp, program)
            session.send(b"p.zelk\n")
            for marker, change in rounds:
                self.wait_for_read(session, marker)
                change(self.path)
                session.send(b"line\n")
            self.assert_ends(session, e2e.exit_transcript(b"abcdef", 1211))

    def test_unaligned_position_meets_the_cut(self):
        # Record index 429496730 lands on byte 4: bytes 4 to 13 are a no-operation (0x99), and
        # the program goes on in records that start at bytes 14, 24, 34, 44.
        program = (record(JMP, 0, 429496730, 0) + bytes([NOP] * 4)
                   + e2e.assemble(WAITING + "exit 5"))
        self.assertEqual(len(program), 54)
        ends = e2e.exit_transcript
        cases = [
            ("nothing changed", None, ends(b"w", 5)),
            ("6 bytes left at byte 44: a short read", 50, e2e.failure_transcript(b"w", SHORT_RECORD)),
            ("9 bytes left", 53, e2e.failure_transcript(b"w", SHORT_RECORD)),
            ("no record counted at the position: the end", 49, ends(b"w", 0)),
            ("cut at byte 44: the end", 44, ends(b"w", 0)),
        ]
        for label, size, transcript in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                session = self.waiting_session(tmp, program)
                if size is not None:
                    cut(self.path, size)
                session.send(b"line\n")
                self.assert_ends(session, transcript)

    def test_grown_past_2_gib_during_the_read(self):
        # The last reachable record of a file of 2^31 bytes or more is 214748363 (the size is
        # taken as 2^31 - 1); the file grows sparse while the program waits.
        for size in (2**31 + 20, 2**32 + 15):
            with self.subTest(size=size), tempfile.TemporaryDirectory() as tmp:
                session = self.waiting_session(tmp, e2e.assemble(WAITING + "jmp 1, 3"))
                rewrite(self.path, 2147483630, e2e.assemble("exit 3"))
                cut(self.path, size)
                session.send(b"line\n")
                self.assert_ends(session, e2e.exit_transcript(b"w", 3))


class ChangeWhileLooping(LiveRun):
    """Without any console traffic a change is seen promptly: each loop here ends only by it."""

    def test_each_kind_of_change_ends_the_loop(self):
        # A record rewritten while it runs may be read half old, half new: rewrites here change
        # the operation code alone, JMP n at record n becoming EXIT n.
        on_itself = record(JMP, 0, 0, 0)
        at_4 = record(JMP, 0, 4, 0) + record(NOP) * 3 + record(JMP, 0, 4, 0)
        deep = record(JMP, 0, 1000, 0) + record(NOP) * 999 + record(JMP, 0, 1000, 0)
        # 429496731 lands on byte 14, where the same jump sits.
        unaligned = record(JMP, 0, 429496731, 0) + bytes([NOP] * 4) + record(JMP, 0, 429496731, 0)
        last = record(JMP, 0, 1, 3)
        exit_4 = record(EXIT, 0, 4)

        def twice_then(first, second):
            def change(path):
                first(path)
                # The loop runs on for a whole tick of CPU time after the first change, so that
                # it meets that change on its own before the next one comes.
                ticks = cpu_ticks(self.pid)
                wait_until(lambda: cpu_ticks(self.pid) >= ticks + 2, "the loop runs on")
                second(path)
            return change

        ends = e2e.exit_transcript
        # A cut that comes between the end test and the fetch makes the fetch come up short.
        cut_short = (ends(b"", 0), e2e.failure_transcript(b"", SHORT_RECORD))
        cases = [
            ("rewritten by write", at_4, lambda p: rewrite(p, 40, exit_4), ends(b"", 4)),
            ("rewritten through a shared mapping", at_4, lambda p: rewrite_mapped(p, 40, exit_4),
             ends(b"", 4)),
            ("cut to nothing", on_itself, lambda p: cut(p, 0), *cut_short),
            # The bytes left of the record would still read as the same jump.
            ("cut inside the record", on_itself, lambda p: cut(p, 5), *cut_short),
            ("cut after appends", on_itself,
             twice_then(lambda p: append(p, record(NOP)),
                        twice_then(lambda p: append(p, record(NOP)), lambda p: cut(p, 5))),
             *cut_short),
            ("a record on the third page cut away below its page", deep, lambda p: cut(p, 4096),
             *cut_short),
            ("a record on the third page cut inside its page", deep, lambda p: cut(p, 10005),
             *cut_short),
            ("a record on the third page rewritten", deep,
             lambda p: rewrite(p, 10000, record(EXIT, 0, 1000)), ends(b"", 1000)),
            ("at byte 14, cut to leave 6 bytes: a short read", unaligned, lambda p: cut(p, 20),
             e2e.failure_transcript(b"", SHORT_RECORD)),
            ("at byte 14, cut to leave no record counted", unaligned, lambda p: cut(p, 19),
             *cut_short),
            ("the last record, jumping to the last record, meets an appended EXIT", last,
             lambda p: append(p, exit_4), ends(b"", 4)),
            ("the last record meets a second appended record", last,
             twice_then(lambda p: append(p, last), lambda p: append(p, exit_4)), ends(b"", 4)),
        ]
        for label, program, change, *transcripts in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                session = self.spinning_session(tmp, program)
                self.pid = session.proc.pid
                change(self.path)
                self.assert_ends(session, *transcripts)


# Loops in its last record, JMP body (bytes 60 to 69). Cut to 62 bytes, the record has lost its
# operands: read with zeros in their place it would be JMP 0, and record 0 then exits with 99. A
# run may end at the end test (exit 0) or in a short read, never with 99.
TORN_LAST = """
        mov 1, [21]
        cmp [20], [21]       ; cell 20 is 1 once the loop has begun
        jne start
        exit 99
start:  mov 1, [20]
body:   add [30], 1
        jmp body
"""


def spinning(tmp, program, preexec_fn=None):
    """zelk running `program`, looping as its CPU time shows; stdout on a pipe."""
    path = Path(tmp, "p.zelk")
    path.write_bytes(program)
    proc = subprocess.Popen(e2e.ZELK_COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=tmp, preexec_fn=preexec_fn)
    before = cpu_ticks(proc.pid)
    proc.stdin.write(b"p.zelk\n\n")
    proc.stdin.flush()
    wait_until(lambda: cpu_ticks(proc.pid) >= before + 1, "the program loops")
    return path, proc


@e2e.posix_only("a pseudo-terminal, /proc, signals")
class ExactUnderEveryChange(LiveRun):
    """What no path may do, however another process or a signal meets the run."""

    def test_a_cut_record_never_runs_with_bytes_it_never_had(self):
        torn_last = e2e.assemble(TORN_LAST)
        self.assertEqual(len(torn_last), 70)
        ends = (e2e.exit_transcript(b"", 0), e2e.failure_transcript(b"", SHORT_RECORD))
        cases = [
            ("inside the last record", torn_last, 62),
            ("inside a record in the middle", torn_last + record(NOP) * 3, 62),
            # Record 409 spans bytes 4090 to 4099, across the end of the first page.
            ("inside a record across a page end",
             torn_last[:40] + e2e.assemble("jmp 409") + record(NOP) * 404
             + e2e.assemble("add [30], 1\njmp 409"), 4092),
        ]
        for label, program, size in cases:
            with self.subTest(label):
                for _ in range(15):
                    with tempfile.TemporaryDirectory() as tmp:
                        path, proc = spinning(tmp, program)
                        cut(path, size)
                        stdout, _ = proc.communicate(timeout=e2e.TIMEOUT)
                        self.assertIn(stdout, ends)

    def test_signals_blocked_by_the_parent(self):
        # The view's own signals, SIGIO and SIGBUS, blocked in the mask the process inherits.
        deep = record(JMP, 0, 1000, 0) + record(NOP) * 999 + record(JMP, 0, 1000, 0)
        last = record(JMP, 0, 1, 3)
        cut_short = (e2e.exit_transcript(b"", 0), e2e.failure_transcript(b"", SHORT_RECORD))
        cases = [
            ("a jump to the last record meets an appended EXIT", last,
             lambda p: append(p, record(EXIT, 0, 4)), (e2e.exit_transcript(b"", 4),)),
            ("a record on the third page cut away below its page", deep, lambda p: cut(p, 4096),
             cut_short),
        ]
        blocked = {signal.SIGIO, signal.SIGBUS}
        for label, program, change, transcripts in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                path, proc = spinning(tmp, program,
                                      lambda: signal.pthread_sigmask(signal.SIG_BLOCK, blocked))
                change(path)
                stdout, stderr = proc.communicate(timeout=e2e.TIMEOUT)
                self.assertEqual((proc.returncode, stderr), (0, b""))
                self.assertIn(stdout, transcripts)

    def test_a_signal_from_outside_acts_as_it_does_without_the_view(self):
        # Both end a process by default; a cut after such a signal must still be survived, so
        # the first must not have been taken for the view's own.
        # Under the sanitizers their own SIGBUS handler takes it, reports it and ends with 1.
        bus_ends = 1 if os.environ.get("ZELK_SANITIZED") else -signal.SIGBUS
        for sig, status in ((signal.SIGBUS, bus_ends), (signal.SIGIO, -signal.SIGIO)):
            with self.subTest(signal.Signals(sig).name), tempfile.TemporaryDirectory() as tmp:
                _, proc = spinning(tmp, record(JMP, 0, 0, 0))
                os.kill(proc.pid, sig)
                proc.communicate(timeout=e2e.TIMEOUT)
                self.assertEqual(proc.returncode, status)

    @unittest.skipIf(os.environ.get("ZELK_SANITIZED"),
                     "sanitizers need more address space than the cap")
    def test_the_same_room_under_an_address_space_limit(self):
        # A 60 MB line takes some hundreds of MB on the stack of cells: well under the cap on
        # every path, if the view of a small file takes little room.
        import resource
        limit = 2300 * 2**20

        def capped():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        line = b"x" * 60_000_000
        with tempfile.TemporaryDirectory() as tmp:
            Path(tmp, "p.zelk").write_bytes(e2e.assemble("readstr [1]\nexit [1]"))
            done = subprocess.run(e2e.ZELK_COMMAND, input=b"p.zelk\n" + line + b"\n\n",
                                  capture_output=True, cwd=tmp, timeout=e2e.TIMEOUT,
                                  preexec_fn=capped)
        self.assertEqual((done.stdout, done.returncode),
                         (e2e.exit_transcript(b"", 60_000_000), 0))


@e2e.posix_only("huge sparse files written through POSIX calls, device files, FIFOs")
class LargeAndOddFiles(unittest.TestCase):
    """Files of 2^31 bytes or more, and files that are not regular files, on every path."""

    def test_last_reachable_record_of_a_huge_sparse_file(self):
        exit_3, exit_9 = record(EXIT, 0, 3), record(EXIT, 0, 9)
        cases = [
            # (label, size, record 0, record 214748363, exit value)
            ("2^31 - 1 bytes, jump to the last record", 2**31 - 1, record(JMP, 0, 1, 3), exit_3, 3),
            ("2^31 bytes", 2**31, record(JMP, 0, 1, 3), exit_3, 3),
            ("2^31 + 20 bytes", 2**31 + 20, record(JMP, 0, 1, 3), exit_3, 3),
            ("2^32 + 15 bytes", 2**32 + 15, record(JMP, 0, 1, 3), exit_3, 3),
            ("2^31 + 20 bytes, jump to record 214748363", 2**31 + 20,
             record(JMP, 0, 214748363, 0), exit_3, 3),
            ("2^31 + 20 bytes, record 214748364 is out of reach", 2**31 + 20,
             record(JMP, 0, 214748364, 0), exit_3, 0),
            ("2^31 + 20 bytes, running off the last reachable record", 2**31 + 20,
             record(JMP, 0, 214748363, 0), record(NOP), 0),
        ]
        for label, size, first, last, value in cases:
            with self.subTest(label), tempfile.TemporaryDirectory() as tmp:
                path = Path(tmp, "p.zelk")
                with open(path, "wb") as f:
                    f.write(first)
                    f.truncate(size)
                    # Whole records beyond the reachable ones, where the file has room for them.
                    os.pwrite(f.fileno(), last + exit_9 * 2, 2147483630)
                    f.truncate(size)
                before = os.stat(path)
                result = e2e.run(b"p.zelk\n", cwd=tmp)
                self.assertEqual((result.stdout, result.status, result.stderr),
                                 (e2e.exit_transcript(b"", value), 0, b""))
                after = os.stat(path)
                self.assertEqual((after.st_size, after.st_mtime_ns),
                                 (before.st_size, before.st_mtime_ns))

    def test_files_whose_size_says_nothing_of_a_read(self):
        # The record count is the size the system gives, 0 for a device and for this regular
        # file of a pseudo file system: the empty program, whatever a read from it would give.
        for name in ("/dev/null", "/dev/zero", "/dev/urandom", "/proc/self/mem"):
            with self.subTest(name):
                result = e2e.run(name.encode() + b"\n")
                self.assertEqual((result.stdout, result.status), (e2e.exit_transcript(b"", 0), 0))
        with self.subTest("a FIFO has no position"), tempfile.TemporaryDirectory() as tmp:
            os.mkfifo(Path(tmp, "p.zelk"))
            result = e2e.run(b"p.zelk\n", cwd=tmp)
            self.assertEqual((result.stdout, result.status),
                             (e2e.failure_transcript(b"", "EInOutError -> E/A-Fehler 29"), 0))


@e2e.posix_only("/dev/full, /proc")
class NeverWritten(unittest.TestCase):
    """However a run ends, the program file keeps its bytes and its modification time."""

    OLD = 1_000_000_000 * 10**9  # a modification time no write can leave behind

    def assert_untouched(self, program, run):
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp, "p.zelk")
            path.write_bytes(program)
            os.utime(path, ns=(self.OLD, self.OLD))
            run(tmp)
            self.assertEqual(path.read_bytes(), program)
            self.assertEqual(os.stat(path).st_mtime_ns, self.OLD)

    def test_every_way_a_run_ends(self):
        def piped(stdin=b"p.zelk\n", **popen):
            return lambda tmp: subprocess.run([e2e.ZELK], input=stdin, capture_output=True,
                                              cwd=tmp, timeout=e2e.TIMEOUT, **popen)

        def to_full(tmp):
            with open("/dev/full", "wb") as full:
                done = subprocess.run([e2e.ZELK], input=b"p.zelk\n", stdout=full,
                                      stderr=subprocess.PIPE, cwd=tmp, timeout=e2e.TIMEOUT)
            self.assertEqual(done.returncode, 1)

        def killed(tmp):
            proc = subprocess.Popen([e2e.ZELK], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, cwd=tmp)
            try:
                before = cpu_ticks(proc.pid)
                proc.stdin.write(b"p.zelk\n")
                proc.stdin.flush()
                wait_until(lambda: cpu_ticks(proc.pid) >= before + 5, "the program loops")
            finally:
                proc.kill()
                proc.wait()
                proc.stdin.close()
            self.assertEqual(proc.returncode, -signal.SIGKILL)

        asm = e2e.assemble
        cases = [
            ("EXIT", asm('.string [10], "out"\nprintln [10]\nexit 3'), piped()),
            ("the end of the file", asm("mov 1, [1]"), piped()),
            ("a machine failure", asm("div [1], 0"), piped()),
            ("a negative seek", asm("jmp -1, 0"), piped()),
            ("a short read after an unaligned seek", record(JMP, 0, 429496730, 0) + b"\x05" * 3,
             piped()),
            ("a range failure after console input", asm("readstr [1]\npop [70000]"),
             piped(b"p.zelk\nabc\n")),
            ("output lost at the end", asm("exit 2"), to_full),
            ("killed while looping", record(JMP, 0, 0, 0), killed),
        ]
        for label, program, run in cases:
            with self.subTest(label):
                self.assert_untouched(program, run)


if __name__ == "__main__":
    unittest.main()
