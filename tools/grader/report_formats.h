// The grader's reports: a table for people, and JSON, JUnit XML, the autograder's results file
// and CSV for machines, all from the same results, in the programs' order as given. Each is written
// a program at a time, so that a class's results need not all be held at once.
#pragma once

#include <cstdint>
#include <functional>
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
  // `programs` is how many will be added; the suite outlives the writer.
  virtual std::string Start(const Suite& suite, std::size_t programs) = 0;
  virtual std::string Add(const ProgramResult& program) = 0;
  // The rest of the report, in pieces to `write`: a writer may hold what it has been given
  // outside memory until then.
  virtual void Finish(const std::function<void(std::string_view)>& write) = 0;
};

// The writers of the formats below.
std::unique_ptr<ReportWriter> JsonWriter();
std::unique_ptr<ReportWriter> JunitWriter();
std::unique_ptr<ReportWriter> GradescopeWriter();
std::unique_ptr<ReportWriter> CsvWriter();

// The table's rows line up on the widest of `width`, that of the widest program name as shown
// (TableWidth).
std::size_t TableWidth(const std::vector<std::string>& programs);
std::string TableHead(const Suite& suite);
std::string TableRows(const Suite& suite, const ProgramResult& program, std::size_t width);

// One line a program (its score and whether every case passed), under it a line for each case
// that did not pass with its input and the case's feedback; a program that did not assemble has
// its diagnostics once instead.
std::string FormatTable(const Suite& suite, const std::vector<ProgramResult>& programs);

// {"suite": TITLE, "programs": [{"program", "score", "max_score", "diagnostics", "cases":
// [{"name", "outcome", "passed", "points", "max_points", "steps", "exit", "output", "failure":
// {"class", "message", "record", "file", "line"}, "detail", "input", "feedback"}]}]}, with a
// line end.
std::string JsonReport(const Suite& suite, const std::vector<ProgramResult>& programs);

// <testsuites> with one <testsuite> a program, one <testcase> a case: a <failure> in a case
// whose result is wrong, an <error> in one that did not run to its end (not assembled, not
// gradable, failed, a limit), the output in <system-out>.
std::string JunitReport(const Suite& suite, const std::vector<ProgramResult>& programs);

// {"tests": [{"name", "number", "score", "max_score", "status", "visibility", "output"}],
// "score", "execution_time", "output", ...}: with several programs each test's name starts with
// its program's.
std::string GradescopeReport(const Suite& suite, const std::vector<ProgramResult>& programs);

// program,score,max_score and each case's points, one row a program (RFC 4180, CR LF).
std::string CsvReport(const Suite& suite, const std::vector<ProgramResult>& programs);

// A CSV field: quoted where it holds a comma, a quote or a line end; one that a spreadsheet would
// take for a formula (it starts with =, +, -, @, a tab or a CR) is made text by a leading '.
std::string CsvField(std::string_view text);

// The case's input as feedback shows it: its first lines, made visible as differences are, cut
// with "..." where there is more.
std::string InputShown(std::string_view input);

// A name made safe for a JUnit classname's part: every dot an underscore, since readers split
// the classname at its dots.
std::string ClassnamePart(std::string_view name);

// Text for an XML attribute or element: the markup characters as references, and what XML 1.0
// cannot hold at all (control bytes other than tab, LF and CR, bytes that are not UTF-8) as
// \xHH.
std::string XmlText(std::string_view text);

}  // namespace zelk::grader
