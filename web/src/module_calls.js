// What the page's objects over a WebAssembly module (Machine, Help, Grader) share in calling it:
// a text or bytes handed to a call as UTF-8 with a NUL after it, and a call's JSON answer.
const encoder = /* @__PURE__ */ new TextEncoder();

// `use(pointer, size)` with `text` (a string or bytes) in the module's memory, freed after.
export function withText(module, text, use) {
  const bytes = typeof text === "string" ? encoder.encode(text) : text;
  const at = module._malloc(bytes.length + 1);
  module.HEAPU8.set(bytes, at);
  module.HEAPU8[at + bytes.length] = 0;
  try {
    return use(at, bytes.length);
  } finally {
    module._free(at);
  }
}

// The JSON text a call gave, at `pointer`, read.
export function json(module, pointer) {
  return JSON.parse(module.UTF8ToString(pointer));
}
