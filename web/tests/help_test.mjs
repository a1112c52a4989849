// The help's module (help.cpp) under node, through the page's own Help (web/src/help_module.js),
// beside the machine's module: its diagnostics are the ones Run shows, word for word and in the
// same order, one of an included file stands on the line that includes it, and its places are
// lines from 0 and bytes of UTF-8. Environment: ZELK_HELP_MODULE and ZELK_MODULE (build-web/web/
// zelk-tools.js and zelk-playground.js, each with its wasm file beside it).
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import { test } from "node:test";

import { Help } from "../src/help_module.js";
import { Machine } from "../src/machine.js";

const load = (path) => [createRequire(import.meta.url)(path),
                        { wasmBinary: fs.readFileSync(path.replace(/\.js$/, ".wasm")) }];
const help = await Help.load(...load(process.env.ZELK_HELP_MODULE));
const [createZelk, options] = load(process.env.ZELK_MODULE);
const machine = new Machine(await createZelk({ ...options, onConsoleOutput: () => {} }));

const kLib = "; a file to include\n.macro shout cell\n  println cell\n.endm\nlibcell: mov 1, [bad\n";
help.writeFiles({ "lib/shout.zasm": kLib });
machine.writeFile("lib/shout.zasm", kLib);

test("the diagnostics are Run's, in the order of the source, errors and warnings mixed", () => {
  // A warning, an error, a warning again, and an error of the included file.
  const source = "mov 1, [255]\njmp lopo\nloop: div [10], 0\n.include \"lib/shout.zasm\"\n" +
                 "mov 2, [70000]\n";
  machine.writeFile("program.zasm", source);
  const run = machine.assemble("program.zasm").diagnostics;
  const typed = help.analyse("program.zasm", source).diagnostics;
  assert.deepEqual(typed.map((d) => d.text), run.map((d) => d.text));
  assert.deepEqual(typed.map((d) => d.severity),
                   ["warning", "error", "warning", "error", "warning"]);
  // Each on its own line of the document; the included file's on the .include's.
  assert.deepEqual(typed.map((d) => [d.line, d.byte]), [[0, 7], [1, 4], [2, 16], [3, 9], [4, 7]]);
  assert.match(typed[3].message, /^in lib\/shout\.zasm:5:/);
  assert.equal(typed[1].length, "lopo".length);
});

test("places are bytes of UTF-8: a word after a two-byte character is found", () => {
  const source = ".cell n = 3\nmov 'é', [n]\nexit [n]\n";
  help.analyse("program.zasm", source);
  const byte = Buffer.byteLength("mov 'é', [");
  const hover = help.hover(1, byte);
  assert.deepEqual([hover.line, hover.byte, hover.length], [1, byte, 1]);
  assert.match(hover.markdown, /\.cell n = 3/);
  assert.equal(help.hover(1, byte - 3), null, "in the character literal");
  assert.deepEqual(help.definition(1, byte), { line: 0, byte: 6, length: 1, file: "" });
});

test("completion offers each kind of word, and replaces the word with its dot", () => {
  const source = "start: nop\n.inc\n";
  help.analyse("program.zasm", source);
  const offers = help.complete(1, 4);
  assert.deepEqual([offers.line, offers.byte, offers.length], [1, 0, 4]);
  const kinds = new Map(offers.items.map((i) => [i.label, i.kind]));
  for (const [label, kind] of [["mov", "mnemonic"], [".include", "directive"],
                               ["backward", "seek mode"], ["start", "label"]]) {
    assert.equal(kinds.get(label), kind, label);
  }
  assert.match(offers.items.find((i) => i.label === "readint").detail, /read a number/);
});

test("a name of an included file is defined there, and a macro completes", () => {
  const source = ".include \"lib/shout.zasm\"\njmp libcell\nsh\n";
  help.analyse("program.zasm", source);
  const there = help.definition(1, 5);
  assert.deepEqual(there, { line: 4, byte: 0, length: 7, file: "lib/shout.zasm" });
  assert.ok(help.complete(2, 2).items.some((i) => i.label === "shout" && i.kind === "macro"));
  assert.equal(help.definition(2, 0), null);
});
