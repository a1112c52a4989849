"""zelk-dbg --dap as an editor drives it: a client of the debug adapter protocol over the binary's
standard input and output, a whole session, and messages that are wrong in each way."""

import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import zelk_e2e as e2e  # noqa: E402  the assembler helper

ZELK_DBG = os.environ.get("ZELK_DBG", "zelk-dbg")
TIMEOUT = 30

# Asks for a name, reads it, counts a cell down in a loop and says goodbye. Line 7 is empty, so a
# breakpoint there lands on the loop's first line.
GREETER = """\
.string [100], "Name?"
.cell n = 10
.cell name = 20
        println [100]
        readstr [name]
        mov 1, [12]

loop:   mov 5, [n]
count:  sub [n], 1
        cmp [n], [11]
        jne count, backward
.string [200], "Done"
        println [200]
        exit 7
"""


def frame(body):
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


class Client:
    """One adapter process; messages are read on a thread so that a wait can time out."""

    def __init__(self, test):
        self.test = test
        self.proc = subprocess.Popen([ZELK_DBG, "--dap"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self.close)
        self.seq = 0
        self.inbox = queue.Queue()
        self.events = []
        self.outputs = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        out = self.proc.stdout
        while True:
            headers = {}
            while True:
                line = out.readline()
                if not line:
                    self.inbox.put(None)
                    return
                line = line.rstrip(b"\r\n")
                if not line:
                    break
                name, _, value = line.partition(b":")
                headers[name.strip().lower()] = value.strip()
            body = out.read(int(headers[b"content-length"]))
            self.inbox.put(json.loads(body))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(TIMEOUT)
        self.proc.stdout.close()
        self.proc.stderr.close()
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass

    def raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, command, arguments=None):
        self.seq += 1
        message = {"seq": self.seq, "type": "request", "command": command}
        if arguments is not None:
            message["arguments"] = arguments
        self.raw(frame(json.dumps(message).encode()))
        return self.seq

    def next_message(self):
        message = self.inbox.get(timeout=TIMEOUT)
        self.test.assertIsNotNone(message, "the adapter ended its output")
        if message.get("event") == "output":
            self.outputs.append(message["body"])
        return message

    def response(self, seq):
        """The response to request seq; the events before it are kept."""
        while True:
            message = self.next_message()
            if message["type"] == "response" and message["request_seq"] == seq:
                return message
            self.test.assertEqual(message["type"], "event", message)
            self.events.append(message)

    def request(self, command, arguments=None, success=True):
        answer = self.response(self.send(command, arguments))
        self.test.assertEqual(answer["success"], success, answer)
        self.test.assertEqual(answer["command"], command)
        return answer.get("body", {}) if success else answer["message"]

    def reverse_request(self, command):
        """The adapter's next request of the client, and the events before it."""
        while True:
            message = self.next_message()
            if message["type"] == "request":
                self.test.assertEqual(message["command"], command)
                return message
            self.test.assertEqual(message["type"], "event", message)
            self.events.append(message)

    def answer(self, request, success=True, **fields):
        self.seq += 1
        self.raw(frame(json.dumps({"seq": self.seq, "type": "response",
                                   "request_seq": request["seq"], "success": success,
                                   "command": request["command"], **fields}).encode()))

    def event(self, name):
        """The next event of that name, from those kept or those still to come."""
        for i, event in enumerate(self.events):
            if event["event"] == name:
                return self.events.pop(i)["body"]
        while True:
            message = self.next_message()
            self.test.assertEqual(message["type"], "event", message)
            if message["event"] == name:
                return message.get("body", {})
            self.events.append(message)

    def exit_code(self):
        """The exit code of the run's exited event; None when it terminates without one."""
        while True:
            message = self.next_message()
            self.test.assertEqual(message["type"], "event", message)
            if message["event"] == "exited":
                return message["body"]["exitCode"]
            self.events.append(message)
            if message["event"] == "terminated":
                return None

    def end_stop(self, text=None):
        """The stop at the run's exit or end, let go with continue: the session ends then."""
        stop = self.event("stopped")
        self.test.assertEqual(stop["reason"], "exit", stop)
        if text is not None:
            self.test.assertEqual(stop["text"], text)
        self.request("continue", {"threadId": 1})
        return stop

    def output(self, category):
        """What has come in output events of the category so far, whether waited for or not."""
        return "".join(e["output"] for e in self.outputs if e["category"] == category)

    def start(self, program, source=None, **launch):
        caps = self.request("initialize", {"adapterID": "zasm", "linesStartAt1": True})
        arguments = {"program": str(program), **launch}
        if source:
            arguments["source"] = str(source)
        self.request("launch", arguments)
        self.event("initialized")
        return caps

    def variables(self, reference):
        body = self.request("variables", {"variablesReference": reference})
        return {v["name"]: v for v in body["variables"]}

    def scopes(self):
        body = self.request("scopes", {"frameId": 1})
        return {s["name"]: s["variablesReference"] for s in body["scopes"]}

    def finish(self):
        self.request("disconnect", {})
        self.proc.stdin.close()
        self.test.assertEqual(self.proc.wait(TIMEOUT), 0)
        self.test.assertEqual(self.proc.stderr.read(), b"")


class Sessions(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)

    def program(self, text, name="p"):
        source = self.dir / (name + ".zasm")
        source.write_text(text)
        program = self.dir / (name + ".zelk")
        program.write_bytes(e2e.assemble(text))
        return program, source

    def greeter(self):
        """The greeter launched with a breakpoint on its loop and a watch on the name, run to the
        watched change that its read makes; the client, the breakpoint's and the watch's ids."""
        program, source = self.program(GREETER)
        client = Client(self)
        caps = client.start(program, source)
        self.assertTrue(caps["supportsConfigurationDoneRequest"])
        self.assertTrue(caps["supportsDataBreakpoints"])
        self.assertTrue(caps["supportsSetVariable"])
        placed = client.request("setBreakpoints", {
            "source": {"path": str(source)}, "breakpoints": [{"line": 7}]})["breakpoints"]
        info = client.request("dataBreakpointInfo", {"name": "name"})
        self.assertEqual(info["dataId"], "20")
        watched = client.request("setDataBreakpoints",
                                 {"breakpoints": [{"dataId": info["dataId"]}]})["breakpoints"]
        self.assertTrue(watched[0]["verified"])
        client.request("configurationDone")
        # The program asks, then waits for its line, which comes through evaluate.
        while "reads a line" not in client.event("output")["output"]:
            pass
        self.assertEqual(client.output("stdout"), "Name?\r\n")
        client.request("evaluate", {"expression": "Ada", "context": "repl"})
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["text"]), ("data breakpoint", "[20] (name) 0 -> 3"))
        self.assertEqual(stop["hitBreakpointIds"], [watched[0]["id"]])
        return client, placed[0]["id"], watched[0]["id"]

    def at_the_loop(self):
        """The greeter stopped at its loop's breakpoint; the client and the Cells scope."""
        client, breakpoint, _ = self.greeter()
        client.request("continue", {"threadId": 1})
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["hitBreakpointIds"]), ("breakpoint", [breakpoint]))
        return client, client.scopes()["Cells"]

    def test_breakpoints_go_on_the_next_line_with_an_instruction(self):
        program, source = self.program(GREETER)
        client = Client(self)
        client.start(program, source)
        placed = client.request("setBreakpoints", {
            "source": {"path": str(source)},
            "breakpoints": [{"line": 7}, {"line": 40}]})["breakpoints"]
        # The empty line moves to the loop's first; nothing follows line 40.
        self.assertEqual([(p["verified"], p["line"]) for p in placed], [(True, 8), (False, 40)])
        self.assertEqual(placed[0]["source"]["path"], str(source))
        self.assertIn("no instruction at or after line 40", placed[1]["message"])
        client.finish()

    def test_the_clients_list_replaces_the_files_breakpoints(self):
        program, source = self.program("mov 1, [10]\nmov 2, [10]\nmov 3, [10]\nexit [10]\n")
        client = Client(self)
        client.start(program, source)
        path = {"path": str(source)}
        client.request("setBreakpoints", {"source": path, "breakpoints": [{"line": 2}, {"line": 3}]})
        placed = client.request("setBreakpoints", {"source": path,
                                                   "breakpoints": [{"line": 3}]})["breakpoints"]
        client.request("configurationDone")
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["hitBreakpointIds"]), ("breakpoint", [placed[0]["id"]]))
        self.assertEqual(self.where(client), ("0002  mov 3, [10]", 3))
        # An empty list leaves none.
        client.request("setBreakpoints", {"source": path, "breakpoints": []})
        client.request("stepBack", {"threadId": 1})
        client.event("stopped")
        client.request("continue", {"threadId": 1})
        client.end_stop()
        self.assertEqual(client.event("exited"), {"exitCode": 3})
        self.assertFalse([e for e in client.events if e["event"] == "stopped"])
        client.finish()

    def test_a_watched_cell_stops_the_run_after_the_read_that_changes_it(self):
        client, _, _ = self.greeter()
        frames = client.request("stackTrace", {"threadId": 1})["stackFrames"]
        self.assertEqual([(f["name"], f["line"]) for f in frames], [("0008  mov 1, [12]", 6)])
        client.finish()

    def test_a_stop_shows_its_frame_the_machine_and_the_cells(self):
        client, cells = self.at_the_loop()
        self.assertEqual(client.request("threads")["threads"], [{"id": 1, "name": "program"}])
        frames = client.request("stackTrace", {"threadId": 1})["stackFrames"]
        self.assertEqual([(f["name"], f["line"], f["source"]["path"]) for f in frames],
                         [("0009  mov 5, [10]", 8, str(self.dir / "p.zasm"))])
        machine = client.variables(client.scopes()["Machine"])
        self.assertEqual({k: v["value"] for k, v in machine.items() if k != "stack"},
                         {"record": "0009", "EqualFlag": "0", "CompareArmed": "0",
                          "stack depth": "3"})
        elements = client.variables(machine["stack"]["variablesReference"])
        self.assertEqual([v["value"] for v in elements.values()], ["65", "100", "97"])  # A d a
        self.assertEqual(client.variables(cells)["[20] (name)"]["value"], "3")
        client.finish()

    def test_the_stack_comes_in_pages_of_at_most_a_thousand(self):
        # 2500 values, the top (element 0) 1; a count of 2^30 once answered with every element,
        # which over a deep stack ran the adapter out of memory.
        program, source = self.program(".cell n = 10\n        mov 2500, [n]\n"
                                       "loop:   push [n]\n        sub [n], 1\n"
                                       "        cmp [n], [11]\n        jne loop, backward\n"
                                       "        exit 0\n")
        client = Client(self)
        client.start(program, source)
        client.request("setBreakpoints", {"source": {"path": str(source)},
                                          "breakpoints": [{"line": 7}]})
        client.request("configurationDone")
        self.assertEqual(client.event("stopped")["reason"], "breakpoint")
        stack = client.variables(client.scopes()["Machine"])["stack"]
        self.assertEqual(stack["indexedVariables"], 2500)
        for start, count, first, n in [(None, 2**30, 0, 1000), (None, None, 0, 1000),
                                       (2000, 0, 2000, 500), (2400, 50, 2400, 50),
                                       (2499, 2**30, 2499, 1), (2500, 1, None, 0)]:
            with self.subTest(start=start, count=count):
                arguments = {"variablesReference": stack["variablesReference"]}
                if start is not None:
                    arguments["start"] = start
                if count is not None:
                    arguments["count"] = count
                page = client.request("variables", arguments)["variables"]
                self.assertEqual(len(page), n)
                self.assertEqual([(v["name"], v["value"]) for v in page],
                                 [(str(i), str(i + 1)) for i in range(first or 0, (first or 0) + n)])
        client.finish()

    def test_step_back_undoes_the_step_and_the_cells_set_after_it(self):
        client, cells = self.at_the_loop()
        # One step runs the mov, and cells are set; stepping back undoes the step and the sets,
        # also of a cell the step did not write.
        client.request("next", {"threadId": 1})
        self.assertEqual(client.event("stopped")["reason"], "step")
        self.assertEqual(client.variables(cells)["[10] (n)"]["value"], "5")
        set_to = client.request("setVariable", {"variablesReference": cells,
                                                "name": "[10] (n)", "value": "-1"})
        self.assertEqual(set_to["value"], "-1")
        client.request("setVariable", {"variablesReference": cells, "name": "[12]", "value": "9"})
        self.assertEqual(client.request("evaluate", {"expression": "n", "context": "hover"}),
                         {"result": "-1", "variablesReference": 0})
        client.request("stepBack", {"threadId": 1})
        self.assertEqual(client.event("stopped")["reason"], "step")
        self.assertEqual(self.where(client), ("0009  mov 5, [10]", 8))
        self.assertEqual({k: v["value"] for k, v in client.variables(cells).items()
                          if k in ("[10] (n)", "[12]")}, {"[10] (n)": "0", "[12]": "1"})
        client.finish()

    def test_reverse_continue_to_a_watched_change_gives_the_line_back(self):
        client, cells = self.at_the_loop()
        # Back over the read: the watched cell goes back, and the line is given back.
        client.request("reverseContinue", {"threadId": 1})
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["text"]), ("data breakpoint", "[20] (name) 3 -> 0"))
        self.assertEqual(self.where(client), ("0007  readstr [20]", 5))
        self.assertEqual(client.variables(client.scopes()["Machine"])["stack depth"]["value"], "0")
        # Forward again: the read takes the line given back without waiting for another.
        client.request("continue", {"threadId": 1})
        self.assertEqual(client.event("stopped")["text"], "[20] (name) 0 -> 3")
        client.request("continue", {"threadId": 1})
        self.assertEqual(client.event("stopped")["reason"], "breakpoint")
        self.assertEqual(client.output("console").count("reads a line"), 1)
        client.finish()

    def test_a_cell_set_at_a_stop_changes_the_run(self):
        client, cells = self.at_the_loop()
        client.request("next", {"threadId": 1})
        client.event("stopped")
        # Set so that the loop ends after one turn instead of five, which the breakpoint on its
        # first line would not let pass unseen.
        client.request("setVariable", {"variablesReference": cells,
                                       "name": "[10] (n)", "value": "0x1"})
        client.request("continue", {"threadId": 1})
        client.end_stop()
        self.assertEqual(client.event("exited"), {"exitCode": 7})
        client.event("terminated")
        self.assertEqual(client.output("stdout"), "Name?\r\nDone\r\n")
        self.assertEqual(client.output("console").count("reads a line"), 1)
        self.assertFalse([e for e in client.events if e["event"] == "stopped"])
        client.finish()

    @staticmethod
    def where(client):
        frames = client.request("stackTrace", {"threadId": 1})["stackFrames"]
        return frames[0]["name"], frames[0]["line"]

    def test_a_conditional_breakpoint(self):
        program, source = self.program(".cell n = 10\n        mov 5, [n]\n"
                                       "loop:   sub [n], 1\n        cmp [n], [11]\n"
                                       "        jne loop, backward\n        exit [n]\n")
        client = Client(self)
        self.assertTrue(client.start(program, source)["supportsConditionalBreakpoints"])
        placed = client.request("setBreakpoints", {
            "source": {"path": str(source)},
            "breakpoints": [{"line": 4, "condition": "n == 2"}, {"line": 5, "condition": "n =="},
                            {"line": 6, "condition": "nn > 1"}]})["breakpoints"]
        self.assertEqual([p["verified"] for p in placed], [True, False, False])
        self.assertIn("condition 'n =='", placed[1]["message"])
        self.assertIn("nn", placed[2]["message"])
        client.request("configurationDone")
        self.assertEqual(client.event("stopped")["reason"], "breakpoint")
        self.assertEqual(client.variables(client.scopes()["Cells"])["[10] (n)"]["value"], "2")
        client.request("continue", {"threadId": 1})
        client.end_stop()
        self.assertEqual(client.event("exited"), {"exitCode": 0})
        self.assertFalse([e for e in client.events if e["event"] == "stopped"])
        client.finish()

    def test_a_failure_stops_with_its_class_and_message(self):
        program, source = self.program("mov 4, [1]\ndiv [1], [2]\nexit [1]\n")
        # Let go at the failure, the run ends there; stepped back from, one step or to the start,
        # it is live again and goes on: the stop it steps back to, and where that is.
        for back, stop_there in [(None, None), ("stepBack", ("step", "0001  div [1], [2]", 2)),
                                 ("reverseContinue", ("entry", "0000  mov 4, [1]", 1))]:
            with self.subTest(back=back):
                client = Client(self)
                client.start(program, source)
                client.request("configurationDone")
                stop = client.event("stopped")
                self.assertEqual((stop["reason"], stop["text"]),
                                 ("exception", "EDivByZero -> Division durch Null"))
                self.assertEqual(self.where(client), ("0001  div [1], [2]", 2))
                cells = client.scopes()["Cells"]
                self.assertEqual({k: v["value"] for k, v in client.variables(cells).items()},
                                 {"[1]": "4", "[2]": "0"})
                if back:
                    client.request(back, {"threadId": 1})
                    reason, name, line = stop_there
                    self.assertEqual(client.event("stopped")["reason"], reason)
                    self.assertEqual(self.where(client), (name, line))
                    client.request("setVariable", {"variablesReference": cells, "name": "[2]",
                                                   "value": "2"})
                client.request("continue", {"threadId": 1})
                if back:
                    client.end_stop("The program exited with value 2: the run has ended")
                self.assertEqual(client.exit_code(), 2 if back else None)
                client.event("terminated")
                self.assertEqual(len([e for e in client.events if e["event"] == "exited"]), 0)
                self.assertEqual(client.output("console").count("Failure at 0001"), 1)
                client.finish()

    def test_entry_step_and_pause_of_a_running_program(self):
        program, _ = self.program("loop: jmp loop\n")
        client = Client(self)
        client.start(program, stopOnEntry=True)
        client.request("configurationDone")
        self.assertEqual(client.event("stopped")["reason"], "entry")
        client.request("stepIn", {"threadId": 1})
        self.assertEqual(client.event("stopped")["reason"], "step")
        client.request("continue", {"threadId": 1})
        # Heard while the loop runs, between two of its cycles.
        client.request("pause", {"threadId": 1})
        self.assertEqual(client.event("stopped")["reason"], "pause")
        frames = client.request("stackTrace", {"threadId": 1})["stackFrames"]
        self.assertEqual([(f["name"], f["line"]) for f in frames], [("0000  jmp L0", 0)])
        client.request("terminate")
        client.event("terminated")
        client.finish()

    def test_pause_while_the_program_waits_for_its_line(self):
        program, source = self.program("readstr [1]\nexit [1]\n")
        client = Client(self)
        client.start(program, source)
        client.request("setBreakpoints", {"source": {"path": str(source)},
                                          "breakpoints": [{"line": 1}]})
        client.request("configurationDone")
        self.assertEqual(client.event("stopped")["reason"], "breakpoint")
        client.request("continue", {"threadId": 1})
        self.assertIn("reads a line", client.event("output")["output"])
        client.request("pause", {"threadId": 1})
        self.assertEqual(client.event("stopped")["reason"], "pause")
        frames = client.request("stackTrace", {"threadId": 1})["stackFrames"]
        self.assertEqual([(f["name"], f["line"]) for f in frames], [("0000  readstr [1]", 1)])
        client.request("continue", {"threadId": 1})
        self.assertIn("reads a line", client.event("output")["output"])
        client.request("evaluate", {"expression": "four", "context": "repl"})
        # The read runs once its line has come, without stopping at its breakpoint again.
        client.end_stop()
        self.assertEqual(client.event("exited"), {"exitCode": 4})
        self.assertFalse([e for e in client.events if e["event"] == "stopped"])
        client.finish()

    def test_the_program_reads_from_a_terminal_the_client_runs(self):
        program, _ = self.program('.string [100], "Hi"\nreadstr [1]\nprintln [100]\nexit [1]\n')
        client = Client(self)
        client.request("initialize", {"adapterID": "zasm", "supportsRunInTerminalRequest": True})
        client.request("launch", {"program": str(program)})
        request = client.reverse_request("runInTerminal")
        ask = request["arguments"]
        self.assertEqual((ask["kind"], ask["title"], ask["args"][1]),
                         ("integrated", "ZELK: p.zelk", "--dap-input"))
        terminal = subprocess.Popen(ask["args"], cwd=ask["cwd"], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(terminal.kill)
        client.answer(request, body={"processId": terminal.pid})
        client.event("initialized")
        client.request("configurationDone")
        while "type it in its terminal" not in client.event("output")["output"]:
            pass
        out, err = terminal.communicate(b"hello\n", timeout=TIMEOUT)
        self.assertEqual((terminal.returncode, out, err),
                         (0, b"", b"The program's input: type its lines here.\n"))
        client.end_stop()
        self.assertEqual(client.event("exited"), {"exitCode": 5})
        self.assertEqual(client.output("stdout"), "Hi\r\n")
        # The pipe's private folder goes once the terminal has opened it.
        self.assertFalse(Path(ask["args"][2]).parent.exists())
        client.finish()

    def test_a_terminal_the_client_cannot_start(self):
        program, _ = self.program("readstr [1]\nexit [1]\n")
        client = Client(self)
        client.request("initialize", {"adapterID": "zasm", "supportsRunInTerminalRequest": True})
        client.request("launch", {"program": str(program), "console": "externalTerminal"})
        ask = client.reverse_request("runInTerminal")
        self.assertEqual(ask["arguments"]["kind"], "external")
        client.answer(ask, success=False, message="no terminal here")
        client.event("initialized")
        client.request("configurationDone")
        while "could not start the terminal (no terminal here)" not in client.event("output")["output"]:
            pass
        while "type it here" not in client.event("output")["output"]:
            pass
        client.request("evaluate", {"expression": "abc", "context": "repl"})
        client.end_stop()
        self.assertEqual(client.event("exited"), {"exitCode": 3})
        self.assertFalse(Path(ask["arguments"]["args"][2]).parent.exists())
        client.finish()

    def test_a_missing_program_and_an_unreadable_source(self):
        client = Client(self)
        client.request("initialize", {"adapterID": "zasm"})
        problem = client.request("launch", {"program": "x.zelk", "source": str(self.dir / "no.zasm")},
                                 success=False)
        self.assertIn("no.zasm", problem)
        # A FIFO held the launch for good; it is refused without waiting for a writer.
        fifo = self.dir / "fifo.zasm"
        os.mkfifo(fifo)
        problem = client.request("launch", {"program": "x.zelk", "source": str(fifo)},
                                 success=False)
        self.assertEqual(problem, f"cannot read '{fifo}': it is not a regular file")
        client.request("launch", {"program": str(self.dir / "missing.zelk")})
        client.request("configurationDone")
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["text"]),
                         ("exception", f"cannot open '{self.dir / 'missing.zelk'}': Exception -> "
                                       "ZELK File not found!"))
        self.assertEqual(client.request("stackTrace", {"threadId": 1})["stackFrames"], [])
        client.finish()


class SourceAsProgram(unittest.TestCase):
    """A launch of a .zasm: assembled in memory, its lines in every stop, and the run's end a
    stop to step back from."""

    where = staticmethod(Sessions.where)

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)
        # The adapter's temporary programs go here, to be seen gone.
        self.temporary = self.dir / "tmp"
        self.temporary.mkdir()
        os.environ["TMPDIR"] = str(self.temporary)
        self.addCleanup(os.environ.pop, "TMPDIR")

    def launch(self, text, **launch):
        source = self.dir / "p.zasm"
        source.write_text(text)
        client = Client(self)
        client.start(source, **launch)
        return client, source

    def test_a_line_breakpoint_stops_with_the_line_and_the_exit_is_stepped_back_from(self):
        client, source = self.launch(".cell n = 10\n        mov 3, [n]\n        add [n], 1\n"
                                     "        exit [n]\n")
        placed = client.request("setBreakpoints", {"source": {"path": str(source)},
                                                   "breakpoints": [{"line": 3}]})["breakpoints"]
        self.assertEqual([(p["verified"], p["line"]) for p in placed], [(True, 3)])
        client.request("configurationDone")
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["line"], stop["source"]["path"]),
                         ("breakpoint", 3, str(source)))
        frames = client.request("stackTrace", {"threadId": 1})["stackFrames"]
        self.assertEqual([(f["name"], f["line"], f["source"]["path"]) for f in frames],
                         [("0001  add [10], 1", 3, str(source))])
        client.request("continue", {"threadId": 1})
        # The exit stops the run: its value is said, and the steps are there to go back through.
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["text"], stop["line"]),
                         ("exit", "The program exited with value 4: the run has ended", 4))
        self.assertIn("The program exited with value 4.\n", client.output("console"))
        client.request("stepBack", {"threadId": 1})
        self.assertEqual((client.event("stopped")["reason"]), "step")
        self.assertEqual(client.request("evaluate", {"expression": "n", "context": "hover"}),
                         {"result": "4", "variablesReference": 0})
        client.request("reverseContinue", {"threadId": 1})
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["line"]), ("breakpoint", 3))
        # On again to the exit, and from there the session ends.
        client.request("continue", {"threadId": 1})
        client.end_stop("The program exited with value 4: the run has ended")
        self.assertEqual(client.event("exited"), {"exitCode": 4})
        client.event("terminated")
        client.finish()
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_the_assembled_program_is_gone_once_the_disconnect_is_answered(self):
        # A client may end the adapter as soon as it has the answer.
        client, _ = self.launch("loop: jmp loop\n")
        client.request("configurationDone")
        self.assertEqual(len(list(self.temporary.iterdir())), 1)
        client.request("disconnect", {})
        client.proc.kill()
        client.proc.wait(TIMEOUT)
        self.assertEqual(list(self.temporary.iterdir()), [])

    def test_the_end_of_the_file_stops_and_next_from_there_ends_the_session(self):
        client, _ = self.launch("mov 2, [1]\n")
        client.request("configurationDone")
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["text"]),
                         ("exit", "The program reached the end of its file: exit value 0: the run "
                                  "has ended"))
        client.request("next", {"threadId": 1})
        self.assertEqual(client.exit_code(), 0)
        client.event("terminated")
        client.finish()

    def test_a_failure_names_its_line_and_its_exception(self):
        client, source = self.launch("mov 4, [1]\n\ndiv [1], [2]\nexit [1]\n")
        self.assertEqual(client.request("exceptionInfo", {"threadId": 1}, success=False),
                         "no program is stopped")
        client.request("configurationDone")
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["line"], stop["source"]["path"]),
                         ("exception", 3, str(source)))
        self.assertIn("Failure at 0001 (", client.output("console"))
        self.assertIn("p.zasm:3): EDivByZero -> Division durch Null\n", client.output("console"))
        info = client.request("exceptionInfo", {"threadId": 1})
        self.assertEqual((info["exceptionId"], info["description"], info["line"]),
                         ("EDivByZero", "Division durch Null", 3))
        self.assertEqual(info["details"]["stackTrace"], f"{source}:3: div [1], [2] (record 0001)")
        client.request("stepBack", {"threadId": 1})
        client.event("stopped")
        self.assertEqual(client.request("exceptionInfo", {"threadId": 1}, success=False),
                         "the program is not stopped at a failure")
        client.finish()

    def test_restart_assembles_the_edited_source_again(self):
        client, source = self.launch("mov 1, [1]\nmov 2, [2]\nexit [1]\n")
        client.request("setBreakpoints", {"source": {"path": str(source)},
                                          "breakpoints": [{"line": 3}]})
        client.request("configurationDone")
        self.assertEqual(client.event("stopped")["reason"], "breakpoint")
        self.assertEqual(self.where(client), ("0002  exit [1]", 3))
        # An edit that does not assemble is refused, and the run stays as it is.
        source.write_text("mov 1, [1]\njmp nowhere\n")
        problem = client.request("restart", {}, success=False)
        self.assertIn("undefined name 'nowhere'", problem)
        self.assertEqual(client.request("evaluate", {"expression": "[1]", "context": "hover"}),
                         {"result": "1", "variablesReference": 0})
        # Lines moved: the breakpoint of line 3 is placed on its new record, the first.
        source.write_text("\n\nmov 1, [1]\nadd [1], 5\nexit [1]\n")
        client.request("restart", {})
        stop = client.event("stopped")
        self.assertEqual((stop["reason"], stop["line"]), ("breakpoint", 3))
        self.assertEqual(self.where(client), ("0000  mov 1, [1]", 3))
        self.assertFalse([e for e in client.events if e["event"] in ("exited", "terminated")])
        client.request("continue", {"threadId": 1})
        client.end_stop("The program exited with value 6: the run has ended")
        self.assertEqual(client.event("exited"), {"exitCode": 6})
        client.finish()

    def test_without_debugging_nothing_stops_the_run(self):
        # Ctrl+F5: the breakpoints are not placed, the exit and a failure end the session.
        for text, exit_code, said in [("mov 4, [1]\nexit [1]\n", 4, "The program exited with value 4.\n"),
                                      ("div [1], [2]\nexit 0\n", None,
                                       "): EDivByZero -> Division durch Null\n")]:
            with self.subTest(text=text):
                client, source = self.launch(text, noDebug=True, stopOnEntry=True)
                placed = client.request("setBreakpoints", {
                    "source": {"path": str(source)}, "breakpoints": [{"line": 1}]})["breakpoints"]
                self.assertEqual([(p["verified"], p["message"]) for p in placed],
                                 [(False, "the program runs without debugging")])
                client.request("configurationDone")
                self.assertEqual(client.exit_code(), exit_code)
                if exit_code is not None:
                    client.event("terminated")
                self.assertIn(said, client.output("console"))
                self.assertFalse([e for e in client.events if e["event"] == "stopped"])
                client.finish()

    def test_what_the_assembler_says_and_what_a_launch_refuses(self):
        client, source = self.launch("div [1], 0\nexit 0\n", stopOnEntry=True)
        self.assertIn("p.zasm:1:10: warning: division by zero", client.output("console"))
        client.finish()
        # A program file that is text gets zelk-run's hint.
        text = self.dir / "text.zelk"
        text.write_text("exit 3\n")
        client = Client(self)
        client.start(text)
        self.assertIn(f"hint: '{text}' looks like assembly text; a source is debugged when its "
                      "name ends in .zasm", client.output("console"))
        client.finish()
        bad = self.dir / "bad.zasm"
        bad.write_text("exit 3\njmp nowhere\n")
        for launch, said in [
                ({"program": str(bad)}, f"{bad}:2:5: error: undefined name 'nowhere'\n"
                                        "jmp nowhere\n    ^\n"),
                ({"program": str(self.dir / "none.zasm")}, "cannot open"),
                ({"program": str(bad), "source": str(source)}, "a .zasm program is its own source: "
                                                               "'source' is for a program file")]:
            with self.subTest(launch=launch):
                client = Client(self)
                client.request("initialize", {"adapterID": "zasm"})
                self.assertIn(said, client.request("launch", launch, success=False))
                client.finish()


def request(command, arguments=None, seq=1):
    message = {"seq": seq, "type": "request", "command": command}
    if arguments is not None:
        message["arguments"] = arguments
    return frame(json.dumps(message).encode())


# What is sent, and what the error response says. Each row is followed by a request that must
# still be answered: no row ends the session.
MALFORMED = [
    ("not JSON", frame(b'{"seq": 1, "type": '), "the message is not JSON"),
    ("no Content-Length", b"Content-Type: text/json\r\n\r\n", "no Content-Length header"),
    ("a length that is no number", b"Content-Length: -5\r\n\r\n", "not a number"),
    ("a header line without a colon", b"Content-Length 5\r\n\r\n", "without ':'"),
    ("not an object", frame(b"[1, 2]"), "not a protocol message"),
    ("nested too deep", frame(b'{"seq": 1, "type": "request", "command": "threads", "arguments": '
                              + b"[" * 100000 + b"]" * 100000 + b"}"), "nests deeper than 64"),
    ("a request without a command", frame(b'{"seq": 1, "type": "request"}'), "not a request"),
    ("an unknown command", request("fly"), "unknown command 'fly'"),
    ("no arguments", request("launch"), "wrong arguments for launch"),
    ("arguments of the wrong type", request("launch", {"program": 5}), "wrong arguments for launch"),
    ("a launch without its program", request("launch", {"stopOnEntry": True}),
     "launch needs the program file: 'program' names it"),
    ("breakpoints before the launch", request("setBreakpoints", {"source": {}, "breakpoints": []}),
     "launch the program first"),
    ("variables with no stop", request("variables", {"variablesReference": 1}),
     "no program is stopped"),
    ("a step with no stop", request("next", {"threadId": 1}), "no program is stopped"),
    ("evaluate before a run", request("evaluate", {"expression": "[1]"}), "no program has run"),
]


class Malformed(unittest.TestCase):
    def test_each_kind_is_answered_with_an_error(self):
        client = Client(self)
        for name, data, message in MALFORMED:
            with self.subTest(name):
                client.raw(data)
                answer = client.next_message()
                self.assertEqual((answer["type"], answer["success"]), ("response", False), answer)
                self.assertIn(message, answer["message"])
                self.assertEqual(client.request("threads")["threads"][0]["id"], 1)
        client.finish()

    def test_wrong_requests_in_a_stopped_session(self):
        program, source = e2e.assemble("exit 0\n"), None
        with tempfile.TemporaryDirectory() as tmp:
            path = Path(tmp) / "p.zelk"
            path.write_bytes(program)
            client = Client(self)
            client.start(path, source, stopOnEntry=True)
            client.request("configurationDone")
            client.event("stopped")
            for command, arguments, message in [
                    ("variables", {"variablesReference": 99}, "no variables have the reference 99"),
                    ("variables", {"variablesReference": 1e300}, "'variablesReference' must be"),
                    ("variables", {"variablesReference": 3, "start": -1}, "'start' must be"),
                    ("variables", {"variablesReference": 2**64}, "'variablesReference' must be"),
                    ("setBreakpoints", {"source": {"path": "p.zasm"}, "breakpoints": [{}]},
                     "'line' is missing"),
                    ("setVariable", {"variablesReference": 1, "name": "EqualFlag", "value": "1"},
                     "only cells can be set"),
                    ("setVariable", {"variablesReference": 2, "name": "[70000]", "value": "1"},
                     "no cell '[70000]'"),
                    ("setVariable", {"variablesReference": 2, "name": "[1]", "value": "4294967296"},
                     "'4294967296' is not a 32-bit value"),
                    ("evaluate", {"expression": "nosuch", "context": "watch"}, "nosuch"),
                    ("stepBack", {"threadId": 1}, "at the start of the run"),
                    ("reverseContinue", {"threadId": 1}, "at the start of the run"),
            ]:
                with self.subTest(command=command, message=message):
                    self.assertIn(message, client.request(command, arguments, success=False))
            info = client.request("dataBreakpointInfo", {"name": "EqualFlag", "variablesReference": 1})
            self.assertIsNone(info["dataId"])
            client.finish()

    def test_input_that_ends_inside_a_message(self):
        client = Client(self)
        client.raw(b"Content-Length: 50\r\n\r\n{\"seq\":")
        client.proc.stdin.close()
        self.assertEqual(client.proc.wait(TIMEOUT), 0)
        self.assertIsNone(client.inbox.get(timeout=TIMEOUT))

    def test_a_client_that_stops_reading(self):
        read, write = os.pipe()
        os.close(read)
        proc = subprocess.Popen([ZELK_DBG, "--dap"], stdin=subprocess.PIPE, stdout=write,
                                stderr=subprocess.PIPE)
        os.close(write)
        _, err = proc.communicate(request("initialize", {}), timeout=TIMEOUT)
        self.assertEqual((proc.returncode, err),
                         (1, b"zelk-dbg: error: the console failed: EInOutError -> E/A-Fehler 32\n"))

    def test_dap_input_writes_to_a_pipe_alone(self):
        # A regular file named by mistake was written over with what was typed.
        with tempfile.TemporaryDirectory() as tmp:
            kept = Path(tmp) / "notes.txt"
            kept.write_bytes(b"keep\n")
            for name in [kept, "/dev/null"]:
                with self.subTest(name=str(name)):
                    out = subprocess.run([ZELK_DBG, "--dap-input", str(name)], input=b"typed\n",
                                         capture_output=True, timeout=TIMEOUT)
                    self.assertEqual(out.returncode, 1)
                    self.assertEqual(out.stderr.decode(),
                                     f"zelk-dbg: error: '{name}' is no pipe: --dap-input writes "
                                     "only to the pipe that --dap names in its terminal request, "
                                     "and leaves anything else unwritten\n")
            self.assertEqual(kept.read_bytes(), b"keep\n")
            # A FIFO the user names is taken, whether its reader is there yet or not.
            fifo = Path(tmp) / "fifo"
            os.mkfifo(fifo)
            got = []
            reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
            sender = subprocess.Popen([ZELK_DBG, "--dap-input", str(fifo)], stdin=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
            reader.start()
            _, err = sender.communicate(b"typed\n", timeout=TIMEOUT)
            reader.join(TIMEOUT)
            self.assertEqual((sender.returncode, got), (0, [b"typed\n"]), err)

    def test_dap_takes_no_program(self):
        out = subprocess.run([ZELK_DBG, "--dap", "p.zelk"], capture_output=True, timeout=TIMEOUT)
        self.assertEqual(out.returncode, 2)
        self.assertIn(b"--dap takes the program and its source from the client's launch",
                      out.stderr)


if __name__ == "__main__":
    unittest.main()
