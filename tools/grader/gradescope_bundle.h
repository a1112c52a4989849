// The zip that Gradescope takes as an autograder: at its root setup.sh, run_autograder, the
// suite with the files its cases read, and a statically linked zelk-test to grade with, since
// the image it runs in may hold an older C library than the machine that built it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "grader/suite.h"

namespace zelk::grader {

// A file of the bundle: its name in the archive and where it is read from.
struct BundleFile {
  std::string Name;
  std::string Path;
};

struct GradescopeBundle {
  BundleFile Suite;
  std::vector<BundleFile> CaseFiles;  // in the suite's order, each once
  // The name the submission's program must have; empty: the one .zasm or .zelk file it holds.
  std::string Program;
  std::string Grader;  // the statically linked zelk-test, which the plan leaves to its maker
};

// Where the statically linked zelk-test is: this one, if it is linked so, else the one built or
// installed beside it; none, with the reason in `whyNot`, where there is no such program.
std::optional<std::string> FindStaticGrader(std::string& whyNot);

// Whether `path` is an x86-64 Linux program that loads no shared library (no interpreter).
bool IsStaticLinuxProgram(const std::string& path);

// What goes into the bundle of the suite read from `suitePath`, or why it cannot be made: a case
// reads a file outside the suite's folder, a name the archive cannot hold or that is one of the
// bundle's own, or a `program` name that is not a plain file name.
std::variant<GradescopeBundle, std::string> PlanGradescopeBundle(const Suite& suite,
                                                                 const std::string& suitePath,
                                                                 const std::string& program);

// The two scripts at the root of the bundle.
std::string SetupScript();
std::string RunAutograderScript(const GradescopeBundle& bundle);

// Writes the zip through `write`; why not when a file could not be read or the archive cannot
// hold it.
std::optional<std::string> WriteGradescopeBundle(
    const GradescopeBundle& bundle, const std::function<void(const std::string&)>& write);

}  // namespace zelk::grader
