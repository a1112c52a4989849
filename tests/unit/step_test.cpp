// One cycle at a time: what the observer is told and when, its stop before the fetch, and the
// step's outcomes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "platform/io_code.h"
#include "test_fakes.h"

namespace zelk::machine {
namespace {

using fakes::MemoryConsole;
using fakes::MemoryProgramFile;
using platform::IOCode;

TZELKInstruction Imm(OpCode op, std::uint32_t a = 0, std::uint32_t b = 0) {
  return {static_cast<std::uint8_t>(op), ImmediateMode, a, b};
}

// One call of the observer, with the file's own position at that moment: before the fetch it
// is still the told record's, before the execution already past it.
struct Call {
  std::int32_t record;
  std::int32_t filePosition;
  std::uint32_t cell255;
  TZELKInstruction ins{};

  friend bool operator==(const Call&, const Call&) = default;
};

void PrintTo(const Call& c, std::ostream* os) {
  *os << "{record " << c.record << ", file at " << c.filePosition << ", cell 255 = " << c.cell255
      << ", ";
  PrintTo(c.ins, os);
  *os << "}";
}

// Writes down every call; refuses the fetch of `stopBefore` once.
struct Recorder {
  explicit Recorder(MemoryProgramFile& f) : file(f) {}

  bool BeforeFetch(std::int32_t record, const MachineState& s) {
    fetches.push_back({record, file.Position(), (*s.Cells)[StackDepthCell]});
    if (stopBefore != record) return true;
    stopBefore.reset();
    return false;
  }
  void BeforeExecute(std::int32_t record, const MachineState& s, const TZELKInstruction& ins) {
    executes.push_back({record, file.Position(), (*s.Cells)[StackDepthCell], ins});
  }

  MemoryProgramFile& file;
  std::optional<std::int32_t> stopBefore;
  std::vector<Call> fetches;
  std::vector<Call> executes;
};

static_assert(StepObserver<Recorder>);

class StepTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(failures::PendingIOResult(), IOCode::None); }

  TZELKStack stack;
  MachineState state{stack};
  MemoryConsole console;
};

TEST_F(StepTest, ObserverIsToldEachRecordAcrossJumpsAndAnUnalignedSeek) {
  const std::vector<TZELKInstruction> program = {
      Imm(OpCode::PUSH, 5, 77),  // Operand2 is never read by PUSH: bytes 6 to 9 read as 77 below
      Imm(OpCode::MOV, 7, StackDepthCell),  // overwritten by the next store
      Imm(OpCode::JMP, 4, 0),
      Imm(OpCode::EXIT, 99),
      Imm(OpCode::JMP, 429496730, 0),  // byte 4, inside record 0
  };
  // Ten bytes from byte 4: the high half of PUSH's Operand1 (EXIT, immediate), its Operand2 and
  // the first four bytes of the MOV.
  const auto fromByte4 = TZELKInstruction{0x00, 0x00, 77, 0x000700E4};
  MemoryProgramFile file(program);
  Recorder recorder(file);

  std::vector<StepOutcome> outcomes;
  for (int i = 0; i < 5; ++i) outcomes.push_back(Step(file, state, console, recorder));

  EXPECT_EQ(outcomes, (std::vector<StepOutcome>{StepOutcome::Continue, StepOutcome::Continue,
                                                StepOutcome::Continue, StepOutcome::Continue,
                                                StepOutcome::Exited}));
  EXPECT_EQ(state.ExitValue, 77);
  EXPECT_EQ(recorder.fetches,
            (std::vector<Call>{{0, 0, 0}, {1, 1, 1}, {2, 2, 1}, {4, 4, 1}, {0, 0, 1}}));
  EXPECT_EQ(recorder.executes, (std::vector<Call>{{0, 1, 0, program[0]},
                                                  {1, 2, 1, program[1]},
                                                  {2, 3, 1, program[2]},
                                                  {4, 5, 1, program[4]},
                                                  {0, 1, 1, fromByte4}}));
}

TEST_F(StepTest, StopBeforeTheFetchReadsNothingAndTheNextStepRunsThatRecord) {
  MemoryProgramFile file(std::vector<TZELKInstruction>{
      Imm(OpCode::PUSH, 1), Imm(OpCode::PUSH, 2), {0x00, CellMode, StackDepthCell, 0}});
  Recorder recorder(file);
  recorder.stopBefore = 1;

  EXPECT_EQ(Step(file, state, console, recorder), StepOutcome::Continue);
  EXPECT_EQ(Step(file, state, console, recorder), StepOutcome::Stopped);
  EXPECT_EQ(file.Position(), 1);
  EXPECT_EQ(recorder.executes.size(), 1u);
  EXPECT_EQ(stack.Values(), std::vector<std::uint32_t>{1});

  // Rewritten while stopped: the record is fetched only when the run goes on.
  const auto push3 = Imm(OpCode::PUSH, 3);
  file.Overwrite(10, fakes::Bytes({push3}));
  EXPECT_EQ(Step(file, state, console, recorder), StepOutcome::Continue);
  EXPECT_EQ(Step(file, state, console, recorder), StepOutcome::Exited);

  EXPECT_EQ(stack.Values(), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(state.ExitValue, 2);
  EXPECT_EQ(recorder.fetches, (std::vector<Call>{{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {2, 2, 2}}));
  ASSERT_EQ(recorder.executes.size(), 3u);
  EXPECT_EQ(recorder.executes[1], (Call{1, 2, 1, push3}));
}

TEST_F(StepTest, EndOfFileComesBeforeTheStoreAndTheObserver) {
  MemoryProgramFile file(std::vector<TZELKInstruction>{Imm(OpCode::JMP, 2, 0), Imm(OpCode::EXIT, 9),
                                                       Imm(OpCode::PUSH, 1)});
  Recorder recorder(file);

  EXPECT_EQ(Step(file, state, console, recorder), StepOutcome::Continue);
  EXPECT_EQ(Step(file, state, console, recorder), StepOutcome::Continue);
  EXPECT_EQ(Step(file, state, console, recorder), StepOutcome::EndOfFile);
  EXPECT_EQ(Step(file, state, console, recorder), StepOutcome::EndOfFile);

  EXPECT_EQ(state.ExitValue, 0);
  EXPECT_EQ((*state.Cells)[StackDepthCell], 0u);  // depth 1 after the PUSH was never stored
  EXPECT_EQ(recorder.fetches, (std::vector<Call>{{0, 0, 0}, {2, 2, 0}}));
  EXPECT_EQ(recorder.executes.size(), 2u);
}

TEST(RunAndCloseWithObserver, StopClosesOnceAndReturnsTheExitValueAsItStands) {
  MemoryProgramFile file(std::vector<TZELKInstruction>{Imm(OpCode::PUSH, 1), Imm(OpCode::PUSH, 2),
                                                       Imm(OpCode::EXIT, 5)});
  Recorder recorder(file);
  recorder.stopBefore = 1;
  TZELKStack stack;
  MemoryConsole console;

  EXPECT_EQ(RunAndClose(file, stack, console, recorder), 0);

  EXPECT_EQ(file.Closes, 1);
  EXPECT_EQ(file.Position(), 1);
  EXPECT_EQ(stack.Values(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(recorder.fetches.size(), 2u);
  EXPECT_EQ(recorder.executes.size(), 1u);
  EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
}

}  // namespace
}  // namespace zelk::machine
