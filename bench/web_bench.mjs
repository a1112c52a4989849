// make bench, the web section: the playground in headless chromium beside the native zelk on
// the same machine.
// - A count-down of 40 million instructions run to exit through the front end on the page (Run
//   pressed until "ZELK exit code" shows, looked for every 2 ms) and through the native zelk (its
//   dialogue on a pipe), wall-clock seconds: the first Run of a freshly loaded page, and the
//   later Runs in it, the best of a few each. A Run is timed again in a browser that keeps the
//   module in its baseline tier (V8's --liftoff-only): a first Run as slow as that one ran the
//   baseline tier's code all along, which a run in one long call does, the optimised code being
//   taken up only by the calls that start after it is ready; the page's runs go in short calls
//   for that.
// - The same count-down on the page's module under node, through the front end: in one call,
//   which runs the uncounted cycle, and in calls of the page's largest budget, which run the
//   counted one, alternately, the best of a few each: what counting the steps costs.
// - Page load to the first prompt (navigation start until the console shows the front end's
//   prompt, Run pressed as soon as the page is ready).
// - An endless print loop left running (ZELK_WEB_PRINT_SECONDS, 20 s by default): how long the
//   page takes to answer a script while it prints (the worst of a sample every 250 ms), the
//   page's JavaScript heap and the browser's resident memory at their highest, the lines it
//   printed, and how long Stop takes to show.
// - Step back with 1,000,000 steps kept (a debugged run of 3 million instructions to its exit),
//   press to the machine view's new step; Reverse continue back over all of them.
// - The size of the page's code, file by file, up front and in all (bench/web_size.mjs).
//
// usage: node web_bench.mjs SITE NPM_FOLDER NATIVE_ZELK
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

import { Machine, Outcome } from "../web/src/machine.js";
import {
  chromium, clickTimed, launchChromium, openPage, serveSite, setSource,
} from "../web/tests/page_driver.mjs";
import { sizeReport } from "./web_size.mjs";

const [site, npm, native] = process.argv.slice(2);
if (!chromium) {
  console.log("web: no chromium installed, left out");
  process.exit(0);
}
const kRepeats = 3;
const kPrintSeconds = Number(process.env.ZELK_WEB_PRINT_SECONDS ?? 20);

// The count-down: n rounds of SUB, CMP, JNE back after two MOVs, then EXIT.
function countdown(instructions) {
  const rounds = Math.floor((instructions - 3) / 3);
  const record = (op, mode, a, b) => {
    const r = Buffer.alloc(10);
    r[0] = op;
    r[1] = mode;
    r.writeUInt32LE(a >>> 0, 2);
    r.writeUInt32LE(b >>> 0, 6);
    return r;
  };
  const bytes = Buffer.concat([record(0xE4, 0, rounds, 1), record(0xE4, 0, 0, 2),
                               record(0xF1, 0, 1, 1), record(0x02, 0xD0, 1, 2),
                               record(0x04, 0, 3, 2), record(0x00, 0, 0, 0)]);
  return { bytes, instructions: 2 + 3 * rounds + 1 };
}

const program = countdown(40_000_002);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-bench-"));
const programPath = path.join(folder, "countdown.zelk");
fs.writeFileSync(programPath, program.bytes);

const best = (times) => Math.min(...times);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const nativeTimes = [];
for (let i = 0; i < kRepeats; ++i) {
  const start = process.hrtime.bigint();
  execFileSync(native, [], { cwd: folder, input: "countdown.zelk\n\n", stdio: ["pipe", "ignore", "inherit"] });
  nativeTimes.push(Number(process.hrtime.bigint() - start) / 1e9);
}

// The module's calls: one unbounded (budget 0) and those of the worker's largest budget.
const kLargestBudget = 1 << 24;
const moduleTimes = { whole: [], counted: [] };
{
  const modulePath = path.resolve(site, "zelk-playground.js");
  let written = [];
  const machine = new Machine(await createRequire(import.meta.url)(modulePath)({
    onConsoleOutput: (bytes) => written.push(Buffer.from(bytes)),
    wasmBinary: fs.readFileSync(modulePath.replace(/\.js$/, ".wasm")),
  }));
  machine.writeFile("countdown.zelk", program.bytes);
  const runOnce = (budget) => {
    machine.startRun();
    machine.provideInput("countdown.zelk\n\n");
    written = [];
    const start = process.hrtime.bigint();
    while (machine.resume(false, budget) === Outcome.Sliced);
    const took = Number(process.hrtime.bigint() - start) / 1e9;
    if (!Buffer.concat(written).toString("latin1").includes("ZELK exit code: 0")) {
      throw new Error("the module's count-down did not exit with 0");
    }
    return took;
  };
  for (let i = 0; i < kRepeats + 1; ++i) {
    moduleTimes.whole.push(runOnce(0));
    moduleTimes.counted.push(runOnce(kLargestBudget));
  }
  // The first of each ran while the module was still being optimised.
  moduleTimes.whole.shift();
  moduleTimes.counted.shift();
}

const { server, base } = await serveSite(site);
const browser = await launchChromium(npm);

const consoleHas = (text) =>
  `document.getElementById("console").textContent.includes(${JSON.stringify(text)})`;

const loadTimes = [];
for (let i = 0; i < kRepeats; ++i) {
  const page = await openPage(browser, base, { ready: { polling: "mutation" } });
  await page.click("#run");
  const at = await page.waitForFunction(
    `${consoleHas("Enter ZELK-Filename: ")} && performance.now()`, { polling: "raf" });
  loadTimes.push((await at.jsonValue()) / 1000);
  await page.close();
}

// Runs of the count-down in a fresh page: the seconds of each, the first one first.
async function countdownRuns(inBrowser, runs) {
  const page = await openPage(inBrowser, base);
  await (await page.$("#open")).uploadFile(programPath);
  await page.waitForFunction(() => document.querySelector(".cm-content").textContent.includes("exit"));
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = await page.evaluate(() => {
      document.getElementById("run").click();
      return performance.now();
    });
    // The last run's text goes when this one starts.
    await page.waitForFunction(`!${consoleHas("ZELK exit code: 0")}`, { polling: "raf" });
    // Looked for every 2 ms: a look at each frame added up to a frame's wait (about 17 ms) to a
    // Run of some 60 ms, and a look at each mutation missed the end of a Run.
    const end = await page.waitForFunction(`${consoleHas("ZELK exit code: 0")} && performance.now()`,
                                           { polling: 2, timeout: 120000 });
    times.push(((await end.jsonValue()) - start) / 1000);
    // Enter closes the dialogue, as at a terminal.
    await page.focus("#console");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("stop").disabled);
  }
  await page.close();
  return times;
}

const firstTimes = [];
const laterTimes = [];
for (let i = 0; i < kRepeats; ++i) {
  const [first, ...later] = await countdownRuns(browser, 3);
  firstTimes.push(first);
  laterTimes.push(...later);
}
const baseline = await launchChromium(npm, ["--js-flags=--liftoff-only"]);
const baselineTimes = [];
for (let i = 0; i < kRepeats; ++i) baselineTimes.push((await countdownRuns(baseline, 1))[0]);
await baseline.close();

// The resident memory of the browser's processes together, in bytes.
function browserMemory(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  for (const queue = [pid]; queue.length > 0;) {
    const at = queue.pop();
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${at}/status`, "utf8"));
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      // gone meanwhile
    }
    queue.push(...(children.get(at) ?? []));
  }
  return total;
}

const status = (text) =>
  `document.querySelector("[role=status]").textContent.startsWith(${JSON.stringify(text)})`;

// The print loop.
const printing = {};
{
  const page = await openPage(browser, base);
  await setSource(page, "loop: println [10]\njmp loop\n");
  const before = browserMemory(browser.process().pid);
  await page.click("#run");
  // Running (the page answers the prompt with the last program's name, whatever it was): the console may have dropped the dialogue's first lines by the time it is looked at.
  await page.waitForFunction(`${consoleHas(".zelk")} || ` +
                             `document.getElementById("console-dropped").textContent !== ""`);
  let slowest = 0;
  let heap = 0;
  let memory = 0;
  const until = Date.now() + kPrintSeconds * 1000;
  while (Date.now() < until) {
    const start = performance.now();
    await page.evaluate(() => document.getElementById("console").textContent.length);
    slowest = Math.max(slowest, performance.now() - start);
    heap = Math.max(heap, (await page.metrics()).JSHeapUsedSize);
    memory = Math.max(memory, browserMemory(browser.process().pid));
    await sleep(250);
  }
  const lines = await page.evaluate(() => {
    const dropped = /^([\d,]+) earlier lines/.exec(
      document.getElementById("console-dropped").textContent)?.[1] ?? "0";
    return Number(dropped.replace(/,/g, "")) +
           document.getElementById("console").textContent.split("\n").length - 1;
  });
  const stop = await clickTimed(page, "stop", "[role=status]", "Stopped.");
  Object.assign(printing, { slowest, heap, before, memory, lines, stop });
  await page.close();
}

// Step back and Reverse continue with a full history.
const back = {};
{
  const page = await openPage(browser, base);
  await setSource(page, "mov 1000000, [1]\nloop: sub [1], 1\ncmp [1], [2]\njne loop, backward\n" +
                         "exit [1]\n");
  await page.click("#step");
  await page.waitForFunction(status("Paused before record 0"));
  const start = Date.now();
  await page.click("#continue");
  await page.waitForFunction(status("The program exited"), { timeout: 120000 });
  back.run = (Date.now() - start) / 1000;
  back.kept = await page.$eval("#timeline", (e) => Number(e.max) - Number(e.min));
  // Pressed in the page, to the view's new step.
  const press = (id, text) => clickTimed(page, id, "#timeline-step", text, true);
  const steps = await page.$eval("#timeline", (e) => Number(e.value));
  const oldest = await page.$eval("#timeline", (e) => Number(e.min));
  const stepBacks = [];
  for (let i = 1; i <= 5; ++i) {
    stepBacks.push(await press("step-back", `Step ${(steps - i).toLocaleString("en")} `));
  }
  back.stepBack = best(stepBacks);
  back.reverse = await press("reverse-continue", `Step ${oldest.toLocaleString("en")} `);
  await page.close();
}

await browser.close();
server.close();
fs.rmSync(folder, { recursive: true });

const nativeBest = best(nativeTimes);
const ratio = (seconds) => `${(seconds / nativeBest).toFixed(2)}x native`;
console.log(`web: a count-down of ${program.instructions} instructions run to exit, wall-clock ` +
            `seconds, the best of ${kRepeats}`);
console.log(`  native zelk                   ${nativeBest.toFixed(3)} s`);
console.log(`  the page, first Run           ${best(firstTimes).toFixed(3)} s   ` +
            `${ratio(best(firstTimes))} (at most 2x)`);
console.log(`  the page, later Runs          ${best(laterTimes).toFixed(3)} s   ` +
            `${ratio(best(laterTimes))} (at most 1.5x)`);
console.log(`  baseline tier alone           ${best(baselineTimes).toFixed(3)} s   ` +
            `${ratio(best(baselineTimes))} (--liftoff-only: what a first Run in one call gets)`);
console.log(`  the module under node, one call ${best(moduleTimes.whole).toFixed(3)} s   ` +
            `${ratio(best(moduleTimes.whole))} (the uncounted cycle)`);
console.log(`  the same, calls of ${kLargestBudget.toLocaleString("en")} steps ` +
            `${best(moduleTimes.counted).toFixed(3)} s   ${ratio(best(moduleTimes.counted))} ` +
            `(the counted cycle, ` +
            `${(best(moduleTimes.counted) / best(moduleTimes.whole)).toFixed(2)}x the uncounted)`);
console.log(`web: page load to the first prompt  ${(best(loadTimes) * 1000).toFixed(0)} ms ` +
            "(under 300 ms)");
const mb = (bytes) => `${(bytes / 1024 / 1024).toFixed(0)} MB`;
console.log(`web: an endless print loop for ${kPrintSeconds} s: ` +
            `${printing.lines.toLocaleString("en")} lines; the page answered within ` +
            `${printing.slowest.toFixed(0)} ms at worst (under 100 ms), its heap at most ` +
            `${mb(printing.heap)} (under 256 MB), the browser's memory at most ` +
            `${mb(printing.memory)} (${mb(printing.before)} before the Run); Stop showed in ` +
            `${printing.stop.toFixed(0)} ms (under 100 ms)`);
console.log(`web: a debugged run of 3,000,002 instructions ran in ${back.run.toFixed(2)} s, ` +
            `${back.kept.toLocaleString("en")} steps kept: Step back ` +
            `${back.stepBack.toFixed(0)} ms (under 50 ms), Reverse continue over all of them ` +
            `${back.reverse.toFixed(0)} ms`);
console.log(sizeReport(site).join("\n"));
