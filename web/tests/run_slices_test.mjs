// The playground's module under node, through the page's Machine: runs cut into calls of a
// bounded budget, the machine as a run leaves it, and going back and forth by step number.
// Environment: ZELK_MODULE (build-web/web/zelk-playground.js, the wasm file beside it).
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { beforeEach, test } from "node:test";

import { Machine, Outcome } from "../src/machine.js";

const modulePath = process.env.ZELK_MODULE;
const createZelk = createRequire(import.meta.url)(modulePath);
const wasmBinary = fs.readFileSync(modulePath.replace(/\.js$/, ".wasm"));
let written = [];
const machine = new Machine(await createZelk({
  onConsoleOutput: (bytes) => written.push(Buffer.from(bytes)), wasmBinary }));
const output = () => Buffer.concat(written).toString("latin1");

// [10] counts up to 5, each value pushed and printed; [20] is read, and added to the exit value.
const kCount = [
  "mov 5, [11]",
  "loop: add [10], 1",
  "push [10]",
  "print [10]",
  "cmp [10], [11]",
  "jne loop, backward",
  "readint [20]",
  "add [20], [10]",
  "exit [20]",
].join("\n") + "\n";

function assemble(source) {
  machine.writeFile("t.zasm", source);
  const result = machine.assemble("t.zasm");
  assert.equal(result.written, true, JSON.stringify(result.diagnostics));
  return result.program;
}

function startDebug(source = kCount) {
  assert.equal(machine.startDebug(assemble(source)), Outcome.Paused);
}

// Calls with the budget until something other than the end of a slice; how many it took.
function sliced(call, budget) {
  let calls = 0;
  for (;;) {
    ++calls;
    const outcome = call(budget);
    if (outcome !== Outcome.Sliced) return { outcome, calls };
  }
}

const cell = (s, index) => new Map(s.cells).get(index) ?? 0;

beforeEach(() => {
  machine.setBreakpoints([]);
  machine.setLimits(0, 0);
  written = [];
});

test("a dialogue cut into slices says what one call says", () => {
  const program = assemble(kCount);
  const dialogue = (budget) => {
    written = [];
    machine.startRun();
    assert.equal(machine.resume(false, budget), Outcome.NeedsInput);
    machine.provideInput(`${program}\n`);
    const toRead = sliced((b) => machine.resume(false, b), budget);
    assert.equal(toRead.outcome, Outcome.NeedsInput);
    machine.provideInput("30\n\n");
    assert.equal(sliced((b) => machine.resume(false, b), budget).outcome, Outcome.Done);
    return { text: output(), calls: toRead.calls };
  };
  const whole = dialogue(0);
  assert.match(whole.text, /ZELK exit code: 35/);
  // The machine its program left stays to be shown; its record, where the calls were counted.
  let s = machine.state();
  assert.deepEqual([s.running, s.ended, s.end, cell(s, 20), s.stack, s.record],
                   [false, "The program exited with value 35.",
                    { failed: false, limit: false, exitValue: 35 },
                    35, [5, 4, 3, 2, 1], null]);
  dialogue(1000);
  s = machine.state();
  assert.deepEqual([cell(s, 20), s.record], [35, 8]);
  for (const budget of [1, 2, 7, 1000]) {
    const { text, calls } = dialogue(budget);
    assert.equal(text, whole.text, `budget ${budget}`);
    if (budget === 1) assert.ok(calls > 20, `${calls} calls`);
  }
});

test("a debugged run cut into slices stops where one call stops", () => {
  for (const budget of [0, 1, 3]) {
    machine.setBreakpoints([6]);  // readint
    startDebug();
    const run = sliced((b) => machine.resume(false, b), budget);
    const s = machine.state();
    assert.deepEqual([run.outcome, s.record, s.step, cell(s, 10), s.stop.reason],
                     [Outcome.Paused, 6, 26, 5, "breakpoint"], `budget ${budget}`);
    machine.stop();
  }
});

test("a program that writes without end returns after its share of output", () => {
  machine.writeFile("big.zasm", `.string [100], "${"x".repeat(200)}"\nloop: println [100]\n` +
                                "jmp loop, backward\n");
  assert.equal(machine.assemble("big.zasm").written, true);
  machine.startDebug("big.zelk");
  assert.equal(machine.resume(false, 100_000_000), Outcome.Sliced);
  const size = Buffer.concat(written).length;
  assert.ok(size >= 64 * 1024 && size < 64 * 1024 + 1024, `${size} bytes`);
  written = [];
  assert.equal(machine.resume(false, 100_000_000), Outcome.Sliced);
  assert.equal(output().startsWith("x"), true);
  machine.stop();
});

test("the machine stays as the run left it, at its exit and at a failure", () => {
  startDebug();
  assert.equal(machine.resume(false), Outcome.NeedsInput);
  machine.provideInput("30\n");
  assert.equal(machine.resume(false), Outcome.Done);
  const s = machine.state();
  assert.deepEqual([s.running, s.record, cell(s, 10), cell(s, 20), s.stack, s.end],
                   [false, 8, 5, 35, [5, 4, 3, 2, 1],
                    { text: "The program exited with value 35.", failed: false, limit: false,
                      exitValue: 35, endOfFile: false }]);
  assert.equal(s.equalFlag, true);

  // The division fails: the view is the machine before it, at its record.
  startDebug("mov 4, [1]\npush 9\ncmp [1], [1]\ndiv [1], [2]\nexit [1]\n");
  assert.equal(machine.resume(false), Outcome.Done);
  const failed = machine.state();
  assert.equal(failed.end.failed, true);
  assert.match(failed.ended, /^Record 3: ZELK Interpreter Exception: EDivByZero/);
  assert.deepEqual([failed.record, cell(failed, 1), failed.stack, failed.equalFlag, failed.step],
                   [3, 4, [9], true, 4]);
  machine.stepBack(1);
  const before = machine.state();
  for (const key of ["cells", "stack", "equalFlag", "compareArmed", "record"]) {
    assert.deepEqual(before[key], failed[key], key);
  }
  machine.stop();
});

test("a run taken to a step goes there exactly, back and forth, past its stops", () => {
  machine.setBreakpoints([2]);
  startDebug();
  assert.equal(machine.runToStep(12), Outcome.Paused);
  let s = machine.state();
  // After 12 instructions the run stands before the third round's push: [10] is 3.
  assert.deepEqual([s.step, s.record, cell(s, 10), s.stack], [12, 2, 3, [2, 1]]);
  assert.equal(machine.runToStep(4), Outcome.Paused);
  s = machine.state();
  assert.deepEqual([s.step, s.record, cell(s, 10), s.stack, s.furthestStep, s.oldestStep],
                   [4, 4, 1, [1], 12, 0]);
  // Sliced, and the read waits for its line once the step is past it.
  machine.setBreakpoints([]);
  assert.equal(sliced((b) => machine.runToStep(30, b), 2).outcome, Outcome.NeedsInput);
  assert.equal(machine.state().step, 26);
  machine.provideInput("1\n");
  assert.equal(machine.runToStep(28), Outcome.Paused);
  assert.deepEqual([machine.state().step, machine.state().record, cell(machine.state(), 20)],
                   [28, 8, 6]);
  // Past the end: the run ends there.
  assert.equal(machine.runToStep(1000), Outcome.Done);
  assert.equal(machine.state().step, 29);
  // Back from the end, with the line read again, not asked for.
  assert.equal(machine.runToStep(26), Outcome.Paused);
  assert.equal(machine.runToStep(28), Outcome.Paused);
  assert.equal(cell(machine.state(), 20), 6);
  machine.stop();
});

test("rewinding a cell goes back to the instruction that last changed it", () => {
  startDebug();
  machine.runToStep(22);
  const back = machine.rewindCell(10);
  const s = machine.state();
  // The fifth add, at record 1, is undone: [10] is 4 again.
  assert.deepEqual([back.found, s.record, cell(s, 10), s.step], [true, 1, 4, 21]);
  const none = machine.rewindCell(30);  // never written: back to the start
  assert.deepEqual([none.found, none.outOfHistory, machine.state().step], [false, true, 0]);
  machine.stop();
});

test("a step limit stops a run before the fetch past it, in any slices", () => {
  const program = assemble(kCount);
  for (const budget of [0, 1, 4]) {
    machine.setLimits(12, 0);
    machine.startRun();
    machine.resume(false, budget);
    machine.provideInput(`${program}\n`);
    assert.equal(sliced((b) => machine.resume(false, b), budget).outcome, Outcome.Limit);
    // 12 instructions: the mov and two rounds, and the third round's add.
    let s = machine.state();
    assert.deepEqual([s.running, s.ended, s.end.limit, cell(s, 10), s.stack, s.record],
                     [false, "The step limit of 12 steps was reached.", true, 3, [2, 1], 2],
                     `budget ${budget}`);
    assert.equal(machine.resume(false, budget), Outcome.Done);

    startDebug();
    assert.equal(sliced((b) => machine.resume(false, b), budget).outcome, Outcome.Limit);
    s = machine.state();
    assert.deepEqual([s.running, s.step, s.record, s.ended], [false, 12, 2,
                     "The step limit of 12 steps was reached."]);
    // Back before it, the run is live; on, it stops there again.
    assert.equal(machine.stepBack(2).revived, true);
    assert.deepEqual([machine.state().running, machine.state().step], [true, 10]);
    assert.equal(sliced((b) => machine.resume(false, b), budget).outcome, Outcome.Limit);
    assert.equal(machine.state().step, 12);
    machine.stop();
  }
});

test("an output limit shows what fits of the write past it, and ends the run", () => {
  machine.setLimits(0, 7);
  startDebug();
  assert.equal(machine.resume(false), Outcome.Limit);
  assert.equal(Buffer.concat(written).length, 7);
  const s = machine.state();
  assert.deepEqual([s.running, s.ended, s.end.limit],
                   [false, "The output limit of 7 bytes was reached.", true]);
  machine.stop();
});
