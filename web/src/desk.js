// The desk around the editor: the source kept across a reload, "Restore example", the console's
// input field, the keyboard's shortcuts, the breakpoints and the current line told to assistive
// technology, the colours of a dark desk, the embedded page of a course, the site kept for use
// offline, and Share's link put on the clipboard.
import { defaultHighlightStyle, HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { Compartment, RangeSetBuilder } from "@codemirror/state";
import { Decoration, EditorView } from "@codemirror/view";
import { tags } from "@lezer/highlight";

import { linkFor } from "./share.js";

const $ = (id) => document.getElementById(id);
const kSavedKey = "zelk.playground.source";
const kSaveAfterMs = 300;

// An embedded page (`?embed`) shows the editor, Run and the console alone; it keeps nothing, so
// that a course page's example does not replace the learner's own work.
const embedded = new URLSearchParams(location.search).has("embed");

// ---- the source kept across a reload ----

// The source kept by the last visit: {name, text}, or null.
export function savedSource() {
  if (embedded) return null;
  try {
    const saved = JSON.parse(localStorage.getItem(kSavedKey));
    return typeof saved?.text === "string" && typeof saved?.name === "string" ? saved : null;
  } catch {
    return null;
  }
}

// Keeps the editor's source (a moment after each change) from now on; `say(text)` tells why it
// could not.
export function keepSource(view, name, say) {
  if (embedded) return [];
  let timer = 0;
  let told = false;
  const save = () => {
    try {
      localStorage.setItem(kSavedKey, JSON.stringify({ name: name(), text: view.state.doc.toString() }));
      told = false;
    } catch {
      if (!told) say("The browser would not keep this source (it is too big, or storage is " +
                     "off): keep a copy of it yourself.");
      told = true;
    }
  };
  // A reload or a closed tab keeps what was typed within the last moment too.
  window.addEventListener("pagehide", () => { if (timer) save(); });
  return EditorView.updateListener.of((update) => {
    if (!update.docChanged) return;
    clearTimeout(timer);
    timer = setTimeout(() => { timer = 0; save(); }, kSaveAfterMs);
  });
}

// ---- the editor's colours and what assistive technology is told of its lines ----

const darkHighlight = HighlightStyle.define([
  { tag: tags.keyword, color: "#c792ea" },
  { tag: tags.atom, color: "#f78c6c" },
  { tag: tags.number, color: "#f78c6c" },
  { tag: tags.string, color: "#c3e88d" },
  { tag: tags.comment, color: "#8b949e", fontStyle: "italic" },
  { tag: tags.labelName, color: "#82aaff" },
  { tag: tags.variableName, color: "#e6e6e6" },
  { tag: tags.bracket, color: "#b0b0b0" },
]);

const darkTheme = EditorView.theme({
  "&": { color: "#e6e6e6", backgroundColor: "#1d2127" },
  ".cm-content": { caretColor: "#fff" },
  ".cm-cursor": { borderLeftColor: "#fff" },
  ".cm-gutters": { backgroundColor: "#22272e", color: "#8b949e", borderRight: "1px solid #333" },
  ".cm-activeLine": { backgroundColor: "#ffffff0d" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground": { backgroundColor: "#3a4a63" },
  ".cm-tooltip": { backgroundColor: "#2a3038", color: "#e6e6e6", border: "1px solid #555" },
}, { dark: true });

const light = [syntaxHighlighting(defaultHighlightStyle)];
const dark = [darkTheme, syntaxHighlighting(darkHighlight)];

const colours = new Compartment();
const darkScheme = window.matchMedia("(prefers-color-scheme: dark)");

// The editor's colours, the system's choice (they follow it: setUpDesk).
export function deskColours() {
  return colours.of(darkScheme.matches ? dark : light);
}

// Lines with a breakpoint say so to assistive technology, as the gutter's dot shows it.
export function breakpointLines(field) {
  const mark = Decoration.line({ class: "cm-has-breakpoint",
                                 attributes: { "aria-description": "breakpoint" } });
  return EditorView.decorations.compute([field], (state) => {
    const builder = new RangeSetBuilder();
    const lines = new Set();
    state.field(field).between(0, state.doc.length, (from) => { lines.add(state.doc.lineAt(from).from); });
    for (const from of [...lines].sort((a, b) => a - b)) builder.add(from, from, mark);
    return builder.finish();
  });
}

// ---- the desk's controls ----

// `hooks`: the editor, `setSource(text, name)`, `examples()` by name, `sendLine(line)` (the
// console's), `toggleBreakpoint()` (on the cursor's line) and `source()`.
export function setUpDesk(hooks) {
  const view = hooks.editor;
  darkScheme.addEventListener("change", () => {
    view.dispatch({ effects: colours.reconfigure(darkScheme.matches ? dark : light) });
  });

  $("restore-example").addEventListener("click", () => {
    const name = $("examples").value || "hello.zasm";
    const text = hooks.examples()[name];
    if (text === undefined) return;
    hooks.setSource(text, name);
    $("examples").value = name;
    view.focus();
  });

  // The input field takes a line as the console does: a touch keyboard opens for it.
  const field = $("console-input");
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.ctrlKey || event.metaKey) return;
    event.preventDefault();
    const line = field.value;
    field.value = "";
    hooks.sendLine(line);
  });

  // The debugger's keys, wherever the focus is; each does what its button does.
  // Step back by its name too: the button may come with another id.
  const press = (id) => {
    const button = $(id) ?? (id === "step-back" ? [...document.querySelectorAll("button")]
      .find((b) => b.textContent.trim() === "Step back") : null);
    if (button && !button.disabled && button.checkVisibility()) button.click();
  };
  document.addEventListener("keydown", (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === "F5") {
      press($("continue").disabled ? "run" : "continue");
    } else if (event.key === "F10") {
      press(event.shiftKey ? "step-back" : "step");
    } else if (event.key === "F9" && !event.shiftKey) {
      hooks.toggleBreakpoint();
    } else {
      return;
    }
    event.preventDefault();
  }, { capture: true });

  if (embedded) {
    document.body.classList.add("embed");
    const open = $("open-playground");
    open.hidden = false;
    // The whole playground, with the source as it is when the link is followed.
    const base = location.href.split("#")[0].replace(/\?.*$/, "");
    open.href = base;
    open.addEventListener("click", async (event) => {
      event.preventDefault();
      window.open(await linkFor(hooks.source(), base), "_blank", "noopener");
    });
  }

  // Offline after the first visit: the service worker keeps the site. It fetches the whole site
  // at its first start, so it is started once the page has settled, apart from its own loads.
  if ("serviceWorker" in navigator && location.protocol !== "file:") {
    const register = () => requestIdleCallback(() => {
      navigator.serviceWorker.register("service_worker.js").catch(() => {});
    }, { timeout: 2000 });
    if (document.readyState === "complete") register();
    else window.addEventListener("load", register, { once: true });
  }
}

// Share's link onto the clipboard, saying whether it went there.
export async function copyLink(link, say) {
  try {
    await navigator.clipboard.writeText(link);
    say("The link is copied to the clipboard.");
  } catch {
    say("The clipboard was not available: copy the link from the field.");
  }
}
