// The grader's reports: a table for people, and JSON, JUnit XML and the autograder's results
// file for machines, all from the same results, in the programs' order as given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "grader/grade_program.h"
#include "grader/suite.h"

namespace zelk::grader {

// One line a program (its score and whether every case passed), under it a line for each case
// that did not pass.
std::string FormatTable(const Suite& suite, const std::vector<ProgramResult>& programs);

// {"suite": TITLE, "programs": [{"program", "score", "max_score", "diagnostics", "cases":
// [{"name", "outcome", "passed", "points", "max_points", "steps", "exit", "output",
// "failure"}]}]}, with a line end.
std::string JsonReport(const Suite& suite, const std::vector<ProgramResult>& programs);

// <testsuites> with one <testsuite> a program, one <testcase> a case, a <failure> in each that
// did not pass.
std::string JunitReport(const Suite& suite, const std::vector<ProgramResult>& programs);

// {"score": TOTAL, "tests": [{"name", "score", "max_score", "output"}]}: with several programs
// each test's name starts with its program's.
std::string GradescopeReport(const std::vector<ProgramResult>& programs);

// Text for an XML attribute or element: the markup characters as references, and what XML 1.0
// cannot hold at all (control bytes other than tab, LF and CR, bytes that are not UTF-8) as
// \xHH.
std::string XmlText(std::string_view text);

}  // namespace zelk::grader
