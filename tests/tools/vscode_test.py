"""make vscode: the .vsix it packages is a zip whose manifest names the extension at the
project's version, with the grammar of editors/textmate and the pinned language client."""

import json
import os
import re
import shutil
import subprocess
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

import in_a_directory

SOURCE = Path(os.environ.get("ZELK_SOURCE_DIR", Path(__file__).resolve().parents[2])).resolve()
VERSION = re.search(r"project\(zelk VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)


@unittest.skipIf(shutil.which("npm") is None, "npm is not installed")
class Package(in_a_directory.InADirectory):
    def test_the_vsix_holds_the_extension_and_its_manifest(self):
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        done = subprocess.run(["make", "-s", "-C", SOURCE, "vscode", f"VSCODE_DIR={self.dir}"],
                              capture_output=True, env=env, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with zipfile.ZipFile(self.dir / "zelk-zasm.vsix") as vsix:
            names = set(vsix.namelist())
            manifest = json.loads(vsix.read("extension/package.json"))
            grammar = vsix.read("extension/syntaxes/zasm.tmLanguage.json")
            identity = ElementTree.fromstring(vsix.read("extension.vsixmanifest")).find(
                ".//{*}Identity").attrib
            client = json.loads(vsix.read("extension/node_modules/vscode-languageclient/"
                                          "package.json"))
            configuration = json.loads(vsix.read("extension/language-configuration.json"))
            script = vsix.read("extension/extension.js").decode()
            licence = vsix.read("extension/LICENSE.txt")
        self.assertEqual((identity["Id"], identity["Publisher"], identity["Version"]),
                         ("zelk-zasm", "zelk", VERSION))
        self.assertEqual(manifest["version"], VERSION)
        # The project's terms travel with it.
        self.assertEqual((manifest["license"], licence), ("MIT", (SOURCE / "LICENSE").read_bytes()))
        # The grammar is editors/textmate's, byte for byte, under the extension's language.
        textmate = SOURCE / "editors/textmate/zasm.tmLanguage.json"
        self.assertEqual(grammar, textmate.read_bytes())
        [language] = manifest["contributes"]["languages"]
        [contributed] = manifest["contributes"]["grammars"]
        self.assertEqual(language["id"], "zasm")
        self.assertEqual(language["extensions"],
                         ["." + t for t in json.loads(grammar)["fileTypes"]])
        self.assertEqual((contributed["language"], contributed["scopeName"]),
                         ("zasm", json.loads(grammar)["scopeName"]))
        for path in (manifest["main"], language["configuration"], contributed["path"]):
            self.assertIn("extension/" + path.removeprefix("./"), names)
        self.assertEqual(configuration["comments"], {"lineComment": ";"})
        # The debug type runs zelk-dbg --dap with the launch arguments the adapter reads.
        [debugger] = manifest["contributes"]["debuggers"]
        self.assertEqual((debugger["type"], debugger["languages"]), ("zasm", ["zasm"]))
        self.assertEqual(set(debugger["configurationAttributes"]["launch"]["properties"]),
                         {"program", "source", "stopOnEntry", "console"})
        for snippet in debugger["configurationSnippets"]:
            self.assertEqual((snippet["body"]["type"], snippet["body"]["request"]),
                             ("zasm", "launch"))
        self.assertEqual(manifest["contributes"]["breakpoints"], [{"language": "zasm"}])
        self.assertIn('DebugAdapterExecutable(debuggerCommand, ["--dap"])', script)
        # The client that runs is the one pinned; the packaging tools stay out.
        self.assertEqual(client["version"], manifest["dependencies"]["vscode-languageclient"])
        self.assertFalse(any(n.startswith("extension/node_modules/@vscode/vsce/") for n in names))


if __name__ == "__main__":
    unittest.main()
