// The five report formats.
#include "grader/report_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "grader/match_output.h"

namespace zelk::grader {
namespace {

using Json = nlohmann::ordered_json;

// How much of a case's input feedback shows.
constexpr std::size_t kInputLines = 3;
// Counted in bytes of the raw input, before Visible rewrites it, so the text shown can differ in
// length from this limit.
constexpr std::size_t kInputBytes = 100;

// A program's output may hold any bytes: what is not UTF-8 is written replaced, never thrown.
std::string Dump(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whole points as integers, others as the shortest decimal that reads back.
Json PointsJson(double points) {
  // The bound keeps the cast well inside int64 and below 2^53, where a double holds each integer
  // exactly. So 2.0 is written 2 and 2.5 stays 2.5. NaN and infinity fail the test and go to the
  // library as doubles, which it writes as null.
  if (points == std::floor(points) && std::fabs(points) < 1e15) {
    return Json(static_cast<std::int64_t>(points));
  }
  return Json(points);
}

std::string Score(const ProgramResult& program) {
  return PointsText(program.Score) + "/" + PointsText(program.MaxScore);
}

// Seconds to the millisecond, as the reports give a time.
std::string SecondsText(double seconds) {
  char text[32];
  // Rounds to three places: 0.0004 gives 0.000. snprintf bounds the text to the buffer.
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

// What a case that did not pass says: its outcome and what was wrong.
std::string Verdict(const CaseResult& c) {
  return std::string(CaseOutcomeName(c.Outcome)) + (c.Detail.empty() ? "" : ": " + c.Detail);
}

// The case of the suite that a result is of: the results are in the suite's order.
const Case* CaseOf(const Suite* suite, const ProgramResult& p, const CaseResult& c) {
  // The index comes from the address, so c must be a reference to an element of p.Cases itself;
  // for a copy the subtraction is meaningless. A result beyond the suite's cases yields null, as
  // does a null suite, and callers have to allow for that.
  const auto index = static_cast<std::size_t>(&c - p.Cases.data());
  return suite != nullptr && index < suite->Cases.size() ? &suite->Cases[index] : nullptr;
}

// What feedback says under a case's verdict: the input of a run that did not pass, and the case's
// own feedback, each a line.
std::vector<std::string> Feedback(const Case* of, const ProgramResult& p, const CaseResult& c) {
  std::vector<std::string> lines;
  if (of == nullptr || c.Outcome == CaseOutcome::Passed) return lines;
  // The input is left out for an ungraded program, but the case's own feedback below still applies
  // to it.
  if (!p.Ungraded()) lines.push_back("input: " + InputShown(of->Input));
  if (!of->Feedback.empty()) lines.push_back("feedback: " + of->Feedback);
  return lines;
}

// The diagnostics a program has once, for one that did not assemble or cannot be graded.
std::string Diagnosed(const ProgramResult& p) {
  std::string text;
  for (const std::string& line : p.Diagnostics) text += (text.empty() ? "" : "\n") + line;
  // With no diagnostics, the first case's detail stands for the whole program.
  return text.empty() && !p.Cases.empty() ? p.Cases.front().Detail : text;
}

}  // namespace

std::string InputShown(std::string_view input) {
  std::size_t end = 0;
  // Each turn moves end just past one newline, or to the end of the input when none is left. For
  // "1\n2\n3\n4\n" end goes 2, 4, 6 and stops short of the size 8, so the text is cut; "1\n2\n3\n"
  // ends at 6, its full size, and is not.
  for (std::size_t line = 0; line < kInputLines && end < input.size(); ++line) {
    const std::size_t next = input.find('\n', end);
    end = next == std::string_view::npos ? input.size() : next + 1;
  }
  // Must be worked out before end is clamped, since afterwards an overlong line can no longer be
  // told from one that fits. A single line of 150 bytes puts end at 150: nothing follows it, yet
  // it is over 100 and so counts as cut.
  const bool cut = end < input.size() || end > kInputBytes;
  end = std::min(end, kInputBytes);
  return Visible(input.substr(0, end)) + (cut ? "..." : "");
}

std::string CsvField(std::string_view text) {
  std::string field(text);
  if (!field.empty() &&
      std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos) {
    // A spreadsheet takes a field that begins with one of these characters as a formula or drops
    // the whitespace; the apostrophe makes it text. "-5" becomes "'-5". Points don't go through
    // here, so a negative number in those columns stays a number.
    field.insert(0, "'");
  }
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  // The apostrophe was added first, so it lands inside the quotes, and inner quotes are doubled:
  // =A,"B" becomes "'=A,""B""".
  std::string quoted = "\"";
  for (const char c : field) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string ClassnamePart(std::string_view name) {
  std::string part(name);
  // The JUnit writer joins suite and program with a dot, and readers split a classname at its
  // dots. Replacing those inside a part keeps the two levels: "prog.asm" in suite "lab" gives
  // "lab.prog_asm". Names that differ just in '.' and '_' come out alike.
  std::replace(part.begin(), part.end(), '.', '_');
  return part;
}

std::size_t TableWidth(const std::vector<std::string>& programs) {
  // The names are the submitters' files and the suite's: nothing in them reaches the terminal
  // as a control.
  std::size_t width = 0;
  // Measured on the Shown form because TableRows prints and pads that form. The size is in bytes,
  // not terminal columns.
  for (const std::string& program : programs) width = std::max(width, Shown(program).size());
  return width;
}

std::string TableHead(const Suite& suite) { return Shown(suite.Title) + "\n"; }

std::string TableRows(const Suite& suite, const ProgramResult& p, std::size_t width) {
  const std::string name = Shown(p.Program);
  // The min keeps the unsigned subtraction from wrapping when a name is longer than width; such a
  // name is followed by just the two spaces. With width 10 and a name of 6, the padding is 10 - 6
  // + 2 = 6.
  std::string rows = name + std::string(width - std::min(width, name.size()) + 2, ' ') + Score(p) +
                     (p.Passed() ? "  passed\n" : "  failed\n");
  if (p.Ungraded()) {
    // Every case ended alike: said once, with every diagnostic.
    const CaseResult& first = p.Cases.front();
    std::string said = std::string(CaseOutcomeName(first.Outcome)) + ":";
    std::vector<std::string> lines = p.Diagnostics;
    if (lines.empty()) lines.push_back(first.Detail);
    // A lone diagnostic shares the outcome's line; several get a line each, indented below it.
    if (lines.size() == 1) return rows + "  " + said + " " + Shown(lines.front()) + "\n";
    rows += "  " + said + "\n";
    for (const std::string& line : lines) rows += "    " + Shown(line) + "\n";
    return rows;
  }
  for (const CaseResult& c : p.Cases) {
    // Passed cases are left out, so a program that passed them all takes a single row.
    if (c.Outcome == CaseOutcome::Passed) continue;
    rows += "  " + Shown(c.Name) + " (" + PointsText(c.Points) + "/" + PointsText(c.MaxPoints) +
            "): " + Shown(Verdict(c)) + "\n";
    for (const std::string& line : Feedback(CaseOf(&suite, p, c), p, c)) {
      rows += "    " + Shown(line) + "\n";
    }
  }
  return rows;
}

std::string FormatTable(const Suite& suite, const std::vector<ProgramResult>& programs) {
  std::vector<std::string> names;
  for (const ProgramResult& p : programs) names.push_back(p.Program);
  // The width needs every name before the first row can be laid out, hence the separate pass over
  // the programs.
  const std::size_t width = TableWidth(names);
  std::string table = TableHead(suite);
  for (const ProgramResult& p : programs) table += TableRows(suite, p, width);
  return table;
}

namespace {

// {"suite": TITLE, "programs": [...]}: the object's text as the JSON library writes it, cut
// around the programs.
class JsonReportWriter : public ReportWriter {
 public:
  std::string Start(const Suite& suite, std::size_t) override {
    // Kept as a pointer for Add to look cases up in, so the suite must outlive the writer's use.
    suite_ = &suite;
    first_ = true;
    return "{\"suite\":" + Dump(Json(suite.Title)) + ",\"programs\":[";
  }
  std::string Add(const ProgramResult& p) override {
    Json program;
    program["program"] = p.Program;
    program["score"] = PointsJson(p.Score);
    program["max_score"] = PointsJson(p.MaxScore);
    program["diagnostics"] = p.Diagnostics;
    // Set explicitly so that a program without results has an empty array here rather than null.
    program["cases"] = Json::array();
    for (const CaseResult& c : p.Cases) {
      Json one;
      one["name"] = c.Name;
      one["outcome"] = CaseOutcomeName(c.Outcome);
      one["passed"] = c.Outcome == CaseOutcome::Passed;
      one["points"] = PointsJson(c.Points);
      one["max_points"] = PointsJson(c.MaxPoints);
      one["steps"] = c.Steps;
      one["exit"] = c.Exit ? Json(*c.Exit) : Json(nullptr);
      one["output"] = c.Output;
      // The key is present in every case, null unless there is a failure. Setting it now also
      // fixes its place, since ordered_json keeps keys in the order they were first set. Within a
      // failure, "record" may be null, while "file" and "line" are absent when unknown.
      one["failure"] = nullptr;
      if (c.Failure) {
        Json failure;
        failure["class"] = c.Failure->Class;
        failure["message"] = c.Failure->Message;
        failure["record"] = c.Failure->Record ? Json(*c.Failure->Record) : Json(nullptr);
        if (c.Failure->File) failure["file"] = *c.Failure->File;
        if (c.Failure->Line) failure["line"] = *c.Failure->Line;
        one["failure"] = std::move(failure);
      }
      one["detail"] = c.Detail;
      const Case* of = CaseOf(suite_, p, c);
      // The same condition under which Feedback shows the input, so this report and the text ones
      // agree on when it appears.
      const bool ran = c.Outcome != CaseOutcome::Passed && !p.Ungraded() && of != nullptr;
      one["input"] = ran ? Json(InputShown(of->Input)) : Json(nullptr);
      one["feedback"] = c.Outcome != CaseOutcome::Passed && of != nullptr && !of->Feedback.empty()
                            ? Json(of->Feedback)
                            : Json(nullptr);
      program["cases"].push_back(std::move(one));
    }
    // The comma goes before each program but the first, so the closing text in Finish fits any
    // number of programs, none included.
    std::string text = first_ ? "" : ",";
    first_ = false;
    return text + Dump(program);
  }
  void Finish(const std::function<void(std::string_view)>& write) override { write("]}\n"); }

 private:
  const Suite* suite_ = nullptr;
  bool first_ = true;
};

std::string Attribute(std::string_view name, std::string_view value) {
  // The leading space lets calls be chained straight after an element's name. Only the value is
  // escaped, so name must already be a valid XML name.
  return " " + std::string(name) + "=\"" + XmlText(value) + "\"";
}

// Not assembled, not gradable, a failure of the machine and a limit are errors: the case did not
// run to an end that could be checked. A wrong result is a failure.
bool IsError(CaseOutcome outcome) {
  switch (outcome) {
    case CaseOutcome::WrongOutput:
    case CaseOutcome::WrongExit:
    case CaseOutcome::WrongCells:
    case CaseOutcome::Passed:
      return false;
    default:
      // An outcome added to the enum later counts as an error unless it is listed above.
      return true;
  }
}

// The programs' suites are held in a temporary file until the last is in, since the
// <testsuites> element's counts and time come first; in memory where no such file can be made.
class JunitReportWriter : public ReportWriter {
 public:
  ~JunitReportWriter() override {
    if (spool_ != nullptr) std::fclose(spool_);
  }
  std::string Start(const Suite& suite, std::size_t) override {
    suite_ = &suite;
    // A null result is allowed: Add then keeps its XML in held_. The file from tmpfile is removed
    // when the destructor closes it.
    if (spool_ == nullptr) spool_ = std::tmpfile();
    // Nothing can be written yet, as the root element carries totals; the whole document comes out
    // of Finish.
    return {};
  }
  std::string Add(const ProgramResult& p) override {
    std::size_t failures = 0;
    std::size_t errors = 0;
    double seconds = 0;
    for (const CaseResult& c : p.Cases) {
      seconds += c.Seconds;
      // The conditional picks which counter is incremented, so a case that did not pass is counted
      // once, as an error or a failure and not both.
      if (c.Outcome != CaseOutcome::Passed) ++(IsError(c.Outcome) ? errors : failures);
    }
    const std::string classname = ClassnamePart(suite_->Title) + "." + ClassnamePart(p.Program);
    std::string xml = "  <testsuite" + Attribute("name", p.Program) +
                      Attribute("tests", std::to_string(p.Cases.size())) +
                      Attribute("failures", std::to_string(failures)) +
                      Attribute("errors", std::to_string(errors)) + Attribute("skipped", "0") +
                      Attribute("time", SecondsText(seconds)) + ">\n";
    for (const CaseResult& c : p.Cases) {
      xml += "    <testcase" + Attribute("name", c.Name) + Attribute("classname", classname) +
             Attribute("time", SecondsText(c.Seconds)) + ">\n" +
             "      <properties><property name=\"steps\"" +
             Attribute("value", std::to_string(c.Steps)) + "/></properties>\n";
      if (c.Outcome != CaseOutcome::Passed) {
        std::string text = Verdict(c);
        for (const std::string& line : Feedback(CaseOf(suite_, p, c), p, c)) text += "\n" + line;
        const char* element = IsError(c.Outcome) ? "error" : "failure";
        // The message attribute holds the verdict alone; the element's body repeats it and adds
        // the feedback lines.
        xml += std::string("      <") + element + Attribute("type", CaseOutcomeName(c.Outcome)) +
               Attribute("message", Verdict(c)) + ">" + XmlText(text) + "</" + element + ">\n";
      }
      if (!c.Output.empty()) xml += "      <system-out>" + XmlText(c.Output) + "</system-out>\n";
      xml += "    </testcase>\n";
    }
    if (!p.Diagnostics.empty()) {
      std::string said;
      for (const std::string& line : p.Diagnostics) said += line + "\n";
      xml += "    <system-err>" + XmlText(said) + "</system-err>\n";
    }
    xml += "  </testsuite>\n";
    tests_ += p.Cases.size();
    failures_ += failures;
    errors_ += errors;
    seconds_ += seconds;
    if (spool_ == nullptr || std::fwrite(xml.data(), 1, xml.size(), spool_) != xml.size()) {
      held_ += xml;
    }
    return {};
  }
  void Finish(const std::function<void(std::string_view)>& write) override {
    write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
          Attribute("name", suite_->Title) + Attribute("tests", std::to_string(tests_)) +
          Attribute("failures", std::to_string(failures_)) +
          Attribute("errors", std::to_string(errors_)) + Attribute("time", SecondsText(seconds_)) +
          ">\n");
    if (spool_ != nullptr) {
      // Takes reading back to the first suite, and C streams need such a repositioning between
      // writing and reading.
      std::rewind(spool_);
      char chunk[1 << 16];
      for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, spool_)) > 0;) {
        // The buffer is reused for the next chunk, so the view is good only during this call and
        // write must use or copy it at once.
        write(std::string_view(chunk, got));
      }
    }
    write(held_);
    write("</testsuites>\n");
  }

 private:
  const Suite* suite_ = nullptr;
  std::FILE* spool_ = nullptr;
  std::string held_;  // what the spool could not take
  std::size_t tests_ = 0;
  std::size_t failures_ = 0;
  std::size_t errors_ = 0;
  double seconds_ = 0;
};

// {"tests": [...], "score": TOTAL, ...}: the total is known once the last program is in.
class GradescopeReportWriter : public ReportWriter {
 public:
  std::string Start(const Suite& suite, std::size_t programs) override {
    suite_ = &suite;
    // Taken from the announced count, since names and numbers in the first Add already depend on
    // whether more programs follow.
    several_ = programs > 1;
    return "{\"tests\":[";
  }
  std::string Add(const ProgramResult& p) override {
    std::string text;
    ++program_;
    total_ += p.Score;
    // Once one program fails, this stays false for the rest of the submission.
    passed_ = passed_ && p.Passed();
    if (p.Ungraded()) {
      // Once for the submission, not in every test.
      output_ += (output_.empty() ? "" : "\n") + (several_ ? p.Program + ": " : "") + Diagnosed(p);
    }
    std::size_t number = 0;
    for (const CaseResult& c : p.Cases) {
      ++number;
      seconds_ += c.Seconds;
      steps_ += c.Steps;
      const Case* of = CaseOf(suite_, p, c);
      Json test;
      test["name"] = several_ ? p.Program + ": " + c.Name : c.Name;
      // program_ was raised above, so both parts count from 1: the third case of the second
      // program is "2.3", and with a single program just "3".
      test["number"] = several_ ? std::to_string(program_) + "." + std::to_string(number)
                                : std::to_string(number);
      test["score"] = PointsJson(c.Points);
      test["max_score"] = PointsJson(c.MaxPoints);
      test["status"] = c.Outcome == CaseOutcome::Passed ? "passed" : "failed";
      // A result with no matching suite case has no setting of its own and is given Visible.
      test["visibility"] = VisibilityName(of != nullptr ? of->Shown : Visibility::Visible);
      // An ungraded program's diagnostics went into output_ once, so its tests name just the
      // outcome.
      std::string output = p.Ungraded() ? std::string(CaseOutcomeName(c.Outcome)) : Verdict(c);
      for (const std::string& line : Feedback(of, p, c)) output += "\n" + line;
      test["output"] = std::move(output);
      // Tracks tests, not programs, across calls of Add: a program without cases adds no text, and
      // a comma for it would break the array.
      if (any_) text += ",";
      any_ = true;
      text += Dump(test);
    }
    return text;
  }
  void Finish(const std::function<void(std::string_view)>& write) override {
    Json rest;
    rest["score"] = PointsJson(PointsTotal(total_));
    // Rounded to the millisecond: 1.23456 becomes 1235 / 1000 = 1.235.
    rest["execution_time"] = std::round(seconds_ * 1000) / 1000;
    if (!output_.empty()) rest["output"] = output_;
    if (suite_->Shown) rest["visibility"] = VisibilityName(*suite_->Shown);
    if (suite_->StdoutShown) rest["stdout_visibility"] = VisibilityName(*suite_->StdoutShown);
    // The fewest steps wins; only a submission that passes is ranked.
    if (suite_->StepsLeaderboard && passed_ && program_ > 0) {
      // The value is the steps of all programs together. passed_ starts out true, so the check on
      // program_ keeps an empty submission from being ranked with 0 steps.
      rest["leaderboard"] = Json::array({{{"name", "steps"}, {"value", steps_}, {"order", "asc"}}});
    }
    const std::string text = Dump(rest);
    // Dropping the leading brace lets these keys continue the object that Start opened, and the
    // closing brace of rest ends it. The comma is right because "score" and "execution_time" are
    // there in every report.
    write("]," + text.substr(1) + "\n");
  }

 private:
  const Suite* suite_ = nullptr;
  bool several_ = false;
  bool any_ = false;
  bool passed_ = true;
  std::size_t program_ = 0;
  double total_ = 0;
  double seconds_ = 0;
  std::int64_t steps_ = 0;
  std::string output_;
};

// program,score,max_score, then a column a case, headed by its name.
class CsvReportWriter : public ReportWriter {
 public:
  std::string Start(const Suite& suite, std::size_t) override {
    std::string head = "program,score,max_score";
    // The headings follow the suite's cases while Add writes cells from the program's results, so
    // columns line up only while both have the same order and count.
    for (const Case& c : suite.Cases) head += "," + CsvField(c.Name);
    return head + "\r\n";
  }
  std::string Add(const ProgramResult& p) override {
    std::string row =
        CsvField(p.Program) + "," + PointsText(p.Score) + "," + PointsText(p.MaxScore);
    for (const CaseResult& c : p.Cases) row += "," + PointsText(c.Points);
    return row + "\r\n";
  }
  // Each row is complete when Add returns it, so nothing is left to close.
  void Finish(const std::function<void(std::string_view)>&) override {}
};

// Runs a writer through its required order: Start once, Add for each program, then Finish. The
// writer should be fresh, as the JUnit and Gradescope ones carry running totals. Finish hands out
// its text in pieces, each copied into the result before the callback returns.
std::string Whole(ReportWriter& writer, const Suite& suite,
                  const std::vector<ProgramResult>& programs) {
  std::string text = writer.Start(suite, programs.size());
  for (const ProgramResult& p : programs) text += writer.Add(p);
  writer.Finish([&](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace

// Each call makes a new writer with its own state, meant for one report.
std::unique_ptr<ReportWriter> JsonWriter() { return std::make_unique<JsonReportWriter>(); }
std::unique_ptr<ReportWriter> JunitWriter() { return std::make_unique<JunitReportWriter>(); }
std::unique_ptr<ReportWriter> GradescopeWriter() {
  return std::make_unique<GradescopeReportWriter>();
}
std::unique_ptr<ReportWriter> CsvWriter() { return std::make_unique<CsvReportWriter>(); }

std::string JsonReport(const Suite& suite, const std::vector<ProgramResult>& programs) {
  // The temporary writer lives until the full expression ends, so the reference Whole holds stays
  // valid throughout.
  return Whole(*JsonWriter(), suite, programs);
}

std::string JunitReport(const Suite& suite, const std::vector<ProgramResult>& programs) {
  return Whole(*JunitWriter(), suite, programs);
}

std::string GradescopeReport(const Suite& suite, const std::vector<ProgramResult>& programs) {
  return Whole(*GradescopeWriter(), suite, programs);
}

std::string CsvReport(const Suite& suite, const std::vector<ProgramResult>& programs) {
  return Whole(*CsvWriter(), suite, programs);
}

std::string XmlText(std::string_view text) {
  std::string xml;
  while (!text.empty()) {
    const char c = text.front();
    const auto byte = static_cast<unsigned char>(c);
    // One byte is used up unless the default case below sets another count for a longer character.
    std::size_t taken = 1;
    switch (c) {
      case '&':
        xml += "&amp;";
        break;
      case '<':
        xml += "&lt;";
        break;
      case '>':
        xml += "&gt;";
        break;
      case '"':
        xml += "&quot;";
        break;
      case '\'':
        xml += "&apos;";
        break;
      // Kept as they are in attributes too, not normalised to spaces.
      case '\t':
        xml += "&#9;";
        break;
      case '\n':
        xml += "&#10;";
        break;
      case '\r':
        xml += "&#13;";
        break;
      default:
        // Printable ASCII only: 0x7F goes on to the call below, along with the control characters
        // and bytes from 0x80 up.
        if (byte >= 0x20 && byte < 0x7F) {
          xml += c;
          break;
        }
        // XML 1.0 has no C0 controls besides the three above, nor U+FFFE and U+FFFF.
        taken = AppendCharacterOrHex(xml, text, [](char32_t code) {
          return code >= 0x80 && code != 0xFFFE && code != 0xFFFF;
        });
    }
    text.remove_prefix(taken);
  }
  return xml;
}

}  // namespace zelk::grader
