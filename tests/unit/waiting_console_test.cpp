// Console input handed over piecewise by the host: a read that finds no whole line comes back for
// input with nothing changed, and the run, resumed as the input comes, ends exactly as it does
// on a device that waits for all of it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failures/failures.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "host/front_end.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"
#include "test_fakes.h"

namespace zelk {
namespace {

using fakes::MemoryProgramFile;
using machine::CellCount;
using machine::MachineState;
using machine::OpCode;
using machine::StepOutcome;
using machine::TZELKInstruction;
using platform::IOCode;

TZELKInstruction Rec(OpCode op, std::uint8_t mode, std::uint32_t a = 0, std::uint32_t b = 0) {
  return {static_cast<std::uint8_t>(op), mode, a, b};
}
constexpr std::uint8_t kCell = machine::CellMode;
constexpr std::uint8_t kImm = machine::ImmediateMode;

// Every kind of console read and a write between them: lines onto the stack, numbers into a
// cell and through one, then the lengths printed back as the program's exit value.
std::vector<TZELKInstruction> Reader() {
  return {
      Rec(OpCode::MOV, kImm, 'o', 100), Rec(OpCode::MOV, kImm, 'k', 101),
      Rec(OpCode::MOV, kImm, 20, 3),    Rec(OpCode::READSTR, kCell, 1),
      Rec(OpCode::PRINTLN, kCell, 100), Rec(OpCode::READINT, kCell, 2),
      Rec(OpCode::READINT, kImm, 3),    Rec(OpCode::PUSH, kImm, 7),
      Rec(OpCode::READSTR, kCell, 4),   Rec(OpCode::PRINT, kCell, 100),
      Rec(OpCode::READSTR, kCell, 5),   Rec(OpCode::READINT, kCell, 6),
      Rec(OpCode::READSTR, kCell, 7),   Rec(OpCode::EXIT, kCell, 1),
  };
}

// The input as the host hands it over: runs of bytes, each end of the input between two of them.
struct InputCase {
  const char* Name;
  std::vector<std::string> Segments;
};

const std::string kLong(300, 'a');

const InputCase kInputs[] = {
    {"CR LF", {"first\r\n12\r\n-7\r\nfour\r\nfive\r\n99\r\nseven\r\n"}},
    {"lone CR", {"a\rb\r\n1\r2\n\r3\nx\ry\r\r\n\r\n5\r\n\r"}},
    {"byte 26 in the text and in the skip phase",
     {"ab\x1A"
      "cd\nef\n12\x1A\n34\n\x1A\x1A\nz\n"}},
    {"no final line end", {"line\n42\n-1\nlast"}},
    {"lines over 128 bytes", {kLong + "\n" + std::string(200, '1') + "\n3\n" + kLong + "b\n"}},
    {"end of input in the skip phase, then more",
     {"ab\x1A"
      "cd",
      "12\n3\nmore\n"}},
    {"ends of input between lines", {"one\n", "", "7\n", "8\nrest"}},
    {"nothing at all", {}},
};

// How the host hands the input over, as device reads would deliver it.
enum class Split { AllAtOnce, ByLine, ByByte };

std::vector<std::string> Pieces(const std::string& segment, Split split) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const bool cut = split == Split::ByByte || (split == Split::ByLine && segment[i] == '\n');
    if (cut) {
      pieces.push_back(segment.substr(from, i + 1 - from));
      from = i + 1;
    }
  }
  if (from < segment.size()) pieces.push_back(segment.substr(from));
  return pieces;
}

// The host's side: the pieces in order, an empty optional for an end of the input.
std::vector<std::optional<std::string>> Handovers(const InputCase& input, Split split) {
  std::vector<std::optional<std::string>> all;
  for (std::size_t s = 0; s < input.Segments.size(); ++s) {
    if (s > 0) all.push_back(std::nullopt);
    for (std::string& piece : Pieces(input.Segments[s], split)) all.push_back(std::move(piece));
  }
  return all;
}

// What a device that waits delivers: 128-byte reads, an empty read at each end of the input.
fakes::ScriptedConsoleDevice WaitingDevice(const InputCase& input) {
  fakes::ScriptedConsoleDevice device;
  for (std::size_t s = 0; s < input.Segments.size(); ++s) {
    if (s > 0) device.Reads.push_back({""});
    const std::string& segment = input.Segments[s];
    for (std::size_t at = 0; at < segment.size(); at += host::ConsoleBufferSize)
      device.Reads.push_back({segment.substr(at, host::ConsoleBufferSize)});
  }
  return device;
}

// The next handover; once they are all done, an end of the input for every read that asks, as
// a device at its end answers every read.
void HandOver(host::QueuedConsoleDevice& device,
              const std::vector<std::optional<std::string>>& handovers, std::size_t& next) {
  if (next < handovers.size() && handovers[next]) {
    device.Provide(*handovers[next]);
  } else {
    device.EndInput();
  }
  ++next;
}

struct Snapshot {
  std::array<std::uint32_t, CellCount> Cells;
  std::vector<std::uint32_t> Stack;
  bool EqualFlag;
  bool CompareArmed;
  std::int32_t ExitValue;
  std::int32_t FilePosition;
  std::int64_t StepsLeft;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(const MachineState& s, MemoryProgramFile& file, std::int64_t left) {
  return {*s.Cells,    s.Stack.Values(), s.EqualFlag, s.CompareArmed,
          s.ExitValue, file.Position(),  left};
}

struct Ending {
  StepOutcome How;
  Snapshot State;
  std::string Output;
  int Waits = 0;

  bool operator==(const Ending& o) const {
    return How == o.How && State == o.State && Output == o.Output;
  }
};

class WaitingConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { failures::SetPendingIOResult(IOCode::None); }
  void TearDown() override { failures::SetPendingIOResult(IOCode::None); }
};

// A run of the reader on a device, with a step budget.
template <class Device>
struct Rig {
  Rig(Device&& from, std::int64_t budget) : device(std::move(from)), left(budget) {}
  Snapshot Now() { return Take(state, file, left); }

  Device device;
  host::ConsoleChannel channel{device};
  MemoryProgramFile file{Reader()};
  machine::TZELKStack stack;
  MachineState state{stack};
  std::int64_t left;
  machine::StepBudget observer{left};
};

Ending RunWaiting(const InputCase& input, std::int64_t budget) {
  Rig rig(WaitingDevice(input), budget);
  const StepOutcome how = machine::RunProgram(rig.file, rig.state, rig.channel, rig.observer);
  rig.channel.Flush();
  return {how, rig.Now(), rig.device.Written()};
}

// Steps one at a time, handing over the next piece whenever a read comes back for input: such
// a step leaves the machine as a stop before the record's fetch (the depth in cell 255, the file
// at the record, no step counted), and a second one before any input changes nothing at all.
Ending RunPiecewise(const InputCase& input, Split split, std::int64_t budget) {
  Rig rig(host::QueuedConsoleDevice(platform::OutputKind::FileOrPipe), budget);
  auto& [device, channel, file, stack, state, left, observer] = rig;
  const std::vector<std::optional<std::string>> handovers = Handovers(input, split);
  std::size_t next = 0;
  int waits = 0;
  std::string output;
  for (;;) {
    Snapshot before = Take(state, file, left);
    const StepOutcome how = machine::Step(file, state, channel, observer);
    if (how == StepOutcome::Continue) continue;
    if (how != StepOutcome::NeedsInput) {
      channel.Flush();
      output += device.TakeOutput();
      return {how, Take(state, file, left), output, waits};
    }
    ++waits;
    before.Cells[machine::StackDepthCell] = static_cast<std::uint32_t>(stack.Size());
    const Snapshot waiting = Take(state, file, left);
    EXPECT_EQ(waiting, before) << "a read that needs input changed the machine";
    EXPECT_EQ(machine::Step(file, state, channel, observer), StepOutcome::NeedsInput);
    EXPECT_EQ(Take(state, file, left), waiting) << "asking again changed the machine";
    EXPECT_EQ(failures::PendingIOResult(), IOCode::None);
    if (waits > 10000) {
      ADD_FAILURE() << "the reads go on asking for input";
      return {how, waiting, output, waits};
    }
    HandOver(device, handovers, next);
  }
}

TEST_F(WaitingConsoleTest, PiecewiseInputEndsAsAWaitingDeviceDoes) {
  for (const InputCase& input : kInputs) {
    const Ending waited = RunWaiting(input, 1000);
    EXPECT_EQ(waited.How, StepOutcome::Exited) << input.Name;
    for (const Split split : {Split::AllAtOnce, Split::ByLine, Split::ByByte}) {
      const Ending piecewise = RunPiecewise(input, split, 1000);
      EXPECT_TRUE(piecewise == waited)
          << input.Name << ", split " << static_cast<int>(split) << ": exit "
          << piecewise.State.ExitValue << " against " << waited.State.ExitValue << ", output '"
          << piecewise.Output << "' against '" << waited.Output << "'";
      if (split == Split::ByByte && !input.Segments.empty()) {
        EXPECT_GT(piecewise.Waits, 8) << input.Name;
      }
    }
  }
}

// A budget that runs out at any point, a wait before it or not, stops at the same record with
// the same state: the retried fetches count nothing.
TEST_F(WaitingConsoleTest, StepBudgetsStayExactAcrossWaits) {
  const InputCase& input = kInputs[0];
  for (std::int64_t budget = 0; budget <= 15; ++budget) {
    const Ending waited = RunWaiting(input, budget);
    const Ending piecewise = RunPiecewise(input, Split::ByByte, budget);
    EXPECT_TRUE(piecewise == waited) << "budget " << budget;
  }
}

// A read that fails a cell check fails at once, as before, and waits for nothing.
TEST_F(WaitingConsoleTest, ACellCheckFailsBeforeAnyWait) {
  for (const TZELKInstruction& read :
       {Rec(OpCode::READSTR, kCell, CellCount), Rec(OpCode::READINT, kCell, CellCount),
        Rec(OpCode::READINT, kImm, 9)}) {
    host::QueuedConsoleDevice device;
    host::ConsoleChannel channel(device);
    MemoryProgramFile file({Rec(OpCode::MOV, kImm, CellCount, 9), read});
    machine::TZELKStack stack;
    MachineState state(stack);
    machine::NoObserver none;
    EXPECT_EQ(machine::Step(file, state, channel, none), StepOutcome::Continue);
    EXPECT_THROW(machine::Step(file, state, channel, none), failures::Exception);
  }
}

// The whole dialogue on the host's device: every read of it comes back for input, and the
// transcript is the one a waiting device gives, byte for byte.
class FrontEndTest : public WaitingConsoleTest {
 protected:
  void SetUp() override {
    WaitingConsoleTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("zelk-front-end-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    WaitingConsoleTest::TearDown();
  }

  std::string Program(const std::string& name, const std::vector<TZELKInstruction>& records) {
    const std::filesystem::path path = dir_ / name;
    const std::vector<std::uint8_t> bytes = fakes::Bytes(records);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::filesystem::path dir_;
};

std::string WaitingTranscript(const std::string& input, std::vector<std::uint32_t>& stackAfter) {
  fakes::ScriptedConsoleDevice device = WaitingDevice({"", {input}});
  device.Kind = {platform::OutputKind::CharacterDevice};
  host::ConsoleChannel channel(device);
  machine::TZELKStack stack;
  host::RunFrontEnd(channel, stack);
  channel.Flush();
  stackAfter = stack.Values();
  return device.Written();
}

TEST_F(FrontEndTest, EveryReadOfTheDialogueWaitsAndTheTranscriptIsTheSame) {
  const std::string reader = Program("reader.zelk", Reader());
  const std::string failing = Program(
      "failing.zelk", {Rec(OpCode::READSTR, kCell, 1), Rec(OpCode::READINT, kCell, CellCount)});
  const std::string inputs[] = {
      reader + "\r\nfirst\n12\n-7\nfour\nfive\n99\nseven\n\n",
      reader + "\nfew\n",      // the program's reads and the closing one meet the end
      failing + "\nline\n\n",  // a failure of the program, reported, then the closing read
      dir_.string() + "/missing.zelk\n\n",
  };
  for (const std::string& input : inputs) {
    std::vector<std::uint32_t> waitedStack;
    const std::string waited = WaitingTranscript(input, waitedStack);
    // And each call of the dialogue bounded to a few instructions (0: unbounded), as the page
    // runs it.
    for (const auto& [split, budgetOfCall] :
         {std::pair{Split::AllAtOnce, 0}, std::pair{Split::ByLine, 0}, std::pair{Split::ByByte, 0},
          std::pair{Split::AllAtOnce, 1}, std::pair{Split::ByLine, 3}}) {
      const std::int64_t budget = budgetOfCall;
      host::QueuedConsoleDevice device;
      host::ConsoleChannel channel(device);
      machine::TZELKStack stack;
      host::FrontEnd frontEnd(channel, stack);
      std::string transcript;
      const std::vector<std::optional<std::string>> handovers = Handovers({"", {input}}, split);
      std::size_t next = 0;
      std::size_t slices = 0;
      const auto resume = [&] {
        std::int64_t left = budget;
        return frontEnd.Resume(budget == 0 ? nullptr : &left);
      };
      for (host::FrontEnd::Progress progress = resume(); progress != host::FrontEnd::Progress::Done;
           progress = resume()) {
        transcript += device.TakeOutput();
        if (progress == host::FrontEnd::Progress::Sliced) {
          ASSERT_NE(budget, 0);
          ASSERT_LT(++slices, 10000u) << input;
          continue;
        }
        ASSERT_LT(next, 10000u) << input;
        HandOver(device, handovers, next);
      }
      // The dialogue is over: resuming it again reads nothing and writes nothing.
      EXPECT_EQ(frontEnd.Resume(), host::FrontEnd::Progress::Done);
      channel.Flush();
      transcript += device.TakeOutput();
      EXPECT_EQ(transcript, waited)
          << input << ", split " << static_cast<int>(split) << ", budget " << budget;
      // A program that runs to its exit runs in more than one call of one step.
      if (budget == 1 && waited.find("ZELK exit code") != std::string::npos) {
        EXPECT_GT(slices, 5u) << input;
      }
      EXPECT_EQ(stack.Values(), waitedStack) << input;
    }
  }
}

}  // namespace
}  // namespace zelk
