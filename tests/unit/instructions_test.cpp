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
  // Each unit is encoded by itself as one code point, which holds for text without surrogate
  // pairs: u"ü" is one unit, U+00FC, and becomes the two bytes C3 BC.
  for (const char16_t unit : text) platform::AppendUtf8(out, unit);
  return out;
}

// Holds copies, not references, so that later instructions can't alter what was recorded. The
// cells alone are 65536 values of four bytes, 256 KiB.
struct Snapshot {
  std::array<std::uint32_t, CellCount> cells{};
  std::vector<std::uint32_t> stack;
  bool armed = false;
  bool equal = false;
};

// Keeps the state as it was before the latest instruction, and a trace of the records run.
struct Recorder {
  // The snapshot sits on the heap, which keeps its 256 KiB of cells out of a Machine declared as a
  // local variable in a test.
  std::unique_ptr<Snapshot> before = std::make_unique<Snapshot>();
  std::vector<std::int32_t> indexes{};
  std::vector<std::pair<bool, bool>> flagsBefore{};

  bool BeforeFetch(std::int32_t, const MachineState&) { return true; }
  // Runs before the instruction takes effect. The snapshot is overwritten at each call, so after a
  // failure it holds the state the failing instruction started from; the two lists grow instead
  // and keep one entry per record run, in step with each other.
  void BeforeExecute(std::int32_t record, const MachineState& s, const TZELKInstruction&) {
    // This copies all the cells for every record executed, so a row that loops many times costs
    // 256 KiB of copying per step.
    before->cells = *s.Cells;
    before->stack = s.Stack.Values();
    before->armed = s.CompareArmed;
    before->equal = s.EqualFlag;
    indexes.push_back(record);
    flagsBefore.emplace_back(s.CompareArmed, s.EqualFlag);
  }
};

// Immediate mode does not turn every operand into a value. In Imm(DIV, 1, 0) the first operand is
// still the index of the cell divided, and just the 0 is taken as it stands. Operands an
// instruction has no use for stay 0.
TZELKInstruction Imm(OpCode op, std::uint32_t a = 0, std::uint32_t b = 0) {
  return {static_cast<std::uint8_t>(op), ImmediateMode, a, b};
}
// In cell mode a source operand names the cell to read: Cel(DIV, 1, 2) divides cell 1 by the
// contents of cell 2. A jump takes its target from a cell this way but keeps its seek mode
// literal, so Cel(JMP, 1, 1) with 2 in cell 1 goes two records forward.
TZELKInstruction Cel(OpCode op, std::uint32_t a = 0, std::uint32_t b = 0) {
  return {static_cast<std::uint8_t>(op), CellMode, a, b};
}

// One row type serves three tests, and each checks its own part: FailureTest the failure and the
// unread input, FlowTest the trace and exit value, EffectTest the exit value, output and final
// stack. An expectation set in a row of another suite is not compared. The string views own no
// characters, so they need literals or other storage that outlives the row.
struct Row {
  // Becomes part of the GoogleTest name, so it must be unique within its suite and made of
  // letters, digits or underscores.
  std::string_view name{};
  // Cells not listed start at 0, and rows count on that: DivSameCellHoldingZero lists none, and
  // the texts printed from cell 10 end at the first cell left out.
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
  std::string_view output{};                // what the run wrote on the console
  std::vector<std::uint32_t> stackAfter{};  // bottom first
};

// GoogleTest prints a parameter with this operator, so a failing row shows its name instead of its
// raw contents.
std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

// Owns its strings, so it stays valid after the Machine that made it is gone; the arithmetic tests
// run a temporary Machine and keep just this.
struct Outcome {
  std::string failure;
  std::int32_t exitValue = 0;
  std::string trace;
};

// Puts together one run from a Row: the program file, the preloaded state, the console and the
// recorder. Run executes it and returns the Outcome; afterwards Before, State and console show
// what is left. The references they give are valid as long as the Machine lives. Run is meant for
// one call per Machine, since the recorder's lists and the state carry over.
class Machine {
 public:
  explicit Machine(const Row& row) : file_(row.program), state_(stack_) {
    // Pushed in the order of the row, so the last value listed ends on top.
    for (std::uint32_t value : row.stack) stack_.Push(value);
    // The index is not checked here, so a row may preload cells 0 to 65535 and no others; indexes
    // past the end belong in its program.
    for (auto [index, value] : row.cells) (*state_.Cells)[index] = value;
    console.Input.assign(row.input.begin(), row.input.end());
    // Set before the run, the error waits for the first instruction that uses that side of the
    // console. With ReadError 7, a READINT ends as "EInOutError -> E/A-Fehler 7".
    console.ReadError = row.readError;
    console.WriteError = row.writeError;
  }

  Outcome Run() {
    Outcome outcome;
    try {
      RunProgram(file_, state_, console, recorder_);
      // Reached when the run ends normally; after a failure the exit value stays 0 and the failure
      // text tells the two apart.
      outcome.exitValue = state_.ExitValue;
    } catch (const Exception& failure) {
      // The class and the message are joined in the form the rows spell, for example "EDivByZero
      // -> Division durch Null". The handler takes failures of this tree; other exceptions go on
      // to GoogleTest.
      outcome.failure = std::string(failure.ClassName()) + " -> " + Utf8(failure.Message());
    }
    // Holds for normal and failing runs alike: an I/O error must have been raised, and so reset,
    // by the time the run is over. The check does not stop the function, so the reset below still
    // takes place.
    EXPECT_EQ(failures::PendingIOResult(), IOCode::None) << "a pending I/O result was left behind";
    // The pending result is shared state outside the Machine, so one left here would otherwise
    // reach the next run.
    failures::SetPendingIOResult(IOCode::None);
    const auto& flags = recorder_.flagsBefore;
    for (std::size_t i = 0; i < recorder_.indexes.size(); ++i) {
      // The recorder knows the flags before each record, so the flags after record i are those
      // before record i + 1. The last record has no successor and takes them from the final state.
      // For CMP 1, 1 followed by a taken JE, the entry made before the JE is armed and equal,
      // which gives "0ae" for the CMP.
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
  // Members are initialised in the order they are declared, whatever the constructor's list says,
  // and state_ is built from stack_: moving stack_ below state_ would hand over an unconstructed
  // stack.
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
  // Taken before the latest instruction, so what earlier ones did is no difference: in
  // ArmedJeThroughCellPastTheEnd the CMP has already set both flags, and the failing JE must leave
  // them set.
  const Snapshot& before = machine.Before();
  // Comparing inside EXPECT_TRUE keeps the two arrays of cells out of the report.
  EXPECT_TRUE(before.cells == *machine.State().Cells) << "a cell changed";
  EXPECT_EQ(before.stack, machine.State().Stack.Values());
  EXPECT_EQ(before.armed, machine.State().CompareArmed);
  EXPECT_EQ(before.equal, machine.State().EqualFlag);
  // The whole input of the row must still be there. This works because in the rows with input the
  // failing read is the first instruction; one that follows a successful read would need another
  // comparison.
  EXPECT_EQ(std::vector<std::string>(machine.console.Input.begin(), machine.console.Input.end()),
            row.input)
      << "the failing instruction consumed input";
  EXPECT_EQ(machine.console.Output, "");
}

// These repeat the texts that Run builds, class name included, so a changed message has to be
// changed here too.
constexpr std::string_view kRange = "ERangeError -> Fehler bei Bereichsprüfung";
constexpr std::string_view kDivZero = "EDivByZero -> Division durch Null";

// Index 65536 is the first past the end; 0x80000000 and 0xFFFFFFFF stand for negative ones.
// READINT in immediate mode goes through a cell, so either the cell named (70000) or the index it
// holds (65536 in cell 5) can be out of range. A jump before the start gives code 131. Its target
// is counted in bytes, 10 to a record, in 32 bits: 214748365 * 10 = 2147483650 wraps to a negative
// offset, and 429496729 * 10 = 4294967290 to -6. With two records, 3 from the end is 20 - 30 =
// -10.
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
            .failure = "EInOutError -> E/A-Fehler 131"},
        Row{.name = "JmpToIndexWhoseOffsetWrapsToMinusSix",
            .program = {Imm(OpCode::JMP, 429496729, 0)},
            .failure = "EInOutError -> E/A-Fehler 131"},
        Row{.name = "JmpFromEndBelowZero",
            .program = {Imm(OpCode::JMP, 3, 3), Imm(OpCode::EXIT, 1)},
            .failure = "EInOutError -> E/A-Fehler 131"},
        Row{.name = "ArmedJneThroughCellPastTheEnd",
            .program = {Imm(OpCode::CMP, 1, 2), Cel(OpCode::JNE, 70000, 2)},
            .failure = kRange}),
    [](const auto& param) { return std::string(param.param.name); });

// The records run, the flags after each, and the exit value.
class FlowTest : public ::testing::TestWithParam<Row> {};

TEST_P(FlowTest, RecordsAndFlags) {
  const Row& row = GetParam();
  Machine machine(row);
  const Outcome outcome = machine.Run();
  // Checked as well as the trace, because a failing run has a trace too, with the failing record
  // as its last entry.
  EXPECT_EQ(outcome.failure, "");
  // In "0ae 1.e 3.e 4.e" the CMP of equal values arms the comparison, and the taken JE at 1
  // disarms it but leaves the equal flag. The JE at 3 therefore falls through to 4, although equal
  // is still set.
  EXPECT_EQ(outcome.trace, row.trace);
  EXPECT_EQ(outcome.exitValue, row.exitValue);
}

// Seek mode 0 counts from the start, 1 forward and 2 backward from the record after the jump, 3
// back from the end; other modes move nothing, yet a taken conditional jump still disarms.
// Backward by 0xFFFFFFFF, which is -1, thus goes from record 1 to 2. Offsets wrap at 32 bits with
// 10 bytes to a record: 0x80000000 * 10 gives 0, the first record, while -214748365 * 10 gives
// 2147483646, past the end, where a run stops with exit value 0.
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
        Row{.name = "AbsoluteToTheRecordCountEndsTheRun",
            .program = {Imm(OpCode::JMP, 2, 0), Imm(OpCode::EXIT, 1)},
            .exitValue = 0,
            .trace = "0.."},
        Row{.name = "MostNegativeInRangeIsPastTheEnd",
            .program = {Imm(OpCode::JMP, static_cast<std::uint32_t>(-214748365), 0),
                        Imm(OpCode::EXIT, 1)},
            .exitValue = 0,
            .trace = "0.."},
        Row{.name = "UnarmedJneReadsNoCell",
            .program = {Cel(OpCode::JNE, 70000, 0), Imm(OpCode::EXIT, 7)},
            .exitValue = 7,
            .trace = "0.. 1.."},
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

// The arithmetic wraps modulo 2^32 and divides unsigned: (operation, first cell, second operand,
// result), run with the operand immediate and from a cell, which must agree.
struct ArithmeticRow {
  OpCode op;
  std::uint32_t first;
  std::uint32_t second;
  // The value left in cell 1, which is both the first operand and the destination.
  std::uint32_t result;
};

// The lookup result is dereferenced unchecked, so a row's operation must be one the table knows.
// std::hex stays in force on a stream, hence the std::dec at the end; without it later numbers in
// the report would come out in hexadecimal.
void PrintTo(const ArithmeticRow& row, std::ostream* os) {
  *os << LookUpOpCode(static_cast<std::uint8_t>(row.op))->Mnemonic << std::hex << " 0x" << row.first
      << ", 0x" << row.second << std::dec;
}

class ArithmeticTest : public ::testing::TestWithParam<ArithmeticRow> {};

TEST_P(ArithmeticTest, WrapsInBothModes) {
  const ArithmeticRow& row = GetParam();
  for (const bool cellMode : {false, true}) {
    // Both modes start from the same cells. Immediate mode takes the second operand from the
    // instruction, cell mode from cell 2, and the EXIT in cell mode then hands out cell 1 as the
    // exit value, which is how the result gets back to the test.
    const Row run{.cells = {{1, row.first}, {2, row.second}},
                  .program = {cellMode ? Cel(row.op, 1, 2) : Imm(row.op, 1, row.second),
                              Cel(OpCode::EXIT, 1)}};
    const Outcome outcome = Machine(run).Run();
    EXPECT_EQ(outcome.failure, "") << (cellMode ? "cell mode" : "immediate");
    // The exit value is signed while the cells are not: 0 - 1 leaves 0xFFFFFFFF in the cell and
    // arrives here as -1, so it is cast back before the comparison.
    EXPECT_EQ(static_cast<std::uint32_t>(outcome.exitValue), row.result)
        << (cellMode ? "cell mode" : "immediate");
  }
}

// Sums and products keep their low 32 bits: 5 + 0xFFFFFFFF = 0x100000004 gives 4, and 0x10000 *
// 0x10000 = 2^32 gives 0. The divisions tell unsigned from signed: 0xFFFFFFFF / 2 is 0x7FFFFFFF,
// where a signed -1 / 2 would be 0, and 0x80000000 / 0xFFFFFFFF is 0, where the signed quotient
// would not fit.
INSTANTIATE_TEST_SUITE_P(
    Wrapping, ArithmeticTest,
    ::testing::Values(ArithmeticRow{OpCode::ADD, 5, 0xFFFFFFFFu, 4},
                      ArithmeticRow{OpCode::ADD, 0xFFFFFFFFu, 1, 0},
                      ArithmeticRow{OpCode::SUB, 0, 1, 0xFFFFFFFFu},
                      ArithmeticRow{OpCode::SUB, 3, 5, 0xFFFFFFFEu},
                      ArithmeticRow{OpCode::MUL, 0x10000, 0x10000, 0},
                      ArithmeticRow{OpCode::MUL, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
                      ArithmeticRow{OpCode::MUL, 6, 7, 42}, ArithmeticRow{OpCode::DIV, 7, 2, 3},
                      ArithmeticRow{OpCode::DIV, 0x80000000u, 0xFFFFFFFFu, 0},
                      ArithmeticRow{OpCode::DIV, 0xFFFFFFFFu, 2, 0x7FFFFFFFu},
                      ArithmeticRow{OpCode::DIV, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
                      ArithmeticRow{OpCode::XOR, 0xF0F0, 0xFF, 0xF00F},
                      ArithmeticRow{OpCode::XOR, 0xFFFFFFFFu, 0x80000001u, 0x7FFFFFFEu}));

// Both operands name the same cell: the source is read before the destination is written.
class SameCellTest : public ::testing::TestWithParam<ArithmeticRow> {};

TEST_P(SameCellTest, SourceReadBeforeTheDestinationIsWritten) {
  const ArithmeticRow& row = GetParam();
  // Cell mode is needed here: in immediate mode the second 1 would be the number 1 and not cell 1.
  const Row run{.cells = {{1, row.first}}, .program = {Cel(row.op, 1, 1), Cel(OpCode::EXIT, 1)}};
  const Outcome outcome = Machine(run).Run();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(static_cast<std::uint32_t>(outcome.exitValue), row.result);
}

// The second operand in these rows is a placeholder the test does not use, since cell 1 serves as
// both. MUL squares it: 0x10001 * 0x10001 = 0x100020001, which keeps 0x20001. DIV gives 1 for a
// cell other than 0.
INSTANTIATE_TEST_SUITE_P(OneCell, SameCellTest,
                         ::testing::Values(ArithmeticRow{OpCode::ADD, 21, 0, 42},
                                           ArithmeticRow{OpCode::ADD, 0x80000000u, 0, 0},
                                           ArithmeticRow{OpCode::SUB, 77, 0, 0},
                                           ArithmeticRow{OpCode::XOR, 77, 0, 0},
                                           ArithmeticRow{OpCode::MUL, 0x10001, 0, 0x20001},
                                           ArithmeticRow{OpCode::DIV, 77, 0, 1}));

// What a run that ends normally leaves: its exit value, what it wrote, the stack.
class EffectTest : public ::testing::TestWithParam<Row> {};

// Programs without an EXIT run off their end, and their rows leave exitValue at 0, the value such
// a run gives.
TEST_P(EffectTest, ExitValueOutputAndStack) {
  const Row& row = GetParam();
  Machine machine(row);
  const Outcome outcome = machine.Run();
  EXPECT_EQ(outcome.failure, "");
  EXPECT_EQ(outcome.exitValue, row.exitValue);
  EXPECT_EQ(machine.console.Output, row.output);
  // Compared from the bottom up, so the top of the stack is the last element of stackAfter. Rows
  // that leave it out demand an empty stack.
  EXPECT_EQ(machine.State().Stack.Values(), row.stackAfter);
}

// Cells 10 onwards hold "Hi" and its 0.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> kHi = {{10, 'H'}, {11, 'i'}};

// MOV names its source first and its destination second, the other way round from the arithmetic.
// The number 65 is also the index of a cell holding 99, so a mix-up of the modes shows at once:
// immediate mode must give 65, cell mode 99.
INSTANTIATE_TEST_SUITE_P(
    Moves, EffectTest,
    ::testing::Values(Row{.name = "MovImmediateWritesTheValue",
                          .cells = {{65, 99}},
                          .program = {Imm(OpCode::MOV, 65, 10), Cel(OpCode::EXIT, 10)},
                          .exitValue = 65},
                      Row{.name = "MovCellModeCopiesTheCell",
                          .cells = {{65, 99}},
                          .program = {Cel(OpCode::MOV, 65, 10), Cel(OpCode::EXIT, 10)},
                          .exitValue = 99},
                      Row{.name = "MovCellModeLeavesTheSource",
                          .cells = {{65, 99}},
                          .program = {Cel(OpCode::MOV, 65, 10), Cel(OpCode::EXIT, 65)},
                          .exitValue = 99},
                      Row{.name = "MovOntoItself",
                          .cells = {{3, 12}},
                          .program = {Cel(OpCode::MOV, 3, 3), Cel(OpCode::EXIT, 3)},
                          .exitValue = 12}),
    [](const auto& param) { return std::string(param.param.name); });

// A text runs from the cell named to the first one whose full 32 bits are 0, and at most to cell
// 65534; from 65530 that is five characters. The low 16 bits make the character, so 0x00010041
// prints 'A', and 0x00010000 prints a NUL without ending the text. The row for it gives its output
// a length of 3, because a plain literal would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Prints, EffectTest,
    ::testing::Values(
        Row{.name = "PrintHasNoLineEnd",
            .cells = kHi,
            .program = {Imm(OpCode::PRINT, 10)},
            .output = "Hi"},
        Row{.name = "PrintlnAddsCrLf",
            .cells = kHi,
            .program = {Imm(OpCode::PRINTLN, 10)},
            .output = "Hi\r\n"},
        Row{.name = "PrintOfAnEmptyText", .program = {Imm(OpCode::PRINT, 10)}, .output = ""},
        Row{.name = "PrintlnOfAnEmptyText",
            .program = {Imm(OpCode::PRINTLN, 10)},
            .output = "\r\n"},
        // The last cell never belongs to a text, nor does any index past it.
        Row{.name = "PrintFrom65535ReadsNoCell",
            .cells = {{65535, 'A'}},
            .program = {Imm(OpCode::PRINT, 65535)},
            .output = ""},
        Row{.name = "PrintlnFrom65535",
            .cells = {{65535, 'A'}},
            .program = {Imm(OpCode::PRINTLN, 65535)},
            .output = "\r\n"},
        Row{.name = "PrintFromTheLargestIndex",
            .program = {Imm(OpCode::PRINT, 0x7FFFFFFFu)},
            .output = ""},
        Row{.name = "FiveCharactersFrom65530",
            .cells = {{65530, 'a'},
                      {65531, 'b'},
                      {65532, 'c'},
                      {65533, 'd'},
                      {65534, 'e'},
                      {65535, 'f'}},
            .program = {Imm(OpCode::PRINT, 65530)},
            .output = "abcde"},
        Row{.name = "TheUpperSixteenBitsAreDropped",
            .cells = {{10, 0x00010041u}},
            .program = {Imm(OpCode::PRINT, 10)},
            .output = "A"},
        Row{.name = "LowBitsZeroIsANulAndTheTextGoesOn",
            .cells = {{10, 'A'}, {11, 0x00010000u}, {12, 'B'}},
            .program = {Imm(OpCode::PRINT, 10)},
            .output = std::string_view("A\0B", 3)},
        Row{.name = "TheModeByteIsNotConsulted",
            .cells = {{10, 'O'}, {11, 'K'}},
            .program = {Cel(OpCode::PRINT, 10),
                        Imm(OpCode::PRINT, 10),
                        {static_cast<std::uint8_t>(OpCode::PRINTLN), 0x37, 10, 7}},
            .output = "OKOKOK\r\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// 37 bytes, each one its own value: 1 to 16, then 0xF0 to 0xFF, then 'a' to 'e'.
std::string LongLine() {
  std::string line;
  for (int b = 1; b <= 16; ++b) line += static_cast<char>(b);
  // The counter is an int because an 8-bit one could not pass 0xFF and the loop would not end.
  for (int b = 0xF0; b <= 0xFF; ++b) line += static_cast<char>(b);
  // The 37 distinct values make a byte in the wrong slot visible. They include 10 and 13, the
  // line-end characters, and the row using this still expects all 37, since one input entry counts
  // as one line.
  return line + "abcde";
}

// The first byte of a line ends on top and the stack is compared bottom first, so the expected
// order is the line backwards: "AB" becomes {'B', 'A'}.
std::vector<std::uint32_t> Reversed(const std::string& line) {
  std::vector<std::uint32_t> stack;
  // The cast goes through an unsigned byte: where char is signed, 0xF0 converted directly would be
  // pushed as 0xFFFFFFF0.
  for (auto b = line.rbegin(); b != line.rend(); ++b)
    stack.push_back(static_cast<std::uint8_t>(*b));
  return stack;
}

// Lengths are in bytes: "\xC3\xA9" is one character but stores 2. At the end of input both reads
// store 0 over the old value instead of failing. The two READINT lines lie on either side of the
// 32-byte limit, with 30 zeros and "12" making exactly 32 and 40 spaces and "-77" making 43. The
// literal "\xFF" stands apart from "5" because a hexadecimal escape takes in every hexadecimal
// digit that follows, and the 5 would become part of it.
INSTANTIATE_TEST_SUITE_P(
    Reads, EffectTest,
    ::testing::Values(
        // The first byte ends on top; the length goes into the cell, in either mode.
        Row{.name = "ReadStrPushesTheBytesFirstOnTop",
            .program = {Imm(OpCode::READSTR, 1), Cel(OpCode::EXIT, 1)},
            .input = {"AB"},
            .exitValue = 2,
            .stackAfter = {'B', 'A'}},
        Row{.name = "ReadStrIgnoresTheModeByte",
            .program = {Cel(OpCode::READSTR, 1), Cel(OpCode::EXIT, 1)},
            .input = {"AB"},
            .exitValue = 2,
            .stackAfter = {'B', 'A'}},
        Row{.name = "ReadStrAtTheEndOfInputStoresZero",
            .cells = {{1, 9}},
            .program = {Imm(OpCode::READSTR, 1), Cel(OpCode::EXIT, 1)},
            .exitValue = 0},
        Row{.name = "ReadStrCountsANulByte",
            .program = {Imm(OpCode::READSTR, 1), Cel(OpCode::EXIT, 1)},
            .input = {std::string("a\0b", 3)},
            .exitValue = 3,
            .stackAfter = {'b', 0, 'a'}},
        // Long enough to be pushed in blocks, with bytes above 127 in every position of one.
        Row{.name = "ReadStrOfALongLineKeepsEveryByteInItsSlot",
            .program = {Imm(OpCode::READSTR, 1), Cel(OpCode::EXIT, 1)},
            .input = {LongLine()},
            .exitValue = 37,
            .stackAfter = Reversed(LongLine())},
        Row{.name = "ReadStrKeepsBytesNotCharacters",
            .program = {Imm(OpCode::READSTR, 1), Cel(OpCode::EXIT, 1)},
            .input = {"\xC3\xA9"},
            .exitValue = 2,
            .stackAfter = {0xA9, 0xC3}},
        Row{.name = "ReadIntCellModeStoresIntoTheCell",
            .cells = {{5, 1234}},
            .program = {Cel(OpCode::READINT, 5), Cel(OpCode::EXIT, 5)},
            .input = {"  -42"},
            .exitValue = -42},
        // Lines up to 32 bytes and longer ones take different roads to the same number.
        Row{.name = "ReadIntOfA32ByteLine",
            .cells = {{5, 1234}},
            .program = {Cel(OpCode::READINT, 5), Cel(OpCode::EXIT, 5)},
            .input = {std::string(30, '0') + "12"},
            .exitValue = 12},
        Row{.name = "ReadIntOfALongerLine",
            .cells = {{5, 1234}},
            .program = {Cel(OpCode::READINT, 5), Cel(OpCode::EXIT, 5)},
            .input = {std::string(40, ' ') + "-77"},
            .exitValue = -77},
        Row{.name = "ReadIntAtTheEndOfInputStoresZero",
            .cells = {{5, 1234}},
            .program = {Cel(OpCode::READINT, 5), Cel(OpCode::EXIT, 5)},
            .exitValue = 0},
        // A byte that is no character of the narrow text is no digit either.
        Row{.name = "ReadIntOfAnInvalidByteStoresZero",
            .cells = {{5, 1234}},
            .program = {Cel(OpCode::READINT, 5), Cel(OpCode::EXIT, 5)},
            .input = {"\xFF"
                      "5"},
            .exitValue = 0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zelk::machine
