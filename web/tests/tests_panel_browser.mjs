// The playground's tests panel in headless chromium, beside the native zelk-test: a suite opened
// with the files it names and run against the editor's program lists each case as zelk-test's
// table says it, with the input it gave; the editor's source stays as it was; and a run saved as
// a case is a suite that the native zelk-test accepts and passes.
//
// Environment: ZELK_SITE (build-web/site), ZELK_ASM_NATIVE (the native zelk-asm; zelk-test is
// beside it), ZELK_NPM (the build's npm folder), ZELK_SCREENSHOTS (where a failing test leaves
// its screenshot). Exits with 77 (skipped) where no chromium is installed.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import { answerPrompts, browserSuite, byName, editorText, setSource } from "./page_driver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const nativeAsm = process.env.ZELK_ASM_NATIVE ?? path.join(here, "../../build/tools/zelk-asm");
const nativeTest = path.join(path.dirname(nativeAsm), "zelk-test");
const grading = path.join(here, "../../examples/grading");
const suite = browserSuite();
// A fresh page in a context of its own, whose storage no other test has seen, tall enough for
// the editor to draw every line of the programs here.
const withPage = (t, work) =>
  suite.withPage(t, work, { viewport: { width: 1280, height: 2400 } });

const summary = (page) => page.$eval("#tests-summary", (e) => e.textContent);

async function openFile(page, file) {
  const input = await page.$('input[type=file][aria-label="Open file"]');
  await input.uploadFile(file);
  const text = fs.readFileSync(file, "utf8");
  await page.waitForFunction((t) => [...document.querySelectorAll(".cm-line")]
    .map((l) => l.textContent).join("\n") === t, {}, text);
}

async function openTests(page, ...files) {
  const before = await summary(page);
  const input = await page.$('input[type=file][aria-label="Open tests"]');
  await input.uploadFile(...files);
  await page.waitForFunction((b) => {
    const now = document.getElementById("tests-summary").textContent;
    return now !== b && !now.startsWith("Opening");
  }, { timeout: 20000 }, before);
  return summary(page);
}

// Each case of the Tests list: the line as zelk-test words it, and the input it gave.
async function listedCases(page) {
  const list = await page.$(byName("list", "Tests"));
  return list.$$eval("li", (items) =>
    items.map((i) => ({ verdict: i.querySelector(".case-verdict").textContent,
                        input: i.querySelector(".case-input")?.textContent ?? null })));
}

// Save as case pressed: the summary starts with `said` and the download is at `saved`.
async function saveCase(page, saved, said) {
  await page.click(byName("button", "Save as case"));
  await page.waitForFunction((s) => document.getElementById("tests-summary").textContent
    .startsWith(s), { timeout: 20000 }, said);
  for (let i = 0; i < 100 && !fs.existsSync(saved); ++i) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function runTests(page) {
  await page.click(byName("button", "Run tests"));
  await page.waitForFunction(
    () => / \d+\/\d+ (passed|failed)$/.test(document.getElementById("tests-summary").textContent),
    { timeout: 30000 });
}

// zelk-test's table for one program, in a folder of its own with the suite's files: its score
// line's score and verdict, the lines of the cases that did not pass, and the inputs shown under
// them.
function nativeTable(folder, program) {
  const run = spawnSync(nativeTest, ["calc.toml", program], { cwd: folder, encoding: "utf8" });
  assert.ok(run.status === 0 || run.status === 1, run.stderr);
  const [, score, ...lines] = run.stdout.replace(/\n$/, "").split("\n");
  return { score: score.split(/\s+/).slice(1).join(" "),
           rows: lines.filter((l) => /^  \S/.test(l)).map((l) => l.trim()),
           inputs: lines.filter((l) => /^    input: /.test(l)).map((l) => l.trim()) };
}

test("a suite run in the page lists each case as zelk-test does and leaves the source alone",
     async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-tests-"));
  for (const name of ["calc.toml", "largest.in", "right.zasm", "wrong.zasm", "loop.zasm"]) {
    fs.copyFileSync(path.join(grading, name), path.join(folder, name));
  }
  // Assembles nowhere: said once, with zelk-asm's error, as zelk-test says it.
  fs.writeFileSync(path.join(folder, "broken.zasm"), "readint [10]\njmp nowhere\n");
  const programs = ["wrong.zasm", "right.zasm", "loop.zasm", "broken.zasm"];
  const suiteInputs = ['"17\\n25\\n"', '"5\\n-12\\n"', '"0\\n0\\n"', '"2147483646\\n1\\n"'];
  try {
    await withPage(t, async (page) => {
      // Alone, the suite cannot read the file its last case names, and says so.
      const refused = await openTests(page, path.join(folder, "calc.toml"));
      assert.match(refused, /^The suite was refused: calc\.toml:\d+: case\[4\]\.input_file: cannot read 'largest\.in'.*Open the suite together with the files its cases name/);
      assert.equal(await page.$eval("#run-tests", (e) => e.disabled), true);
      const opened = await openTests(page, path.join(folder, "calc.toml"),
                                     path.join(folder, "largest.in"));
      assert.match(opened, /^Sum of two numbers: 4 cases, 5 points\./);
      assert.deepEqual((await listedCases(page)).map((c) => c.input),
                       suiteInputs.map((i) => `input: ${i}`));

      for (const program of programs) {
        await openFile(page, path.join(folder, program));
        const source = await editorText(page);
        await runTests(page);
        const native = nativeTable(folder, program);
        const listed = await listedCases(page);
        const failing = listed.filter((c) => !/ passed$/.test(c.verdict));
        assert.deepEqual(failing.map((c) => c.verdict), native.rows, program);
        assert.deepEqual(failing.filter((c) => c.input !== null).map((c) => c.input),
                         native.inputs, program);
        assert.equal(await summary(page), `Sum of two numbers: ${native.score}`, program);
        if (program !== "broken.zasm") {
          // A program that assembles lists every case with the input it gave.
          assert.deepEqual(listed.map((c) => c.input), suiteInputs.map((i) => `input: ${i}`));
        }
        assert.equal(await editorText(page), source, `${program}: the editor is unchanged`);
      }

      // After a reload the suite is open still, its neighbour with it.
      await page.reload();
      await page.waitForSelector("body[data-ready=true]");
      assert.match(await summary(page), /^calc\.toml is open again from the last visit/);
      await openFile(page, path.join(folder, "wrong.zasm"));
      await runTests(page);
      assert.equal(await summary(page), `Sum of two numbers: ${nativeTable(folder, "wrong.zasm").score}`);
    });
  } finally {
    fs.rmSync(folder, { recursive: true });
  }
});

test("a run saved as a case is a suite that zelk-test passes the program with", async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-case-"));
  const program = path.join(folder, "reads.zasm");
  fs.copyFileSync(path.join(here, "reads.zasm"), program);
  try {
    await withPage(t, async (page) => {
      const session = await page.target().createCDPSession();
      await session.send("Browser.setDownloadBehavior", {
        behavior: "allow", downloadPath: folder, browserContextId: page.browserContext().id });
      assert.equal(await page.$eval("#save-case", (e) => e.disabled), true, "no run yet");
      await openFile(page, program);
      const source = await editorText(page);
      await page.click(byName("button", "Run"));
      // The last line answers the front end's "Press enter to close", not the program.
      await answerPrompts(page, [["Your name: ", "Ada"], ["A number: ", "21"], ["close ...", ""]],
                          30000);
      await page.waitForFunction(() => document.getElementById("stop").disabled);
      const saved = path.join(folder, "case.toml");
      await saveCase(page, saved, "Saved");
      const toml = fs.readFileSync(saved, "utf8");
      // The lines the learner typed, not the page's answer to the front end's prompt, and what
      // the program wrote, not the dialogue around it.
      assert.match(toml, /^\[\[case\]\]\nname = "recorded run"\ninput = "Ada\\n21\\n"\noutput = /);
      assert.doesNotMatch(toml, /Filename|exit code/);
      assert.match(await summary(page), /^Saved "recorded run" as case\.toml: the run's 2 lines of input/);
      assert.equal(await editorText(page), source);

      const passes = spawnSync(nativeTest, ["case.toml", "reads.zasm"], { cwd: folder, encoding: "utf8" });
      assert.equal(passes.status, 0, passes.stdout + passes.stderr);
      assert.match(passes.stdout, /reads\.zasm\s+1\/1\s+passed/);
      // The case checks the output: another program fails it.
      fs.writeFileSync(path.join(folder, "other.zasm"), "readstr [10]\nreadint [20]\nexit 0\n");
      const fails = spawnSync(nativeTest, ["case.toml", "other.zasm"], { cwd: folder, encoding: "utf8" });
      assert.equal(fails.status, 1, fails.stdout + fails.stderr);
      assert.match(fails.stdout, /recorded run \(0\/1\): wrong output: line 1, column 1: /);

      // A debugged run has no dialogue around it: every line it read is the case's.
      fs.rmSync(saved);
      await page.click(byName("button", "Step"));
      await page.waitForFunction(() => !document.getElementById("continue").disabled);
      await page.click(byName("button", "Continue"));
      await answerPrompts(page, [["Your name: ", "Bo"], ["A number: ", "4"]], 30000);
      await page.waitForFunction(() => document.getElementById("stop").disabled);
      await saveCase(page, saved, 'Saved "recorded run 2"');
      assert.match(fs.readFileSync(saved, "utf8"),
                   /^\[\[case\]\]\nname = "recorded run 2"\ninput = "Bo\\n4\\n"\noutput = "Your name: Hello, Bo/);
      const debugged = spawnSync(nativeTest, ["case.toml", "reads.zasm"], { cwd: folder, encoding: "utf8" });
      assert.equal(debugged.status, 0, debugged.stdout + debugged.stderr);

      // A run that fails makes no case: zelk-test would fail it whatever it wrote.
      await setSource(page, "div [10], [11]\nexit 0\n");
      await page.click(byName("button", "Run"));
      await page.waitForFunction(
        () => document.getElementById("console").textContent.includes("close ..."));
      await page.click(byName("button", "Save as case"));
      await page.waitForFunction(() => document.getElementById("tests-summary").textContent
        .startsWith("No case was saved"), { timeout: 20000 });
      assert.match(await summary(page), /^No case was saved: the run cannot be a case: failed: reads\.zasm:1: div \[10\], \[11\]: EDivByZero -> /);
    });
  } finally {
    fs.rmSync(folder, { recursive: true });
  }
});

test("a grading that runs on is stopped, and the next run grades afresh", async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-stop-"));
  // Steps enough for minutes of grading.
  fs.writeFileSync(path.join(folder, "long.toml"),
                   '[[case]]\nname = "ends"\nexit = 4\nlimits = { steps = 1_000_000_000_000 }\n');
  fs.writeFileSync(path.join(folder, "spin.zasm"), "spin: jmp spin, backward\n");
  fs.writeFileSync(path.join(folder, "ends.zasm"), "exit 4\n");
  try {
    await withPage(t, async (page) => {
      await openTests(page, path.join(folder, "long.toml"));
      await openFile(page, path.join(folder, "spin.zasm"));
      await page.click(byName("button", "Run tests"));
      await page.waitForFunction(() => !document.getElementById("stop-tests").disabled);
      const started = Date.now();
      await page.click(byName("button", "Stop tests"));
      await page.waitForFunction(
        () => document.getElementById("tests-summary").textContent === "The tests were stopped.");
      assert.ok(Date.now() - started < 5000, "stopped at once");
      await openFile(page, path.join(folder, "ends.zasm"));
      await runTests(page);
      assert.equal(await summary(page), "long: 1/1 passed");
      assert.deepEqual((await listedCases(page)).map((c) => c.verdict), ["ends (1/1): passed"]);
    });
  } finally {
    fs.rmSync(folder, { recursive: true });
  }
});
