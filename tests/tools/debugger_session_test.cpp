// The debugger's session in process: every way a run stops and goes on, over a scripted console
// and a program file in memory, with the whole dialogue compared.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "debugger/drive.h"
#include "debugger/record_source.h"
#include "debugger/session.h"
#include "debugger/shared_console.h"
#include "host/console_channel.h"
#include "test_fakes.h"
#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

using debugger::RecordSource;

// Passes everything to the scripted device, and first runs what is to happen before a read: the
// user (Ctrl+C) or another process (a new program file) acting while the program runs or waits.
class ActingDevice final : public host::ConsoleDevice {
 public:
  explicit ActingDevice(fakes::ScriptedConsoleDevice& device) : device_(device) {}

  std::map<int, std::function<void()>> BeforeRead;  // by the number of the read, from 1

  bool InputAvailable() override { return device_.InputAvailable(); }
  bool OutputAvailable() override { return device_.OutputAvailable(); }
  platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) override {
    if (const auto act = BeforeRead.find(device_.ReadCalls + 1); act != BeforeRead.end()) {
      act->second();
    }
    return device_.Read(buffer, size);
  }
  platform::IOCode Write(const std::uint8_t* bytes, std::size_t size) override {
    return device_.Write(bytes, size);
  }
  platform::Result<platform::OutputKind> QueryOutput() override { return device_.QueryOutput(); }

 private:
  fakes::ScriptedConsoleDevice& device_;
};

// A program file "by name": each run opens the bytes the name has at its start. Renamed() puts
// new bytes under the name, as the assembler does, while a run keeps the file it opened;
// Changed() writes into the file that runs, as another process writing it in place would. What
// the session is shown is the pinned file's, as FileRecords reads it.
class Files final : public RecordSource {
 public:
  explicit Files(std::vector<std::uint8_t> bytes) : named_(std::move(bytes)) {}

  template <class Work>
  void Open(Work&& work) {
    // Kept past the close: the session may show the pinned file's records until it unpins.
    open_ = std::make_unique<fakes::MemoryProgramFile>(named_);
    work(*open_);
    open_->Close();
  }

  void Renamed(std::vector<std::uint8_t> bytes) {
    named_ = std::move(bytes);
    replaced_ = pinned_ != nullptr;
  }
  void Changed(std::size_t offset, const std::vector<std::uint8_t>& with) {
    ASSERT_NE(open_, nullptr);
    open_->Overwrite(offset, with);
  }

  std::vector<machine::RecordBytes> Records(std::int32_t first, std::int32_t count) override {
    std::vector<machine::RecordBytes> records;
    const std::vector<std::uint8_t>& bytes = Shown();
    for (std::size_t at = static_cast<std::size_t>(first) * machine::RecordSize;
         at + machine::RecordSize <= bytes.size() && records.size() < std::size_t(count);
         at += machine::RecordSize) {
      machine::RecordBytes r{};
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), r.size(), r.begin());
      records.push_back(r);
    }
    return records;
  }
  std::int32_t RecordCount() override {
    return static_cast<std::int32_t>(Shown().size() / machine::RecordSize);
  }
  std::vector<std::uint8_t> Bytes() override { return Shown(); }
  void Pin() override { pinned_ = open_.get(); }
  void Unpin() override {
    pinned_ = nullptr;
    replaced_ = false;
  }
  bool Replaced() override { return replaced_; }
  std::string Name() const override { return "prog.zelk"; }

 private:
  const std::vector<std::uint8_t>& Shown() const {
    return pinned_ != nullptr ? pinned_->Contents() : named_;
  }

  std::vector<std::uint8_t> named_;
  std::unique_ptr<fakes::MemoryProgramFile> open_;
  fakes::MemoryProgramFile* pinned_ = nullptr;
  bool replaced_ = false;
};

// One session: the assembled program, the lines typed, and everything written.
class SessionTest : public testing::Test {
 protected:
  void Load(std::string_view source) { files_ = std::make_unique<Files>(AssembleClean(source)); }

  // Types the lines, one read each, and runs the session to its end.
  std::string Run(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) scripted_.Reads.push_back({line + "\n"});
    debugger::Session session({.Console = console_, .Program = *files_, .Interrupt = &interrupt_});
    EXPECT_EQ(debugger::RunInteractive(session, [&](auto&& work) { files_->Open(work); }), 0);
    console_.Flush();
    return scripted_.Written();
  }

  fakes::ScriptedConsoleDevice scripted_;
  ActingDevice acting_{scripted_};
  debugger::EndNoticingDevice noticing_{acting_};
  host::ConsoleChannel channel_{noticing_};
  debugger::SharedConsole console_{channel_, noticing_};
  std::unique_ptr<Files> files_;
  volatile std::sig_atomic_t interrupt_ = 0;
};

// Records 0000 to 0006; cell 11 changes at 0002 only.
constexpr std::string_view kStraight =
    "mov 1, [10]\n"
    "mov 2, [10]\n"
    "mov 3, [11]\n"
    "add [10], 1\n"
    "mov 4, [12]\n"
    "mov 5, [12]\n"
    "exit 7\n";

struct StopCase {
  const char* Name;
  std::string_view Source;
  std::vector<std::string> Lines;
  std::string Dialogue;  // what the session writes, prompts and all
  friend void PrintTo(const StopCase& row, std::ostream* out) { *out << row.Name; }
};

class Stops : public SessionTest, public testing::WithParamInterface<StopCase> {};

TEST_P(Stops, DialogueIsExact) {
  Load(GetParam().Source);
  EXPECT_EQ(Run(GetParam().Lines), GetParam().Dialogue);
}

const std::string kEntry = "=> 0000  mov 1, [10]\n(zdb) ";
const std::string kExited = "The program exited with value 7.\n(zdb) \n";

INSTANTIATE_TEST_SUITE_P(
    Session, Stops,
    testing::Values(
        StopCase{"StepCount",
                 kStraight,
                 {"step 3", "step", ""},
                 kEntry + "=> 0003  add [10], 1\n(zdb) => 0004  mov 4, [12]\n(zdb) "
                          "=> 0005  mov 5, [12]\n(zdb) \n"},
        StopCase{"Breakpoint",
                 kStraight,
                 {"break 4", "continue", "continue"},
                 kEntry +
                     "Breakpoint 1 at 0004\n(zdb) Breakpoint 1\n=> 0004  mov 4, [12]\n"
                     "(zdb) " +
                     kExited},
        StopCase{"Watchpoint",
                 kStraight,
                 {"watch 11", "continue", "continue"},
                 kEntry +
                     "Watchpoint 1 on [11]: 0\n(zdb) Watchpoint 1: [11] 0 -> 3\n"
                     "=> 0003  add [10], 1\n(zdb) " +
                     kExited},
        // The count of a step cut short by a breakpoint is spent: continue runs to the end.
        StopCase{"ContinueAfterAStepCutShort",
                 kStraight,
                 {"break 2", "step 5", "continue"},
                 kEntry +
                     "Breakpoint 1 at 0002\n(zdb) Breakpoint 1\n=> 0002  mov 3, [11]\n"
                     "(zdb) " +
                     kExited},
        // So is the count of one cut short by a watchpoint: the next step is one instruction.
        StopCase{"StepAfterAStepCutShort",
                 kStraight,
                 {"watch 11", "step 5", "step"},
                 kEntry + "Watchpoint 1 on [11]: 0\n(zdb) Watchpoint 1: [11] 0 -> 3\n"
                          "=> 0003  add [10], 1\n(zdb) => 0004  mov 4, [12]\n(zdb) \n"},
        // A watchpoint's cell is no record: a breakpoint at that number is a new one.
        StopCase{"BreakpointBesideAWatchpoint",
                 kStraight,
                 {"watch 0", "break 0", "break 0", "info breakpoints"},
                 kEntry + "Watchpoint 1 on [0]: 0\n(zdb) Breakpoint 2 at 0000\n"
                          "(zdb) Breakpoint 2 is at 0000 already.\n"
                          "(zdb) 1  watchpoint on [0]\n2  breakpoint at 0000\n(zdb) \n"},
        StopCase{"Exit",
                 kStraight,
                 {"continue", "step"},
                 kEntry + "The program exited with value 7.\n"
                          "(zdb) The program is not running: run starts it again.\n(zdb) \n"},
        StopCase{"EndOfFile",
                 "mov 1, [10]\nadd [10], 1\n",
                 {"continue"},
                 kEntry + "The program reached the end of its file: exit value 0.\n(zdb) \n"},
        StopCase{"Failure",
                 "mov 1, [10]\ndiv [10], 0\nexit 1\n",
                 {"continue", "print 10"},
                 kEntry + "Failure at 0001: EDivByZero -> Division durch Null\n"
                          "=> 0001  div [10], 0\n[10] = 1\n"
                          "EqualFlag 0  CompareArmed 0  depth 0\n"
                          "(zdb) [10] = 1 (0x00000001)\n(zdb) \n"},
        // run starts anew with the stops kept; the step under way is forgotten.
        StopCase{"RunAgain",
                 kStraight,
                 {"break 1", "step 3", "run", "continue", "continue"},
                 kEntry +
                     "Breakpoint 1 at 0001\n(zdb) Breakpoint 1\n=> 0001  mov 2, [10]\n"
                     "(zdb) " +
                     kEntry + "Breakpoint 1\n=> 0001  mov 2, [10]\n(zdb) " + kExited}),
    [](const testing::TestParamInfo<StopCase>& row) { return std::string(row.param.Name); });

// Ctrl+C while the program waits for its line: the run stops before the next instruction.
TEST_F(SessionTest, InterruptStopsBeforeTheNextInstruction) {
  Load(".string [100], \"\"\nloop: readstr [100]\njmp loop\n");
  acting_.BeforeRead[2] = [&] { interrupt_ = 1; };  // the program's read
  EXPECT_EQ(Run({"continue", "typed"}),
            "=> 0000  mov 0, [100]\n(zdb) Interrupted\n"
            "=> 0002  jmp L1\n(zdb) \n");
}

// Another process writes the file that runs, in place: the run reads what is there now.
TEST_F(SessionTest, AProgramChangedUnderTheRunRunsAsItNowIs) {
  Load(kStraight);
  acting_.BeforeRead[3] = [&] {
    files_->Changed(6 * machine::RecordSize, AssembleClean("exit 9\n"));
  };
  EXPECT_EQ(Run({"break 4", "continue", "continue"}),
            kEntry +
                "Breakpoint 1 at 0004\n(zdb) Breakpoint 1\n=> 0004  mov 4, [12]\n"
                "(zdb) The program exited with value 9.\n(zdb) \n");
}

// The program assembled anew while stopped: the name has a new file, the run keeps the one it
// opened. What is shown is what runs, and the debugger says so once; run takes the new file.
TEST_F(SessionTest, AProgramAssembledAnewWhileStoppedShowsWhatRuns) {
  Load(kStraight);
  acting_.BeforeRead[3] = [&] { files_->Renamed(AssembleClean("exit 1\nexit 2\nexit 3\n")); };
  EXPECT_EQ(Run({"break 1", "continue", "step", "list", "continue", "run"}),
            kEntry +
                "Breakpoint 1 at 0001\n(zdb) Breakpoint 1\n=> 0001  mov 2, [10]\n(zdb) "
                "The file 'prog.zelk' has been replaced since the run started: shown and run is "
                "the file it opened; run starts the new one.\n"
                "=> 0002  mov 3, [11]\n(zdb) "
                "   0000  mov 1, [10]                      E4 00 01 00 00 00 0A 00 00 00\n"
                "   0001  mov 2, [10]                      E4 00 02 00 00 00 0A 00 00 00\n"
                "=> 0002  mov 3, [11]                      E4 00 03 00 00 00 0B 00 00 00\n"
                "   0003  add [10], 1                      F0 00 0A 00 00 00 01 00 00 00\n"
                "   0004  mov 4, [12]                      E4 00 04 00 00 00 0C 00 00 00\n"
                "   0005  mov 5, [12]                      E4 00 05 00 00 00 0C 00 00 00\n"
                "   0006  exit 7                           00 00 07 00 00 00 00 00 00 00\n"
                "(zdb) " +
                kExited.substr(0, kExited.size() - 1) + "=> 0000  exit 1\n(zdb) \n");
}

}  // namespace
}  // namespace zelk::tools_test
