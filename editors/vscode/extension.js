// The extension's entry: starts zelk-lsp for the zasm documents and stops it with the window,
// and serves the zasm debug type with zelk-dbg --dap. F5 (and Ctrl+F5, without debugging) with
// no launch.json debugs the open source: the adapter assembles it itself.
"use strict";

const vscode = require("vscode");
const { LanguageClient } = require("vscode-languageclient/node");

let client;

// What F5 runs when there is no launch.json, or when it holds no zasm configuration.
const kDefaultConfiguration = {
  type: "zasm",
  request: "launch",
  name: "Debug the open ZELK source",
  program: "${file}",
  stopOnEntry: false,
};

// Fills in an empty configuration (F5 with no launch.json) for the open .zasm; none, with the
// reason shown, when there is nothing to debug.
function resolveDebugConfiguration(window, config) {
  if (!config.type && !config.request && !config.name) {
    const editor = window.activeTextEditor;
    if (editor && editor.document.languageId === "zasm") {
      // Ctrl+F5's noDebug is kept: the adapter then runs the program through.
      config = { ...kDefaultConfiguration, ...config };
    }
  }
  if (!config.program) {
    window.showErrorMessage("ZELK: open a .zasm source to debug it, or name the program in launch.json.");
    return undefined;
  }
  return config;
}

function activate(context) {
  const command = vscode.workspace.getConfiguration("zelk").get("lsp.path", "zelk-lsp");
  // The server speaks on its standard streams; it takes no arguments.
  const server = { command, args: [] };
  client = new LanguageClient(
    "zelk-lsp",
    "ZELK Assembly",
    { run: server, debug: server },
    { documentSelector: [{ language: "zasm" }] }
  );
  context.subscriptions.push({ dispose: () => client && client.stop() });
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory("zasm", {
      createDebugAdapterDescriptor() {
        const debuggerCommand = vscode.workspace
          .getConfiguration("zelk")
          .get("dbg.path", "zelk-dbg");
        return new vscode.DebugAdapterExecutable(debuggerCommand, ["--dap"]);
      },
    })
  );
  context.subscriptions.push(
    vscode.debug.registerDebugConfigurationProvider("zasm", {
      resolveDebugConfiguration: (folder, config) =>
        resolveDebugConfiguration(vscode.window, config),
    })
  );
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate, resolveDebugConfiguration, kDefaultConfiguration };
