// The page's side of the worker: each of Machine's calls as a promise, and the console's output,
// whose showing the page acknowledges (shown), so that the worker runs at the page's pace. Stop
// asks the worker to end its run between two of its calls; a worker that does not answer in
// time is ended for good and a new one started, into which the page's files are written again.
// So does a failure of the module (a call that throws, a module that does not load, a worker that
// dies): its calls are refused with a MachineFailure, and the next call starts a fresh worker
// (not at once: a module that cannot load would be started again and again).
export class MachineFailure extends Error {}

export class MachineClient {
  // `onOutput(bytes)` is told what the console writes, as the worker passes it on;
  // `onFailure(reason)` that the module failed and its worker was replaced.
  constructor(onOutput, onFailure = () => {}) {
    this.onOutput = onOutput;
    this.onFailure = onFailure;
    this.files = new Map();  // what the page wrote, for a new worker
    this.pending = new Map();
    this.next = 1;
    this.start();
  }

  start() {
    const worker = new Worker("worker.js");
    this.worker = worker;
    this.received = 0;  // bytes of output from this worker
    worker.onmessage = (event) => {
      const { id, result, error, failed, output } = event.data;
      if (output !== undefined) {
        if (worker !== this.worker) return;
        this.received += output.length;
        this.onOutput(output);
        return;
      }
      if (failed !== undefined) {
        this.fail(worker, failed);
        return;
      }
      const call = this.pending.get(id);
      this.pending.delete(id);
      if (error !== undefined) call.reject(new Error(error));
      else call.resolve(result);
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      this.fail(worker, event.message || "the worker stopped");
    };
    // A failure here is the call's that follows, which is refused with it.
    for (const [name, bytes] of this.files) this.post("writeFile", [name, bytes]).catch(() => {});
  }

  // Every call the failed worker holds is refused; a new worker takes the next ones.
  fail(worker, reason) {
    if (worker !== this.worker) return;  // replaced already
    worker.terminate();
    this.worker = null;
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(new MachineFailure(reason));
    this.onFailure(reason);
  }

  post(method, args) {
    if (this.worker === null) this.start();
    const id = this.next++;
    const call = {};
    const promise = new Promise((resolve, reject) => {
      Object.assign(call, { resolve, reject });
      this.worker.postMessage({ id, method, args });
    });
    call.settled = promise.then(() => {}, () => {});
    this.pending.set(id, call);
    return promise;
  }

  // The page has shown all the output it was given so far.
  shown() {
    this.worker?.postMessage({ taken: this.received });
  }

  // Ends the session: the run under way stops at the end of its call of the module, the calls
  // after it are answered; after `graceMs` without an answer the worker is replaced.
  async stop(graceMs = 80) {
    if (this.worker === null) return;
    const calls = [...this.pending.values()].map((call) => call.settled);
    this.worker.postMessage({ stop: true });
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(false), graceMs); });
    const answered = await Promise.race([Promise.allSettled(calls).then(() => true), late]);
    clearTimeout(timer);
    if (!answered) this.restart();
  }

  // A worker that is still running a program is ended; its session with it.
  restart() {
    this.worker?.terminate();
    for (const call of this.pending.values()) call.reject(new Error("stopped"));
    this.pending.clear();
    this.start();
  }

  writeFile(name, bytes) {
    this.files.set(name, bytes);
    return this.post("writeFile", [name, bytes]);
  }
  call(method, ...args) {
    return this.post(method, args);
  }
}
