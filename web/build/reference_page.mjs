// Build step: the page's reference, reference.html, made of the language reference's own sections
// (docs/assembly.md) on the lines, values, operands, instructions, jumps and directives. The
// Markdown they use is rendered here: headings, paragraphs, lists, tables, fenced blocks, code,
// strong text and links (those to a section left out keep their text alone).
import fs from "node:fs";

const [markdown, out] = process.argv.slice(2);
const kSections = ["Lines", "Values", "Operands: the mode is in the text", "Instructions", "Jumps",
                   "Directives"];

const escape = (text) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
  .replace(/"/g, "&quot;");
const anchor = (title) => title.toLowerCase().replace(/[^a-z0-9 -]/g, "").replace(/ /g, "-");
const kept = new Set(kSections.map(anchor));

function inline(text) {
  return text.split(/(`[^`]+`)/).map((part) => {
    if (part.startsWith("`") && part.endsWith("`") && part.length > 1) {
      return `<code>${escape(part.slice(1, -1))}</code>`;
    }
    return escape(part)
      .replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>")
      .replace(/\[([^\]]+)\]\(#([^)]+)\)/g, (all, words, target) =>
        kept.has(target) ? `<a href="#${target}">${words}</a>` : words);
  }).join("");
}

const cells = (row) => row.trim().replace(/^\||\|$/g, "").split(/(?<!\\)\|/).map((c) => c.trim());

// One section's body as HTML.
function render(lines) {
  const html = [];
  for (let i = 0; i < lines.length;) {
    const line = lines[i];
    if (line.startsWith("```")) {
      const end = lines.indexOf("```", i + 1);
      html.push(`<pre>${escape(lines.slice(i + 1, end).join("\n"))}</pre>`);
      i = end + 1;
    } else if (line.startsWith("|")) {
      const rows = [];
      while (i < lines.length && lines[i].startsWith("|")) rows.push(cells(lines[i++]));
      const [head, , ...body] = rows;
      html.push("<table><thead><tr>" + head.map((c) => `<th>${inline(c)}</th>`).join("") +
                "</tr></thead><tbody>" +
                body.map((r) => "<tr>" + r.map((c) => `<td>${inline(c)}</td>`).join("") + "</tr>")
                  .join("") + "</tbody></table>");
    } else if (line.startsWith("- ")) {
      const items = [];
      while (i < lines.length && (lines[i].startsWith("- ") || lines[i].startsWith("  "))) {
        if (lines[i].startsWith("- ")) items.push(lines[i].slice(2));
        else items[items.length - 1] += " " + lines[i].trim();
        ++i;
      }
      html.push("<ul>" + items.map((item) => `<li>${inline(item)}</li>`).join("") + "</ul>");
    } else if (line.trim() === "") {
      ++i;
    } else {
      const words = [];
      while (i < lines.length && lines[i].trim() !== "" && !/^(```|\||- )/.test(lines[i])) {
        words.push(lines[i++]);
      }
      html.push(`<p>${inline(words.join(" "))}</p>`);
    }
  }
  return html.join("\n");
}

const text = fs.readFileSync(markdown, "utf8").split("\n");
const body = kSections.map((title) => {
  const start = text.indexOf(`## ${title}`);
  if (start < 0) throw new Error(`${markdown} has no section '## ${title}'`);
  let end = start + 1;
  while (end < text.length && !text[end].startsWith("## ")) ++end;
  return `<section><h2 id="${anchor(title)}">${escape(title)}</h2>\n` +
         `${render(text.slice(start + 1, end))}</section>`;
});

fs.writeFileSync(out, `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light dark">
<title>ZELK assembly: the instruction set</title>
<link rel="icon" href="favicon.ico" sizes="32x32">
<style>
body { margin: 0 auto; max-width: 60rem; padding: 1rem; font: 15px/1.45 system-ui, sans-serif; }
code, pre { font: 13px ui-monospace, monospace; }
pre { padding: 0.5rem; border: 1px solid #8884; overflow: auto; }
table { border-collapse: collapse; margin: 0.5rem 0; }
th, td { border: 1px solid #8886; padding: 0.2rem 0.5rem; text-align: left; vertical-align: top; }
</style>
</head>
<body>
<h1>ZELK assembly: the instruction set</h1>
<p>From the language reference (docs/assembly.md). <a href="./">Back to the playground</a></p>
<nav aria-label="Sections"><ul>
${kSections.map((title) => `<li><a href="#${anchor(title)}">${escape(title)}</a></li>`).join("\n")}
</ul></nav>
${body.join("\n")}
</body>
</html>
`);
