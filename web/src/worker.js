// The page's worker: the machine, behind messages {id, method, args} answered {id, result} or
// {id, error}. A call runs to its end before the next is taken; what the console writes goes to
// the page meanwhile, as {output}: at once, but for a program that writes faster than a page can
// take it, where what comes after the first writes of a short window is gathered and goes at the
// window's end (no timer runs while the machine does: the end is seen at a write, or the call's).
import { Machine } from "./machine.js";

const kWindowMs = 30;
const kWritesAtOnce = 64;
let windowStart = 0;
let writesInWindow = 0;
let gathered = [];

function sendOutput() {
  if (gathered.length === 0) return;
  const bytes = new Uint8Array(gathered.reduce((n, b) => n + b.length, 0));
  let at = 0;
  for (const b of gathered) {
    bytes.set(b, at);
    at += b.length;
  }
  gathered = [];
  self.postMessage({ output: bytes }, [bytes.buffer]);
}

function gather(bytes) {
  const now = performance.now();
  if (now - windowStart >= kWindowMs) {
    windowStart = now;
    writesInWindow = 0;
  }
  gathered.push(bytes);
  if (++writesInWindow <= kWritesAtOnce || now - windowStart >= kWindowMs) sendOutput();
}

// A call that throws, and a module that does not load, leave the module in no state to be
// trusted: the answer says it failed, and the page replaces this worker.
function failure(error) {
  if (typeof WebAssembly.Exception === "function" && error instanceof WebAssembly.Exception) {
    return "an exception the module did not handle";
  }
  // The loader's advice on its own build is no use to the page's reader.
  return String(error?.message ?? error).replace(/\.?\s*Build with -s ASSERTIONS=1.*$/s, "");
}

// What fails outside a call (the loader gives up on the module) is told the same way, and not
// left uncaught.
self.addEventListener("error", (event) => {
  event.preventDefault();
  self.postMessage({ failed: failure(event.error ?? event.message) });
});
self.addEventListener("unhandledrejection", (event) => {
  event.preventDefault();
  self.postMessage({ failed: failure(event.reason) });
});

const loaded = (async () => {
  self.importScripts("zelk-playground.js");
  return Machine.load(gather);
})();

self.onmessage = async (event) => {
  const { id, method, args } = event.data;
  let answer;
  try {
    const machine = await loaded;
    answer = { id, result: machine[method](...args) };
  } catch (error) {
    answer = { id, failed: failure(error) };
  }
  sendOutput();  // before the answer: what a call wrote comes before what it gives
  self.postMessage(answer);
};
