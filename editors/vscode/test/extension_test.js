// The extension's debug configuration without VS Code: extension.js loaded against a stand-in
// for the editor's API, which records what it registers. Run with `node --test`.
"use strict";

const assert = require("node:assert");
const Module = require("node:module");
const path = require("node:path");
const test = require("node:test");

// The editor's API as far as activate and the provider use it.
function fakeEditor() {
  const registered = { factories: {}, providers: {}, errors: [] };
  const vscode = {
    registered,
    window: {
      activeTextEditor: undefined,
      showErrorMessage: (text) => registered.errors.push(text),
    },
    workspace: { getConfiguration: () => ({ get: (key, fallback) => fallback }) },
    debug: {
      registerDebugAdapterDescriptorFactory: (type, factory) => {
        registered.factories[type] = factory;
        return { dispose() {} };
      },
      registerDebugConfigurationProvider: (type, provider) => {
        registered.providers[type] = provider;
        return { dispose() {} };
      },
    },
    DebugAdapterExecutable: class {
      constructor(command, args) {
        this.command = command;
        this.args = args;
      }
    },
  };
  const languageClient = {
    LanguageClient: class {
      start() {
        return Promise.resolve();
      }
      stop() {
        return Promise.resolve();
      }
    },
  };
  return { vscode, languageClient };
}

function loadExtension() {
  const { vscode, languageClient } = fakeEditor();
  const load = Module._load;
  Module._load = function (request, parent, isMain) {
    if (request === "vscode") return vscode;
    if (request === "vscode-languageclient/node") return languageClient;
    return load.call(this, request, parent, isMain);
  };
  const file = path.join(__dirname, "..", "extension.js");
  delete require.cache[require.resolve(file)];
  try {
    const extension = require(file);
    extension.activate({ subscriptions: [] });
    return { vscode, extension };
  } finally {
    Module._load = load;
  }
}

function editing(vscode, languageId) {
  vscode.window.activeTextEditor = { document: { languageId } };
}

test("F5 with no launch.json debugs the open source", () => {
  const { vscode } = loadExtension();
  const provider = vscode.registered.providers.zasm;
  editing(vscode, "zasm");
  assert.deepStrictEqual(provider.resolveDebugConfiguration(undefined, {}), {
    type: "zasm",
    request: "launch",
    name: "Debug the open ZELK source",
    program: "${file}",
    stopOnEntry: false,
  });
  // Ctrl+F5 asks for the same run without debugging.
  assert.strictEqual(provider.resolveDebugConfiguration(undefined, { noDebug: true }).noDebug, true);
});

test("a configuration of launch.json is kept as written", () => {
  const { vscode } = loadExtension();
  editing(vscode, "zasm");
  const written = { type: "zasm", request: "launch", name: "p", program: "p.zelk", source: "p.zasm" };
  assert.deepStrictEqual(vscode.registered.providers.zasm.resolveDebugConfiguration(undefined, {
    ...written,
  }), written);
});

test("with nothing to debug the launch is cancelled with the reason", () => {
  for (const languageId of [undefined, "plaintext"]) {
    const { vscode } = loadExtension();
    if (languageId) editing(vscode, languageId);
    assert.strictEqual(vscode.registered.providers.zasm.resolveDebugConfiguration(undefined, {}),
                       undefined);
    assert.match(vscode.registered.errors[0], /open a \.zasm source/);
  }
});

test("the debug type runs zelk-dbg --dap", () => {
  const { vscode } = loadExtension();
  const adapter = vscode.registered.factories.zasm.createDebugAdapterDescriptor();
  assert.deepStrictEqual([adapter.command, adapter.args], ["zelk-dbg", ["--dap"]]);
});
