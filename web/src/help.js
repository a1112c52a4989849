// The editor's help: diagnostics while typing (once the typing pauses), hover, completion and go
// to definition, each answered by the language server's own features (help.cpp) in a worker of
// their own (help_worker.js), which starts at the first question, once the page is up.
import { Prec, StateEffect, StateField } from "@codemirror/state";
import { EditorView, hoverTooltip, keymap, showTooltip } from "@codemirror/view";

const kPauseMs = 300;  // typing that pauses this long is analysed
const encoder = new TextEncoder();

// The worker, its calls as promises. A worker that fails is not started again: the help falls
// silent and the page goes on.
class HelpClient {
  constructor(files) {
    this.files = files;  // gives the page's files that an .include may read
    this.worker = null;
    this.failed = false;
    this.pending = new Map();
    this.next = 1;
    this.analysed = null;  // the name and text of the last analysis asked for
  }

  start() {
    this.worker = new Worker("help_worker.js");
    this.worker.onmessage = (event) => {
      const { id, result, failed } = event.data;
      const call = this.pending.get(id);
      this.pending.delete(id);
      if (failed !== undefined) call?.reject(new Error(failed));
      else call?.resolve(result);
    };
    this.worker.onerror = (event) => {
      event.preventDefault?.();
      this.failed = true;
      this.worker.terminate();
      for (const call of this.pending.values()) call.reject(new Error("the help stopped"));
      this.pending.clear();
    };
    this.post("writeFiles", [this.files()]).catch(() => {});
  }

  post(method, args) {
    if (this.failed) return Promise.reject(new Error("the help stopped"));
    if (this.worker === null) this.start();
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, method, args });
    });
  }

  analyse(name, text) {
    this.analysed = { name, text };
    return this.post("analyse", [name, text]);
  }

  // A question about the document as it is now: analysed first if it changed since.
  async ask(method, name, text, ...args) {
    if (this.analysed?.name !== name || this.analysed?.text !== text) {
      this.analyse(name, text).catch(() => {});
    }
    return this.post(method, args);
  }
}

// A place of the editor as the features count it: a line from 0 and a byte of UTF-8 in it.
function pointOf(doc, pos) {
  const line = doc.lineAt(pos);
  return [line.number - 1, encoder.encode(line.text.slice(0, pos - line.from)).length];
}

// A line from 0 and a byte in it as a place of the editor; a byte inside a character is that
// character's start.
function posOf(doc, line, byte) {
  if (line + 1 > doc.lines) return doc.length;
  const text = doc.line(line + 1);
  let units = 0;
  for (const ch of text.text) {
    const size = encoder.encode(ch).length;
    if (byte < size) break;
    byte -= size;
    units += ch.length;
  }
  return text.from + units;
}

// The hover's markdown as the language server writes it: a fenced block, **strong**, `code`
// and paragraphs.
function renderMarkdown(markdown) {
  const box = document.createElement("div");
  box.className = "cm-help-hover";
  const blocks = markdown.split(/(```[a-z]*\n[\s\S]*?\n```)/);
  for (const block of blocks) {
    const fence = /^```[a-z]*\n([\s\S]*?)\n```$/.exec(block);
    if (fence) {
      const pre = document.createElement("pre");
      pre.textContent = fence[1];
      box.append(pre);
      continue;
    }
    for (const paragraph of block.split(/\n\n+/)) {
      if (paragraph.trim() === "") continue;
      const p = document.createElement("p");
      for (const part of paragraph.split(/(\*\*[^*]+\*\*|`[^`]+`)/)) {
        if (part.startsWith("**") && part.endsWith("**") && part.length > 4) {
          p.append(Object.assign(document.createElement("strong"), { textContent: part.slice(2, -2) }));
        } else if (part.startsWith("`") && part.endsWith("`") && part.length > 2) {
          p.append(Object.assign(document.createElement("code"), { textContent: part.slice(1, -1) }));
        } else {
          p.append(part);
        }
      }
      box.append(p);
    }
  }
  return box;
}

// ---- completion: a list under the word being typed ----

const openCompletion = StateEffect.define();  // {from, items} or null
const moveSelection = StateEffect.define();

function matching(items, typed) {
  const folded = typed.toLowerCase();
  return items.filter((item) => item.label.toLowerCase().startsWith(folded));
}

const completionState = StateField.define({
  create: () => null,
  update(value, tr) {
    for (const e of tr.effects) {
      if (e.is(openCompletion)) {
        value = e.value && { ...e.value, selected: 0 };
      } else if (e.is(moveSelection) && value) {
        value = { ...value, selected: e.value };
      }
    }
    if (!value) return null;
    const from = tr.changes.mapPos(value.from);
    const head = tr.state.selection.main.head;
    const word = tr.state.sliceDoc(from, head);
    // The list follows the word being typed, and closes once the cursor leaves it.
    if (head < from || !/^\.?[A-Za-z0-9_]*$/.test(word)) return null;
    const shown = matching(value.items, word);
    if (shown.length === 0) return null;
    return { ...value, from, shown, selected: Math.min(value.selected, shown.length - 1) };
  },
  provide: (field) => showTooltip.compute([field], (state) => {
    const value = state.field(field);
    if (!value) return null;
    return {
      pos: value.from,
      above: false,
      create: (view) => {
        const list = document.createElement("ul");
        list.className = "cm-help-completions";
        list.setAttribute("role", "listbox");
        list.setAttribute("aria-label", "Completions");
        value.shown.slice(0, 50).forEach((item, index) => {
          const option = document.createElement("li");
          option.setAttribute("role", "option");
          option.setAttribute("aria-selected", String(index === value.selected));
          option.append(Object.assign(document.createElement("span"),
                                      { className: "label", textContent: item.label }),
                        Object.assign(document.createElement("span"),
                                      { className: "detail", textContent: item.detail }));
          option.title = `${item.kind}: ${item.detail}`;
          option.addEventListener("mousedown", (event) => {
            event.preventDefault();
            accept(view, index);
          });
          list.append(option);
        });
        return { dom: list };
      },
    };
  }),
});

function accept(view, index = null) {
  const value = view.state.field(completionState);
  if (!value) return false;
  const item = value.shown[index ?? value.selected];
  const head = view.state.selection.main.head;
  // A word typed out in full keeps its key: Enter at "mov" starts the next line.
  if (index == null && item.label.toLowerCase() === view.state.sliceDoc(value.from, head).toLowerCase()) {
    view.dispatch({ effects: openCompletion.of(null) });
    return false;
  }
  view.dispatch({
    changes: { from: value.from, to: head, insert: item.label },
    selection: { anchor: value.from + item.label.length },
    effects: openCompletion.of(null),
    userEvent: "input.complete",
  });
  return true;
}

function move(view, by) {
  const value = view.state.field(completionState);
  if (!value) return false;
  const count = Math.min(value.shown.length, 50);
  view.dispatch({ effects: moveSelection.of((value.selected + by + count) % count) });
  return true;
}

const completionKeys = Prec.highest(keymap.of([
  { key: "ArrowDown", run: (view) => move(view, 1) },
  { key: "ArrowUp", run: (view) => move(view, -1) },
  { key: "Enter", run: (view) => accept(view) },
  { key: "Tab", run: (view) => accept(view) },
  { key: "Escape",
    run: (view) => {
      if (!view.state.field(completionState)) return false;
      view.dispatch({ effects: openCompletion.of(null) });
      return true;
    } },
]));

// The editor's extensions for the help. `options.name()` is the document's name (its
// diagnostics' file), `options.onDiagnostics(list)` shows a list in the shape the assembler's
// call gives it, `options.onNotice(text)` says what the editor cannot show, `options.files()`
// gives the files an .include may read, by name.
export function helpExtensions(options) {
  const client = new HelpClient(options.files);
  let timer = 0;
  let version = 0;

  const analyse = async (view) => {
    const asked = version;
    const text = view.state.doc.toString();
    const name = options.name();
    let answer;
    try {
      answer = await client.analyse(name, text);
    } catch {
      return;  // the help stopped: the page goes on without it
    }
    if (asked !== version) return;  // typed on meanwhile: the next pause answers
    const doc = view.state.doc;
    options.onDiagnostics(answer.diagnostics.map((d) => {
      const line = Math.min(d.line + 1, doc.lines);
      const at = posOf(doc, d.line, d.byte) - doc.line(line).from;
      return { file: name, line, column: encoder.encode(doc.line(line).text.slice(0, at)).length + 1,
               severity: d.severity, text: d.text };
    }));
  };

  const complete = async (view) => {
    const { state } = view;
    const head = state.selection.main.head;
    let answer;
    try {
      answer = await client.ask("complete", options.name(), state.doc.toString(),
                                ...pointOf(state.doc, head));
    } catch {
      return false;
    }
    if (!answer || view.state.doc !== state.doc) return false;
    const from = posOf(state.doc, answer.line, answer.byte);
    view.dispatch({ effects: openCompletion.of({ from, items: answer.items }) });
    return true;
  };

  const goToDefinition = async (view) => {
    const { state } = view;
    let answer;
    try {
      answer = await client.ask("definition", options.name(), state.doc.toString(),
                                ...pointOf(state.doc, state.selection.main.head));
    } catch {
      return;
    }
    if (view.state.doc !== state.doc) return;
    if (!answer) {
      options.onNotice("There is no definition here.");
    } else if (answer.file) {
      options.onNotice(`Defined in ${answer.file}, line ${answer.line + 1}.`);
    } else {
      const from = posOf(state.doc, answer.line, answer.byte);
      view.dispatch({ selection: { anchor: from, head: from + answer.length },
                      scrollIntoView: true });
    }
  };

  return [
    EditorView.updateListener.of((update) => {
      if (update.docChanged) {
        ++version;
        clearTimeout(timer);
        timer = setTimeout(() => analyse(update.view), kPauseMs);
      }
      // Typing a word's letters (or its dot) opens the list, which then follows the word.
      const typed = update.transactions.some((tr) => tr.isUserEvent("input.type"));
      if (typed && !update.state.field(completionState)) {
        const head = update.state.selection.main.head;
        const line = update.state.doc.lineAt(head);
        const before = line.text.slice(0, head - line.from);
        // Not in a comment or a string.
        const inText = before.includes(";") || (before.match(/"/g)?.length ?? 0) % 2 === 1;
        if (/[A-Za-z_.]$/.test(before) && !inText) complete(update.view);
      }
    }),
    completionState,
    completionKeys,
    keymap.of([
      { key: "Ctrl-Space", run: (view) => { complete(view); return true; } },
      { key: "F12", run: (view) => { goToDefinition(view); return true; } },
    ]),
    hoverTooltip(async (view, pos) => {
      const { state } = view;
      let answer;
      try {
        answer = await client.ask("hover", options.name(), state.doc.toString(),
                                  ...pointOf(state.doc, pos));
      } catch {
        return null;
      }
      if (!answer || view.state.doc !== state.doc) return null;
      const from = posOf(state.doc, answer.line, answer.byte);
      const to = posOf(state.doc, answer.line, answer.byte + answer.length);
      return { pos: from, end: to, above: true,
               create: () => ({ dom: renderMarkdown(answer.markdown) }) };
    }),
  ];
}
