// The page's worker: the machine, behind messages {id, method, args} answered {id, result} or
// {id, failed}, one call after the other. A run (resume, runToStep) goes in calls of the module
// of a bounded budget of steps, sized to last a few milliseconds, so that between them the
// worker hears the page: {stop} ends the run, {taken: N} says how much of the output the page
// has shown. What the console writes goes to the page as {output} after each call of the
// module; the run waits while the page has more than kMaxUnread bytes it has not shown yet, so
// that a program that writes without end runs at the page's pace and queues nothing.
import { Machine, Outcome } from "./machine.js";
// A call that throws, and a module that does not load, leave the module in no state to be
// trusted: the answer says it failed, and the page replaces this worker.
import { failure } from "./worker_failure.js";

const kSliceMs = 8;
const kMinBudget = 1 << 10;
const kMaxBudget = 1 << 24;
const kMaxUnread = 256 * 1024;
const kSliced = new Set(["resume", "runToStep"]);

let budget = 1 << 16;
let gathered = [];
let sent = 0;    // bytes of output posted to the page
let taken = 0;   // of those, what the page has shown
let running = false;     // a run's loop is under way
let stopAsked = false;
let wake = null;         // a run waiting for the page

function sendOutput() {
  if (gathered.length === 0) return;
  const bytes = new Uint8Array(gathered.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of gathered) {
    bytes.set(b, at);
    at += b.length;
  }
  gathered = [];
  sent += bytes.length;
  self.postMessage({ output: bytes }, [bytes.buffer]);
}

// A turn of the worker's event loop, for the page's messages: no timer, which is clamped.
function turn() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

const loaded = (async () => {
  self.importScripts("zelk-playground.js");
  return Machine.load((bytes) => gathered.push(bytes));
})();

// The run in calls of the module, until it stops, waits for input, ends or is stopped (Done,
// its session ended).
async function run(machine, method, args) {
  running = true;
  try {
    let turned = performance.now();
    for (;;) {
      const start = performance.now();
      const outcome = machine[method](...args, budget);
      const took = performance.now() - start;
      if (took < kSliceMs / 2) budget = Math.min(budget * 2, kMaxBudget);
      else if (took > kSliceMs * 2) budget = Math.max(budget / 2, kMinBudget);
      if (outcome !== Outcome.Sliced) return outcome;
      sendOutput();
      if (stopAsked || sent - taken > kMaxUnread || performance.now() - turned > kSliceMs) {
        await turn();
        while (!stopAsked && sent - taken > kMaxUnread) {
          await new Promise((resolve) => { wake = resolve; });
        }
        turned = performance.now();
      }
      if (stopAsked) {
        machine.stop();
        return Outcome.Done;
      }
    }
  } finally {
    running = false;
    stopAsked = false;
  }
}

async function answer({ id, method, args }) {
  let reply;
  try {
    const machine = await loaded;
    reply = { id, result: kSliced.has(method) ? await run(machine, method, args)
                                              : machine[method](...args) };
  } catch (error) {
    reply = { id, failed: failure(error) };
  }
  sendOutput();  // before the answer: what a call wrote comes before what it gives
  self.postMessage(reply);
}

let calls = Promise.resolve();
self.onmessage = (event) => {
  const message = event.data;
  if (message.taken !== undefined) {
    taken = message.taken;
    if (sent - taken <= kMaxUnread / 2) wake?.();
    return;
  }
  if (message.stop) {
    // Between two calls of a run; with no run under way, the session ends at once.
    if (running) {
      stopAsked = true;
      wake?.();
    } else {
      loaded.then((machine) => machine.stop()).catch(() => {});
    }
    return;
  }
  calls = calls.then(() => answer(message));
};
