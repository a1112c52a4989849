// The extension's entry: starts zelk-lsp for the zasm documents and stops it with the window,
// and serves the zasm debug type with zelk-dbg --dap.
"use strict";

const vscode = require("vscode");
const { LanguageClient } = require("vscode-languageclient/node");

let client;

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
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
