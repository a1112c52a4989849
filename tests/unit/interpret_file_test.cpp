// Closing the program file on every way out of a run, and a failing close taking over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/failures.h"
#include "machine/console_port.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"

namespace zelk::machine {
namespace {

// Records in memory; the close can be made to fail, and closes are counted.
class ScriptedFile {
 public:
  explicit ScriptedFile(std::vector<TZELKInstruction> records) : records_(std::move(records)) {}

  bool EndTest() { return at_ >= records_.size(); }
  TZELKInstruction ReadNextRecord() { return records_[at_++]; }
  std::int32_t Position() { return static_cast<std::int32_t>(at_); }
  std::int32_t RecordCount() { return static_cast<std::int32_t>(records_.size()); }
  void SeekToRecord(std::int32_t index) { at_ = static_cast<std::size_t>(index); }
  void Close() {
    ++closes;
    if (closeError != 0) SetPendingIOResult(closeError);
  }

  int closes = 0;
  int closeError = 0;

 private:
  std::vector<TZELKInstruction> records_;
  std::size_t at_ = 0;
};

class SilentConsole : public ConsolePort {
 public:
  std::string ReadConsoleLine() override { return {}; }
  void WriteConsoleText(std::string_view) override {}
  void WriteConsoleLine(std::string_view) override {}
};

constexpr auto kExit7 = TZELKInstruction{0x00, 0x00, 7, 0};
constexpr auto kDivByZero = TZELKInstruction{0xF3, 0x00, 1, 0};

struct Road {
  const char* name;
  std::vector<TZELKInstruction> program;
  int closeError;
  const char* failureClass;  // null: the run returns
  std::u16string_view message;
};

class ClosingTest : public ::testing::TestWithParam<Road> {};

TEST_P(ClosingTest, ClosesOnceAndReportsTheRightEnd) {
  const Road& road = GetParam();
  ScriptedFile file(road.program);
  file.closeError = road.closeError;
  TZELKStack stack;
  SilentConsole console;
  if (road.failureClass == nullptr) {
    EXPECT_EQ(RunAndClose(file, stack, console), 7);
  } else {
    try {
      RunAndClose(file, stack, console);
      ADD_FAILURE() << "the run returned";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.ClassName(), road.failureClass);
      EXPECT_EQ(failure.Message(), road.message);
    }
  }
  EXPECT_EQ(file.closes, 1);
  EXPECT_EQ(PendingIOResult(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ClosingTest,
    ::testing::Values(
        Road{"ExitReturns", {kExit7}, 0, nullptr, {}},
        Road{"FailingCloseReplacesEndOfFile", {}, 5, "EInOutError", u"Dateizugriff verweigert"},
        Road{"FailingCloseReplacesExit", {kExit7}, 5, "EInOutError", u"Dateizugriff verweigert"},
        Road{"FailureTravelsThroughGoodClose", {kDivByZero}, 0, "EDivByZero",
             u"Division durch Null"},
        Road{"FailingCloseReplacesFailureInFlight", {kDivByZero}, 5, "EInOutError",
             u"Dateizugriff verweigert"}),
    [](const auto& road) { return std::string(road.param.name); });

TEST(Closing, EndOfFileReturnsZero) {
  ScriptedFile file({});
  TZELKStack stack;
  SilentConsole console;
  EXPECT_EQ(RunAndClose(file, stack, console), 0);
  EXPECT_EQ(file.closes, 1);
}

}  // namespace
}  // namespace zelk::machine
