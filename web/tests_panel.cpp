// The page's tests: zelk-test's grader compiled for the page, in a module of its own that the page
// fetches when its tests panel is first used. A suite and the files it names are the page's files
// here; the editor's program is assembled over the page's files, graded case by case on fresh
// machines, and a run of it with typed input becomes a case. Answers are JSON; a call that gives
// text returns a pointer that stays valid until the next such call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "grader/grade_program.h"
#include "grader/match_output.h"
#include "grader/report_formats.h"
#include "grader/suite.h"
#include "line_map/line_map.h"
#include "module_answer.h"
#include "platform/utf8.h"
#include "platform/web/memory_files.h"
#include "runner/program_source.h"

namespace {

using namespace zelk;
using namespace zelk::web;
using Json = nlohmann::ordered_json;  // the flavour the tools write (module_answer.h)

// The suite open in the panel, and the page files that came with it (removed with it).
std::optional<grader::Suite> openSuite;
std::vector<std::string> suiteFiles;

bool IsSource(std::string_view name) { return name.ends_with(".zasm"); }

// The program that a source assembles to, or a program file as it is: the page file to grade,
// or none with the assembler's lines (zelk-test's words) when it does not assemble.
struct Prepared {
  std::optional<std::string> Program;
  std::vector<std::string> Diagnostics;
  std::optional<std::string> Error;  // the first error's line
};

Prepared Prepare(const std::string& name) {
  Prepared prepared;
  if (!IsSource(name)) {
    prepared.Program = name;
    return prepared;
  }
  const runner::AssembledSource assembled =
      runner::AssembleSourceText(name, ReadPageFile(name), ReadPageFile);
  if (assembled.Unreadable) {
    prepared.Error = *assembled.Unreadable;
    prepared.Diagnostics.push_back(*assembled.Unreadable);
    return prepared;
  }
  for (const runner::AssembledSource::Said& d : assembled.Diagnostics) {
    if (d.Error && !prepared.Error) prepared.Error = d.Line;
    prepared.Diagnostics.push_back(d.Line);
  }
  if (prepared.Error) return prepared;
  // The graded program file, apart from the page's own names.
  const std::string program = "/graded/" + name.substr(0, name.size() - 5) + ".zelk";
  platform::web::WriteMemoryFile(
      program, std::string_view(reinterpret_cast<const char*>(assembled.Bytes->data()),
                                assembled.Bytes->size()));
  // Its line map beside it, so that a failure or a limit names its source line as zelk-test's.
  platform::web::WriteMemoryFile(program + ".map", line_map::ToJson(*assembled.Map));
  prepared.Program = program;
  return prepared;
}

// Every case of the suite with one outcome, as zelk-test gives a source that does not assemble.
grader::ProgramResult NotAssembled(const grader::Suite& suite, const Prepared& prepared) {
  grader::ProgramResult result;
  result.Diagnostics = prepared.Diagnostics;
  result.MaxScore = suite.MaxScore();
  for (const grader::Case& c : suite.Cases) {
    grader::CaseResult& none = result.Cases.emplace_back();
    none.Name = c.Name;
    none.Outcome = grader::CaseOutcome::NotAssembled;
    none.MaxPoints = c.Points;
    none.Detail = *prepared.Error;
  }
  return result;
}

grader::ProgramResult Grade(const grader::Suite& suite, const std::string& name) {
  const Prepared prepared = Prepare(name);
  if (!prepared.Program) return NotAssembled(suite, prepared);
  grader::ProgramResult result =
      grader::GradeProgram(suite, *prepared.Program, machine::FetchPolicy::Automatic);
  result.Diagnostics.insert(result.Diagnostics.begin(), prepared.Diagnostics.begin(),
                            prepared.Diagnostics.end());
  return result;
}

// A machine failure as the JSON report gives it: its class, message, record and, where the
// source is known, its file and line.
Json FailureJson(const std::optional<grader::CaseFailure>& failure) {
  if (!failure) return nullptr;
  return {{"class", failure->Class},
          {"message", failure->Message},
          {"record", OrNull<Json>(failure->Record)},
          {"file", OrNull<Json>(failure->File)},
          {"line", OrNull<Json>(failure->Line)}};
}

// A case's result as the panel lists it: zelk-test's words for its outcome and what was wrong,
// and the input the case gave, shown as the grader shows texts.
Json CaseJson(const grader::Case& c, const grader::CaseResult& r) {
  return {{"name", grader::Shown(r.Name)},
          {"outcome", grader::CaseOutcomeName(r.Outcome)},
          {"passed", r.Outcome == grader::CaseOutcome::Passed},
          {"points", r.Points},
          {"maxPoints", r.MaxPoints},
          {"input", grader::InputShown(c.Input)},
          {"feedback", grader::Shown(c.Feedback)},
          {"detail", grader::Shown(r.Detail)},
          {"steps", r.Steps},
          {"exit", r.Exit ? Json(*r.Exit) : Json(nullptr)},
          {"output", r.Output},
          {"failure", FailureJson(r.Failure)}};
}

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    const platform::DecodedCharacter c = platform::DecodeUtf8(text);
    if (!c.Valid) return false;
    text.remove_prefix(c.Length);
  }
  return true;
}

// A TOML basic string: quotes, backslashes and control characters escaped, UTF-8 as it is.
std::string TomlString(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// The bounds of the run that a case is recorded from: far above a suite's defaults, which the
// case then raises as far as the run needed, twice over.
constexpr std::int64_t kMostRecordedSteps = 100'000'000;
constexpr std::int64_t kMostRecordedOutput = std::int64_t{1} << 20;

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void zelk_tests_write_file(const char* name, const char* bytes,
                                                std::size_t size) {
  platform::web::WriteMemoryFile(name, std::string_view(bytes, size));
}

// Forgets the open suite and removes the files that came with it.
EMSCRIPTEN_KEEPALIVE void zelk_tests_close() {
  openSuite.reset();
  for (const std::string& name : suiteFiles) platform::web::RemoveMemoryFile(name);
  suiteFiles.clear();
}

// Marks a page file as one of the open suite's, removed when it closes.
EMSCRIPTEN_KEEPALIVE void zelk_tests_add_suite_file(const char* name, const char* bytes,
                                                    std::size_t size) {
  platform::web::WriteMemoryFile(name, std::string_view(bytes, size));
  suiteFiles.emplace_back(name);
}

// Reads the suite in the page file `path`, as zelk-test reads it; the files its cases name are
// taken from the page files of its folder. Gives JSON: {"title", "maxScore", "cases": [{"name",
// "points", "input"}]}, or {"error": zelk-test's words for what is wrong}.
EMSCRIPTEN_KEEPALIVE const char* zelk_tests_open(const char* path) {
  openSuite.reset();
  std::variant<grader::Suite, grader::SuiteError> read = grader::ReadSuite(path);
  if (const auto* error = std::get_if<grader::SuiteError>(&read)) {
    return Answer(Json{{"error", error->Text}});
  }
  openSuite = std::get<grader::Suite>(std::move(read));
  Json cases = Json::array();
  for (const grader::Case& c : openSuite->Cases) {
    cases.push_back({{"name", grader::Shown(c.Name)},
                     {"points", c.Points},
                     {"input", grader::InputShown(c.Input)}});
  }
  return Answer(Json{{"title", grader::Shown(openSuite->Title)},
                     {"maxScore", openSuite->MaxScore()},
                     {"cases", std::move(cases)}});
}

// Grades the page file `program` (a source, assembled first, or a program file) against the open
// suite. Gives JSON: {"score", "maxScore", "passed", "diagnostics", "cases": [{"name",
// "outcome", "passed", "points", "maxPoints", "input", "feedback", "detail", "steps", "exit",
// "output",
// "failure"}]}, or {"error"} without a suite.
EMSCRIPTEN_KEEPALIVE const char* zelk_tests_run(const char* program) {
  if (!openSuite) return Answer(Json{{"error", "no suite is open"}});
  const grader::ProgramResult result = Grade(*openSuite, program);
  Json cases = Json::array();
  for (std::size_t i = 0; i < result.Cases.size(); ++i) {
    cases.push_back(CaseJson(openSuite->Cases[i], result.Cases[i]));
  }
  return Answer(Json{{"score", result.Score},
                     {"maxScore", result.MaxScore},
                     {"passed", result.Passed()},
                     {"ungraded", result.Ungraded()},
                     {"diagnostics", result.Diagnostics},
                     {"cases", std::move(cases)}});
}

// Runs the page file `program` on `input` as a case would, and gives the run as a [[case]] named
// `name` whose input it is and whose output is what the run wrote: JSON {"toml", "output",
// "exit", "steps"}, or {"error": why no case can be made of the run}.
EMSCRIPTEN_KEEPALIVE const char* zelk_tests_record(const char* program, const char* input,
                                                   std::size_t size, const char* name) {
  grader::Suite suite;
  grader::Case& c = suite.Cases.emplace_back();
  c.Name = name;
  c.Input.assign(input, size);
  c.Limits = {kMostRecordedSteps, kMostRecordedOutput, grader::kDefaultStack};
  const grader::ProgramResult result = Grade(suite, program);
  const grader::CaseResult& run = result.Cases.front();
  const bool ended = run.Outcome == grader::CaseOutcome::Passed;
  if (!ended) {
    return Answer(Json{
        {"error", "the run cannot be a case: " + std::string(grader::CaseOutcomeName(run.Outcome)) +
                      (run.Detail.empty() ? "" : ": " + grader::Shown(run.Detail))}});
  }
  if (!IsUtf8(c.Input) || !IsUtf8(run.Output)) {
    return Answer(Json{{"error",
                        "the run cannot be a case: its input or output holds bytes that are not "
                        "UTF-8, which a suite cannot hold"}});
  }
  std::string toml = "[[case]]\nname = " + TomlString(c.Name) + "\ninput = " + TomlString(c.Input) +
                     "\noutput = " + TomlString(run.Output) + "\n";
  const auto output = static_cast<std::int64_t>(run.Output.size());
  if (run.Steps > grader::kDefaultSteps || output > grader::kDefaultOutput) {
    toml += "limits = { steps = " + std::to_string(std::max(grader::kDefaultSteps, 2 * run.Steps)) +
            ", output = " + std::to_string(std::max(grader::kDefaultOutput, 2 * output)) + " }\n";
  }
  return Answer(Json{{"toml", toml},
                     {"output", run.Output},
                     {"exit", run.Exit ? Json(*run.Exit) : Json(nullptr)},
                     {"steps", run.Steps}});
}

}  // extern "C"
