// The tests panel's grader module under node, through the page's own Grader
// (web/src/tests_grader.js): runs recorded as cases, each checked by the native zelk-test, which
// must read the case and pass the program it was recorded from; runs that make no case say why.
// Environment: ZELK_TESTS_MODULE (build-web/web/zelk-tools.js, the wasm file beside it),
// ZELK_ASM_NATIVE (the native zelk-asm; zelk-test is beside it).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { Grader } from "../src/tests_grader.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const modulePath = process.env.ZELK_TESTS_MODULE;
const nativeAsm = process.env.ZELK_ASM_NATIVE ?? path.join(here, "../../build/tools/zelk-asm");
const nativeTest = path.join(path.dirname(nativeAsm), "zelk-test");
const create = createRequire(import.meta.url)(modulePath);
// node's fetch reads no file path: the module is handed its bytes.
const wasmBinary = fs.readFileSync(modulePath.replace(/\.js$/, ".wasm"));
const grader = await Grader.load(() => create({ wasmBinary }));

const kEcho = fs.readFileSync(path.join(here, "../../examples/echo.zasm"), "utf8");
// Writes every ASCII byte from 1 to 127, the controls, quotes, backslash and DEL among them.
const kAllAscii = "mov 1, [11]\nmov 0, [12]\nmov 128, [13]\nagain: print [11]\nadd [11], 1\n" +
                  "cmp [11], [13]\njne again, backward\nexit 0\n";
// Counts 1,500,000 down before it writes: more steps than a suite allows by default.
const kLong = ".string [100], \"done\"\nmov 1500000, [10]\nwait: sub [10], 1\ncmp [10], [11]\n" +
              "jne wait, backward\nprintln [100]\nexit 0\n";

// Each row: a program and the input typed into it; the case made of the run passes it natively.
const kRecorded = [
  { name: "quotes, a backslash, a tab and characters beyond ASCII", source: kEcho,
    input: 'say "hi" \\ and\ttab \u00c4\u00e9\u20ac\ud83d\ude00\n' },
  { name: "every ASCII byte in the output", source: kAllAscii, input: "" },
  { name: "no line end after the last line", source: kEcho, input: "partial" },
  { name: "a run longer than a suite's default steps", source: kLong, input: "",
    toml: /\nlimits = \{ steps = \d+, output = 65536 \}\n$/ },
];

for (const row of kRecorded) {
  test(`recorded as a case: ${row.name}`, () => {
    grader.writeFile("program.zasm", row.source);
    const recorded = grader.record("program.zasm", row.input, "recorded run");
    assert.equal(recorded.error, undefined);
    if (row.toml) assert.match(recorded.toml, row.toml);
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-case-"));
    try {
      fs.writeFileSync(path.join(folder, "case.toml"), recorded.toml);
      fs.writeFileSync(path.join(folder, "program.zasm"), row.source);
      const json = path.join(folder, "report.json");
      const run = spawnSync(nativeTest, ["--json", json, "case.toml", "program.zasm"],
                            { cwd: folder, encoding: "utf8" });
      assert.equal(run.status, 0, run.stdout + run.stderr);
      // The case holds what the program read and wrote, byte for byte.
      const [c] = JSON.parse(fs.readFileSync(json, "utf8")).programs[0].cases;
      assert.equal(c.output, recorded.output);
    } finally {
      fs.rmSync(folder, { recursive: true });
    }
  });
}

test("a run that cannot pass as a case makes none, and says why", () => {
  const rows = [
    // Named by its source line, as zelk-test names it.
    ["div [10], [11]\nexit 0\n", /^the run cannot be a case: failed: program\.zasm:1: div \[10\], \[11\]: EDivByZero -> .* \(record 0\)$/],
    ["loop: jmp loop, backward\n", /^the run cannot be a case: step limit: program\.zasm:1: loop: jmp loop, backward: step limit of 100000000 reached/],
    ["jmp nowhere\n", /^the run cannot be a case: not assembled: program\.zasm:1:5: error: /],
  ];
  for (const [source, why] of rows) {
    grader.writeFile("program.zasm", source);
    assert.match(grader.record("program.zasm", "", "recorded run").error, why, source);
  }
});

test("a suite is the one .toml among the files opened", () => {
  const suite = { name: "s.toml", bytes: new TextEncoder().encode('[[case]]\noutput = "x"\n') };
  assert.match(grader.openSuite([]).error, /^no suite among the files/);
  assert.match(grader.openSuite([suite, { ...suite, name: "t.toml" }]).error, /^more than one suite/);
  assert.deepEqual(grader.openSuite([suite]),
                   { title: "s", maxScore: 1, cases: [{ name: "case 1", points: 1, input: '""' }]});
  // The files of the suite opened before are gone with it.
  grader.openSuite([{ name: "u.toml", bytes: new TextEncoder().encode(
    '[[case]]\ninput_file = "in.txt"\n') }, { name: "in.txt", bytes: new Uint8Array([65]) }]);
  const again = grader.openSuite([{ name: "u.toml", bytes: new TextEncoder().encode(
    '[[case]]\ninput_file = "in.txt"\n') }]);
  assert.match(again.error, /^suite\/u\.toml:2: case\[1\]\.input_file: cannot read 'in\.txt'/);
});

test("a regex case matches a line as long as the page's engine takes, nested groups and all", () => {
  // The page's regex engine recurses with the line: a line of 1,000 bytes, the longest it
  // matches, must fit its stack.
  const line = "ab".repeat(487);
  const prompt = "Say something: You said: ";
  assert.equal(prompt.length + line.length, 999);
  const suite = `[[case]]\ninput = "${line}\\n"\noutput = '''${prompt}((a|b)(a|b))*\n'''\n` +
                'match = "regex"\n';
  assert.equal(grader.openSuite([{ name: "r.toml", bytes: new TextEncoder().encode(suite) }]).error,
               undefined);
  grader.writeFile("echo.zasm", kEcho);
  const [c] = grader.run("echo.zasm").cases;
  assert.equal(c.outcome, "passed", c.detail);
});
