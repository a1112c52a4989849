// The playground's code by its bytes: each script and module of the site, raw and gzipped (level
// 9), those the page loads up front apart from those it takes after its load, and the totals
// against the page's budget. With --wasm, each module's sections; with --functions N as well, the
// N largest functions and the code by namespace, for a module linked with its functions' names
// (configure the web build with -DZELK_WEB_NAMES=ON; the names' section itself is not counted).
// make bench prints the table (bench/web_bench.mjs); alone:
//
// usage: node web_size.mjs SITE [--wasm] [--functions N]
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

// What the page fetches before its first prompt; every other script and module comes after.
export const kUpFront = ["playground.js", "worker.js", "zelk-playground.js", "zelk-playground.wasm"];
const kBudget = { raw: 1_000_000, packed: 300_000 };

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

// The site's code files, each {name, raw, packed, upFront}, the up-front ones first: the scripts
// and modules of the list the service worker keeps (the whole site), and the service worker, so
// that what an earlier build left in the folder is not counted.
export function siteCode(site) {
  const worker = fs.readFileSync(path.join(site, "service_worker.js"), "utf8");
  const list = /const kSite = \[([^\]]*)\]/.exec(worker);
  if (!list) throw new Error("service_worker.js: no list of the site's files (kSite)");
  const names = [...list[1].matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  return ["service_worker.js", ...names].filter((name) => /\.(js|wasm)$/.test(name));
}

export function codeSizes(site) {
  const names = siteCode(site);
  const files = names.map((name) => {
    const bytes = fs.readFileSync(path.join(site, name));
    return { name, raw: bytes.length, packed: zlib.gzipSync(bytes, { level: 9 }).length,
             upFront: kUpFront.includes(name) };
  });
  return files.sort((a, b) => (b.upFront - a.upFront) || (b.raw - a.raw));
}

export function totals(files) {
  const sum = (list) => list.reduce((t, f) => ({ raw: t.raw + f.raw, packed: t.packed + f.packed }),
                                    { raw: 0, packed: 0 });
  return { upFront: sum(files.filter((f) => f.upFront)), all: sum(files) };
}

// The table's lines.
export function sizeReport(site) {
  const files = codeSizes(site);
  const { upFront, all } = totals(files);
  const row = (label, size) => `  ${label.padEnd(24)} ${String(size.raw).padStart(9)} ` +
                               `${String(size.packed).padStart(9)}   ${kib(size.raw)}, ${kib(size.packed)} gz`;
  const lines = [`web: the page's code, bytes raw and gzipped`];
  for (const f of files) lines.push(row(`${f.name}${f.upFront ? " *" : ""}`, f));
  lines.push(row("up front (*)", upFront));
  const holds = all.raw < kBudget.raw && all.packed < kBudget.packed;
  lines.push(row("all of it", all) + `   (under 1 MB, under 300 KB gz: ${holds ? "holds" : "not yet"})`);
  return lines;
}

function leb(bytes, at) {
  let value = 0;
  let shift = 0;
  for (;;) {
    const byte = bytes[at++];
    value += (byte & 0x7f) * 2 ** shift;
    shift += 7;
    if (byte < 0x80) return [value, at];
  }
}

const kSectionNames = ["custom", "type", "import", "function", "table", "memory", "global", "export",
                       "start", "element", "code", "data", "data count", "tag"];

// A module's sections [{name, size}], its functions' bodies [{index, size}] and, where it carries
// them, the functions' names (a Map from index).
export function wasmParts(bytes) {
  const sections = [];
  const bodies = [];
  const names = new Map();
  let imported = 0;
  let at = 8;
  while (at < bytes.length) {
    const id = bytes[at++];
    let size;
    [size, at] = leb(bytes, at);
    const end = at + size;
    let name = kSectionNames[id] ?? `section ${id}`;
    if (id === 0) {
      const [length, from] = leb(bytes, at);
      name = bytes.subarray(from, from + length).toString("utf8");
      if (name === "name") readFunctionNames(bytes, from + length, end, names);
    } else if (id === 2) {
      imported = countImportedFunctions(bytes, at);
    } else if (id === 10) {
      let [count, p] = leb(bytes, at);
      for (let i = 0; i < count; ++i) {
        let body;
        [body, p] = leb(bytes, p);
        bodies.push({ index: imported + i, size: body });
        p += body;
      }
    }
    sections.push({ name, size });
    at = end;
  }
  return { sections, bodies, names };
}

function readFunctionNames(bytes, at, end, names) {
  while (at < end) {
    const kind = bytes[at++];
    let size;
    [size, at] = leb(bytes, at);
    if (kind === 1) {
      let [count, p] = leb(bytes, at);
      for (let i = 0; i < count; ++i) {
        let index;
        let length;
        [index, p] = leb(bytes, p);
        [length, p] = leb(bytes, p);
        names.set(index, bytes.subarray(p, p + length).toString("utf8"));
        p += length;
      }
    }
    at += size;
  }
}

function countImportedFunctions(bytes, at) {
  let [count, p] = leb(bytes, at);
  let functions = 0;
  const skipName = () => {
    let length;
    [length, p] = leb(bytes, p);
    p += length;
  };
  const skipLimits = () => {
    const flags = bytes[p++];
    [, p] = leb(bytes, p);
    if (flags & 1) [, p] = leb(bytes, p);
  };
  for (let i = 0; i < count; ++i) {
    skipName();
    skipName();
    const kind = bytes[p++];
    if (kind === 0) {
      [, p] = leb(bytes, p);
      ++functions;
    } else if (kind === 1) {
      ++p;
      skipLimits();
    } else if (kind === 2) {
      skipLimits();
    } else if (kind === 3) {
      p += 2;
    } else {
      ++p;
      [, p] = leb(bytes, p);
    }
  }
  return functions;
}

// Where a function's code belongs: the project's namespace under zelk::, a library, or the C
// runtime and the rest of the C++ library.
const kLibraries = [
  ["nlohmann", "nlohmann-json"], ["toml::", "toml++"], ["regex", "std::regex"],
  [/locale|num_get|num_put|money_|time_get|time_put|codecvt|ctype|collate|messages|numpunct|ios_base|basic_ios|basic_[io]?stream|streambuf/,
   "iostreams and locales"],
  ["basic_string", "std::string"],
];

function groupOf(name) {
  const own = /zelk::(\w+)/.exec(name);
  if (own) return `zelk::${own[1]}`;
  if (name.startsWith("zelk_")) return "the module's calls";
  for (const [mark, group] of kLibraries) {
    if (typeof mark === "string" ? name.includes(mark) : mark.test(name)) return group;
  }
  return /^std::|::__2::/.test(name) ? "the rest of the C++ library" : "the C runtime and the rest";
}

function demangled(names) {
  try {
    return execFileSync("c++filt", [], { input: names.join("\n") }).toString().split("\n");
  } catch {
    return names;
  }
}

export function wasmReport(file, functions) {
  const { sections, bodies, names } = wasmParts(fs.readFileSync(file));
  const lines = [`${path.basename(file)}: sections`];
  for (const s of sections) lines.push(`  ${s.name.padEnd(24)} ${String(s.size).padStart(9)}`);
  if (functions > 0 && names.size > 0) {
    const readable = demangled(bodies.map((b) => names.get(b.index) ?? `function ${b.index}`));
    const groups = new Map();
    bodies.forEach((b, i) => {
      const group = groupOf(readable[i]);
      groups.set(group, (groups.get(group) ?? 0) + b.size);
    });
    lines.push("  code by where it belongs:");
    for (const [group, size] of [...groups].sort((a, b) => b[1] - a[1])) {
      lines.push(`    ${String(size).padStart(9)} ${group}`);
    }
    lines.push(`  the ${functions} largest functions:`);
    const order = bodies.map((b, i) => ({ size: b.size, name: readable[i] })).sort((a, b) => b.size - a.size);
    for (const f of order.slice(0, functions)) lines.push(`    ${String(f.size).padStart(9)} ${f.name.slice(0, 140)}`);
  } else if (functions > 0) {
    lines.push("  (no functions' names: configure the web build with -DZELK_WEB_NAMES=ON)");
  }
  return lines;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const site = args[0];
  if (!site) {
    console.error("usage: node web_size.mjs SITE [--wasm] [--functions N]");
    process.exit(2);
  }
  const at = args.indexOf("--functions");
  const functions = at >= 0 ? Number(args[at + 1]) : 0;
  console.log(sizeReport(site).join("\n"));
  if (args.includes("--wasm") || functions > 0) {
    for (const name of siteCode(site).filter((n) => n.endsWith(".wasm"))) {
      console.log(wasmReport(path.join(site, name), functions).join("\n"));
    }
  }
}
