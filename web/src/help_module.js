// The help's WebAssembly module (help.cpp) behind one object: the files an .include reads, and
// the last analysis of the editor's document, asked of by lines from 0 and bytes of UTF-8. Its
// loader, zelk-tools.js, is loaded before this (in the help's worker), or handed over (tests).
import { json, withText } from "./module_calls.js";

export class Help {
  static async load(create = globalThis.createZelkTools, options = {}) {
    return new Help(await create(options));
  }

  constructor(module) {
    this.m = module;
  }

  // Each of `files`, by name, for .include.
  writeFiles(files) {
    for (const [name, text] of Object.entries(files)) {
      withText(this.m, name, (n) => withText(this.m, text, (b, size) => this.m._zelk_help_write_file(n, b, size)));
    }
  }

  // {diagnostics: [{line, byte, length, severity, message, text}]}, in source order.
  analyse(name, text) {
    return withText(this.m, name, (n) => withText(this.m, text, (t) => json(this.m, this.m._zelk_help_analyse(n, t))));
  }

  // {line, byte, length, markdown} or null.
  hover(line, byte) {
    return json(this.m, this.m._zelk_help_hover(line, byte));
  }

  // {line, byte, length, items: [{label, kind, detail}]}: the word typed and every offer.
  complete(line, byte) {
    return json(this.m, this.m._zelk_help_complete(line, byte));
  }

  // {line, byte, length, file} (file empty for the document itself) or null.
  definition(line, byte) {
    return json(this.m, this.m._zelk_help_definition(line, byte));
  }
}
