// The page's runs in a real browser (headless chromium), used as a person would: a program that
// prints without end and Stop, the machine as a run leaves it, going back in time, and a share
// link that opens a run paused at a step. Environment as browser_test.mjs's: ZELK_SITE,
// ZELK_NPM, ZELK_SCREENSHOTS. Exits with 77 (skipped) where no chromium is installed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import {
  browserSuite, byName, cells, clickTimed, consoleText, machineView, setSource, statusText,
  toggleBreakpoint, typeLine, waitForStatus,
} from "./page_driver.mjs";

const suite = browserSuite();
const onPage = (t, work, url) => suite.withPage(t, work, { url });
const timelineText = (page) => page.$eval("#timeline-step", (e) => e.textContent);
const waitForTimeline = (page, text) => page.waitForFunction(
  (t) => document.getElementById("timeline-step").textContent === t, {}, text);

test("an endless print loop keeps the page answering, and Stop ends it at once", async (t) => {
  await onPage(t, async (page) => {
    await setSource(page, "loop: println [10]\njmp loop\n");
    await page.click(byName("button", "Run"));
    // Far more lines than the console keeps: it says how many went.
    await page.waitForFunction(() => !document.getElementById("console-dropped").hidden,
                               { timeout: 30000 });
    await sleep(2000);
    // The page answers a script, and a person, while the program prints: typically within
    // 100 ms, never after a long freeze. The worst answer's 100 ms is the bench's figure (a
    // shared machine's load delays a single answer here and there).
    const answers = [];
    for (let i = 0; i < 20; ++i) {
      const start = performance.now();
      await page.evaluate(() => document.getElementById("console").textContent.length);
      answers.push(performance.now() - start);
      await sleep(50);
    }
    const sorted = [...answers].sort((a, b) => a - b);
    assert.ok(sorted[answers.length >> 1] < 100 && sorted.at(-1) < 1000,
              `answers took ${answers.map(Math.round)} ms`);
    const shown = await consoleText(page);
    assert.ok(shown.split("\n").length <= 10_001, `${shown.split("\n").length} lines shown`);
    assert.match(await page.$eval("#console-dropped", (e) => e.textContent),
                 /^[\d,]+ earlier lines \([\d,]+ characters\) are no longer shown/);
    const { JSHeapUsedSize } = await page.metrics();
    assert.ok(JSHeapUsedSize < 256 * 1024 * 1024, `${JSHeapUsedSize} bytes of heap`);

    // Stop, pressed: the page says so at once (100 ms in the bench), and the output ends.
    const stopped = await clickTimed(page, "stop", "[role=status]", "Stopped.");
    assert.ok(stopped < 500, `Stop took ${stopped} ms`);
    await sleep(300);
    const length = (await consoleText(page)).length;
    await sleep(300);
    assert.equal((await consoleText(page)).length, length, "output after Stop");
    assert.equal(await page.$eval("#stop", (e) => e.disabled), true);

    // The next run goes as any run: the dialogue's status says where it stands, and the
    // machine view shows what its program left.
    await setSource(page, "mov 7, [12]\nexit 3\n");
    await page.click(byName("button", "Run"));
    await page.waitForFunction(
      () => document.getElementById("console").textContent.includes("ZELK exit code: 3"));
    assert.equal(await waitForStatus(page, /Enter/),
                 "The program exited with value 3. Press Enter to close.");
    assert.equal(await page.$eval("#console-dropped", (e) => e.hidden), true);
    assert.equal((await cells(page))[12], 7);
    await typeLine(page, "");
    await waitForStatus(page, /^The program exited with value 3\.$/);
    await page.waitForFunction(() => document.getElementById("stop").disabled);
  });
});

test("the machine view keeps the end of a run, and a failure's line and state", async (t) => {
  const rows = [
    { source: "mov 70, [12]\npush 5\ncmp [12], [12]\nexit [12]\n",
      status: "The program exited with value 70.",
      view: { record: "3", stack: "5", equal: true, line: "exit [12]", failedLine: null },
      cell: [12, 70] },
    // The division fails: the view is the machine before it, its line marked.
    { source: "mov 4, [1]\npush 9\ndiv [1], [2]\nexit [1]\n",
      status: /^Failed at record 2 \(line 3\): ZELK Interpreter Exception: EDivByZero -> /,
      view: { record: "2", stack: "9", equal: false, line: "div [1], [2]",
              failedLine: "div [1], [2]" },
      cell: [1, 4] },
    // Run's dialogue: the machine its program left, and no way back.
    { via: "Run", source: "mov 4, [1]\npush 9\ndiv [1], [2]\nexit [1]\n",
      status: new RegExp("^The program failed at record 2 \\(line 3\\): ZELK Interpreter " +
                         "Exception: EDivByZero -> .* Press Enter to close\\.$"),
      view: { record: "2", stack: "9", equal: false, line: "div [1], [2]",
              failedLine: "div [1], [2]" },
      cell: [1, 4], noWayBack: true },
  ];
  await onPage(t, async (page) => {
    for (const row of rows) {
      await setSource(page, row.source);
      if (row.via === "Run") {
        await page.click(byName("button", "Run"));
      } else {
        await page.click(byName("button", "Step"));
        await waitForStatus(page, /^Paused before record 0 \(line 1\)\.$/);
        await page.click(byName("button", "Continue"));
      }
      await waitForStatus(page, row.status instanceof RegExp ? row.status
        : new RegExp(`^${row.status.replace(/[.()]/g, "\\$&")}$`));
      assert.deepEqual(await machineView(page), row.view);
      assert.equal((await cells(page))[row.cell[0]], row.cell[1]);
      // Read only: the run is over, though it can be stepped back into.
      assert.equal(await page.$eval(`[aria-label="Cell ${row.cell[0]}"]`, (e) => e.disabled), true);
      assert.equal(await page.$eval("#step-back", (e) => e.disabled), row.noWayBack === true);
    }
  });
});

test("Step back, Reverse continue, the timeline and a cell's rewind go back in the run",
     async (t) => {
  const source = "mov 3, [10]\nloop: sub [10], 1\ncmp [10], [11]\njne loop, backward\nexit [10]\n";
  await onPage(t, async (page) => {
    await setSource(page, source);
    await toggleBreakpoint(page, 3);
    await page.click(byName("button", "Step"));
    await waitForStatus(page, /record 0/);
    await page.click(byName("button", "Continue"));
    await waitForStatus(page, /^Paused before record 2 \(line 3\)\.$/);
    await page.click(byName("button", "Continue"));  // the second turn
    await waitForStatus(page, /^Paused before record 2/);
    assert.equal((await cells(page))[10], 1);

    await page.click(byName("button", "Step back"));
    assert.equal(await waitForStatus(page, /record 1/), "Paused before record 1 (line 2).");
    assert.equal((await cells(page))[10], 2);
    // Back to the breakpoint of the first turn.
    await page.click(byName("button", "Reverse continue"));
    await waitForStatus(page, /^Paused before record 2/);
    assert.deepEqual([(await cells(page))[10], (await machineView(page)).line],
                     [2, "cmp [10], [11]"]);
    assert.equal(await timelineText(page), "Step 2 of 5");

    // The timeline from the keyboard: to the start, then to the furthest step reached.
    await page.focus(byName("slider", "Timeline"));
    await page.keyboard.press("Home");
    await waitForStatus(page, /^Paused before record 0/);
    assert.deepEqual([(await cells(page))[10], await timelineText(page)], [0, "Step 0 of 5"]);
    await page.keyboard.press("End");
    await waitForTimeline(page, "Step 5 of 5");
    assert.equal((await cells(page))[10], 1);

    // To the end (past the breakpoint's third turn), and back into it: the rewind goes to the
    // sub that left [10] at 0.
    await page.click(byName("button", "Continue"));
    await waitForTimeline(page, "Step 8 of 8");
    await page.click(byName("button", "Continue"));
    await waitForStatus(page, /^The program exited with value 0\.$/);
    assert.equal(await page.$eval("#continue", (e) => e.disabled), true);
    await page.click(byName("button", "Rewind to the last change of cell 10"));
    assert.equal(await waitForStatus(page, /^Paused/), "Paused before record 1 (line 2).");
    assert.deepEqual([(await cells(page))[10], await page.$eval("#continue", (e) => e.disabled)],
                     [1, false]);
    // The breakpoint stops the third turn again, then the run ends as before.
    await page.click(byName("button", "Continue"));
    await waitForTimeline(page, "Step 8 of 11");
    await page.click(byName("button", "Continue"));
    await waitForStatus(page, /^The program exited with value 0\.$/);
  });
});

test("a share link with a step opens the run paused there, its input read again", async (t) => {
  const source = "readint [20]\nmov 5, [21]\nloop: add [10], [20]\nadd [11], 1\n" +
                 "cmp [11], [21]\njne loop, backward\nexit [10]\n";
  let link;
  let paused;
  await onPage(t, async (page) => {
    await setSource(page, source);
    await page.click(byName("button", "Step"));
    await waitForStatus(page, /record 0/);
    await page.click(byName("button", "Continue"));
    await waitForStatus(page, /^Waiting for input, before record 0 \(line 1\)\.$/);
    await typeLine(page, "7");
    await waitForStatus(page, /^The program exited with value 35\.$/);
    await toggleBreakpoint(page, 4);
    for (let i = 0; i < 3; ++i) {
      await page.click(byName("button", "Step back"));
      await page.waitForFunction((n) => document.getElementById("timeline-step").textContent
        .startsWith(`Step ${23 - n} `), {}, i + 1);
    }
    paused = { status: await statusText(page), cells: await cells(page) };
    assert.equal(paused.status, "Paused before record 4 (line 5).");
    await page.click(byName("button", "Share"));
    await page.waitForFunction(() => !document.getElementById("share-link").hidden);
    link = await page.$eval("#share-link", (e) => e.value);
  });
  assert.match(link, /#source=[\w-]+&input=[\w-]+&breakpoints=4&step=20$/);
  await onPage(t, async (page) => {
    assert.equal(await waitForStatus(page, /^Paused/), paused.status);
    assert.deepEqual(await cells(page), paused.cells);
    assert.equal(await timelineText(page), "Step 20 of 20");
    assert.equal((await machineView(page)).line, "cmp [11], [21]");
    assert.equal(await page.$$eval(".cm-breakpoint-gutter .cm-gutterElement", (e) =>
      e.filter((m) => m.textContent === "●" && m.style.visibility !== "hidden").length), 1);
    // On to the end without asking again for the line the link brought.
    await page.click(byName("button", "Continue"));
    await waitForStatus(page, /^The program exited with value 35\.$/);
  }, link);
});

test("a limit set under Limits ends a run there and says so", async (t) => {
  await onPage(t, async (page) => {
    await setSource(page, "mov 97, [100]\nloop: println [100]\nadd [10], 1\njmp loop\n");
    await page.click("details.limits summary");
    await page.type(byName("spinbutton", "Step limit"), "31");
    await page.click(byName("button", "Run"));
    await waitForStatus(page, /^The step limit of 31 steps was reached\.$/);
    // The mov and ten rounds of three: ten lines printed.
    assert.equal((await consoleText(page)).match(/^a$/gm).length, 10);
    assert.equal((await cells(page))[10], 10);
    assert.equal(await page.$eval("#stop", (e) => e.disabled), true);

    // A debugged run under an output limit: what fits is shown, and the run can be stepped back.
    await page.$eval(byName("spinbutton", "Step limit"), (e) => { e.value = ""; });
    await page.type(byName("spinbutton", "Output limit"), "10");
    await page.click(byName("button", "Step"));
    await waitForStatus(page, /record 0/);
    await page.click(byName("button", "Continue"));
    assert.match(await waitForStatus(page, /limit/),
                 new RegExp("^The output limit of 10 bytes was reached\\. The run stands " +
                            "before record \\d+ \\(line \\d\\)\\.$"));
    // Each line is the letter and a line end: the tenth byte is in the fourth line's.
    assert.match(await consoleText(page), /^a\r?\na\r?\na\r?\na\r?$/);
    await page.click(byName("button", "Step back"));
    await waitForStatus(page, /^Paused/);
    assert.equal(await page.$eval("#continue", (e) => e.disabled), false);
  });
});
