// Instructions over the real loop with an in-memory program file and console: what a failing
// instruction leaves behind, and which records run with which flags around the jumps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "machine/program_file.h"
#include "platform/utf8.h"
#include "test_fakes.h"

namespace zelk::machine {
namespace {

using failures::Exception;
using fakes::MemoryConsole;
using fakes::MemoryProgramFile;
using platform::IOCode;

// A failure's message in UTF-8, as the rows spell it, whatever the platform's narrow text is.
// The messages hold no surrogates.
std::string Utf8(std::u16string_view text) {
  std::string out;
  for (const char16_t unit : text) platform::AppendUtf8(out, unit);
  return out;
}

struct Snapshot {
  std::array<std::uint32_t, CellCount> cells{};
  std::vector<std::uint32_t> stack;
  bool armed = false;
  bool equal = false;
};

// Keeps the state as it was before the latest instruction, and a trace of the records run.
struct Recorder {
  std::unique_ptr<Snapshot> before = std::make_unique<Snapshot>();
  std::vector<std::int32_t> indexes{};
  std::vector<std::pair<bool, bool>> flagsBefore{};

  bool BeforeFetch(std::int32_t, const MachineState&) { return true; }
  void BeforeExecute(std::int32_t record, const MachineState& s, const TZELKInstruction&) {
    before->cells = *s.Cells;
    before->stack = s.Stack.Values();
    before->armed = s.CompareArmed;
    before->equal = s.EqualFlag;
    indexes.push_back(record);
    flagsBefore.emplace_back(s.CompareArmed, s.EqualFlag);
  }
};

TZELKInstruction Imm(OpCode op, std::uint32_t a = 0, std::uint32_t b = 0) {
  return {static_cast<std::uint8_t>(op), ImmediateMode, a, b};
}
TZELKInstruction Cel(OpCode op, std::uint32_t a = 0, std::uint32_t b = 0) {
  return {static_cast<std::uint8_t>(op), CellMode, a, b};
}

struct Row {
  std::string_view name{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cells{};  // (index, value) at the start
  std::vector<std::uint32_t> stack{};                            // bottom first
  std::vector<TZELKInstruction> program{};
  std::vector<std::string> input{};
  IOCode readError = IOCode::None;
  IOCode writeError = IOCode::None;
  std::string_view failure{};  // "Class -> message"; empty for a run that ends normally
  std::int32_t exitValue = 0;
  // Each record run, followed by the flags after it: 'a' armed, 'e' equal, '.' for false.
  std::string_view trace{};
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

struct Outcome {
  std::string failure;
  std::int32_t exitValue = 0;
  std::string trace;
};

class Machine {
 public:
  explicit Machine(const Row& row) : file_(row.program), state_(stack_) {
    for (std::uint32_t value : row.stack) stack_.Push(value);
    for (auto [index, value] : row.cells) (*state_.Cells)[index] = value;
    console.Input.assign(row.input.begin(), row.input.end());
    console.ReadError = row.readError;
    console.WriteError = row.writeError;
  }

  Outcome Run() {
    Outcome outcome;
    try {
      RunProgram(file_, state_, console, recorder_);
      outcome.exitValue = state_.ExitValue;
    } catch (const Exception& failure) {
      outcome.failure = std::string(failure.ClassName()) + " -> " + Utf8(failure.Message());
    }
    EXPECT_EQ(failures::PendingIOResult(), IOCode::None) << "a pending I/O result was left behind";
    failures::SetPendingIOResult(IOCode::None);
    const auto& flags = recorder_.flagsBefore;
    for (std::size_t i = 0; i < recorder_.indexes.size(); ++i) {
      const auto [armed, equal] =
          i + 1 < flags.size() ? flags[i + 1] : std::pair{state_.CompareArmed, state_.EqualFlag};
      if (i != 0) outcome.trace += ' ';
      outcome.trace += std::to_string(recorder_.indexes[i]);
      outcome.trace += armed ? 'a' : '.';
      outcome.trace += equal ? 'e' : '.';
    }
    return outcome;
  }

  const Snapshot& Before() const { return *recorder_.before; }
  const MachineState& State() const { return state_; }
  MemoryConsole console;

 private:
  TZELKStack stack_;
  MemoryProgramFile file_;
  MachineState state_;
  Recorder recorder_;
};

// A failing instruction ends the run with its failure and changes no cell, no stack element,
// no flag, and consumes no input.
class FailureTest : public ::testing::TestWithParam<Row> {};

TEST_P(FailureTest, ReportsAndChangesNothing) {
  const Row& row = GetParam();
  Machine machine(row);
  const Outcome outcome = machine.Run();
  EXPECT_EQ(outcome.failure, row.failure);
  const Snapshot& before = machine.Before();
  EXPECT_TRUE(before.cells == *machine.State().Cells) << "a cell changed";
  EXPECT_EQ(before.stack, machine.State().Stack.Values());
  EXPECT_EQ(before.armed, machine.State().CompareArmed);
  EXPECT_EQ(before.equal, machine.State().EqualFlag);
  EXPECT_EQ(std::vector<std::string>(machine.console.Input.begin(), machine.console.Input.end()),
            row.input)
      << "the failing instruction consumed input";
  EXPECT_EQ(machine.console.Output, "");
}

constexpr std::string_view kRange = "ERangeError -> Fehler bei Bereichsprüfung";
constexpr std::string_view kDivZero = "EDivByZero -> Division durch Null";

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        Row{.name = "DivByImmediateZero",
            .cells = {{1, 9}},
            .program = {Imm(OpCode::DIV, 1, 0)},
            .failure = kDivZero},
        Row{.name = "DivByZeroCell",
            .cells = {{1, 9}},
            .program = {Cel(OpCode::DIV, 1, 2)},
            .failure = kDivZero},
        Row{.name = "DivSameCellHoldingZero",
            .program = {Cel(OpCode::DIV, 1, 1)},
            .failure = kDivZero},
        Row{.name = "PopEmptyCellMode",
            .cells = {{1, 9}},
            .program = {Cel(OpCode::POP, 1)},
            .failure = kRange},
        Row{.name = "PopEmptyImmediate", .program = {Imm(OpCode::POP, 1)}, .failure = kRange},
        Row{.name = "PopIntoCellPastTheEnd",
            .stack = {4, 5},
            .program = {Cel(OpCode::POP, 65536)},
            .failure = kRange},
        Row{.name = "MovToCellPastTheEnd",
            .program = {Imm(OpCode::MOV, 1, 65536)},
            .failure = kRange},
        Row{.name = "MovFromCellPastTheEnd",
            .cells = {{2, 9}},
            .program = {Cel(OpCode::MOV, 0xFFFFFFFFu, 2)},
            .failure = kRange},
        Row{.name = "AddToCellPastTheEnd",
            .program = {Imm(OpCode::ADD, 0x80000000u, 1)},
            .failure = kRange},
        Row{.name = "AddFromCellPastTheEnd",
            .cells = {{1, 9}},
            .program = {Cel(OpCode::ADD, 1, 65536)},
            .failure = kRange},
        Row{.name = "DivFromCellPastTheEnd",
            .cells = {{1, 9}},
            .program = {Cel(OpCode::DIV, 1, 65536)},
            .failure = kRange},
        Row{.name = "PushCellPastTheEnd",
            .stack = {4},
            .program = {Cel(OpCode::PUSH, 65536)},
            .failure = kRange},
        Row{.name = "CmpCellPastTheEnd",
            .program = {Cel(OpCode::CMP, 0, 65536)},
            .failure = kRange},
        Row{.name = "ArmedJeThroughCellPastTheEnd",
            .program = {Imm(OpCode::CMP, 1, 1), Cel(OpCode::JE, 65536, 0)},
            .failure = kRange},
        Row{.name = "JmpThroughCellPastTheEnd",
            .program = {Cel(OpCode::JMP, 65536, 3)},
            .failure = kRange},
        Row{.name = "ExitCellPastTheEnd", .program = {Cel(OpCode::EXIT, 65536)}, .failure = kRange},
        Row{.name = "PrintFromNegativeIndex",
            .cells = {{0, 'A'}},
            .program = {Imm(OpCode::PRINT, 0x80000000u)},
            .failure = kRange},
        Row{.name = "PrintlnFromMinusOne",
            .program = {Cel(OpCode::PRINTLN, 0xFFFFFFFFu)},
            .failure = kRange},
        Row{.name = "ReadStrIntoCellPastTheEnd",
            .stack = {4},
            .program = {Imm(OpCode::READSTR, 65536)},
            .input = {"ab"},
            .failure = kRange},
        Row{.name = "ReadIntIntoCellPastTheEnd",
            .program = {Cel(OpCode::READINT, 65536)},
            .input = {"5"},
            .failure = kRange},
        Row{.name = "ReadIntThroughIndexPastTheEnd",
            .cells = {{5, 65536}},
            .program = {Imm(OpCode::READINT, 5)},
            .input = {"5"},
            .failure = kRange},
        Row{.name = "ReadIntThroughCellPastTheEnd",
            .program = {Imm(OpCode::READINT, 70000)},
            .input = {"5"},
            .failure = kRange},
        Row{.name = "ReadStrDeviceError",
            .cells = {{1, 9}},
            .stack = {4},
            .program = {Imm(OpCode::READSTR, 1)},
            .readError = IOCode::AccessDenied,
            .failure = "EInOutError -> Dateizugriff verweigert"},
        Row{.name = "ReadIntDeviceError",
            .cells = {{1, 9}},
            .program = {Cel(OpCode::READINT, 1)},
            .readError = IOCode{7},
            .failure = "EInOutError -> E/A-Fehler 7"},
        Row{.name = "ReadIntIndirectDeviceError",
            .cells = {{1, 9}, {9, 3}},
            .program = {Imm(OpCode::READINT, 1)},
            .readError = IOCode{7},
            .failure = "EInOutError -> E/A-Fehler 7"},
        Row{.name = "PrintDeviceError",
            .cells = {{0, 'A'}},
            .program = {Imm(OpCode::PRINTLN, 0)},
            .writeError = IOCode{32},
            .failure = "EInOutError -> E/A-Fehler 32"},
        Row{.name = "JmpToMinusOne",
            .cells = {{1, 9}},
            .program = {Imm(OpCode::JMP, 0xFFFFFFFFu, 0)},
            .failure = "EInOutError -> E/A-Fehler 131"},
        Row{.name = "JmpToIndexWhoseOffsetWrapsNegative",
            .program = {Imm(OpCode::JMP, 214748365, 0)},
            .failure = "EInOutError -> E/A-Fehler 131"},
        Row{.name = "JmpBackwardBelowZero",
            .program = {Imm(OpCode::JMP, 2, 2)},
            .failure = "EInOutError -> E/A-Fehler 131"}),
    [](const auto& param) { return std::string(param.param.name); });

// The records run, the flags after each, and the exit value.
class FlowTest : public ::testing::TestWithParam<Row> {};

TEST_P(FlowTest, RecordsAndFlags) {
  const Row& row = GetParam();
  Machine machine(row);
  const Outcome outcome = machine.Run();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.trace, row.trace);
  EXPECT_EQ(outcome.exitValue, row.exitValue);
}

INSTANTIATE_TEST_SUITE_P(
    Jumps, FlowTest,
    ::testing::Values(
        Row{.name = "TakenJeConsumesTheComparison",
            .program = {Imm(OpCode::CMP, 1, 1), Imm(OpCode::JE, 3, 0), Imm(OpCode::EXIT, 1),
                        Imm(OpCode::JE, 5, 0), Imm(OpCode::EXIT, 2), Imm(OpCode::EXIT, 3)},
            .exitValue = 2,
            .trace = "0ae 1.e 3.e 4.e"},
        Row{.name = "FallThroughKeepsItArmedForJne",
            .program = {Imm(OpCode::CMP, 1, 2), Imm(OpCode::JE, 4, 0), Imm(OpCode::JNE, 5, 0),
                        Imm(OpCode::EXIT, 1), Imm(OpCode::EXIT, 2), Imm(OpCode::JNE, 4, 0),
                        Imm(OpCode::EXIT, 3)},
            .exitValue = 3,
            .trace = "0a. 1a. 2.. 5.. 6.."},
        Row{.name = "FallThroughKeepsItArmedForJe",
            .program = {Imm(OpCode::CMP, 5, 5), Imm(OpCode::JNE, 4, 0), Imm(OpCode::JE, 5, 0),
                        Imm(OpCode::EXIT, 1), Imm(OpCode::EXIT, 2), Imm(OpCode::JE, 4, 0),
                        Imm(OpCode::EXIT, 3)},
            .exitValue = 3,
            .trace = "0ae 1ae 2.e 5.e 6.e"},
        Row{.name = "ConditionalJumpsBeforeAnyCmp",
            .program = {Imm(OpCode::JE, 3, 0), Imm(OpCode::JNE, 3, 0), Imm(OpCode::EXIT, 7),
                        Imm(OpCode::EXIT, 8)},
            .exitValue = 7,
            .trace = "0.. 1.. 2.."},
        Row{.name = "TakenJeWithSeekModeSevenDisarmsAndStays",
            .program = {Imm(OpCode::CMP, 1, 1), Imm(OpCode::JE, 0, 7), Imm(OpCode::JE, 4, 0),
                        Imm(OpCode::EXIT, 4), Imm(OpCode::EXIT, 5)},
            .exitValue = 4,
            .trace = "0ae 1.e 2.e 3.e"},
        Row{.name = "TakenJneWithSeekModeFourDisarmsAndStays",
            .program = {Imm(OpCode::CMP, 1, 2), Imm(OpCode::JNE, 0, 4), Imm(OpCode::JNE, 4, 0),
                        Imm(OpCode::EXIT, 4), Imm(OpCode::EXIT, 5)},
            .exitValue = 4,
            .trace = "0a. 1.. 2.. 3.."},
        Row{.name = "JmpLeavesTheComparisonArmed",
            .program = {Imm(OpCode::CMP, 1, 1), Imm(OpCode::JMP, 3, 0), Imm(OpCode::EXIT, 1),
                        Imm(OpCode::JE, 5, 0), Imm(OpCode::EXIT, 2), Imm(OpCode::EXIT, 3)},
            .exitValue = 3,
            .trace = "0ae 1ae 3.e 5.e"},
        Row{.name = "CmpRearmsAndReplacesEqual",
            .program = {Imm(OpCode::CMP, 1, 1), Imm(OpCode::JE, 2, 0), Imm(OpCode::CMP, 1, 2),
                        Imm(OpCode::JE, 5, 0), Imm(OpCode::EXIT, 4), Imm(OpCode::EXIT, 5)},
            .exitValue = 4,
            .trace = "0ae 1.e 2a. 3a. 4a."},
        Row{.name = "CmpCellModeComparesContents",
            .cells = {{1, 7}, {2, 7}, {3, 8}},
            .program = {Cel(OpCode::CMP, 1, 2), Cel(OpCode::CMP, 1, 3), Imm(OpCode::CMP, 1, 2)},
            .trace = "0ae 1a. 2a."},
        // Only a jump that repositions reads its cell.
        Row{.name = "FallingThroughJeReadsNoCell",
            .program = {Cel(OpCode::JE, 65536, 0), Imm(OpCode::CMP, 1, 2),
                        Cel(OpCode::JE, 70000, 1), Imm(OpCode::EXIT, 6)},
            .exitValue = 6,
            .trace = "0.. 1a. 2a. 3a."},
        Row{.name = "FallingThroughJneReadsNoCell",
            .program = {Imm(OpCode::CMP, 1, 1), Cel(OpCode::JNE, 0xFFFFFFFFu, 2),
                        Imm(OpCode::EXIT, 6)},
            .exitValue = 6,
            .trace = "0ae 1ae 2ae"},
        Row{.name = "OtherSeekModesReadNoCell",
            .program = {Cel(OpCode::JMP, 65536, 4), Imm(OpCode::CMP, 1, 1),
                        Cel(OpCode::JE, 65536, 0xFFFFFFFFu), Cel(OpCode::JE, 65536, 0),
                        Imm(OpCode::EXIT, 6)},
            .exitValue = 6,
            .trace = "0.. 1ae 2.e 3.e 4.e"},
        Row{.name = "JmpSeekModeFourDoesNothing",
            .program = {Imm(OpCode::JMP, 2, 4), Imm(OpCode::EXIT, 1), Imm(OpCode::EXIT, 2)},
            .exitValue = 1,
            .trace = "0.. 1.."},
        Row{.name = "SeekModeIsImmediateInCellMode",
            .cells = {{1, 2}, {2, 0}},
            .program = {Cel(OpCode::JMP, 1, 1), Imm(OpCode::EXIT, 1), Imm(OpCode::EXIT, 2),
                        Imm(OpCode::EXIT, 3)},
            .exitValue = 3,
            .trace = "0.. 3.."},
        Row{.name = "ForwardZeroIsTheNextRecord",
            .program = {Imm(OpCode::JMP, 0, 1), Imm(OpCode::EXIT, 1)},
            .exitValue = 1,
            .trace = "0.. 1.."},
        Row{.name = "BackwardAllOnesSkipsOneRecord",
            .program = {Imm(OpCode::JMP, 0xFFFFFFFFu, 2), Imm(OpCode::EXIT, 1),
                        Imm(OpCode::EXIT, 2)},
            .exitValue = 2,
            .trace = "0.. 2.."},
        Row{.name = "FromEndOneIsTheLastRecord",
            .program = {Imm(OpCode::JMP, 1, 3), Imm(OpCode::EXIT, 1), Imm(OpCode::EXIT, 2)},
            .exitValue = 2,
            .trace = "0.. 2.."},
        Row{.name = "FromEndZeroEndsTheRun",
            .program = {Imm(OpCode::JMP, 0, 3), Imm(OpCode::EXIT, 1)},
            .exitValue = 0,
            .trace = "0.."},
        Row{.name = "ExitValueOfSeekPastEndIsZero",
            .program = {Imm(OpCode::JMP, 214748364, 0), Imm(OpCode::EXIT, 1)},
            .exitValue = 0,
            .trace = "0.."},
        Row{.name = "MostNegativeIndexWrapsToRecordZero",
            .cells = {{2, 2}},
            .program = {Imm(OpCode::ADD, 1, 1), Cel(OpCode::CMP, 1, 2), Imm(OpCode::JE, 4, 0),
                        Imm(OpCode::JMP, 0x80000000u, 0), Cel(OpCode::EXIT, 1)},
            .exitValue = 2,
            .trace = "0.. 1a. 2a. 3a. 0a. 1ae 2.e 4.e"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zelk::machine
