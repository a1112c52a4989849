// The grader's suite reader on any text: it gives a suite or one line that says what is wrong,
// never a crash, and the same answer every time. A suite it gives holds what grading relies on:
// at least one case, both limits set, each cell check's values one a cell, the checks in order
// and apart, and an output to match wherever a match mode is given.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <variant>

#include "fuzz_check.h"
#include "grader/suite.h"

namespace {

namespace fs = std::filesystem;

using zelk::fuzz::Check;

// The suite file, rewritten for every input, in a folder made for the process; the files its
// cases name are taken from that folder, which holds nothing else, or from wherever they point.
const std::string& SuiteName() {
  static const std::string name = [] {
    std::error_code error;
    const fs::path folder = fs::temp_directory_path(error) /
                            ("zelk-fuzz-suite-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder, error);
    return (folder / "suite.toml").string();
  }();
  return name;
}

std::string Describe(const std::variant<zelk::grader::Suite, zelk::grader::SuiteError>& read) {
  if (const auto* error = std::get_if<zelk::grader::SuiteError>(&read))
    return "error " + error->Text;
  const auto& suite = std::get<zelk::grader::Suite>(read);
  std::string text = "suite " + suite.Title + " " + zelk::grader::PointsText(suite.MaxScore());
  for (const zelk::grader::Case& c : suite.Cases) {
    text += "\n" + c.Name + " " + zelk::grader::PointsText(c.Points) + " " +
            std::to_string(c.Input.size()) + " " + std::to_string(c.Output.size()) + " " +
            std::to_string(c.Cells.size());
  }
  return text;
}

void CheckSuite(const zelk::grader::Suite& suite) {
  Check(!suite.Cases.empty(), "a suite without a case");
  double total = 0;
  for (const zelk::grader::Case& c : suite.Cases) {
    Check(c.Limits.Steps.has_value() && c.Limits.Output.has_value() && c.Limits.Stack.has_value(),
          "a limit unset", c.Name);
    Check(c.Points >= 0, "negative points", c.Name);
    total += c.Points;
    const zelk::grader::CellCheck* before = nullptr;
    for (const zelk::grader::CellCheck& cells : c.Cells) {
      Check(cells.First <= cells.Last && cells.Last <= 65535, "a cell range out of order", c.Name);
      Check(cells.Values.size() == cells.Last - cells.First + 1, "values not one a cell", c.Name);
      Check(before == nullptr || before->Last < cells.First, "cell checks overlap", c.Name);
      before = &cells;
    }
    if (c.Match != zelk::grader::MatchMode::Exact) {
      Check(c.ChecksOutput, "a match mode without an output", c.Name);
    }
  }
  Check(zelk::grader::PointsTotal(total) == suite.MaxScore(),
        "the score is not the sum of the points");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& name = SuiteName();
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Check(static_cast<bool>(out), "the suite file could not be written", name);
  }
  const auto read = zelk::grader::ReadSuite(name);
  if (const auto* error = std::get_if<zelk::grader::SuiteError>(&read)) {
    Check(error->Text.starts_with(name + ":"), "a refusal that does not start with the file",
          error->Text);
    Check(error->Text.find('\n') == std::string::npos, "a refusal of more than one line",
          error->Text);
  } else {
    CheckSuite(std::get<zelk::grader::Suite>(read));
  }
  Check(Describe(zelk::grader::ReadSuite(name)) == Describe(read), "a second reading differs");
  return 0;
}
