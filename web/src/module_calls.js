// What the page's objects over a WebAssembly module (Machine, Help, Grader) share: the module as
// `m`, a text or bytes handed to a call as UTF-8 with a NUL after it, and a call's JSON answer.
const encoder = /* @__PURE__ */ new TextEncoder();

export class ModuleCalls {
  constructor(module) {
    this.m = module;
  }

  // `use(pointer, size)` with `text` (a string or bytes) in the module's memory, freed after.
  withText(text, use) {
    const bytes = typeof text === "string" ? encoder.encode(text) : text;
    const at = this.m._malloc(bytes.length + 1);
    this.m.HEAPU8.set(bytes, at);
    this.m.HEAPU8[at + bytes.length] = 0;
    try {
      return use(at, bytes.length);
    } finally {
      this.m._free(at);
    }
  }

  json(pointer) {
    return JSON.parse(this.m.UTF8ToString(pointer));
  }
}
