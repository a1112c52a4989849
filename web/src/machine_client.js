// The page's side of the worker: each of Machine's calls as a promise, and the console's output. Stop ends a worker that
// may be busy for good and starts a new one, into which the page's files are written again.
export class MachineClient {
  // `onOutput(bytes)` is told what the console writes, as the worker passes it on.
  constructor(onOutput) {
    this.onOutput = onOutput;
    this.files = new Map();  // what the page wrote, for a new worker
    this.pending = new Map();
    this.next = 1;
    this.start();
  }

  start() {
    this.worker = new Worker("worker.js");
    this.worker.onmessage = (event) => {
      const { id, result, error, output } = event.data;
      if (output !== undefined) {
        this.onOutput(output);
        return;
      }
      const call = this.pending.get(id);
      this.pending.delete(id);
      if (error !== undefined) call.reject(new Error(error));
      else call.resolve(result);
    };
    for (const [name, bytes] of this.files) this.post("writeFile", [name, bytes]);
  }

  post(method, args) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, method, args });
    });
  }

  // A worker that is still running a program is ended; its session with it.
  restart() {
    this.worker.terminate();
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
