// What the browser tests and the web bench share: the built site served on a free port of
// 127.0.0.1, and Debian's chromium, headless, driven by puppeteer-core from the build's npm folder.
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";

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
