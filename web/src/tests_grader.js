// zelk-test's grader compiled for the page (tests_panel.cpp) behind one object: the page's files
// of its module, a suite opened, the editor's program graded, a run recorded as a case. It lives
// in the tests panel's worker; under node the tests load it directly. The module's loader,
// zelk-tools.js, is loaded before this.
import { json, withText } from "./module_calls.js";

export class Grader {
  static async load(create = globalThis.createZelkTools) {
    return new Grader(await create());
  }

  constructor(module) {
    this.m = module;
  }

  // A page file: the editor's source or program, or one that it includes.
  writeFile(name, bytes) {
    withText(this.m, name, (n) => withText(this.m, bytes, (b, size) => this.m._zelk_tests_write_file(n, b, size)));
  }

  // Opens a suite from files chosen together ({name, bytes} each): the one ending in .toml is the
  // suite, the others the files its cases may name beside it. Gives {title, maxScore, cases} or
  // {error}.
  openSuite(files) {
    this.m._zelk_tests_close();
    const suites = files.filter((f) => f.name.endsWith(".toml"));
    if (suites.length !== 1) {
      return { error: suites.length === 0 ? "no suite among the files: a suite's name ends in .toml"
                                          : "more than one suite among the files: choose one .toml" };
    }
    for (const f of files) {
      withText(this.m, `suite/${f.name}`, (n) => withText(this.m, f.bytes, (b, size) =>
        this.m._zelk_tests_add_suite_file(n, b, size)));
    }
    return withText(this.m, `suite/${suites[0].name}`, (n) => json(this.m, this.m._zelk_tests_open(n)));
  }

  // Grades the page file `program` (a .zasm source, or a program file) against the open suite.
  run(program) {
    return withText(this.m, program, (n) => json(this.m, this.m._zelk_tests_run(n)));
  }

  // The page file `program` run on `input` as a case: {toml, output, exit, steps} or {error}.
  record(program, input, name) {
    return withText(this.m, program, (p) => withText(this.m, input, (i, size) =>
      withText(this.m, name, (n) => json(this.m, this.m._zelk_tests_record(p, i, size, n)))));
  }
}
