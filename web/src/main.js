// The playground page: the editor, the controls, the console pane and the machine view around
// one Machine (machine.js), the project's own interpreter and assembler.
import { defaultKeymap, history, historyKeymap, isolateHistory } from "@codemirror/commands";
import { lintGutter, setDiagnostics } from "@codemirror/lint";
import { EditorState, RangeSet, StateEffect, StateField } from "@codemirror/state";
import {
  Decoration, EditorView, GutterMarker, gutter, highlightActiveLine, keymap, lineNumbers,
} from "@codemirror/view";

import { Outcome } from "./machine.js";
import { MachineClient, MachineFailure } from "./machine_client.js";
import {
  breakpointLines, copyLink, deskColours, keepSource, savedSource, setUpDesk,
} from "./desk.js";
import { helpExtensions } from "./help.js";
import { kMaxSourceBytes, linkFor, sourceFrom } from "./share.js";
import { TestsPanel } from "./tests_panel.js";
import { zelkAssembly } from "./zelk_language.js";

const $ = (id) => document.getElementById(id);

// ---- breakpoints in the gutter, the current line ----

const toggleBreakpoint = StateEffect.define();
const breakpointMarker = new (class extends GutterMarker {
  toDOM() { return document.createTextNode("●"); }
})();
breakpointMarker.elementClass = "cm-breakpoint-marker";

const breakpoints = StateField.define({
  create: () => RangeSet.empty,
  update(set, tr) {
    set = set.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(toggleBreakpoint)) continue;
      let on = false;
      set.between(e.value, e.value, () => { on = true; });
      set = on ? set.update({ filter: (from) => from !== e.value })
               : set.update({ add: [breakpointMarker.range(e.value)] });
    }
    return set;
  },
});

// The line of the record the run stands at: {at, failed}, or null.
const setCurrentLine = StateEffect.define();
const currentLineMark = Decoration.line({ class: "cm-current-line-marker",
                                          attributes: { "aria-current": "step" } });
const failedLineMark = Decoration.line({ class: "cm-current-line-marker cm-failed-line",
                                         attributes: { "aria-current": "step" } });
const currentLine = StateField.define({
  create: () => Decoration.none,
  update(deco, tr) {
    deco = deco.map(tr.changes);
    for (const e of tr.effects) {
      if (!e.is(setCurrentLine)) continue;
      deco = e.value === null
        ? Decoration.none
        : Decoration.set([(e.value.failed ? failedLineMark : currentLineMark).range(e.value.at)]);
    }
    return deco;
  },
  provide: (f) => EditorView.decorations.from(f),
});
const failedLineTheme = EditorView.baseTheme({
  ".cm-failed-line": { backgroundColor: "#f8d0d0", outline: "1px solid #c33" },
});

const breakpointGutter = gutter({
  class: "cm-breakpoint-gutter",
  markers: (view) => view.state.field(breakpoints),
  initialSpacer: () => breakpointMarker,
  domEventHandlers: {
    mousedown(view, line) {
      flipBreakpoint(line.from);
      return true;
    },
  },
});

// A breakpoint set or cleared on the line that starts at `from`; a debugged run has it at once.
function flipBreakpoint(from) {
  editor.dispatch({ effects: toggleBreakpoint.of(from) });
  if (page.running && page.debugging) {
    page.machine.call("setBreakpoints", breakpointRecords()).catch(() => {});
  }
}

// ---- the page's state ----

const page = {
  machine: null,
  sourceName: "program.zasm",
  programBytes: null,     // a .zelk opened from disk: run as it is, not assembled
  program: null,          // the page file the last assembly or opening wrote
  recordLines: [],        // the source line of each record
  running: false,
  paused: false,
  waiting: false,         // a console read waits for a line
  stepping: false,
  typed: "",              // the line being typed into the console
  queued: [],             // lines typed while the program ran, for its next reads
  debugging: false,       // the session is a debugged run (Step), not the front end (Run)
  touched: new Set(),     // the cells shown so far
  session: 0,             // counts the runs started and stopped: a late answer is an old run's
  inputLog: [],           // the lines typed for the program in this run, for a share link
  shared: null,           // the lines a share link brought, {input}, for the next run
  sharedLines: [],        // of those, the ones the front end's run has yet to read
  lastState: null,        // the debugged run's machine as last shown
};

const editor = new EditorView({
  parent: $("editor"),
  state: EditorState.create({
    doc: "",
    extensions: [
      breakpoints, breakpointGutter, breakpointLines(breakpoints), lineNumbers(), history(),
      highlightActiveLine(), currentLine, failedLineTheme, lintGutter(), zelkAssembly,
      deskColours(),
      helpExtensions({ name: () => page.sourceName, onDiagnostics: showDiagnostics,
                       onNotice: showNotice, files: () => examples }),
      keymap.of([{ key: "Mod-Enter", run: () => { guarded(run)(); return true; } },
                 ...defaultKeymap, ...historyKeymap]),
      EditorView.contentAttributes.of({ "aria-label": "Source" }),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        page.programBytes = null;
        if (page.running) reassemble().catch(() => {});  // a run stopped meanwhile
      }),
    ],
  }),
});

function setSource(text, name) {
  page.sourceName = name;
  // A source put in place is undone on its own, apart from any typing just before it.
  editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text },
                    annotations: isolateHistory.of("full") });
}

// ---- the console pane: the transcript as a terminal shows it, each CR LF as one line end ----

// The pane keeps the last kScrollbackLines lines and kScrollbackChars characters, and says how
// much went before them. Output is shown once a frame, and the worker is told then, so that a
// program that writes without end runs no faster than the page shows it.
const kScrollbackLines = 10_000;
const kScrollbackChars = 1_000_000;
const consoleText = document.createTextNode("");
const typingSpan = document.createElement("span");
typingSpan.className = "typing";
$("console").append(consoleText, typingSpan);
const decoder = new TextDecoder();
let pendingCR = false;
const pane = { waiting: "", scheduled: false, lines: 0, droppedLines: 0, droppedChars: 0 };

function showOutput(bytes) {
  let text = decoder.decode(bytes, { stream: true });
  if (pendingCR) text = "\r" + text;
  pendingCR = text.endsWith("\r");
  if (pendingCR) text = text.slice(0, -1);
  pane.waiting += text.replace(/\r\n/g, "\n");
  if (pane.scheduled) return;
  pane.scheduled = true;
  // A frame, or a moment where frames are not drawn (a hidden tab).
  requestAnimationFrame(flushConsole);
  setTimeout(flushConsole, 100);
}

function countLines(text) {
  let count = 0;
  for (let at = text.indexOf("\n"); at !== -1; at = text.indexOf("\n", at + 1)) ++count;
  return count;
}

function flushConsole() {
  if (!pane.scheduled) return;
  pane.scheduled = false;
  const text = pane.waiting;
  pane.waiting = "";
  keep(text);
  $("console").scrollTop = $("console").scrollHeight;
  page.machine.shown();
}

// Appends to the pane, and drops its oldest lines once it holds more than it keeps: down to
// nine tenths at once, so that dropping is rare.
function keep(text) {
  const lines = countLines(text);
  if (lines >= kScrollbackLines || text.length >= kScrollbackChars) {
    // It alone fills the pane: what the pane held goes, and the piece's tail comes in whole.
    pane.droppedLines += pane.lines;
    pane.droppedChars += consoleText.length;
    consoleText.data = "";
    pane.lines = 0;
  }
  consoleText.appendData(text);
  pane.lines += lines;
  if (pane.lines <= kScrollbackLines && consoleText.length <= kScrollbackChars) return;
  const data = consoleText.data;
  let cut = 0;
  for (let drop = pane.lines - Math.floor(kScrollbackLines * 0.9); drop > 0; --drop) {
    cut = data.indexOf("\n", cut) + 1;
  }
  const over = data.length - Math.floor(kScrollbackChars * 0.9);
  if (over > cut) {
    const lineEnd = data.indexOf("\n", over);
    cut = lineEnd === -1 || lineEnd - over > 1000 ? over : lineEnd + 1;
  }
  const dropped = countLines(data.slice(0, cut));
  consoleText.deleteData(0, cut);
  pane.lines -= dropped;
  pane.droppedLines += dropped;
  pane.droppedChars += cut;
  const note = $("console-dropped");
  note.hidden = false;
  note.textContent = `${pane.droppedLines.toLocaleString("en")} earlier lines ` +
    `(${pane.droppedChars.toLocaleString("en")} characters) are no longer shown: the console ` +
    `keeps the last ${kScrollbackLines.toLocaleString("en")} lines, at most 1 MB.`;
}

function echo(line) {
  flushConsole();
  keep(line + "\n");
}

function clearConsole() {
  consoleText.data = "";
  pendingCR = false;
  Object.assign(pane, { waiting: "", lines: 0, droppedLines: 0, droppedChars: 0 });
  $("console-dropped").hidden = true;
}

// A typed line is echoed at once and waits for the read that takes it, as at a terminal. The
// page's own answer to the front end's prompt is no line the learner typed.
async function sendLine(line, typed = true) {
  echo(line);
  if (!page.running) return;
  if (typed) {
    page.inputLog.push(line);
    tests?.typed(line);
  }
  if (!page.waiting) {
    page.queued.push(line);  // the worker is busy: it gets the line when it asks
    return;
  }
  await page.machine.call("provideInput", line + "\n");
  await proceed(false);
}

$("console").addEventListener("keydown", (event) => {
  if (event.ctrlKey && event.key === "Enter") return;  // Run, from the document's handler
  if (event.key === "Enter") {
    const line = page.typed;
    page.typed = "";
    typingSpan.textContent = "";
    guarded(sendLine)(line);
  } else if (event.key === "Backspace") {
    page.typed = page.typed.slice(0, -1);
    typingSpan.textContent = page.typed;
  } else if (event.key.length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey) {
    page.typed += event.key;
    typingSpan.textContent = page.typed;
  } else {
    return;
  }
  event.preventDefault();
});

// Ctrl+Enter anywhere; the editor's own binding has taken it there already.
document.addEventListener("keydown", (event) => {
  if (event.defaultPrevented) return;
  if ((event.ctrlKey || event.metaKey) && event.key === "Enter") {
    event.preventDefault();
    guarded(run)();
  }
});

// ---- the page's messages: a refused link, a failure of the module ----

function showNotice(text) {
  $("notice").textContent = text;
}

function clearNotice() {
  $("notice").textContent = "";
}

// The module failed and its worker was replaced: the session is gone, the page goes on.
function machineFailed(reason) {
  setRunning(false);
  setStatus("Not running.");
  showNotice(`The machine failed (${reason}) and was restarted: Run or Step starts afresh.`);
}

// A control's work, whose failures end in a message rather than in the page's console: a
// failure of the module has its message already, and a stopped call is Stop's.
function guarded(work) {
  return async (...args) => {
    try {
      await work(...args);
    } catch (error) {
      if (error instanceof MachineFailure || error?.message === "stopped") return;
      showNotice(`Something went wrong: ${error?.message ?? error}`);
    }
  };
}

// ---- diagnostics ----

function showDiagnostics(list) {
  const doc = editor.state.doc;
  const items = [];
  const ul = $("diagnostics");
  ul.replaceChildren();
  for (const d of list) {
    const li = document.createElement("li");
    li.className = d.severity;
    li.textContent = d.text.replace(/\n$/, "");
    ul.append(li);
    if (d.file !== page.sourceName || d.line < 1 || d.line > doc.lines) continue;
    const line = doc.line(d.line);
    const from = Math.min(line.from + Math.max(d.column - 1, 0), line.to);
    const at = line.from + utf8Offset(line.text, d.column - 1);
    items.push({ from: Math.min(at, line.to), to: line.to > from ? line.to : from,
                 severity: d.severity, message: d.text.split("\n")[0] });
    li.addEventListener("click", () => {
      editor.dispatch({ selection: { anchor: Math.min(at, line.to) }, scrollIntoView: true });
      editor.focus();
    });
  }
  editor.dispatch(setDiagnostics(editor.state, items));
}

// Columns count bytes of UTF-8; the editor counts UTF-16 units.
function utf8Offset(text, bytes) {
  let units = 0;
  for (const ch of text) {
    const size = new TextEncoder().encode(ch).length;
    if (bytes < size) break;
    bytes -= size;
    units += ch.length;
  }
  return units;
}

// ---- runs ----

// Writes the source (or the opened program) into the page's files and assembles it; the name
// of the program file, or null after an error.
async function prepareProgram() {
  if (page.programBytes) {
    await page.machine.writeFile(page.program, page.programBytes);
    return page.program;
  }
  await page.machine.writeFile(page.sourceName, editor.state.doc.toString());
  const result = await page.machine.call("assemble", page.sourceName);
  showDiagnostics(result.diagnostics);
  if (!result.written) return null;
  page.program = result.program;
  page.recordLines = result.recordLines;
  return page.program;
}

function setRunning(running) {
  page.running = running;
  $("continue").disabled = !running || !page.debugging;
  $("stop").disabled = !running;
  if (!running) {
    page.paused = false;
    page.waiting = false;
  }
}

// The status line, a live region: what the run is doing.
function setStatus(text) {
  $("machine-state").textContent = text;
}

// Run: the real front end, whose prompt the page answers with the program's name as if typed.
async function run() {
  clearNotice();
  if (page.running) await stop();
  const program = await prepareProgram();
  if (program === null) return;
  clearConsole();
  const shared = takeShared();
  startSession(false);
  setRunning(true);
  tests?.runStarted();
  await setLimits();
  await page.machine.call("startRun");
  if (await proceed(false) === Outcome.NeedsInput) {
    page.sharedLines = shared?.input ?? [];
    await sendLine(program, false);
  }
}

// The lines a share link brought, once.
function takeShared() {
  const shared = page.shared;
  page.shared = null;
  return shared;
}

function startSession(debugging) {
  ++page.session;
  page.queued = [];
  page.inputLog = [];
  page.sharedLines = [];
  page.debugging = debugging;
  page.lastState = null;
  page.touched.clear();
  setStatus("Running.");
  editor.dispatch({ effects: setCurrentLine.of(null) });
}

// The limits under Limits, as zelk-run's --max-steps and --max-output, for the run that starts:
// off where empty.
async function setLimits() {
  const limit = (id) => {
    const value = Math.floor(Number($(id).value));
    return Number.isFinite(value) && value >= 1 ? value : 0;
  };
  await page.machine.call("setLimits", limit("max-steps"), limit("max-output"));
}

// Step: a debugged run of the program alone (no dialogue around it, as under zelk-dbg), paused
// before its first record; then one record a press.
async function step() {
  if (page.running && page.debugging) {
    await proceed(true);
    return;
  }
  await startDebug(takeShared());
}

// A debugged run, paused before its first record; with the run a share link brought, its lines
// are there for the program's reads, and it goes on to the link's step.
async function startDebug(shared = null) {
  clearNotice();
  if (page.running) await stop();
  const program = await prepareProgram();
  if (program === null) return;
  clearConsole();
  startSession(true);
  await page.machine.call("setBreakpoints", breakpointRecords());
  setRunning(true);
  tests?.runStarted();
  await setLimits();
  const session = page.session;
  const outcome = await page.machine.call("startDebug", program);
  if (shared?.input?.length && outcome === Outcome.Paused) {
    page.inputLog = [...shared.input];
    await page.machine.call("provideInput", shared.input.map((line) => line + "\n").join(""));
  }
  if (session !== page.session) return;
  if (shared?.step !== undefined && outcome === Outcome.Paused) {
    page.paused = true;
    await goToStep(shared.step);
    return;
  }
  await settle(outcome);
}

async function continueRun() {
  if (page.running && page.debugging) await proceed(false);
}

async function stop() {
  if (!page.running) return;
  ++page.session;
  setRunning(false);
  setStatus("Stopped.");
  await page.machine.stop();
  if (page.debugging) await showMachine();
  setStatus("Stopped.");
}

// Runs the session on until it stops, waits for a line or ends: the worker runs it in bounded
// calls, and Stop ends it between two.
async function proceed(stepOnce) {
  return await drive(() => page.machine.call("resume", stepOnce), !stepOnce);
}

// On to exactly that step of the debugged run, back or forth.
async function goToStep(target) {
  if (!page.debugging || (page.running && !page.paused && !page.waiting)) return;
  if (!page.running) setRunning(true);  // from the end, back into the run
  await drive(() => page.machine.call("runToStep", target), true);
}

async function drive(call, long) {
  if (!page.running) return Outcome.Done;
  const session = page.session;
  page.paused = false;
  page.waiting = false;
  if (long) {
    setStatus("Running.");
    showBusy();
  }
  let outcome;
  try {
    outcome = await call();
  } catch (error) {
    if (error?.message === "stopped") return Outcome.Done;
    throw error;
  }
  if (session !== page.session) return Outcome.Done;  // stopped meanwhile
  await settle(outcome);
  return outcome;
}

async function settle(outcome) {
  switch (outcome) {
    case Outcome.NeedsInput:
      page.waiting = true;
      if (page.queued.length === 0 && page.sharedLines.length > 0) {
        // A share link's line, shown as if typed now.
        const line = page.sharedLines.shift();
        echo(line);
        page.inputLog.push(line);
        page.queued.push(line);
      }
      if (page.queued.length > 0) {
        await page.machine.call("provideInput", page.queued.shift() + "\n");
        await proceed(false);
        return;
      }
      break;
    case Outcome.Paused:
      page.paused = true;
      break;
    case Outcome.Done:
    case Outcome.Limit:
      setRunning(false);
      tests?.runEnded(!page.debugging, page.queued.length);
      break;
  }
  await showMachine();
}

// Step back, Reverse continue and a cell's rewind: the run goes back through its history (from
// its end too, which makes it live again).
async function goBack(call, ...args) {
  if (!page.debugging || (page.running && !page.paused && !page.waiting)) return;
  clearNotice();
  const back = await page.machine.call(call, ...args);
  if (back.steps === undefined) return;
  if (back.revived) setRunning(true);
  if (page.running) {
    page.paused = true;
    page.waiting = false;
  }
  if (back.steps === 0) showNotice("No earlier step is kept: this is the oldest.");
  else if (call === "rewindCell" && !back.found) {
    showNotice(`No step kept changed cell ${args[0]}: the run went back to the oldest step kept.`);
  }
  await showMachine();
}

// The first record of each line that holds a breakpoint.
function breakpointRecords() {
  const lines = new Set(breakpointLineNumbers());
  const records = [];
  page.recordLines.forEach((line, record) => {
    if (lines.has(line) && page.recordLines[record - 1] !== line) records.push(record);
  });
  return records;
}

function breakpointLineNumbers() {
  const lines = [];
  editor.state.field(breakpoints).between(0, editor.state.doc.length, (from) => {
    lines.push(editor.state.doc.lineAt(from).number);
  });
  return lines;
}

// ---- the machine view ----

// While a run goes on, its last state is not shown as if it were the machine's now. The timeline
// keeps the focus it may have: a move while the run goes on is refused in goToStep.
function showBusy() {
  $("step-back").disabled = true;
  $("reverse-continue").disabled = true;
  for (const field of $("cells").querySelectorAll("input, button")) field.disabled = true;
}

function lineOf(record) {
  const line = record === null || record === undefined ? 0 : page.recordLines[record] ?? 0;
  return line >= 1 && line <= editor.state.doc.lines ? line : 0;
}

function statusOf(s) {
  const line = lineOf(s.record);
  const at = s.record === null ? "" : `record ${s.record}${line ? ` (line ${line})` : ""}`;
  if (s.running) {
    if (page.waiting) return `Waiting for input, before ${at}.`;
    return page.paused ? `Paused before ${at}.` : "Running.";
  }
  if (!page.debugging) {
    // Run's dialogue: what its program did, once it has ended, and what the dialogue waits for.
    const how = s.end?.failed ? `The program failed${at ? ` at ${at}` : ""}: ${s.ended}`
                              : s.ended;
    if (page.waiting) return how ? `${how} Press Enter to close.` : "Waiting for input.";
    return how || (page.running ? "Running." : "The run has ended.");
  }
  if (s.end?.failed) return `Failed at ${at}: ${s.ended.replace(/^Record \d+: /, "")}`;
  if (s.end?.limit) return `${s.ended} The run stands before ${at}.`;
  return s.ended || "Not running.";
}

async function showMachine() {
  const s = await page.machine.call("state");
  if (page.debugging) page.lastState = s;
  setStatus(statusOf(s));
  // The machine as the run left it, also after its end; "–" once there is none.
  const has = s.cells !== undefined;
  $("record").textContent = has && s.record !== null ? String(s.record) : "–";
  // A paused run's cells and flags can be changed, as zelk-dbg's set changes them.
  const editable = s.running && (page.paused || page.waiting);
  showFlag("equal-flag", "EqualFlag", s, s.equalFlag, editable);
  showFlag("compare-armed", "CompareArmed", s, s.compareArmed, editable);
  $("stack").textContent = has ? (s.stack.length ? s.stack.join(" ") : "(empty)") : "–";
  for (const [index] of s.cells ?? []) page.touched.add(index);
  const body = $("cells").tBodies[0];
  body.replaceChildren();
  const values = new Map(s.cells ?? []);
  const canGoBack = s.canStepBack && (editable || !s.running);
  for (const index of [...page.touched].sort((a, b) => a - b)) {
    const row = body.insertRow();
    row.insertCell().textContent = String(index);
    const input = document.createElement("input");
    input.value = String(values.get(index) ?? 0);
    input.setAttribute("aria-label", `Cell ${index}`);
    input.disabled = !editable;
    input.addEventListener("change", guarded(async () => {
      await page.machine.call("setCell", index, Number(input.value) >>> 0);
      await showMachine();
    }));
    const rewind = document.createElement("button");
    rewind.type = "button";
    rewind.textContent = "⟲";
    rewind.title = `Rewind to the last change of cell ${index}`;
    rewind.setAttribute("aria-label", rewind.title);
    rewind.disabled = !canGoBack;
    rewind.addEventListener("click", guarded(() => goBack("rewindCell", index)));
    row.insertCell().append(input, " ", rewind);
  }
  $("step-back").disabled = !canGoBack;
  $("reverse-continue").disabled = !canGoBack;
  showTimeline(s, canGoBack || editable);
  const line = lineOf(s.record);
  const shown = has && line && (!s.running || page.paused || page.waiting);
  editor.dispatch({
    effects: setCurrentLine.of(shown ? { at: editor.state.doc.line(line).from,
                                         failed: !s.running && s.end?.failed } : null),
    ...(shown ? { selection: { anchor: editor.state.doc.line(line).from }, scrollIntoView: true }
              : {}),
  });
}

// The slider over the steps kept, from the oldest to the furthest the run has reached.
function showTimeline(s, usable) {
  const slider = $("timeline");
  const has = s.step !== undefined;
  slider.min = String(has ? s.oldestStep : 0);
  slider.max = String(has ? s.furthestStep : 0);
  slider.value = String(has ? s.step : 0);
  slider.disabled = !has || !usable || s.oldestStep === s.furthestStep;
  slider.setAttribute("aria-valuetext", has ? `step ${s.step}` : "no run");
  $("timeline-step").textContent = has
    ? `Step ${s.step.toLocaleString("en")} of ${s.furthestStep.toLocaleString("en")}` +
      (s.oldestStep > 0 ? ` (kept from step ${s.oldestStep.toLocaleString("en")})` : "")
    : "–";
}

function showFlag(id, name, s, on, editable) {
  const cell = $(id);
  if (s.cells === undefined) {
    cell.textContent = "–";
    return;
  }
  const box = document.createElement("input");
  box.type = "checkbox";
  box.checked = on;
  box.disabled = !editable;
  box.setAttribute("aria-label", name);
  box.addEventListener("change", guarded(async () => {
    const equal = name === "EqualFlag" ? box.checked : s.equalFlag;
    const armed = name === "CompareArmed" ? box.checked : s.compareArmed;
    await page.machine.call("setFlags", equal, armed);
    await showMachine();
  }));
  cell.replaceChildren(box, document.createTextNode(` ${on}`));
}

// ---- files, examples, sharing ----

function download(name, bytes) {
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

async function openFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (file.name.endsWith(".zelk")) {
    // Run as they are; the editor shows their disassembly.
    page.program = file.name;
    await page.machine.writeFile(file.name, bytes);
    page.sourceName = file.name.replace(/\.zelk$/, ".zasm");
    const text = await page.machine.call("disassemble", file.name);
    editor.dispatch({ changes: { from: 0, to: editor.state.doc.length, insert: text } });
    page.programBytes = bytes;
    // Each record's line ends in a comment that starts with its index.
    page.recordLines = [];
    text.split("\n").forEach((line, i) => {
      const record = /;\s+(\d+)\s\s/.exec(line);
      if (record) page.recordLines[Number(record[1])] = i + 1;
    });
    showDiagnostics([]);
  } else {
    setSource(new TextDecoder().decode(bytes), file.name);
    showDiagnostics([]);
  }
  $("examples").value = "";
}

function wire() {
  $("run").addEventListener("click", guarded(run));
  $("step").addEventListener("click", guarded(step));
  $("continue").addEventListener("click", guarded(continueRun));
  $("stop").addEventListener("click", guarded(stop));
  $("step-back").addEventListener("click", guarded(() => goBack("stepBack", 1)));
  $("reverse-continue").addEventListener("click", guarded(() => goBack("reverseContinue")));
  $("timeline").addEventListener("change", guarded(async (e) => {
    await goToStep(Number(e.target.value));
  }));
  $("open").addEventListener("change", (e) => {
    if (e.target.files.length) guarded(openFile)(e.target.files[0]);
    e.target.value = "";
  });
  for (const name of Object.keys(examples).filter((n) => !n.includes("/"))) {
    $("examples").append(new Option(name, name));
  }
  $("examples").addEventListener("change", (e) => {
    if (e.target.value) setSource(examples[e.target.value], e.target.value);
    showDiagnostics([]);
  });
  $("download-program").addEventListener("click", guarded(async () => {
    if (page.running) return;  // the worker may be busy with the run
    const name = await prepareProgram();
    if (name) download(name, await page.machine.call("fileBytes", name));
  }));
  $("download-listing").addEventListener("click", guarded(async () => {
    if (page.running || (await prepareProgram()) === null || page.programBytes) return;
    const listing = page.program.replace(/\.zelk$/, ".lst");
    download(listing, await page.machine.call("fileBytes", listing));
  }));
  $("share").addEventListener("click", guarded(async () => {
    clearNotice();
    const source = editor.state.doc.toString();
    if (new TextEncoder().encode(source).length > kMaxSourceBytes) {
      showNotice("The source is over 1 MB (1,048,576 bytes), more than a link may bring: " +
                 "no link was made.");
      return;
    }
    // The run goes with the source where there is one to look at: its lines typed, its
    // breakpoints, and the step it stands at.
    const s = page.lastState;
    const at = page.debugging && s?.step !== undefined && (!page.running || page.paused ||
                                                            page.waiting);
    const link = await linkFor(source, location.href, {
      input: page.inputLog, breakpoints: breakpointLineNumbers(), ...(at ? { step: s.step } : {}),
    });
    window.history.replaceState(null, "", link);
    $("share-link").hidden = false;
    $("share-link").value = link;
    $("share-link").select();
    await copyLink(link, showNotice);
  }));
  // Editing while a run goes on: the program file is written anew at once, and the running
  // machine sees the new records at its next fetch.
}

async function reassemble() {
  if (page.programBytes) return;
  await page.machine.writeFile(page.sourceName, editor.state.doc.toString());
  const result = await page.machine.call("assemble", page.sourceName);
  showDiagnostics(result.diagnostics);
  if (result.written) page.recordLines = result.recordLines;
}

let examples = {};
let tests = null;  // the tests panel (tests_panel.js)

async function main() {
  page.machine = new MachineClient(showOutput, machineFailed);
  examples = await (await fetch("examples.json")).json();
  // The examples' included files are there for .include.
  for (const [name, text] of Object.entries(examples)) {
    page.machine.writeFile(name, text).catch(() => {});  // a failure is told by machineFailed
  }
  wire();
  // The panel grades the editor's program as it stands, or the program file it shows.
  tests = new TestsPanel({
    program: () => (page.programBytes ? { name: page.program, bytes: page.programBytes }
                                      : { name: page.sourceName, bytes: editor.state.doc.toString() }),
    includes: () => examples,
  });
  const shared = await sourceFrom(location.hash);
  if (shared?.refused) showNotice(shared.refused);
  // A link's source, else the one kept from the last visit (also after a link that was
  // refused: editing an example in its place would lose it), else the first example.
  const saved = shared?.source === undefined ? savedSource() : null;
  setSource(shared?.source ?? saved?.text ?? examples["hello.zasm"] ?? "",
            saved?.name ?? "program.zasm");
  if (shared?.source === undefined && !saved) $("examples").value = "hello.zasm";
  editor.dispatch({ effects: StateEffect.appendConfig.of(
    keepSource(editor, () => page.sourceName, showNotice)) });
  setUpDesk({
    editor, setSource, examples: () => examples, source: () => editor.state.doc.toString(),
    sendLine: guarded(sendLine),
    toggleBreakpoint: () => flipBreakpoint(editor.state.doc.lineAt(editor.state.selection.main.head).from),
  });
  for (const line of shared?.breakpoints ?? []) {
    if (line <= editor.state.doc.lines) {
      editor.dispatch({ effects: toggleBreakpoint.of(editor.state.doc.line(line).from) });
    }
  }
  document.body.dataset.ready = "true";
  // A link with a step opens paused there; its lines typed are there for the next run else.
  if (shared?.step !== undefined) await guarded(startDebug)(shared);
  else if (shared?.input?.length) page.shared = { input: shared.input };
}

main();
