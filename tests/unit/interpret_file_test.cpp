// Closing the program file on every way out of a run, and a failing close taking over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "test_fakes.h"

namespace zelk::machine {
namespace {

using failures::Exception;
using fakes::MemoryConsole;
using fakes::MemoryProgramFile;
using platform::IOCode;

// Fields are opcode, mode and two operands. The exit value 7 differs from the 0 that reaching the
// end of the file returns, so the two ways out can't be confused.
constexpr auto kExit7 = TZELKInstruction{0x00, 0x00, 7, 0};
// The divisor is the literal 0, so this single instruction makes the run fail with EDivByZero.
constexpr auto kDivByZero = TZELKInstruction{0xF3, 0x00, 1, 0};

// One way out of a run, paired with how the close ends. With a null failureClass the message is
// not looked at.
struct Road {
  const char* name;
  std::vector<TZELKInstruction> program;
  IOCode closeError;
  const char* failureClass;  // null: the run returns
  std::u16string_view message;
};

class ClosingTest : public ::testing::TestWithParam<Road> {};

TEST_P(ClosingTest, ClosesOnceAndReportsTheRightEnd) {
  const Road& road = GetParam();
  MemoryProgramFile file(road.program);
  file.CloseError = road.closeError;
  TZELKStack stack;
  MemoryConsole console;
  if (road.failureClass == nullptr) {
    EXPECT_EQ(RunAndClose(file, stack, console), 7);
  } else {
    // Nothing here ends the test early: ADD_FAILURE only records the missing exception, so the two
    // checks after the branch still run.
    try {
      RunAndClose(file, stack, console);
      ADD_FAILURE() << "the run returned";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.ClassName(), road.failureClass);
      EXPECT_EQ(failure.Message(), road.message);
    }
  }
  // Holds on all roads: a close that fails still counts as the one close and must not be tried
  // again.
  EXPECT_EQ(file.Closes, 1);
  // The close error has to leave as the exception alone. A code left pending would be picked up by
  // whichever I/O check comes next.
  EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
}

// A failing close wins over end of file, over an exit value and over a failure already in flight;
// a good close lets the exit value or failure through. The lambda turns each name into a test
// name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Roads, ClosingTest,
                         ::testing::Values(Road{"ExitReturns", {kExit7}, IOCode::None, nullptr, {}},
                                           Road{"FailingCloseReplacesEndOfFile",
                                                {},
                                                IOCode::AccessDenied,
                                                "EInOutError",
                                                u"Dateizugriff verweigert"},
                                           Road{"FailingCloseReplacesExit",
                                                {kExit7},
                                                IOCode::AccessDenied,
                                                "EInOutError",
                                                u"Dateizugriff verweigert"},
                                           Road{"FailureTravelsThroughGoodClose",
                                                {kDivByZero},
                                                IOCode::None,
                                                "EDivByZero",
                                                u"Division durch Null"},
                                           Road{"FailingCloseReplacesFailureInFlight",
                                                {kDivByZero},
                                                IOCode::AccessDenied,
                                                "EInOutError",
                                                u"Dateizugriff verweigert"}),
                         [](const auto& road) { return std::string(road.param.name); });

// Stands apart from the roads because the shared test body expects 7 from a run that returns.
TEST(Closing, EndOfFileReturnsZero) {
  MemoryProgramFile file(std::vector<TZELKInstruction>{});
  TZELKStack stack;
  MemoryConsole console;
  EXPECT_EQ(RunAndClose(file, stack, console), 0);
  EXPECT_EQ(file.Closes, 1);
}

}  // namespace
}  // namespace zelk::machine
