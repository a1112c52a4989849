"""Runs one .zcase file through the real zelk binary and compares stdout byte for byte.

A case file has header lines `key: value` up to a line `---`, then the program's assembly text.
  source: examples/hello.zasm   the program from a file instead (relative to the repository)
  input: b"..."                  the program's standard input, after the typed file name
  output: b"..."                 what the program itself writes
  exit: N | failure: C -> M      how the run ends
  transcript: b"..."             the whole of stdout, for runs that fit neither form
  status: N                      the process's exit status (default 0)
"""

import ast
import sys
from pathlib import Path

import zelk_e2e as e2e


def parse(path):
    header, _, body = path.read_text(encoding="utf-8").partition("\n---\n")
    fields = {}
    for line in header.splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    return fields, body


def main():
    path = Path(sys.argv[1])
    fields, body = parse(path)
    if "source" in fields:
        program = e2e.assemble_file(e2e.REPO / fields["source"])
    else:
        program = e2e.assemble(body)
    program_input = ast.literal_eval(fields.get("input", 'b""'))
    output = ast.literal_eval(fields.get("output", 'b""'))
    if "transcript" in fields:
        expected = ast.literal_eval(fields["transcript"])
    elif "failure" in fields:
        expected = e2e.failure_transcript(output, fields["failure"])
    else:
        expected = e2e.exit_transcript(output, int(fields["exit"]))
    result = e2e.run_program(program, program_input)
    status = int(fields.get("status", "0"))
    if result.stdout != expected or result.status != status:
        print(f"{path}: stdout or status differs")
        print(f"  expected status {status}, got {result.status}")
        print(f"  expected: {expected!r}")
        print(f"  got:      {result.stdout!r}")
        if result.stderr:
            print(f"  stderr:   {result.stderr!r}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
