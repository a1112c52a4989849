// The browser suites' driver, and the web bench's: the built site served on a free port of
// 127.0.0.1 and Debian's chromium, headless, driven by puppeteer-core from the build's npm
// folder; a fresh page per test (a failing one leaves its screenshot); the page's controls by
// their accessible names, the editor typed into, the console and the status line read.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { after, before } from "node:test";

export const chromium =
  ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find((p) => fs.existsSync(p));

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".wasm": "application/wasm", ".json": "application/json", ".ico": "image/x-icon" };

// The server and the site's address. `alter(name, bytes)`, where given, may serve other bytes for
// a file (its site path): those are never kept in the browser's cache.
export async function serveSite(site, alter = null) {
  const server = http.createServer((request, response) => {
    const name = path.join(site, decodeURIComponent(new URL(request.url, "http://x").pathname));
    const file = name.endsWith("/") ? path.join(name, "index.html") : name;
    if (!file.startsWith(site) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const bytes = fs.readFileSync(file);
    const served = alter?.(path.relative(site, file), bytes) ?? bytes;
    response.writeHead(200, { "content-type": types[path.extname(file)] ?? "text/plain",
                              ...(served !== bytes ? { "cache-control": "no-store" } : {}) });
    response.end(served);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, base: `http://127.0.0.1:${server.address().port}/` };
}

// An import does not search NODE_PATH: puppeteer-core comes from `npm`'s node_modules.
// `extra` goes on the command line after the usual flags.
export function launchChromium(npm, extra = []) {
  const puppeteer = createRequire(path.join(npm, "node_modules/"))("puppeteer-core");
  const args = ["--disable-dev-shm-usage", "--disable-gpu", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--no-first-run", ...extra];
  // The sandbox needs an unprivileged user; CI runs as root.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return puppeteer.launch({ executablePath: chromium, headless: true, args });
}

export const byName = (role, name) => `::-p-aria([name="${name}"][role="${role}"])`;

// A browser suite's site and browser, for its tests: the site (ZELK_SITE) served and chromium
// launched (from ZELK_NPM) before the first test, both closed after the last; it exits with 77
// (skipped) where no chromium is installed. `suite.withPage(t, work, options)` runs `work(page,
// context)` on a fresh page in a browser context of its own, so that nothing one test keeps (the
// source, the service worker) reaches another; the page has no errors at the end. Options:
// `url` (the site's by default), `viewport`, `dark`, and `shotPrefix` for the screenshot a
// failing test leaves in ZELK_SCREENSHOTS.
export function browserSuite() {
  if (!chromium) {
    console.log("no chromium installed: the browser tests are skipped");
    process.exit(77);
  }
  const suite = {
    withPage: (t, work, options = {}) =>
      withPage(suite.browser, t, work, { ...options, url: options.url ?? suite.base }),
  };
  before(async () => {
    ({ server: suite.server, base: suite.base } = await serveSite(process.env.ZELK_SITE));
    suite.browser = await launchChromium(process.env.ZELK_NPM);
  });
  after(async () => {
    await suite.browser?.close();
    suite.server?.close();
  });
  return suite;
}

async function withPage(browser, t, work, options) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  try {
    await loadPage(page, options.url, options);
    await work(page, context);
    assert.deepEqual(errors, [], "errors in the page");
  } catch (error) {
    const folder = process.env.ZELK_SCREENSHOTS ?? os.tmpdir();
    fs.mkdirSync(folder, { recursive: true });
    const name = `${options.shotPrefix ?? ""}${t.name.replace(/[^A-Za-z0-9]+/g, "-")}.png`;
    const shot = path.join(folder, name);
    await page.screenshot({ path: shot, fullPage: true }).catch(() => {});
    console.error(`screenshot: ${shot}`);
    throw error;
  } finally {
    await context.close();
  }
}

// The page at `url`, once it says it is ready (`ready`: waitForSelector's options).
async function loadPage(page, url, { viewport, dark, ready } = {}) {
  if (viewport) await page.setViewport(viewport);
  if (dark) await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", ready);
}

// A new page of `within` (a browser or a context) at `url`, ready; loadPage's options.
export async function openPage(within, url, options = {}) {
  const page = await within.newPage();
  await loadPage(page, url, options);
  return page;
}

// The editor's source replaced by `text`, typed key by key, or with `asOneInsertion` as one
// insertion (the completion list does not open on the way).
export async function setSource(page, text, { asOneInsertion = false } = {}) {
  await page.click(".cm-content");
  await page.keyboard.down("Control");
  await page.keyboard.press("a");
  await page.keyboard.up("Control");
  await page.keyboard.press("Backspace");
  if (asOneInsertion) await page.keyboard.sendCharacter(text);
  else await page.keyboard.type(text);
}

export const consoleText = (page) => page.$eval("#console", (e) => e.textContent);
export const statusText = (page) => page.$eval("[role=status]", (e) => e.textContent);
export const editorText = (page) => page.$eval(".cm-content", (e) =>
  [...e.querySelectorAll(".cm-line")].map((l) => l.textContent).join("\n"));

export async function waitForConsole(page, text, timeout = 10000) {
  await page.waitForFunction((t) => document.getElementById("console").textContent.includes(t),
                             { timeout }, text);
}

// Each [prompt, line] in turn: the line typed once the console shows the prompt.
export async function answerPrompts(page, steps, timeout = 10000) {
  for (const [wait, line] of steps) {
    await waitForConsole(page, wait, timeout);
    await typeLine(page, line);
  }
}

// Clicks the element `id` in the page itself and gives the milliseconds until the text of
// `selector` is `text` (or, with `prefix`, starts with it), looked at each frame.
export function clickTimed(page, id, selector, text, prefix = false) {
  return page.evaluate((button, where, wanted, atStart) => new Promise((resolve) => {
    const start = performance.now();
    document.getElementById(button).click();
    const look = () => {
      const shown = document.querySelector(where).textContent;
      if (atStart ? shown.startsWith(wanted) : shown === wanted) {
        resolve(performance.now() - start);
      } else {
        requestAnimationFrame(look);
      }
    };
    look();
  }), id, selector, text, prefix);
}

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
