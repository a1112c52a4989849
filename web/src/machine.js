// The WebAssembly module behind one object: the page's files, the assembler, the disassembler,
// and the session of the real front end that Run starts.
// The module's loader, zelk-playground.js, comes in its own script before this one.

// How a slice of a session ended (the module's numbers).
export const Outcome = Object.freeze({
  Running: 0,     // the slice's budget is spent; the run goes on at the next slice
  NeedsInput: 1,  // a console read waits for a line
  Paused: 2,      // stopped before a record: a breakpoint, or one step done
  Done: 3,        // the front end has ended
});

export class Machine {
  static async load(wasmBinary) {
    const module = await globalThis.createZelk(wasmBinary ? { wasmBinary } : {});
    return new Machine(module);
  }

  constructor(module) {
    this.m = module;
    this.encoder = new TextEncoder();
    this.decoder = new TextDecoder();
  }

  withText(text, use) {
    const bytes = typeof text === "string" ? this.encoder.encode(text) : text;
    const at = this.m._malloc(bytes.length + 1);
    this.m.HEAPU8.set(bytes, at);
    this.m.HEAPU8[at + bytes.length] = 0;
    try {
      return use(at, bytes.length);
    } finally {
      this.m._free(at);
    }
  }

  writeFile(name, bytes) {
    this.withText(name, (n) => this.withText(bytes, (b, size) => this.m._zelk_write_file(n, b, size)));
  }

  fileBytes(name) {
    return this.withText(name, (n) => {
      const at = this.m._zelk_file_bytes(n);
      const size = this.m._zelk_file_size(n);
      return at === 0 ? null : this.m.HEAPU8.slice(at, at + size);
    });
  }

  // Assembles the page file `source`: the program's name, whether it was written, and the
  // diagnostics as zelk-asm words them.
  assemble(source) {
    return JSON.parse(this.withText(source, (n) => this.m.UTF8ToString(this.m._zelk_assemble(n))));
  }

  disassemble(name) {
    return this.withText(name, (n) => this.m.UTF8ToString(this.m._zelk_disassemble(n)));
  }
}
