// Driving the page as a person would, for the browser suites: a fresh page per test (a failing
// one leaves its screenshot), the page's controls by their accessible names, the editor typed
// into, the console and the status line read.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export const byName = (role, name) => `::-p-aria([name="${name}"][role="${role}"])`;

export async function withPage(browser, url, t, work) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  try {
    await page.goto(url);
    await page.waitForSelector("body[data-ready=true]");
    await work(page);
    assert.deepEqual(errors, [], "errors in the page");
  } catch (error) {
    const folder = process.env.ZELK_SCREENSHOTS ?? os.tmpdir();
    fs.mkdirSync(folder, { recursive: true });
    const shot = path.join(folder, `${t.name.replace(/[^A-Za-z0-9]+/g, "-")}.png`);
    await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
    console.error(`screenshot: ${shot}`);
    throw error;
  } finally {
    await page.close();
  }
}

export async function setSource(page, text) {
  await page.click(".cm-content");
  await page.keyboard.down("Control");
  await page.keyboard.press("a");
  await page.keyboard.up("Control");
  await page.keyboard.press("Backspace");
  await page.keyboard.type(text);
}

export const consoleText = (page) => page.$eval("#console", (e) => e.textContent);
export const statusText = (page) => page.$eval("[role=status]", (e) => e.textContent);

export async function waitForStatus(page, pattern, timeout = 10000) {
  await page.waitForFunction((source, flags) => new RegExp(source, flags)
    .test(document.querySelector("[role=status]").textContent), { timeout },
                             pattern.source, pattern.flags);
  return page.$eval("[role=status]", (e) => e.textContent);
}

export async function typeLine(page, line) {
  await page.focus(byName("log", "Console"));
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

// The value of each cell the view shows, by its field's name.
export async function cells(page) {
  return page.$$eval("input[aria-label^='Cell ']", (fields) => Object.fromEntries(
    fields.map((f) => [Number(f.getAttribute("aria-label").slice(5)), Number(f.value)])));
}

export async function machineView(page) {
  return page.evaluate(() => ({
    record: document.querySelector("#record").textContent,
    stack: document.querySelector("#stack").textContent,
    equal: document.querySelector("[aria-label=EqualFlag]")?.checked ?? null,
    line: document.querySelector(".cm-current-line-marker")?.textContent ?? null,
    failedLine: document.querySelector(".cm-failed-line")?.textContent ?? null,
  }));
}

// Clicks the breakpoint gutter beside the line (from 1).
export async function toggleBreakpoint(page, line) {
  const at = await (await page.$$(".cm-line"))[line - 1].boundingBox();
  const gutter = await (await page.$(".cm-breakpoint-gutter")).boundingBox();
  await page.mouse.click(gutter.x + gutter.width / 2, at.y + at.height / 2);
}
