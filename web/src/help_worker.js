// The help's worker: the language features' module (help.cpp) behind messages {id, method, args}
// answered {id, result} or {id, failed}. It holds the last analysis of the editor's document.
self.importScripts("zelk-help.js");

const encoder = new TextEncoder();

const loaded = globalThis.createZelkHelp().then((m) => {
  const withText = (text, use) => {
    const bytes = typeof text === "string" ? encoder.encode(text) : text;
    const at = m._malloc(bytes.length + 1);
    m.HEAPU8.set(bytes, at);
    m.HEAPU8[at + bytes.length] = 0;
    try {
      return use(at, bytes.length);
    } finally {
      m._free(at);
    }
  };
  const json = (pointer) => JSON.parse(m.UTF8ToString(pointer));
  return {
    writeFiles(files) {
      for (const [name, text] of Object.entries(files)) {
        withText(name, (n) => withText(text, (b, size) => m._zelk_help_write_file(n, b, size)));
      }
    },
    analyse(name, text) {
      return withText(name, (n) => withText(text, (t) => json(m._zelk_help_analyse(n, t))));
    },
    hover(line, byte) { return json(m._zelk_help_hover(line, byte)); },
    complete(line, byte) { return json(m._zelk_help_complete(line, byte)); },
    definition(line, byte) { return json(m._zelk_help_definition(line, byte)); },
  };
});

self.onmessage = async (event) => {
  const { id, method, args } = event.data;
  try {
    const help = await loaded;
    self.postMessage({ id, result: help[method](...args) });
  } catch (error) {
    self.postMessage({ id, failed: String(error?.message ?? error) });
  }
};
