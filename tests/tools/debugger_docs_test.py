"""The debugger's commands are written down in four places besides its table: docs/debugging.md,
the manual page and the README each list them, and help prints the table itself. The lists are
held to what help prints."""

import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

ZELK_DBG = os.environ.get("ZELK_DBG", "zelk-dbg")
SOURCE = Path(os.environ.get("ZELK_SOURCE_DIR", ".")).resolve()
USAGE_WIDTH, SHORTS_WIDTH = 26, 5  # help's columns, after two spaces


def help_rows():
    """(usage, short forms, help line) of every row of help, in its order."""
    with tempfile.TemporaryDirectory() as tmp:
        program = Path(tmp) / "p.zelk"
        program.write_bytes(bytes(10))  # exit 0
        out = subprocess.run([ZELK_DBG, program], input=b"help\n", capture_output=True,
                             check=True, timeout=30).stdout.decode()
    lines = out.split("Commands, with their short forms:\n", 1)[1].splitlines()
    rows = []
    for line in lines:
        if not line.startswith("  "):
            break
        usage = line[2:2 + USAGE_WIDTH]
        shorts = line[2 + USAGE_WIDTH:2 + USAGE_WIDTH + SHORTS_WIDTH]
        assert usage.endswith(" ") and shorts.endswith(" "), "help's columns overflow: " + line
        rows.append((usage.strip(), shorts.strip(), line[2 + USAGE_WIDTH + SHORTS_WIDTH:]))
    return rows


ROWS = help_rows()


def unmarked(text):
    return text.replace("`", "").strip()


def troff_text(line):
    """The text of a font macro line (.B, .BR, .BI, ...): its arguments run together."""
    words = re.findall(r'"([^"]*)"|(\S+)', line.split(None, 1)[1])
    text = "".join(quoted or bare for quoted, bare in words)
    return re.sub(r"\\f[A-Z]", "", text).replace("\\-", "-")


class Commands(unittest.TestCase):
    def test_help_has_every_command(self):
        # So that a help that lost its rows cannot pass the tests below.
        names = {usage.split()[0] for usage, _, _ in ROWS}
        self.assertGreaterEqual(names, {"step", "continue", "break", "delete", "info", "watch",
                                        "print", "print/s", "list", "run", "quit", "help"})

    def test_the_guide_s_table_is_help_s(self):
        text = (SOURCE / "docs/debugging.md").read_text(encoding="utf-8")
        table = text.split("| Command | Short | |\n|---|---|---|\n", 1)[1].split("\n\n", 1)[0]
        rows = []
        for line in table.splitlines():
            cells = [c.replace("\\|", "|") for c in re.split(r"(?<!\\)\|", line)[1:-1]]
            rows.append(tuple(unmarked(c) for c in cells))
        self.assertEqual(rows, ROWS)

    def test_the_manual_page_names_each_command_as_help_does(self):
        text = (SOURCE / "docs/man/zelk-dbg.1").read_text(encoding="utf-8")
        section = text.split(".SH COMMANDS\n", 1)[1].split("\n.SH ", 1)[0]
        entries = re.findall(r"^\.TP\n(.*)$", section, re.M)
        self.assertEqual([troff_text(e) for e in entries],
                         [usage + (", " + shorts if shorts else "") for usage, shorts, _ in ROWS])

    def test_the_readme_names_every_command(self):
        text = (SOURCE / "README.md").read_text(encoding="utf-8")
        listed = text.split("takes commands at `(zdb) `:", 1)[1].split(". ", 1)[0]
        usages = re.findall(r"`([^`]+)`", listed)
        # A command by its name alone, or as help writes it.
        self.assertLessEqual(set(usages), {u for usage, _, _ in ROWS for u in (usage, usage.split()[0])})
        self.assertEqual({u.split()[0] for u in usages}, {u.split()[0] for u, _, _ in ROWS})


if __name__ == "__main__":
    unittest.main()
