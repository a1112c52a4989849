// The tests panel: a suite of zelk-test's opened with the files it names, run against the
// editor's program with zelk-test's own grader, each case listed with its name, outcome, points,
// input and what was wrong, in zelk-test's words; and "Save as case", which makes the last run's
// typed input and its output a [[case]] to download. The grader shares the help's module, in a
// worker of its own (tests_worker.js), started the first time the panel is used. Nothing here
// writes to the editor.

const $ = (id) => document.getElementById(id);

// The grader's worker, started when first needed and again after it failed; the open suite is
// opened again in a new one.
class GraderClient {
  constructor() {
    this.worker = null;
    this.pending = new Map();
    this.next = 1;
    this.written = new Set();  // the page files the worker holds: includes, written once
    this.suite = null;         // the files of the open suite, for a new worker
  }

  start() {
    const worker = new Worker("tests_worker.js");
    this.worker = worker;
    this.written.clear();
    worker.onmessage = (event) => {
      const { id, result, failed } = event.data;
      if (failed !== undefined) {
        this.fail(worker, failed);
        return;
      }
      const call = this.pending.get(id);
      this.pending.delete(id);
      call?.resolve(result);
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      this.fail(worker, event.message || "the worker stopped");
    };
    if (this.suite) this.post("openSuite", [this.suite]).catch(() => {});
  }

  fail(worker, reason) {
    if (worker !== this.worker) return;
    worker.terminate();
    this.worker = null;
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(new Error(`the grader failed (${reason})`));
  }

  post(method, args) {
    if (this.worker === null) this.start();
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, method, args });
    });
  }

  // Ends a worker that is busy grading; the next call starts a new one.
  stop() {
    this.worker?.terminate();
    this.worker = null;
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(new Error("stopped"));
  }

  async openSuite(files) {
    this.suite = null;
    const opened = await this.post("openSuite", [files]);
    if (!opened.error) this.suite = files;
    return opened;
  }

  // The program and the files it may include, in the worker's page files.
  async writeProgram(program, includes) {
    for (const [name, text] of Object.entries(includes)) {
      if (this.written.has(name) || name === program.name) continue;
      this.written.add(name);
      this.post("writeFile", [name, text]).catch(() => {});
    }
    this.written.delete(program.name);  // the editor's text under an example's name
    await this.post("writeFile", [program.name, program.bytes]);
  }
}

// The suite's own name for the file it was opened as: the page keeps it in a folder of its own.
const kSuiteFolder = "suite/";

function visibleName(text) {
  return text.startsWith(kSuiteFolder) ? text.slice(kSuiteFolder.length) : text;
}

// The open suite's files are kept across a reload, up to a bound that leaves the storage's room
// to the rest of the page.
const kStorageKey = "zelk.tests.suite";
const kMostKeptBytes = 1 << 20;

function keepSuite(files) {
  try {
    localStorage.removeItem(kStorageKey);
    if (files.reduce((n, f) => n + f.bytes.length, 0) > kMostKeptBytes) return false;
    const kept = files.map((f) => {
      let binary = "";
      for (let i = 0; i < f.bytes.length; i += 0x8000) {
        binary += String.fromCharCode(...f.bytes.subarray(i, i + 0x8000));
      }
      return { name: f.name, base64: btoa(binary) };
    });
    localStorage.setItem(kStorageKey, JSON.stringify(kept));
    return true;
  } catch {
    return false;  // no storage, or no room in it
  }
}

function keptSuite() {
  try {
    const kept = JSON.parse(localStorage.getItem(kStorageKey) ?? "null");
    if (!Array.isArray(kept) || kept.length === 0) return null;
    return kept.map(({ name, base64 }) => ({
      name: String(name), bytes: Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)) }));
  } catch {
    return null;
  }
}

export class TestsPanel {
  // `program()` gives the editor's program as {name, bytes} (its source, or the program file it
  // shows); `includes()` the page files a source may include, by name.
  constructor({ program, includes }) {
    this.program = program;
    this.includes = includes;
    this.grader = new GraderClient();
    this.title = "";
    this.lastRun = null;  // {program, lines}: the last run's program and the lines typed into it
    this.saved = 0;
    $("open-tests").addEventListener("change", (event) => {
      const files = [...event.target.files];
      event.target.value = "";
      if (files.length) this.guard(() => this.open(files));
    });
    $("run-tests").addEventListener("click", () => this.guard(() => this.runTests()));
    $("stop-tests").addEventListener("click", () => this.grader.stop());
    $("save-case").addEventListener("click", () => this.guard(() => this.saveCase()));
    // The suite of the last visit is opened again when it is first run: the grader's module is
    // fetched only then.
    this.restored = keptSuite();
    if (this.restored) {
      const suite = this.restored.find((f) => f.name.endsWith(".toml"))?.name ?? "The suite";
      this.say(`${suite} is open again from the last visit: Run tests grades the editor's program.`);
      $("run-tests").disabled = false;
    }
  }

  async guard(work) {
    $("stop-tests").disabled = false;
    try {
      await work();
    } catch (error) {
      this.say(error?.message === "stopped" ? "The tests were stopped."
                                            : `The tests could not run: ${error?.message ?? error}`);
    } finally {
      $("stop-tests").disabled = true;
      $("run-tests").disabled = this.grader.suite === null && this.restored === null;
    }
  }

  say(text) {
    $("tests-summary").textContent = text;
  }

  // A run starts: what it runs, and from now the lines typed into it.
  runStarted() {
    this.lastRun = { program: this.program(), lines: [] };
    $("save-case").disabled = false;
  }

  // A line typed into the running program (not the page's answer to the front end's prompt).
  typed(line) {
    this.lastRun?.lines.push(line);
  }

  // The run ended by itself (not stopped), with `unread` lines typed ahead that no read took.
  // The front end's dialogue (`dialogue`) took the last line that it was given itself: the
  // answer to its "Press enter to close".
  runEnded(dialogue, unread) {
    const lines = this.lastRun?.lines;
    if (!lines) return;
    lines.splice(Math.max(lines.length - unread, 0));
    if (dialogue) lines.pop();
  }

  async open(files) {
    this.restored = null;
    this.say("Opening the suite…");
    $("run-tests").disabled = true;
    $("tests").replaceChildren();
    // Files chosen, or the kept ones ({name, bytes}).
    const named = await Promise.all(files.map(async (f) => ({
      name: f.name, bytes: f instanceof Blob ? new Uint8Array(await f.arrayBuffer()) : f.bytes })));
    const opened = await this.grader.openSuite(named);
    if (opened.error) {
      keepSuite([]);
      // A file that a case names is read beside the suite: only files chosen with it are there.
      const hint = /_file: cannot read '/.test(opened.error)
        ? " Open the suite together with the files its cases name (choose them all at once)."
        : "";
      this.say(`The suite was refused: ${visibleName(opened.error)}.${hint}`);
      return;
    }
    this.title = opened.title;
    const cases = opened.cases.length === 1 ? "1 case" : `${opened.cases.length} cases`;
    const kept = keepSuite(named) ? "" : " (too large to be kept across a reload)";
    this.say(`${opened.title}: ${cases}, ${opened.maxScore} points${kept}. Run tests grades the ` +
             "editor's program.");
    $("tests").replaceChildren(
      ...opened.cases.map((c) => this.item(c, `${c.name} (${c.points} points)`)));
  }

  // A case's line as zelk-test's table has it ("NAME (P/M): OUTCOME: what was wrong", the first
  // difference for wrong output), and the input it gave the program.
  item(c, verdict, feedback = "") {
    const li = document.createElement("li");
    const head = document.createElement("span");
    head.className = "case-verdict";
    head.textContent = verdict;
    li.append(head);
    const notes = [["case-input", c ? `input: ${c.input}` : ""],
                   ["case-feedback", feedback ? `feedback: ${feedback}` : ""]];
    for (const [name, text] of notes) {
      if (!text) continue;
      const note = document.createElement("span");
      note.className = name;
      note.textContent = text;
      li.append(" ", note);
    }
    return li;
  }

  async runTests() {
    if (this.restored) {
      await this.open(this.restored);
      if (this.grader.suite === null) return;
    }
    $("run-tests").disabled = true;
    this.say("Running the tests…");
    const program = this.program();
    await this.grader.writeProgram(program, this.includes());
    const result = await this.grader.post("run", [program.name]);
    if (result.error) {
      this.say(result.error);
      return;
    }
    if (result.ungraded) {
      // Every case ended alike, as zelk-test says it: once, with every diagnostic.
      const first = result.cases[0];
      const said = result.diagnostics.length ? result.diagnostics : [first.detail];
      const li = this.item(null, `${first.outcome}: ${said.join("\n")}`);
      li.className = "failed";
      $("tests").replaceChildren(li);
    } else {
      $("tests").replaceChildren(...result.cases.map((c) => {
        const verdict = `${c.name} (${c.points}/${c.maxPoints}): ${c.outcome}` +
                        (c.detail ? `: ${c.detail}` : "");
        const li = this.item(c, verdict, c.passed ? "" : c.feedback);
        li.className = c.passed ? "passed" : "failed";
        return li;
      }));
    }
    this.say(`${this.title}: ${result.score}/${result.maxScore} ` +
             `${result.passed ? "passed" : "failed"}`);
  }

  async saveCase() {
    if (this.lastRun === null) return;
    const { program, lines } = this.lastRun;
    await this.grader.writeProgram(program, this.includes());
    const name = `recorded run${this.saved > 0 ? ` ${this.saved + 1}` : ""}`;
    const input = lines.map((l) => `${l}\n`).join("");
    const recorded = await this.grader.post("record", [program.name, input, name]);
    if (recorded.error) {
      this.say(`No case was saved: ${recorded.error}.`);
      return;
    }
    ++this.saved;
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob([recorded.toml], { type: "application/toml" }));
    a.download = "case.toml";
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    const typedLines = lines.length === 1 ? "1 line" : `${lines.length} lines`;
    this.say(`Saved "${name}" as case.toml: the run's ${typedLines} of input and its ` +
             `${new TextEncoder().encode(recorded.output).length} bytes of output.`);
  }
}
