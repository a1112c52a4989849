// The grader's reports: a table for people, and JSON, JUnit XML and the autograder's results
// file for machines, all from the same results, in the programs' order as given. Each is written
// a program at a time, so that a class's results need not all be held at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "grader/grade_program.h"
#include "grader/suite.h"

namespace zelk::grader {

// A report in pieces: Start before the first program, Add for each in order, Finish after the
// last; the pieces put together are the whole report.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  // `programs` is how many will be added.
  virtual std::string Start(const Suite& suite, std::size_t programs) = 0;
  virtual std::string Add(const ProgramResult& program) = 0;
  virtual std::string Finish() = 0;
};

// The writers of the formats below.
std::unique_ptr<ReportWriter> JsonWriter();
std::unique_ptr<ReportWriter> JunitWriter();
std::unique_ptr<ReportWriter> GradescopeWriter();

// The table's rows line up on the widest of `width`, that of the widest program name as shown
// (TableWidth).
std::size_t TableWidth(const std::vector<std::string>& programs);
std::string TableHead(const Suite& suite);
std::string TableRows(const ProgramResult& program, std::size_t width);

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
