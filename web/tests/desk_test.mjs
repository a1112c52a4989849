// The playground's desk and help in a real browser (headless chromium), used as a person would:
// diagnostics, hover, completion and definitions while typing; the source kept across a reload;
// a phone's one column and its input field; the keyboard's shortcuts; the embedded page; the
// site offline after a first visit; Share's clipboard; the reference and the icon. Each test has
// a browser context of its own, so that nothing one keeps reaches another.
//
// Environment: ZELK_SITE (build-web/site), ZELK_NPM (the build's npm folder), ZELK_SCREENSHOTS
// (where a failing test leaves its screenshot). Exits with 77 (skipped) where no chromium is
// installed.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

import {
  browserSuite, byName, editorText, serveSite, setSource as typeSource,
} from "./page_driver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const site = process.env.ZELK_SITE;
const suite = browserSuite();
// `options.viewport`, `options.url`, `options.dark`; `work(page, context)`.
const withPage = (t, work, options = {}) =>
  suite.withPage(t, work, { shotPrefix: "desk-", ...options });
// Typed as one insertion: the completion list does not open on the way.
const setSource = (page, text) => typeSource(page, text, { asOneInsertion: true });
const diagnostics = (page) =>
  page.$$eval("#diagnostics li", (items) => items.map((i) => i.textContent));

// The cursor to the end of a line (from 1) of the editor.
async function cursorToLineEnd(page, line) {
  await page.focus(".cm-content");
  await page.keyboard.down("Control");
  await page.keyboard.press("Home");
  await page.keyboard.up("Control");
  for (let n = 1; n < line; ++n) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("End");
}

// The line (from 1) of the editor's cursor, the active line.
const cursorLine = (page) => page.$eval(".cm-activeLine", (active) =>
  [...document.querySelectorAll(".cm-line")].indexOf(active) + 1);

// The box of a word on a line (from 1) of the editor.
async function wordBox(page, line, word) {
  return page.evaluate((n, w) => {
    const element = document.querySelectorAll(".cm-line")[n - 1];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(w);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + w.length);
      const r = range.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    }
    return null;
  }, line, word);
}

test("diagnostics come while typing, without a Run, and go once the source is mended",
     async (t) => {
  await withPage(t, async (page) => {
    // Columns count bytes: the two of 'é' put the name at column 12.
    await setSource(page, "loop: add [10], 1\nmov 'é', [lopo]\n");
    await page.waitForSelector(`${byName("list", "Diagnostics")} li`);
    const [shown] = await diagnostics(page);
    assert.match(shown, /^program\.zasm:2:12: error: undefined name 'lopo'; did you mean 'loop'\?/);
    assert.equal(await page.$eval("#console", (e) => e.textContent), "", "nothing was run");
    const marked = await page.waitForSelector(".cm-lintRange-error");
    assert.equal(await marked.evaluate((e) => e.textContent), "lopo]");
    // Mended: the list empties at the next pause.
    await cursorToLineEnd(page, 2);
    for (let n = 0; n < 3; ++n) await page.keyboard.press("Backspace");
    await page.keyboard.sendCharacter("op]");
    await page.waitForFunction(() => document.querySelectorAll("#diagnostics li").length === 0);
  });
});

test("the help answers while a run keeps the machine busy", async (t) => {
  await withPage(t, async (page) => {
    await setSource(page, "spin: jmp spin\n");
    await page.click(byName("button", "Run"));
    await page.waitForFunction(() => document.getElementById("console").textContent.includes(
      "program.zelk"));
    // The edit goes into the running program's file too, and its diagnostics come all the same.
    await cursorToLineEnd(page, 1);
    await page.keyboard.sendCharacter("\njmp nowhere");
    await page.waitForFunction(() =>
      document.getElementById("diagnostics").textContent.includes("undefined name 'nowhere'"));
    assert.equal(await page.$eval("#stop", (e) => e.disabled), false, "still running");
    await page.click(byName("button", "Stop"));
  });
});

// What a hover over a word says: the instruction's description and operand roles, a name's
// definition, a directive's form.
const kHovers = [
  { line: 2, word: "mov", says: [/\bmov\b.*copy the value/i, /operand 1, source/, /operand 2, destination/] },
  { line: 2, word: "counter", says: [/\.cell counter = 10/, /cell name, cell index 10/, /defined on line 1/] },
  { line: 1, word: ".cell", says: [/\.cell NAME = index/, /names a cell/] },
];

test("a hover tells an instruction's roles, a name's definition and a directive's form",
     async (t) => {
  await withPage(t, async (page) => {
    // The name stands after a two-byte character: the places count bytes.
    await setSource(page, ".cell counter = 10\nmov 'é', [counter]\nexit [counter]\n");
    for (const hover of kHovers) {
      const at = await wordBox(page, hover.line, hover.word);
      await page.mouse.move(at.x, at.y);
      const tip = await page.waitForSelector(".cm-help-hover");
      const text = await tip.evaluate((e) => e.textContent);
      for (const pattern of hover.says) assert.match(text, pattern, hover.word);
      await page.mouse.move(1, 1);
      await page.waitForFunction(() => !document.querySelector(".cm-help-hover"));
    }
  });
});

// Typed at the end of the source, then the first offer taken with Enter or after a move down.
const kCompletions = [
  { typed: "prin", offers: ["print", "println"], keys: ["ArrowDown", "Enter"], gives: "println" },
  { typed: ".str", offers: [".string"], keys: ["Enter"], gives: ".string" },
  { typed: "jmp sta", offers: ["start"], keys: ["Tab"], gives: "jmp start" },
  { typed: "mov 1, [co", offers: ["count"], keys: ["Enter"], gives: "mov 1, [count" },
];

test("completion offers mnemonics, directives and the program's names", async (t) => {
  await withPage(t, async (page) => {
    for (const c of kCompletions) {
      await setSource(page, ".cell count = 3\nstart: exit 0\n");
      await page.keyboard.type(c.typed);
      const list = await page.waitForSelector(byName("listbox", "Completions"));
      const offered = await list.evaluate((e) =>
        [...e.querySelectorAll("[role=option] .label")].map((o) => o.textContent));
      assert.deepEqual(offered, c.offers, c.typed);
      for (const key of c.keys) await page.keyboard.press(key);
      await page.waitForFunction(() => !document.querySelector(".cm-help-completions"));
      assert.equal((await editorText(page)).split("\n")[2], c.gives);
    }
    // Enter on a word typed out in full ends the line, as it would without the list.
    await setSource(page, "");
    await page.keyboard.type("exit");
    await page.waitForSelector(byName("listbox", "Completions"));
    await page.keyboard.press("Enter");
    assert.equal(await editorText(page), "exit\n");
  });
});

test("F12 goes to a name's definition", async (t) => {
  await withPage(t, async (page) => {
    await setSource(page, "mov 1, [10]\nagain: add [10], 1\njmp again\n");
    const at = await wordBox(page, 3, "again");
    await page.mouse.click(at.x, at.y);
    await page.keyboard.press("F12");
    await page.waitForFunction(() => document.getSelection().toString() === "again");
    assert.equal(await cursorLine(page), 2);
  });
});

test("a reload keeps the source, and Restore example brings the example back", async (t) => {
  await withPage(t, async (page) => {
    assert.equal(await page.$eval("#examples", (e) => e.value), "hello.zasm");
    const hello = await editorText(page);
    const mine = "; mine\nexit 4\n";
    await setSource(page, mine);
    await page.waitForFunction((t) => localStorage.getItem("zelk.playground.source")?.includes(t),
                               {}, "; mine");
    await page.reload();
    await page.waitForSelector("body[data-ready=true]");
    assert.equal(await editorText(page), mine);
    // A link that is refused does not hide it either.
    await page.goto(`${suite.base}#source=not-a-link`);  // a change of the fragment alone: no load
    await page.reload();
    await page.waitForSelector("body[data-ready=true]");
    assert.match(await page.$eval("#notice", (e) => e.textContent), /could not be read/);
    assert.equal(await editorText(page), mine);
    await page.click(byName("button", "Restore example"));
    assert.equal(await editorText(page), hello);
    // Undo takes the example out again.
    await page.keyboard.down("Control");
    await page.keyboard.press("z");
    await page.keyboard.up("Control");
    assert.equal(await editorText(page), mine);
  });
});

test("a phone's viewport has one column and a field for the program's input", async (t) => {
  await withPage(t, async (page) => {
    const box = async (selector) => (await page.$(selector)).boundingBox();
    const [editor, consolePane] = [await box("#editor"), await box("#console")];
    assert.ok(consolePane.y >= editor.y + editor.height, "the console is under the editor");
    assert.ok(editor.width > 330 && consolePane.width > 330, "each takes the whole width");
    await setSource(page, "readint [1]\nadd [1], 1\nexit [1]\n");
    await page.click(byName("button", "Run"));
    await page.waitForFunction(() => !document.getElementById("stop").disabled);
    const field = await page.waitForSelector(byName("textbox", "Console input"));
    await field.type("41");
    await field.press("Enter");
    await page.waitForFunction(() =>
      document.getElementById("console").textContent.includes("ZELK exit code: 42"));
    assert.match(await page.$eval("#console", (e) => e.textContent), /\n41\n/);
  }, { viewport: { width: 390, height: 844, isMobile: true, hasTouch: true } });
});

test("a short window keeps the machine view readable and scrolls to the tests", async (t) => {
  await withPage(t, async (page) => {
    await page.click(byName("button", "Run"));
    await page.waitForFunction(() =>
      document.getElementById("console").textContent.includes("ZELK exit code: 0"));
    // The state line, the record and the flags at least: the console and the tests below do
    // not squeeze it to a line.
    const machine = await (await page.$("#machine")).boundingBox();
    assert.ok(machine.height >= 150, `the machine view is ${machine.height} px high`);
    const record = await (await page.$("#record")).boundingBox();
    assert.ok(record.y + record.height <= machine.y + machine.height, "the record is shown");
    const tests = await page.$(byName("button", "Save as case"));
    await tests.scrollIntoView();
    const shown = await tests.boundingBox();
    assert.ok(shown.y + shown.height <= 600, "the tests are reached by scrolling the column");
  }, { viewport: { width: 800, height: 600 } });
});

test("the keyboard sets breakpoints, steps and continues, and the list says how", async (t) => {
  await withPage(t, async (page) => {
    const shortcuts = await page.$eval("#shortcuts", (e) => e.textContent.replace(/\s+/g, " "));
    for (const key of ["F5 Run / Continue", "F10 Step", "Shift+F10 Step back", "F9 Breakpoint"]) {
      assert.ok(shortcuts.includes(key), key);
    }
    assert.ok(await page.$eval("#shortcuts", (e) => e.checkVisibility()));
    await setSource(page, "mov 7, [10]\nmul [10], 6\nmov [10], [11]\nexit [11]\n");
    await cursorToLineEnd(page, 3);
    await page.keyboard.press("F9");
    await page.waitForSelector('.cm-line[aria-description="breakpoint"]');
    assert.equal(await page.$$eval(".cm-breakpoint-gutter .cm-gutterElement",
                                   (e) => e.filter((m) => m.textContent === "●").length), 2,
                 "the dot, beside the gutter's spacer");
    assert.equal(await page.$eval('.cm-line[aria-description="breakpoint"]', (e) => e.textContent),
                 "mov [10], [11]");
    const state = () => page.$eval("#machine-state", (e) => e.textContent);
    await page.keyboard.press("F10");  // a debugged run, paused before record 0
    await page.waitForFunction(() =>
      document.getElementById("machine-state").textContent.includes("record 0"));
    assert.equal(await page.$eval('.cm-line[aria-current="step"]', (e) => e.textContent),
                 "mov 7, [10]");
    await page.keyboard.press("F5");  // continue to the breakpoint
    await page.waitForFunction(() =>
      document.getElementById("machine-state").textContent.includes("record 2"));
    assert.equal(await page.$eval('.cm-line[aria-current="step"]', (e) => e.textContent),
                 "mov [10], [11]");
    assert.equal(await page.$eval("#machine-state", (e) => e.getAttribute("role")), "status");
    await page.keyboard.press("F9");  // off again, and on to the end
    await page.waitForFunction(() => !document.querySelector('.cm-line[aria-description]'));
    await page.keyboard.press("F5");
    await page.waitForFunction(() => document.getElementById("stop").disabled);
    assert.match(await state(), /exited with value 42/);
    // The end keeps its place: the line of the EXIT that ended the run.
    assert.equal(await page.$eval('.cm-line[aria-current="step"]', (e) => e.textContent),
                 "exit [11]");
    // F5 with no run paused runs the program, and the page is not reloaded by it.
    await page.keyboard.press("F5");
    await page.waitForFunction(() =>
      document.getElementById("console").textContent.includes("ZELK exit code: 42"));
  });
});

test("an embedded page shows the editor, Run, Stop and the console, and opens the playground",
     async (t) => {
  const text = "; embedded\nexit 6\n";
  // The page's share link: the source deflated, in base64url.
  const url = `${suite.base}?embed#source=${zlib.deflateSync(Buffer.from(text)).toString("base64url")}`;
  await withPage(t, async (page) => {
    const visible = (selector) => page.$eval(selector, (e) => e.checkVisibility());
    for (const shown of ["#editor", "#run", "#stop", "#console", "#open-playground"]) {
      assert.ok(await visible(shown), shown);
    }
    for (const hidden of ["#step", "#share", "#examples", "#machine", "#shortcuts"]) {
      assert.ok(!(await visible(hidden)), hidden);
    }
    assert.equal(await editorText(page), text);
    await page.click(byName("button", "Run"));
    await page.waitForFunction(() =>
      document.getElementById("console").textContent.includes("ZELK exit code: 6"));
    // Nothing is kept: a course page does not replace the learner's own source.
    assert.equal(await page.evaluate(() => localStorage.length), 0);
    // Edited in the course's page: the playground opens with the edit.
    const edited = "; edited in the embed\nexit 7\n";
    await setSource(page, edited);
    const [target] = await Promise.all([
      page.browserContext().waitForTarget((t) => /\/#source=/.test(t.url())),
      page.click(byName("link", "Open in the playground")),
    ]);
    assert.match(target.url(), new RegExp(`^${suite.base}#source=`));
    const opened = await target.page();
    await opened.waitForSelector("body[data-ready=true]");
    assert.equal(await editorText(opened), edited);
    assert.ok(await opened.$eval("#step", (e) => e.checkVisibility()), "the whole playground");
  }, { url });
});

test("after a first visit the page loads and runs offline", async (t) => {
  const { server: own, base: ownBase } = await serveSite(site);
  let closed = false;
  try {
    await withPage(t, async (page) => {
      await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.ready;
        return registration.active.state;
      });
      await new Promise((resolve) => { own.close(resolve); own.closeAllConnections(); closed = true; });
      await page.reload();
      await page.waitForSelector("body[data-ready=true]");
      assert.match(await editorText(page), /hello/i);
      await page.click(byName("button", "Run"));
      await page.waitForFunction(() =>
        document.getElementById("console").textContent.includes("Press enter to close ..."));
      // The help's module was kept too.
      await setSource(page, "jmp nowhere\n");
      await page.waitForSelector(`${byName("list", "Diagnostics")} li`);
    }, { url: ownBase });
  } finally {
    if (!closed) own.close();
  }
});

test("Share puts the link on the clipboard and says so", async (t) => {
  await withPage(t, async (page, context) => {
    await context.overridePermissions(suite.base.replace(/\/$/, ""),
                                      ["clipboard-read", "clipboard-sanitized-write"]);
    await setSource(page, "exit 5\n");
    await page.click(byName("button", "Share"));
    await page.waitForFunction(() => document.getElementById("notice").textContent !== "");
    assert.equal(await page.$eval("#notice", (e) => e.textContent),
                 "The link is copied to the clipboard.");
    const link = await page.$eval("#share-link", (e) => e.value);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), link);
  });
});

test("the icon and the reference are served, the reference from the language's text",
     async (t) => {
  await withPage(t, async (page) => {
    const status = (url) => page.evaluate(async (u) => (await fetch(u)).status, url);
    assert.equal(await status(`${suite.base}favicon.ico`), 200);
    const href = await page.$eval(byName("link", "Reference"), (e) => e.href);
    assert.equal(href, `${suite.base}reference.html`);
    await page.goto(href);
    const rows = await page.$$eval("#instructions + table tbody tr",
                                   (trs) => trs.map((tr) => tr.cells[0].textContent));
    const docs = fs.readFileSync(path.join(here, "../../docs/assembly.md"), "utf8");
    const documented = docs.slice(docs.indexOf("## Instructions"), docs.indexOf("## Jumps"))
      .split("\n").filter((l) => /^\| `/.test(l)).map((l) => l.split("|")[1].trim().replace(/`/g, ""));
    assert.deepEqual(rows, documented);
    assert.ok(rows.some((r) => r.startsWith("readint")));
  });
});

test("dark mode follows the system's choice", async (t) => {
  await withPage(t, async (page) => {
    const colours = await page.evaluate(() => ({
      page: getComputedStyle(document.body).backgroundColor,
      editor: getComputedStyle(document.querySelector(".cm-editor")).backgroundColor,
    }));
    const dark = (rgb) => rgb.match(/\d+/g).slice(0, 3).map(Number).every((c) => c < 64);
    assert.ok(dark(colours.page) && dark(colours.editor), JSON.stringify(colours));
  }, { dark: true });
});
