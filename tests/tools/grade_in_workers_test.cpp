// zelk-test's parallel grading as the library does it, worker processes on POSIX and threads on
// Windows: the results it hands over are those of one program after another, in their order.
#include "grader/grade_in_workers.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "grader/grade_program.h"
#include "grader/suite.h"

namespace zelk::tools_test {
namespace {

const std::string kGrading = std::string(ZELK_EXAMPLES_DIR) + "/grading/";

// What a result says, its wall times aside, as one text that a failure prints whole.
std::string Said(const grader::ProgramResult& result) {
  std::string text = result.Program + " " + std::to_string(result.Score) + "/" +
                     std::to_string(result.MaxScore) + "\n";
  for (const std::string& line : result.Diagnostics) text += "  " + line + "\n";
  for (const grader::CaseResult& c : result.Cases) {
    text += "  " + c.Name + ": " + std::string(grader::CaseOutcomeName(c.Outcome)) + " " +
            std::to_string(c.Points) + " steps " + std::to_string(c.Steps) + " exit " +
            (c.Exit ? std::to_string(*c.Exit) : "none") + " [" + c.Output + "] " + c.Detail + "\n";
  }
  return text;
}

TEST(GradeInWorkers, HandsOverEachResultInTheProgramsOrderAsOneAfterAnotherGivesIt) {
  const std::variant<grader::Suite, grader::SuiteError> read =
      grader::ReadSuite(kGrading + "course.toml");
  ASSERT_TRUE(std::holds_alternative<grader::Suite>(read))
      << std::get<grader::SuiteError>(read).Text;
  const grader::Suite& suite = std::get<grader::Suite>(read);
  // Passing, failing, endless (to its step limit) and missing, over and over: more programs than
  // the threads' window of results that wait for the one before them.
  const std::vector<std::string> kinds = {"hello.zasm", "forgets.zasm", "loop.zasm",
                                          "right.zasm", "wrong.zasm",   "no-such.zasm"};
  std::vector<std::string> programs;
  for (int round = 0; round < 6; ++round) {
    for (const std::string& kind : kinds) programs.push_back(kGrading + kind);
  }
  // Read without a live view: the watch a view leaves this process would be its forked workers'.
  std::vector<std::string> expected;
  for (const std::string& program : programs) {
    expected.push_back(Said(grader::GradeProgram(suite, program, machine::FetchPolicy::ReadAt)));
  }
  for (const unsigned jobs : {2u, 5u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    std::vector<std::string> handed;
    grader::GradeInWorkers(suite, programs, jobs, {}, [&](const grader::ProgramResult& result) {
      handed.push_back(Said(result));
    });
    grader::ReapGradingWorkers();
    EXPECT_EQ(handed, expected);
  }
}

}  // namespace
}  // namespace zelk::tools_test
