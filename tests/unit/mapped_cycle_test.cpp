// The mapped path's own cycle runs every program as the generic Step does on the reference: the
// same outcome, exit value or failure, cells, stack, flags, output and position, in both of its
// dispatch forms, and stopped by a step budget at the same instruction. So does the decoded cycle
// (the page's): in one call, in calls of a few steps that keep one decoded form, and with a form
// too small for the program, where the mapped cycle takes over.
#include "machine/mapped_cycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failures/failures.h"
#include "machine/decoded_cycle.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"
#include "platform/text.h"
#include "test_fakes.h"

#if defined(__EMSCRIPTEN__)
#include "platform/web/memory_files.h"
#endif

namespace zelk::machine {
namespace {

using platform::IOCode;

// With this mode an operand is the number of a cell to read, not the value itself.
constexpr std::uint8_t kCell = CellMode;

// The mode comes last here but second in the instruction, so most rows can leave it out.
TZELKInstruction I(OpCode op, std::uint32_t a = 0, std::uint32_t b = 0, std::uint8_t mode = 0) {
  return {static_cast<std::uint8_t>(op), mode, a, b};
}
TZELKInstruction C(OpCode op, std::uint32_t a = 0, std::uint32_t b = 0) {
  return I(op, a, b, kCell);
}
// 0x77 is no known opcode; the run steps over it.
TZELKInstruction Nop() { return {0x77, 0, 0, 0}; }

// All that a run leaves behind. The defaulted equality compares every member, so a field added
// here is checked at once, provided RunOn fills it.
struct End {
  StepOutcome How = StepOutcome::Continue;  // Continue: a failure ended the run
  std::int32_t ExitValue = 0;
  std::string Failure;
  std::vector<std::uint32_t> Cells;
  std::vector<std::uint32_t> Stack;
  bool EqualFlag = false;
  bool CompareArmed = false;
  std::string Output;
  std::int32_t Position = 0;
  std::int64_t StepsLeft = 0;

  friend bool operator==(const End&, const End&) = default;
};

// Cells are not printed, and of the stack only its size. When two printed ends look the same, the
// difference lies in the cells or in the stack's values.
void PrintTo(const End& e, std::ostream* os) {
  *os << "{outcome " << static_cast<int>(e.How) << ", exit " << e.ExitValue << ", failure '"
      << e.Failure << "', stack " << e.Stack.size() << ", flags " << e.EqualFlag << e.CompareArmed
      << ", output '" << e.Output << "', at " << e.Position << ", left " << e.StepsLeft << "}";
}

struct Row {
  const char* Name;
  std::vector<TZELKInstruction> Program;
  std::int64_t Steps = 1000;
  std::vector<std::string> Input{};
  TZELKStack Stack{};  // as the run finds it
  // Where not 0, the console sets the run's budget to 0 on its nth write or read, as a console
  // that has taken its share of a call does: the run ends before its next fetch.
  int CutAt = 0;
};

// A console that spends the run's budget at one of its writes or reads, after doing it.
class CuttingConsole final : public ConsolePort {
 public:
  CuttingConsole(fakes::MemoryConsole& inner, int cutAt, std::int64_t& budget)
      : inner_(inner), cutAt_(cutAt), budget_(budget) {}
  std::optional<std::string_view> ReadConsoleLine() override {
    const std::optional<std::string_view> line = inner_.ReadConsoleLine();
    Count();
    return line;
  }
  void WriteConsoleText(std::string_view text) override {
    inner_.WriteConsoleText(text);
    Count();
  }
  void WriteConsoleLine(std::string_view text) override {
    inner_.WriteConsoleLine(text);
    Count();
  }

 private:
  void Count() {
    if (++calls_ == cutAt_) budget_ = 0;
  }
  fakes::MemoryConsole& inner_;
  int cutAt_;
  std::int64_t& budget_;
  int calls_ = 0;
};

class MappedCycleTest : public ::testing::Test {
 protected:
  // The web build's program files are the page's, in memory.
#if defined(__EMSCRIPTEN__)
  void SetUp() override {
    path_ = platform::web::CreateMemoryFile("/tmp/zelk-cycle-", "");
    failures::SetPendingIOResult(IOCode::None);
  }
  void TearDown() override {
    failures::SetPendingIOResult(IOCode::None);
    platform::web::RemoveMemoryFile(path_);
  }
#else
  void SetUp() override {
    path_ = ::testing::TempDir() + "zelk-cycle-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    failures::SetPendingIOResult(IOCode::None);
  }
  void TearDown() override {
    failures::SetPendingIOResult(IOCode::None);
    ::unlink(path_.c_str());
  }
#endif

  // Writes the file anew, in place: a run that has it open sees the change.
  void Write(const std::vector<TZELKInstruction>& program) {
    const std::vector<std::uint8_t> bytes = fakes::Bytes(program);
#if defined(__EMSCRIPTEN__)
    platform::web::WriteMemoryFile(
        path_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
#else
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
#endif
  }

  platform::File Open(const std::vector<TZELKInstruction>& program) {
    Write(program);
    platform::File file;
    OpenProgramFile(platform::NarrowToWide(path_), file);
    EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
    return file;
  }

  // The run on `file` by `run(file, state, console, stepsLeft)`.
  template <class File, class Run>
  End RunOn(File& file, const Row& row, Run run) {
    fakes::MemoryConsole console;
    console.Input.assign(row.Input.begin(), row.Input.end());
    TZELKStack stack = row.Stack;
    End end;
    end.StepsLeft = row.Steps;
    CuttingConsole cutting(console, row.CutAt, end.StepsLeft);
    ConsolePort& port = row.CutAt != 0 ? static_cast<ConsolePort&>(cutting) : console;
    MachineState s(stack);
    try {
      end.How = run(file, s, port, end.StepsLeft);
      end.ExitValue = s.ExitValue;
    } catch (const failures::Exception& failure) {
      end.Failure =
          std::string(failure.ClassName()) + " " + platform::WideToNarrow(failure.Message());
    }
    failures::SetPendingIOResult(IOCode::None);
    end.Cells.assign(s.Cells->begin(), s.Cells->begin() + 400);
    end.Stack = stack.Values();
    end.EqualFlag = s.EqualFlag;
    end.CompareArmed = s.CompareArmed;
    end.Output = console.Output;
    end.Position = file.Position();
    file.Close();
    return end;
  }

  // Produces the expected end by calling Step until it reports something other than Continue.
  End Reference(const Row& row) {
    TProgramFile file(Open(row.Program));
    return RunOn(file, row, [](auto& f, MachineState& s, ConsolePort& c, std::int64_t& left) {
      StepBudget budget{left};
      for (;;) {
        const StepOutcome outcome = Step(f, s, c, budget);
        if (outcome != StepOutcome::Continue) return outcome;
      }
    });
  }

  End Cycle(const Row& row, Dispatch dispatch) {
    MappedProgramFile file(Open(row.Program));
    // Without a view the run would not be a test of the mapped path.
    EXPECT_TRUE(file.HasView());
    return RunOn(file, row, [&](auto& f, MachineState& s, ConsolePort& c, std::int64_t& left) {
      return RunMappedCycleFor(left, f, s, c, dispatch);
    });
  }

  // The decoded cycle, its form holding at most `most` records, in calls of `slice` steps at most
  // (0: one call), the form kept from call to call as a run's is.
  End Decoded(const Row& row, std::uint32_t most, std::int64_t slice) {
    MappedProgramFile file(Open(row.Program));
    DecodedProgram decoded(most);
    return RunOn(file, row, [&](auto& f, MachineState& s, ConsolePort& c, std::int64_t& left) {
      if (slice == 0) return RunDecodedCycleFor(left, f, decoded, s, c);
      for (;;) {
        const std::int64_t given = std::min(left, slice);
        std::int64_t callLeft = given;
        StepOutcome outcome{};
        try {
          outcome = RunDecodedCycleFor(callLeft, f, decoded, s, c);
        } catch (...) {
          left -= given - callLeft;  // a failure spends its steps too
          throw;
        }
        left -= given - callLeft;
        if (outcome != StepOutcome::Stopped || left == 0) return outcome;
      }
    });
  }

  void Check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      const End reference = Reference(row);
      EXPECT_EQ(Cycle(row, Dispatch::Threaded), reference) << row.Name << ", threaded";
      EXPECT_EQ(Cycle(row, Dispatch::Switch), reference) << row.Name << ", switch";
      EXPECT_EQ(Decoded(row, DecodedProgram::kMostRecords, 0), reference)
          << row.Name << ", decoded";
      EXPECT_EQ(Decoded(row, 2, 0), reference) << row.Name << ", decoded, form too small";
      // The console's cut spends the whole run's budget, which calls of their own do not see.
      if (row.CutAt == 0) {
        EXPECT_EQ(Decoded(row, DecodedProgram::kMostRecords, 3), reference)
            << row.Name << ", decoded, in calls of 3 steps";
      }
    }
  }

  std::string path_;
};

TEST_F(MappedCycleTest, EachInstructionAndEachWayOutOfTheCommonCase) {
  using enum OpCode;
  // The first row, traced: cell 11 gets 7, minus 9 wraps to 0xFFFFFFFE, times 0x80000001 gives
  // 0xFFFFFFFE again, plus 7 wraps to 5, XOR 0xFFFF gives 65530, and dividing by 3 exits with
  // 21843.
  Check({
      {"arithmetic wraps, MOV in both modes",
       {I(MOV, 7, 10), C(MOV, 10, 11), I(SUB, 11, 9), I(MUL, 11, 0x80000001u), C(ADD, 11, 10),
        I(XOR, 11, 0xFFFF), I(DIV, 11, 3), C(EXIT, 11)}},
      {"a division by zero fails and changes nothing", {I(MOV, 5, 10), I(DIV, 10, 0), I(EXIT, 1)}},
      {"a division by a cell holding 0", {I(MOV, 5, 10), C(DIV, 10, 11), I(EXIT, 1)}},
      {"a destination past the cells", {I(MOV, 1, 65536), I(EXIT, 1)}},
      {"a source past the cells", {C(MOV, 70000, 10), I(EXIT, 1)}},
      {"an arithmetic target past the cells", {I(ADD, 65536, 1), I(EXIT, 1)}},
      {"a CMP cell past the cells", {C(CMP, 1, 65536), I(EXIT, 1)}},
      {"EXIT of a cell past the cells", {C(EXIT, 0x80000000u)}},
      {"cell 255 holds the depth, whatever is written there",
       {I(PUSH, 1), I(PUSH, 2), I(MOV, 9, 255), C(MOV, 255, 10), I(POP), C(EXIT, 255)}},
      {"POP into a cell and dropped, then from an empty stack",
       {I(PUSH, 4), I(PUSH, 5), C(POP, 20), I(POP), I(POP), I(EXIT, 1)}},
      {"POP into a cell past the cells", {I(PUSH, 4), C(POP, 65536), I(EXIT, 1)}},
      {"PUSH past the high-water mark and below it",
       {I(PUSH, 1), I(PUSH, 2), I(POP), I(POP), I(PUSH, 3), I(PUSH, 4), I(PUSH, 5), C(EXIT, 255)}},
      {"a stack left by an earlier run is the run's",
       {I(POP), C(POP, 30), I(PUSH, 8), C(EXIT, 30)},
       1000,
       {},
       [] {
         // Of 6, 7, 9 the first POP drops 9 and the second puts 7 into cell 30, which becomes the
         // exit value.
         TZELKStack s;
         s.Push(6);
         s.Push(7);
         s.Push(9);
         return s;
       }()},
      {"codes outside the table do nothing", {Nop(), {0xFF, 0xD0, 70000, 70000}, I(EXIT, 3)}},
      {"the end of the file", {I(MOV, 1, 10), Nop()}},
  });
}

TEST_F(MappedCycleTest, JumpsByEverySeekModeAndCondition) {
  using enum OpCode;
  Check({
      {"from the start, forward, backward",
       {I(JMP, 3, 0), I(EXIT, 99), I(EXIT, 98), I(JMP, 1, 1), I(EXIT, 97), I(JMP, 4, 2),
        I(EXIT, 96)},
       20},
      {"from the end asks the size", {I(JMP, 1, 3), I(EXIT, 99), I(EXIT, 5)}},
      {"another seek mode does not reposition", {I(JMP, 0, 4), I(JMP, 0, 0xFFFFFFFFu), I(EXIT, 5)}},
      {"a jump of a cell reads the cell", {I(MOV, 3, 10), C(JMP, 10, 0), Nop(), I(EXIT, 6)}},
      {"a jump of a cell past the cells", {C(JMP, 65536, 0), I(EXIT, 1)}},
      {"a jump that does not reposition reads no cell", {C(JMP, 65536, 7), I(EXIT, 1)}},
      {"a negative index fails in the seek", {I(JMP, 0xFFFFFFFFu, 0), I(EXIT, 1)}},
      {"backward below the start fails", {I(JMP, 2, 2), I(EXIT, 1)}},
      {"an index that wraps lands on byte 4", {I(JMP, 429496730, 0), I(EXIT, 2), I(EXIT, 3)}},
      {"past the end ends the run", {I(JMP, 1000, 0), I(EXIT, 1)}},
      // The copy vouches for records from the third step on: a jump of the cycle's own comes
      // after two records.
      {"the last record a position reaches ends the run",
       {Nop(), Nop(), I(JMP, 214748364, 0), I(EXIT, 1)}},
      {"the record after it fails in the seek", {Nop(), Nop(), I(JMP, 214748365, 0), I(EXIT, 1)}},
      {"forward by 2^32 - 4 wraps to the record after the start",
       {I(JMP, 3, 0), I(EXIT, 7), I(EXIT, 9), Nop(), I(JMP, 0xFFFFFFFCu, 1), I(EXIT, 8)}},
      {"backward past the start wraps to a record",
       {Nop(), Nop(), I(ADD, 10, 1), I(JMP, 0x80000001u, 2)},
       20},
      {"from the end past the start wraps to a record",
       {Nop(), Nop(), I(ADD, 10, 1), I(JMP, 0x80000002u, 3)},
       20},
      {"JE and JNE unarmed fall through", {I(JE, 3, 0), I(JNE, 3, 0), I(EXIT, 4), I(EXIT, 5)}},
      {"CMP arms one jump: JE taken disarms",
       {I(CMP, 1, 1), I(JE, 3, 0), I(EXIT, 9), I(JE, 5, 0), I(EXIT, 4), I(EXIT, 5)}},
      {"JNE taken, then not armed",
       {C(CMP, 10, 11), I(MOV, 1, 10), I(CMP, 1, 2), I(JNE, 5, 0), I(EXIT, 9), I(JNE, 7, 0),
        I(EXIT, 4), I(EXIT, 5)}},
      {"a taken JE of another seek mode disarms",
       {I(CMP, 1, 1), I(JE, 0, 9), I(JE, 0, 0), I(EXIT, 7)}},
      {"a taken JE from the end", {I(CMP, 2, 2), I(JE, 1, 3), I(EXIT, 9), I(EXIT, 8)}},
      {"a loop from the end, its exit by JE from the end",
       {I(MOV, 30, 1), I(SUB, 1, 1), C(CMP, 1, 2), I(JE, 1, 3), I(JMP, 5, 3), I(EXIT, 9),
        C(EXIT, 1)},
       1000},
      {"from the end, a cell, and past it", {I(MOV, 1, 10), C(JMP, 10, 3), C(JMP, 65536, 3)}},
      {"from the end by 0 lands past the last record", {I(JMP, 0, 3), I(EXIT, 9)}},
      {"from the end below the start fails in the seek", {I(JMP, 3, 3), I(EXIT, 9)}},
      {"a JNE from the end not taken, then taken",
       {I(CMP, 1, 1), I(JNE, 1, 3), I(CMP, 1, 2), I(JNE, 2, 3), I(EXIT, 9), I(EXIT, 8)}},
      {"a taken JNE of a cell past the cells", {I(CMP, 2, 3), C(JNE, 65536, 0), I(EXIT, 8)}},
      {"a countdown", {I(MOV, 50, 1), I(SUB, 1, 1), C(CMP, 1, 2), I(JNE, 1, 0), C(EXIT, 1)}},
      // A jump's target as a cell gives it, by each seek mode: onto a record, onto the end, past
      // it, onto a byte within a record, below the start.
      {"a cell's jump by each seek mode",
       {I(MOV, 4, 10), C(JMP, 10, 0), I(EXIT, 91), I(EXIT, 92), I(MOV, 1, 10), C(JMP, 10, 1),
        I(EXIT, 93), I(MOV, 3, 10), C(JMP, 10, 2), I(EXIT, 94), I(MOV, 7, 10), I(CMP, 1, 1),
        C(JE, 10, 3), I(EXIT, 95), I(MOV, 2, 10), I(CMP, 1, 2), C(JNE, 10, 2), I(EXIT, 96)},
       100},
      {"a cell's jump onto the end", {I(MOV, 2, 10), C(JMP, 10, 0)}},
      {"a cell's jump past the end", {I(MOV, 9, 10), C(JMP, 10, 0), I(EXIT, 1)}},
      {"a cell's jump that wraps onto byte 4",
       {I(MOV, 429496730, 10), C(JMP, 10, 0), I(EXIT, 2), I(EXIT, 3)}},
      {"a cell's jump below the start",
       {I(MOV, 5, 10), C(JNE, 10, 2), I(CMP, 1, 2), C(JNE, 10, 2)}},
      // The first record of a run is the generic Step's: these are not.
      {"a fixed jump that wraps onto byte 14",
       {Nop(), I(JMP, 429496731, 0), I(EXIT, 2), I(EXIT, 3)}},
      {"a fixed jump past the end, and below the start",
       {Nop(), I(CMP, 1, 2), I(JE, 70, 0), I(JNE, 1000, 1), I(EXIT, 1)}},
      {"a fixed jump backward below the start", {Nop(), I(JMP, 3, 2), I(EXIT, 1)}},
      {"a fixed jump onto the end and the record before it",
       {I(CMP, 1, 2), I(JNE, 3, 0), I(EXIT, 9), I(JMP, 4, 0)}},
  });
}

TEST_F(MappedCycleTest, ConsoleInstructionsBetweenCommonOnes) {
  using enum OpCode;
  Check({
      {"PRINT, READSTR and READINT between common instructions, with the state written back",
       {I(MOV, 'h', 10), I(MOV, 'i', 11), I(PRINTLN, 10), I(READSTR, 20), C(POP, 21),
        C(READINT, 30), I(ADD, 30, 1), I(PRINT, 10), C(EXIT, 30)},
       1000,
       {"ab", "41"}},
      {"a READINT target past the cells", {C(READINT, 65536), I(EXIT, 1)}, 1000, {"7"}},
  });
}

TEST_F(MappedCycleTest, ABudgetStopsBothAtTheSameInstruction) {
  using enum OpCode;
  // After the first MOV, each pass is six instructions: CMP finds 1 equal to 1, JNE falls through
  // and JMP returns to index 1.
  const std::vector<TZELKInstruction> loop{I(MOV, 0, 1), I(ADD, 1, 1), I(PUSH, 7),  I(POP),
                                           I(CMP, 1, 1), I(JNE, 1, 0), I(JMP, 1, 0)};
  std::vector<Row> rows;
  // 0 runs nothing, 5 stops between CMP and JNE while the comparison is still armed, and 7 and 13
  // stop exactly at the end of a pass.
  for (std::int64_t steps : {0, 1, 2, 5, 6, 7, 8, 13, 50, 51}) {
    rows.push_back({"a loop stopped after some steps", loop, steps});
  }
  // Two steps cover the MOV and the first PRINT, so the second PRINT must leave no output.
  rows.push_back({"stopped just before a console instruction",
                  {I(MOV, 'x', 10), I(PRINT, 10), I(PRINT, 10)},
                  2});
  Check(rows);
}

// The page's console ends a call once it has written its share: the budget it sets to 0 from a
// console handler, or from an instruction the generic Step runs, stops the run before the next
// fetch, however much of it the run had left.
TEST_F(MappedCycleTest, AConsoleThatSpendsTheBudgetStopsBothAfterIt) {
  using enum OpCode;
  const std::vector<TZELKInstruction> loop{I(MOV, 'x', 10), I(ADD, 1, 1), I(PRINT, 10),
                                           I(JMP, 1, 0)};
  std::vector<Row> rows;
  for (const int cutAt : {1, 3}) {
    rows.push_back({"a print loop cut at a write", loop, 1000, {}, {}, cutAt});
  }
  rows.push_back({"cut at the first instruction, which the generic Step runs",
                  {I(PRINTLN, 10), I(EXIT, 4)},
                  1000,
                  {},
                  {},
                  1});
  rows.push_back({"cut at a read",
                  {I(MOV, 'z', 10), I(PRINT, 10), C(READINT, 20), C(ADD, 20, 20), C(EXIT, 20)},
                  1000,
                  {"5"},
                  {},
                  2});
  Check(rows);
}

// The page writes its file between two calls of a run: the next call runs the new records from
// its first fetch on, on the decoded form kept from the call before as on the mapped cycle. The
// new ones are as many, and the first of them a generic Step's: a stale form would loop on.
TEST_F(MappedCycleTest, ARewriteBetweenTwoCallsIsTakenInAtTheNextFetch) {
  using enum OpCode;
  const std::vector<TZELKInstruction> loop{Nop(), I(ADD, 1, 1), I(SUB, 2, 1), I(JMP, 1, 0)};
  const std::vector<TZELKInstruction> onToTheExit{Nop(), Nop(), Nop(), C(EXIT, 1)};
  for (const std::int64_t first : {1, 2, 3, 4, 7}) {
    for (const bool decodedForm : {false, true}) {
      MappedProgramFile file(Open(loop));
      DecodedProgram decoded;
      fakes::MemoryConsole console;
      TZELKStack stack;
      MachineState s(stack);
      const auto run = [&](std::int64_t steps) {
        return decodedForm ? RunDecodedCycleFor(steps, file, decoded, s, console)
                           : RunMappedCycleFor(steps, file, s, console, Dispatch::Switch);
      };
      EXPECT_EQ(run(first), StepOutcome::Stopped);
      const std::uint32_t added = (*s.Cells)[1];
      Write(onToTheExit);
      EXPECT_EQ(run(100), StepOutcome::Exited)
          << "after " << first << " steps, decoded " << decodedForm;
      EXPECT_EQ(s.ExitValue, static_cast<std::int32_t>(added));
      file.Close();
    }
  }
}

// The debugger's breakpoints: a marked record stops the run before its fetch, its step not spent,
// where a stepwise observer that stops there would; the first fetch of a run, which takes the
// generic Step, as well as the cycle's own fetches and jumps.
TEST_F(MappedCycleTest, AMarkedRecordStopsBothAtTheSameInstruction) {
  using enum OpCode;
  const std::vector<TZELKInstruction> loop{I(MOV, 0, 1), I(ADD, 1, 1), I(PUSH, 7),  I(POP),
                                           I(CMP, 1, 1), I(JNE, 1, 0), I(JMP, 1, 0)};
  struct Marked {
    std::vector<std::uint8_t> Marks;
    std::int64_t Steps;
  };
  for (const Marked& marked : std::vector<Marked>{{{1}, 1000},
                                                  {{0, 1}, 1000},
                                                  {{0, 0, 0, 0, 1}, 1000},
                                                  {{0, 0, 0, 0, 0, 0, 1}, 1000},
                                                  {{0, 0, 0, 0, 0, 0, 1}, 3},
                                                  {{0, 0, 1, 0, 1}, 1000},
                                                  {{0, 0, 0, 0, 0, 0, 0, 0, 1}, 60}}) {
    const StopMarks stops{marked.Marks.data(), marked.Marks.size()};
    const Row row{"a loop with marked records", loop, marked.Steps};
    TProgramFile plain(Open(row.Program));
    const End reference =
        RunOn(plain, row, [&](auto& f, MachineState& s, ConsolePort& c, std::int64_t& left) {
          struct {
            StepBudget Budget;
            StopMarks Stops;
            bool BeforeFetch(std::int32_t record, const MachineState& state) {
              return !Stops.Has(record) && Budget.BeforeFetch(record, state);
            }
            void BeforeExecute(std::int32_t, const MachineState&, const TZELKInstruction&) {}
          } observer{{left}, stops};
          for (;;) {
            const StepOutcome outcome = Step(f, s, c, observer);
            if (outcome != StepOutcome::Continue) return outcome;
          }
        });
    for (const Dispatch dispatch : {Dispatch::Threaded, Dispatch::Switch}) {
      MappedProgramFile file(Open(row.Program));
      std::optional<std::int32_t> underWay;
      const End cycle =
          RunOn(file, row, [&](auto& f, MachineState& s, ConsolePort& c, std::int64_t& left) {
            return RunMappedCycleFor(left, f, s, c, dispatch, &underWay, stops);
          });
      EXPECT_EQ(cycle, reference) << "marks " << marked.Marks.size() << ", steps " << marked.Steps
                                  << ", dispatch " << static_cast<int>(dispatch);
    }
  }
}

// What a stepwise logging observer keeps: the step as it stands before the instruction runs,
// with the cell the instruction writes (for the instructions the cycle runs itself, READSTR's
// length and READINT's CellMode; none past the cells).
struct StepLogger {
  std::vector<LoggedStep>& Log;
  std::int64_t& Left;
  std::uint32_t DepthCellBefore = 0;
  bool BeforeFetch(std::int32_t, const MachineState&) {
    if (Left == 0) return false;
    --Left;
    return true;
  }
  void BeforeExecute(std::int32_t record, const MachineState& s, const TZELKInstruction& ins) {
    LoggedStep step{};
    step.Record = record;
    step.DepthCellBefore = DepthCellBefore;
    step.Depth = static_cast<std::uint32_t>(s.Stack.Size());
    step.Top = s.Stack.Size() > 0 ? s.Stack.Values().back() : 0;
    std::uint32_t cell = LoggedStep::kNoCell;
    switch (static_cast<OpCode>(ins.OpCode)) {
      case OpCode::MOV:
        cell = ins.Operand2;
        break;
      case OpCode::READSTR:  // its length
      case OpCode::ADD:
      case OpCode::SUB:
      case OpCode::MUL:
      case OpCode::DIV:
      case OpCode::XOR:
        cell = ins.Operand1;
        break;
      case OpCode::POP:
      case OpCode::READINT:
        if (IsCellMode(ins.Mode)) cell = ins.Operand1;
        break;
      default:
        break;
    }
    step.Cell = cell < CellCount ? cell : LoggedStep::kNoCell;
    step.Old = step.Cell != LoggedStep::kNoCell ? (*s.Cells)[step.Cell] : 0;
    step.Flags = static_cast<std::uint8_t>((s.EqualFlag ? LoggedStep::kEqual : 0) |
                                           (s.CompareArmed ? LoggedStep::kArmed : 0));
    Log.push_back(step);
  }
  void FetchUndone(std::int32_t) { ++Left; }
};

// A step as text, with what its undo never reads left out (the top of an empty stack, the old
// value of no cell).
std::vector<std::string> Described(const std::vector<LoggedStep>& steps) {
  std::vector<std::string> lines;
  for (const LoggedStep& s : steps) {
    std::string line = "record " + std::to_string(s.Record) + ", cell 255 " +
                       std::to_string(s.DepthCellBefore) + ", depth " + std::to_string(s.Depth);
    if (s.Depth > 0) line += ", top " + std::to_string(s.Top);
    if (s.Cell != LoggedStep::kNoCell) {
      line += ", cell " + std::to_string(s.Cell) + " was " + std::to_string(s.Old);
    }
    lines.push_back(line + ", flags " + std::to_string(s.Flags));
  }
  return lines;
}

// A logged run logs each step the cycle runs as the stepwise observer does, and stops before any
// it leaves to its caller (a console read, a failure, a full log), cell 255 as it was; the
// caller's stepwise step then logs that one, and the two logs and runs come out the same.
TEST_F(MappedCycleTest, ALoggedRunLogsEveryStepAsAStepwiseLoggerDoes) {
  using enum OpCode;
  const std::vector<Row> rows{
      {"every instruction the cycle runs, cell 255 written",
       {I(MOV, 7, 10), C(MOV, 10, 11), I(SUB, 11, 9), I(MUL, 11, 3), C(ADD, 11, 10),
        I(XOR, 11, 0xFF), I(DIV, 11, 3), I(PUSH, 4), C(PUSH, 11), C(POP, 12), I(POP),
        I(MOV, 9, 255), C(MOV, 255, 13), I(CMP, 1, 1), I(JNE, 0, 0), I(JE, 1, 1), Nop(),
        C(EXIT, 11)}},
      {"a loop longer than the log's room",
       {I(MOV, 40, 1), I(PUSH, 1), I(POP), I(SUB, 1, 1), C(CMP, 1, 2), I(JNE, 5, 2), I(EXIT, 2)}},
      {"console instructions between them",
       {I(MOV, 'x', 10), I(PRINT, 10), C(READINT, 20), I(READSTR, 30), C(ADD, 20, 20), C(EXIT, 20)},
       1000,
       {"21", "ab"}},
      {"a failure the generic Step raises", {I(MOV, 5, 10), I(PUSH, 1), I(DIV, 10, 0)}},
      {"a jump from the end and the end of the file", {I(JMP, 1, 3), I(MOV, 1, 10), Nop()}},
      {"a budget spent mid-loop", {I(ADD, 1, 1), I(JMP, 1, 2)}, 25},
  };
  for (const Row& row : rows) {
    std::vector<LoggedStep> expected;
    TProgramFile plain(Open(row.Program));
    const End reference =
        RunOn(plain, row, [&](auto& f, MachineState& s, ConsolePort& c, std::int64_t& left) {
          StepLogger logger{expected, left};
          for (;;) {
            logger.DepthCellBefore = (*s.Cells)[StackDepthCell];
            const StepOutcome outcome = Step(f, s, c, logger);
            if (outcome != StepOutcome::Continue) return outcome;
          }
        });
    for (const Dispatch dispatch : {Dispatch::Threaded, Dispatch::Switch}) {
      std::vector<LoggedStep> logged;
      MappedProgramFile file(Open(row.Program));
      const End cycle =
          RunOn(file, row, [&](auto& f, MachineState& s, ConsolePort& c, std::int64_t& left) {
            std::vector<LoggedStep> room(4);
            StepLogger logger{logged, left};
            for (;;) {
              StepLog log{room.data(), room.size(), 0};
              StepOutcome outcome{};
              try {
                outcome = RunMappedCycleFor(left, f, s, c, dispatch, nullptr, {}, &log);
              } catch (...) {
                logged.insert(logged.end(), room.begin(), room.begin() + log.Count);
                throw;
              }
              logged.insert(logged.end(), room.begin(), room.begin() + log.Count);
              if (outcome != StepOutcome::Stopped) return outcome;
              logger.DepthCellBefore = (*s.Cells)[StackDepthCell];
              outcome = Step(f, s, c, logger);
              if (outcome != StepOutcome::Continue) return outcome;
            }
          });
      const std::string form = dispatch == Dispatch::Threaded ? "threaded" : "switch";
      EXPECT_EQ(cycle, reference) << row.Name << ", " << form;
      EXPECT_EQ(Described(logged), Described(expected)) << row.Name << ", " << form;
    }
  }
}

}  // namespace
}  // namespace zelk::machine
