// The playground's module under node, through the page's own Machine (web/src/machine.js): a
// debugged run's stops, conditions, watched cells, edits and stepping back, which are zelk-dbg's
// core's. Environment: ZELK_MODULE (build-web/web/zelk-playground.js, the wasm file beside it).
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { beforeEach, test } from "node:test";

import { Machine, Outcome } from "../src/machine.js";

const modulePath = process.env.ZELK_MODULE;
const createZelk = createRequire(import.meta.url)(modulePath);
// node's fetch reads no file path: the module is handed its bytes.
const wasmBinary = fs.readFileSync(modulePath.replace(/\.js$/, ".wasm"));
const machine = new Machine(await createZelk({ onConsoleOutput: () => {}, wasmBinary }));

// Records 0 to 4: [10] counts down from 3 in a loop, and is the exit value.
const kLoop = "mov 3, [10]\nloop: sub [10], 1\ncmp [10], [11]\njne loop, backward\nexit [10]\n";

function start(source = kLoop) {
  machine.writeFile("t.zasm", source);
  assert.equal(machine.assemble("t.zasm").written, true);
  assert.equal(machine.startDebug("t.zelk"), Outcome.Paused);
}

function cell(index) {
  return new Map(machine.state().cells).get(index) ?? 0;
}

beforeEach(() => {
  machine.setBreakpoints([]);
});

test("a breakpoint stops only when its condition holds; a bad condition is refused", () => {
  machine.setBreakpoints([1]);
  assert.match(machine.setCondition(1, "[10] ==").error, /./);
  assert.deepEqual(machine.setCondition(1, "[10] == 1"), {});
  start();
  assert.equal(machine.resume(false), Outcome.Paused);
  const s = machine.state();
  assert.deepEqual([s.record, cell(10), s.stop.reason], [1, 1, "breakpoint"]);
  assert.equal(machine.resume(false), Outcome.Done);
  assert.equal(machine.state().ended, "The program exited with value 0.");
  machine.setCondition(1, "");
});

test("a watched cell stops the run after the instruction that changes it", () => {
  const { id } = machine.watch(10);
  assert.equal(typeof id, "number");
  assert.equal(machine.watch(70000).error, "[70000] is no cell");
  assert.match(machine.watch(10, "nosuch > 1").error, /nosuch/);
  start();
  assert.equal(machine.resume(false), Outcome.Paused);
  const s = machine.state();
  assert.deepEqual([s.record, s.stop.reason, s.stop.watched], [1, "watch", [{ cell: 10, from: 0, to: 3 }]]);
  assert.equal(machine.unwatch(id), true);
  assert.equal(machine.unwatch(id), false);
  assert.equal(machine.resume(false), Outcome.Done);
});

test("stepping back undoes the steps and the edits made after them", () => {
  start();
  machine.resume(true);
  machine.resume(true);
  assert.deepEqual([machine.state().record, cell(10)], [2, 2]);
  machine.setCell(11, 7);
  machine.push(9);
  assert.deepEqual(machine.state().stack, [9]);
  assert.deepEqual(machine.stepBack(1), { steps: 1, breakpoint: false, watched: [],
                                           outOfHistory: false, revived: false });
  const s = machine.state();
  assert.deepEqual([s.record, cell(10), cell(11), s.stack, s.history], [1, 3, 0, [], 1]);
  assert.equal(machine.stepBack(5).outOfHistory, true);
  assert.equal(machine.state().canStepBack, false);
  machine.stop();
});

test("reverse-continue goes back to a breakpoint", () => {
  start();
  machine.resume(true);
  machine.resume(true);
  machine.resume(true);
  machine.resume(true);  // the loop's second turn, before its sub
  assert.equal(machine.state().record, 1);
  machine.setBreakpoints([2]);
  const back = machine.reverseContinue();
  assert.deepEqual([back.steps, back.breakpoint, machine.state().record], [2, true, 2]);
  machine.stop();
});

test("a run stepped back into from its end goes on", () => {
  start();
  assert.equal(machine.resume(false), Outcome.Done);
  const end = machine.state();
  assert.deepEqual([end.running, end.ended, end.canStepBack], [false, "The program exited with value 0.", true]);
  assert.equal(machine.stepBack(1).revived, true);
  const s = machine.state();
  assert.deepEqual([s.running, s.record], [true, 4]);
  machine.setCell(10, 5);
  assert.equal(machine.resume(false), Outcome.Done);
  assert.equal(machine.state().ended, "The program exited with value 5.");
  // Back to the start, and again to the end.
  const back = machine.reverseContinue();
  assert.deepEqual([back.revived, back.outOfHistory, machine.state().record], [true, true, 0]);
  assert.equal(machine.resume(false), Outcome.Done);
  assert.equal(machine.state().ended, "The program exited with value 0.");
});

test("a failure's stop can be stepped back from and mended", () => {
  start("mov 4, [1]\ndiv [1], [2]\nexit [1]\n");
  assert.equal(machine.resume(false), Outcome.Done);
  assert.match(machine.state().ended, /^Record 1: ZELK Interpreter Exception: EDivByZero/);
  assert.equal(machine.stepBack(1).revived, true);
  machine.setCell(2, 2);
  assert.equal(machine.resume(false), Outcome.Done);
  assert.equal(machine.state().ended, "The program exited with value 2.");
});

test("pop and jump at a stop", () => {
  start();
  machine.push(9);
  assert.deepEqual(machine.pop(), { value: 9 });
  assert.deepEqual(machine.pop(), {});
  machine.jump(4);
  assert.equal(machine.resume(false), Outcome.Done);
  assert.equal(machine.state().ended, "The program exited with value 0.");
});
