// The playground in a real browser (headless chromium, driven by puppeteer-core), used as a
// person would, beside the native tools: the console's text is compared with the native zelk's
// dialogue on a terminal, the diagnostics with zelk-asm's.
//
// The page shows each CR LF as one line end, and so does the comparison: the terminal's
// transcript has its CR LF (and the CR CR LF that its output processing makes of a CR LF) read
// as "\n"; nothing else is changed on either side.
//
// Environment: ZELK_SITE (build-web/site), ZELK_NATIVE (the native zelk), ZELK_ASM_NATIVE (the
// native zelk-asm), ZELK_NPM (the build's npm folder), ZELK_SCREENSHOTS (where a failing test leaves its screenshot). Exits with 77
// (skipped) where no chromium is installed.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

import {
  answerPrompts, browserSuite, byName, consoleText, serveSite, setSource, typeLine, waitForConsole,
} from "./page_driver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const site = process.env.ZELK_SITE;
// The native build beside the web build by default, as `make test-web` builds it.
const native = process.env.ZELK_NATIVE ?? path.join(here, "../../build/src/zelk");
const nativeAsm = process.env.ZELK_ASM_NATIVE ?? path.join(here, "../../build/tools/zelk-asm");
const suite = browserSuite();
const withPage = (t, work, url) => suite.withPage(t, work, { url });

async function openFile(page, file) {
  // The file input's own accessible node is not searchable; its name is its aria-label.
  const input = await page.$('input[type=file][aria-label="Open file"]');
  await input.uploadFile(file);
  await page.waitForFunction(
    (name) => document.querySelector(".cm-content").textContent.length > 0 && name, {}, file);
}

// The native dialogue: zelk on a terminal in a folder that holds the program, typed into as the
// page is.
function nativeTranscript(source, steps) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-"));
  const program = path.basename(source).replace(/\.zasm$/, ".zelk");
  execFileSync(nativeAsm, [source, "-o", path.join(folder, program)]);
  const bytes = execFileSync("python3", [path.join(here, "terminal_transcript.py"),
                                         native, folder,
                                         ...steps.flat()]);
  fs.rmSync(folder, { recursive: true });
  return bytes.toString("utf8").replace(/\r*\n/g, "\n");
}

test("a program opened and run answers its reads as the native zelk does", async (t) => {
  const source = path.join(here, "reads.zasm");
  const steps = [["Your name: ", "Ada"], ["A number: ", "21"], ["close ...", ""]];
  const expected = nativeTranscript(source, [["Filename: ", "reads.zelk"], ...steps]);
  await withPage(t, async (page) => {
    await openFile(page, source);
    await page.click(byName("button", "Run"));
    await answerPrompts(page, steps);
    await page.waitForFunction(() => document.getElementById("stop").disabled);
    assert.equal(await consoleText(page), expected);
  });
});

test("lines typed before the program reads wait for its reads", async (t) => {
  // Busy for a while before its first read: the lines are typed while it counts down.
  const text = "mov 30000000, [1]\nwait: sub [1], 1\ncmp [1], [2]\njne wait, backward\n" +
               "readstr [10]\nreadint [20]\nadd [20], [20]\nexit [20]\n";
  await withPage(t, async (page) => {
    await setSource(page, text);
    await page.keyboard.down("Control");
    await page.keyboard.press("Enter");  // Ctrl+Enter runs
    await page.keyboard.up("Control");
    await waitForConsole(page, "program.zelk\n\n\n");
    await typeLine(page, "Bo");
    await typeLine(page, "5");
    await waitForConsole(page, "close ...");
    assert.equal(await consoleText(page), "Enter ZELK-Filename: program.zelk\n\n\nBo\n5\n\n\n" +
                                          "ZELK exit code: 10\nPress enter to close ...\n");
  });
});

test("an assembly error shows at its line with zelk-asm's text", async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-"));
  const text = "mov 1, [10]\nloop: add [10], 1\njmp lopo\n";
  fs.writeFileSync(path.join(folder, "program.zasm"), text);
  let native = "";
  try {
    execFileSync(nativeAsm, ["program.zasm", "-o", "p.zelk"],
                 { cwd: folder, stdio: "pipe" });
  } catch (error) {
    native = error.stderr.toString();
  }
  fs.rmSync(folder, { recursive: true });
  assert.match(native, /^program\.zasm:3:5: error: /);
  await withPage(t, async (page) => {
    await setSource(page, text);
    await page.click(byName("button", "Run"));
    await page.waitForSelector(`${byName("list", "Diagnostics")} li`);
    const shown = await page.$$eval("#diagnostics li", (items) => items.map((i) => i.textContent));
    assert.deepEqual(shown, [native.replace(/\n$/, "")]);
    // Marked in the editor on line 3, and nothing was run.
    await page.waitForSelector(".cm-lintRange-error");
    const line = await page.$eval(".cm-lintRange-error", (e) => {
      const lines = [...document.querySelectorAll(".cm-line")];
      return lines.findIndex((l) => l.contains(e)) + 1;
    });
    assert.equal(line, 3);
    assert.equal(await consoleText(page), "");
  });
});

test("stepping to a breakpoint shows the cells the program wrote", async (t) => {
  const text = "mov 7, [10]\nmul [10], 6\nmov [10], [11]\nexit [11]\n";
  await withPage(t, async (page) => {
    await setSource(page, text);
    // A breakpoint on line 3, then Step (paused before record 0) and Continue.
    const line = (await page.$$(".cm-line"))[2];
    const gutter = await page.$(".cm-breakpoint-gutter");
    const [at, column] = [await line.boundingBox(), await gutter.boundingBox()];
    await page.mouse.click(column.x + column.width / 2, at.y + at.height / 2);
    await page.click(byName("button", "Step"));
    await page.waitForFunction(
      () => document.getElementById("machine-state").textContent.includes("record 0"));
    await page.click(byName("button", "Continue"));
    await page.waitForFunction(
      () => document.getElementById("machine-state").textContent.includes("record 2"));
    assert.equal(await page.$eval('[aria-label="Cell 10"]', (e) => e.value), "42");
    assert.equal(await page.$eval("#record", (e) => e.textContent), "2");
    assert.equal(await page.$eval(".cm-current-line-marker", (e) => e.textContent),
                 "mov [10], [11]");
    // Changed while paused, as zelk-dbg's set changes it: the next record copies the new value.
    const cell = await page.$('[aria-label="Cell 10"]');
    await cell.click({ count: 3 });
    await cell.type("5");
    await cell.press("Enter");
    await page.waitForFunction(() => document.querySelector('[aria-label="Cell 10"]').value === "5");
    await page.click(byName("button", "Step"));
    await page.waitForFunction(() => document.querySelector('[aria-label="Cell 11"]'));
    assert.equal(await page.$eval('[aria-label="Cell 11"]', (e) => e.value), "5");
    await page.click(byName("button", "Continue"));
    await page.waitForFunction(() => document.getElementById("machine-state").textContent
      === "The program exited with value 5.");
  });
});

test("an edit while the program runs is seen at its next fetch", async (t) => {
  await withPage(t, async (page) => {
    await setSource(page, ".string [100], \"first\"\nprintln [100]\nreadstr [10]\nexit 1\n");
    await page.click(byName("button", "Run"));
    await waitForConsole(page, "first");
    // While the read waits, the records after it change: the next fetch runs the new ones.
    await setSource(page, ".string [100], \"first\"\nprintln [100]\nreadstr [10]\n" +
                          ".string [100], \"second\"\nprintln [100]\nexit 2\n");
    await typeLine(page, "go");
    await waitForConsole(page, "ZELK exit code: 2");
    assert.match(await consoleText(page), /go\nsecond\n/);
  });
});

test("a program file opened runs as its bytes are, and Stop ends a run that never ends",
     async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-"));
  const program = path.join(folder, "loop.zelk");
  execFileSync(nativeAsm, [path.join(here, "loop.zasm"), "-o", program]);
  await withPage(t, async (page) => {
    await openFile(page, program);
    assert.match(await page.$eval(".cm-content", (e) => e.textContent), /jmp L0, backward/);
    for (let run = 0; run < 2; ++run) {
      await page.click(byName("button", "Run"));
      await waitForConsole(page, "Enter ZELK-Filename: loop.zelk\n\n\n");
      await page.waitForFunction(() => !document.getElementById("stop").disabled);
      await page.click(byName("button", "Stop"));
      await page.waitForFunction(() => document.getElementById("stop").disabled);
    }
    // Stepping the opened bytes shows their disassembly's lines.
    await page.click(byName("button", "Step"));
    await page.click(byName("button", "Step"));
    await page.waitForFunction(
      () => document.getElementById("machine-state").textContent.includes("record 1"));
    assert.equal(await page.$eval(".cm-current-line-marker", (e) => e.textContent.trim()),
                 "jmp L0, backward                ; 0001  01 00 02 00 00 00 02 00 00 00");
  });
  fs.rmSync(folder, { recursive: true });
});

test("a shared link carries the source", async (t) => {
  const text = "; shared ÄÖÜ\n.string [100], \"linked\"\nprintln [100]\nexit 3\n";
  let link;
  await withPage(t, async (page) => {
    await setSource(page, text);
    await page.click(byName("button", "Share"));
    await page.waitForFunction(() => !document.getElementById("share-link").hidden);
    link = await page.$eval("#share-link", (e) => e.value);
  });
  assert.match(link, /#source=[A-Za-z0-9_-]+$/);
  await withPage(t, async (page) => {
    const shown = await page.$eval(".cm-content", (e) =>
      [...e.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));
    assert.equal(shown, text);
    await page.click(byName("button", "Run"));
    await waitForConsole(page, "ZELK exit code: 3");
  }, link);
});

test("a share link that inflates past the bound is refused with a message", async (t) => {
  // 0.4 MB of fragment that inflates to 300 MB of source.
  const line = Buffer.from(";" + " ".repeat(65534) + "\n");
  const bomb = zlib.deflateSync(Buffer.concat(Array(4578).fill(line)), { level: 9 });
  await withPage(t, async (page) => {
    const notice = await page.waitForSelector(byName("alert", "Notice"));
    assert.match(await notice.evaluate((e) => e.textContent), /over 1 MB \(1,048,576 bytes\)/);
    // The page goes on with its first example, which runs.
    assert.match(await page.$eval(".cm-content", (e) => e.textContent), /hello/i);
    await page.click(byName("button", "Run"));
    await waitForConsole(page, "Press enter to close ...");
    assert.equal(await notice.evaluate((e) => e.textContent), "");
  }, `${suite.base}#source=${bomb.toString("base64url")}`);
});

test("a source over the bound gets no share link, and says why", async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "zelk-web-"));
  const big = path.join(folder, "big.zasm");
  fs.writeFileSync(big, `; ${"x".repeat(1000)}\n`.repeat(1100) + "exit 0\n");
  await withPage(t, async (page) => {
    await openFile(page, big);
    await page.click(byName("button", "Share"));
    await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
    assert.match(await page.$eval("#notice", (e) => e.textContent), /over 1 MB.*no link was made/);
    assert.equal(await page.$eval("#share-link", (e) => e.hidden), true);
  });
  fs.rmSync(folder, { recursive: true });
});

// The first worker's module fails as a module may: it throws out of the assembler (as one out of
// memory does), or it does not load (told at once: the page writes its examples into it). The
// page says so, and the next Run has a fresh worker.
const kModuleFailures = [
  { name: "an exception out of a call", file: "zelk-playground.js", failedLoads: 1,
    alter: (bytes) => Buffer.concat([bytes, Buffer.from(`
      { const load = createZelk;
        createZelk = async (options) => {
          const m = await load(options);
          m._zelk_assemble = () => {
            throw new WebAssembly.Exception(new WebAssembly.Tag({ parameters: [] }), []);
          };
          return m;
        }; }`)]),
    reason: /^The machine failed \(an exception the module did not handle\) and was restarted: Run or Step starts afresh\.$/ },
  // Cut short, for the loader's streaming compile and for its second try with the bytes.
  { name: "a module that does not load", file: "zelk-playground.wasm", failedLoads: 2, atLoad: true,
    alter: (bytes) => bytes.subarray(0, 100),
    reason: /^The machine failed \(Aborted\(CompileError: .*\)\) and was restarted: Run or Step starts afresh\.$/ },
];

for (const failure of kModuleFailures) {
  test(`${failure.name} is told, and a fresh worker takes the next run`, async (t) => {
    let loads = 0;
    const { server: failing, base: failingBase } = await serveSite(site, (name, bytes) => {
      if (name !== failure.file || ++loads > failure.failedLoads) return null;
      return failure.alter(bytes);
    });
    try {
      await withPage(t, async (page) => {
        if (!failure.atLoad) {
          await setSource(page, "exit 3\n");
          await page.click(byName("button", "Run"));
        }
        const notice = await page.waitForSelector(byName("alert", "Notice"));
        await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
        assert.match(await notice.evaluate((e) => e.textContent), failure.reason);
        assert.equal(await page.$eval("#stop", (e) => e.disabled), true);
        if (failure.atLoad) await setSource(page, "exit 3\n");
        await page.click(byName("button", "Run"));
        await waitForConsole(page, "ZELK exit code: 3");
        assert.ok(loads > failure.failedLoads, "the module was loaded anew");
      }, failingBase);
    } finally {
      failing.close();
    }
  });
}

test("the page names its licence and serves its text", async (t) => {
  await withPage(t, async (page) => {
    const link = await page.$(byName("link", "MIT licence"));
    const href = await link.evaluate((e) => e.href);
    const served = await page.evaluate(async (url) => (await fetch(url)).text(), href);
    assert.equal(served, fs.readFileSync(path.join(here, "../../LICENSE"), "utf8"));
  });
});
