// make bench, the web section: the playground in headless chromium beside the native zelk on
// the same machine. A count-down of 40 million instructions run to exit through the front end
// on the page (Run pressed until "ZELK exit code" shows) and through the native zelk (its
// dialogue on a pipe), wall-clock seconds, the best of a few runs each; page load to the first
// prompt (navigation start until the console shows the front end's prompt, Run pressed as soon
// as the page is ready); and the size of what the page loads of its code.
//
// usage: node web_bench.mjs SITE NPM_FOLDER NATIVE_ZELK
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

import { chromium, launchChromium, serveSite } from "../web/tests/site_browser.mjs";

const [site, npm, native] = process.argv.slice(2);
if (!chromium) {
  console.log("web: no chromium installed, left out");
  process.exit(0);
}
const kRepeats = 3;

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

function best(times) {
  return Math.min(...times);
}

const nativeTimes = [];
for (let i = 0; i < kRepeats; ++i) {
  const start = process.hrtime.bigint();
  execFileSync(native, [], { cwd: folder, input: "countdown.zelk\n\n", stdio: ["pipe", "ignore", "inherit"] });
  nativeTimes.push(Number(process.hrtime.bigint() - start) / 1e9);
}

const { server, base } = await serveSite(site);
const browser = await launchChromium(npm);

const consoleHas = (text) =>
  `document.getElementById("console").textContent.includes(${JSON.stringify(text)})`;

const loadTimes = [];
for (let i = 0; i < kRepeats; ++i) {
  const page = await browser.newPage();
  await page.goto(base);
  await page.waitForSelector("body[data-ready=true]", { polling: "mutation" });
  await page.click("#run");
  const at = await page.waitForFunction(
    `${consoleHas("Enter ZELK-Filename: ")} && performance.now()`, { polling: "raf" });
  loadTimes.push((await at.jsonValue()) / 1000);
  await page.close();
}

const pageTimes = [];
const page = await browser.newPage();
await page.goto(base);
await page.waitForSelector("body[data-ready=true]");
await (await page.$("#open")).uploadFile(programPath);
await page.waitForFunction(() => document.querySelector(".cm-content").textContent.includes("exit"));
for (let i = 0; i < kRepeats; ++i) {
  const start = await page.evaluate(() => {
    document.getElementById("run").click();
    return performance.now();
  });
  // The last run's text goes when this one starts.
  await page.waitForFunction(`!${consoleHas("ZELK exit code: 0")}`, { polling: "raf" });
  const end = await page.waitForFunction(`${consoleHas("ZELK exit code: 0")} && performance.now()`,
                                         { polling: "raf", timeout: 120000 });
  pageTimes.push(((await end.jsonValue()) - start) / 1000);
  // Enter closes the dialogue, as at a terminal.
  await page.focus("#console");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("stop").disabled);
}
await browser.close();
server.close();
fs.rmSync(folder, { recursive: true });

const code = ["zelk-playground.wasm", "zelk-playground.js", "playground.js", "worker.js"];
let raw = 0;
let packed = 0;
for (const name of code) {
  const bytes = fs.readFileSync(path.join(site, name));
  raw += bytes.length;
  packed += zlib.gzipSync(bytes, { level: 9 }).length;
}

const nativeBest = best(nativeTimes);
const pageBest = best(pageTimes);
console.log(`web: a count-down of ${program.instructions} instructions run to exit, wall-clock ` +
            `seconds, the best of ${kRepeats}`);
console.log(`  native zelk  ${nativeBest.toFixed(3)} s`);
console.log(`  the page     ${pageBest.toFixed(3)} s   ${(pageBest / nativeBest).toFixed(2)}x native ` +
            "(at most 2x, aim 1.5x)");
console.log(`web: page load to the first prompt  ${(best(loadTimes) * 1000).toFixed(0)} ms ` +
            "(under 500 ms)");
console.log(`web: the page's code (${code.join(", ")})  ${(raw / 1024).toFixed(0)} KiB, ` +
            `${(packed / 1024).toFixed(0)} KiB gzipped (under 1 MB, under 300 KB compressed)`);
