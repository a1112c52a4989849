// Build step: every example source and included file, as one JSON object of name to text, for
// the page's examples menu and its .include.
import fs from "node:fs";
import path from "node:path";

const [folder, out] = process.argv.slice(2);
const texts = {};
function collect(dir, prefix) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) =>
    a.name.localeCompare(b.name))) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) collect(full, prefix + entry.name + "/");
    else if (/\.(zasm|zinc|inc)$/.test(entry.name)) texts[prefix + entry.name] = fs.readFileSync(full, "utf8");
  }
}
collect(folder, "");
fs.writeFileSync(out, JSON.stringify(texts));
