// The extension's entry: starts zelk-lsp for the zasm documents and stops it with the window.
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
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
