// The WebAssembly module behind one object: the page's files, the assembler, the disassembler,
// and the one session, the real front end (Run) or a debugged run (Step). It lives in the page's
// worker (worker.js), so that a program that runs on keeps the page alive and Stop can end it.
// The module's loader, zelk-playground.js, is loaded before this.
import { json, withText } from "./module_calls.js";

// How a call that runs the machine ended (the module's numbers).
export const Outcome = Object.freeze({
  NeedsInput: 1,  // a console read waits for a line
  Paused: 2,      // stopped before a record: a breakpoint, or one step done
  Done: 3,        // the front end has ended
  Sliced: 4,      // the call's budget of steps or output is spent: the next call runs on
  Limit: 5,       // the step or output limit was reached: the run goes no further
});

export class Machine {
  // `onConsoleOutput(bytes)` is told what the console writes, as it writes it.
  static async load(onConsoleOutput) {
    const module = await globalThis.createZelk({ onConsoleOutput });
    return new Machine(module);
  }

  constructor(module) {
    this.m = module;
  }

  writeFile(name, bytes) {
    withText(this.m, name, (n) => withText(this.m, bytes, (b, size) => this.m._zelk_write_file(n, b, size)));
  }

  fileBytes(name) {
    return withText(this.m, name, (n) => {
      const at = this.m._zelk_file_bytes(n);
      const size = this.m._zelk_file_size(n);
      return at === 0 ? null : this.m.HEAPU8.slice(at, at + size);
    });
  }

  // Assembles the page file `source`: the program's name, whether it was written, and the
  // diagnostics as zelk-asm words them.
  assemble(source) {
    return withText(this.m, source, (n) => json(this.m, this.m._zelk_assemble(n)));
  }

  // Starts the real front end, or a debugged run paused before its first record.
  startRun() {
    this.m._zelk_run_start();
  }
  startDebug(program) {
    return withText(this.m, program, (n) => this.m._zelk_debug_start(n));
  }
  // Runs on; gives how it ended. With a `budget` of steps, it returns Sliced after that many
  // (or after its share of output), and the next call runs on.
  resume(stepOnce, budget = 0) {
    return this.m._zelk_resume(stepOnce, budget);
  }
  // A debugged run taken to exactly that step of the run (the state's `step`), backwards or
  // forwards past its stops; sliced as resume is.
  runToStep(step, budget = 0) {
    return this.m._zelk_run_to_step(step, budget);
  }
  stop() {
    this.m._zelk_stop();
  }
  // As zelk-run's --max-steps and --max-output; 0 for none.
  setLimits(steps, output) {
    this.m._zelk_set_limits(steps, output);
  }
  provideInput(text) {
    withText(this.m, text, (b, size) => this.m._zelk_provide_input(b, size));
  }
  setBreakpoints(records) {
    this.m._zelk_clear_breakpoints();
    for (const r of records) this.m._zelk_set_breakpoint(r, true);
  }
  setCell(index, value) {
    this.m._zelk_set_cell(index, value);
  }
  setFlags(equalFlag, compareArmed) {
    this.m._zelk_set_flags(equalFlag, compareArmed);
  }
  state() {
    return json(this.m, this.m._zelk_state());
  }

  // zelk-dbg's stops and history, the same core's: a breakpoint's condition ({} or {error}), a
  // watched cell ({id} or {error}), the stack and the position changed at a stop, and stepping
  // back ({steps, breakpoint, watched, outOfHistory, revived}), from the end of the run too.
  setCondition(record, condition) {
    return withText(this.m, condition, (c) => json(this.m, this.m._zelk_set_condition(record, c)));
  }
  watch(cell, condition = "") {
    return withText(this.m, condition, (c) => json(this.m, this.m._zelk_watch(cell, c)));
  }
  unwatch(id) {
    return this.m._zelk_unwatch(id) !== 0;
  }
  push(value) {
    this.m._zelk_push(value);
  }
  pop() {
    return json(this.m, this.m._zelk_pop());
  }
  jump(record) {
    this.m._zelk_jump(record);
  }
  stepBack(count = 1) {
    return json(this.m, this.m._zelk_step_back(count));
  }
  reverseContinue() {
    return json(this.m, this.m._zelk_reverse_continue());
  }
  // Back to the instruction that last changed the cell: stepBack's answer, with `found`.
  rewindCell(cell) {
    return json(this.m, this.m._zelk_rewind_cell(cell));
  }

  disassemble(name) {
    return withText(this.m, name, (n) => this.m.UTF8ToString(this.m._zelk_disassemble(n)));
  }
}
