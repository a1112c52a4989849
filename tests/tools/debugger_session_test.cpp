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
  // Keeps a reference and no copy, so the scripted device must outlive this one. The same device
  // also holds the read count that BeforeRead goes by.
  explicit ActingDevice(fakes::ScriptedConsoleDevice& device) : device_(device) {}

  // The program's own reads count along with the prompt's, since both come through this device:
  // with `continue` typed first, read 2 can be the line the running program waits for. An action
  // whose number is not reached does not run and nothing reports it, so a test that depends on one
  // has to notice that from its results.
  std::map<int, std::function<void()>> BeforeRead;  // by the number of the read, from 1

  bool InputAvailable() override { return device_.InputAvailable(); }
  bool OutputAvailable() override { return device_.OutputAvailable(); }
  platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) override {
    // ReadCalls has the reads made so far, so the one about to start is that plus 1. Looking up
    // with find leaves the map as it is; operator[] would add an empty function for every read,
    // and calling one throws std::bad_function_call.
    if (const auto act = BeforeRead.find(device_.ReadCalls + 1); act != BeforeRead.end()) {
      // Runs to its end before the line is fetched, so what it sets, such as the interrupt flag or
      // new file bytes, is in place when the reader goes on with the line.
      act->second();
    }
    return device_.Read(buffer, size);
  }
  // Passed on uncounted: only reads have numbers, so more or less output does not shift the moment
  // an action runs.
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
  // The bytes are records from offset 0 on, with no header: record n starts at n * RecordSize.
  explicit Files(std::vector<std::uint8_t> bytes) : named_(std::move(bytes)) {}

  // Makes a new file from the bytes the name has now, lends it to work and closes it when work
  // returns. The session calls this again for a new run or to go on after stepping back from the
  // end. Each call destroys the file of the call before, so that one must be unpinned by then.
  template <class Work>
  void Open(Work&& work) {
    // Kept past the close: the session may show the pinned file's records until it unpins.
    open_ = std::make_unique<fakes::MemoryProgramFile>(named_);
    work(*open_);
    open_->Close();
  }

  // Only the name gets the new bytes. open_ is left alone, so a run under way still executes the
  // old program, and Shown() still returns the old one while it is pinned. The new bytes count
  // from the next Open or Unpin on.
  void Renamed(std::vector<std::uint8_t> bytes) {
    named_ = std::move(bytes);
    // A replacement is worth reporting only while a run holds the older file. With nothing pinned,
    // Shown() returns the new bytes at once, so what is shown and what the name has are the same.
    replaced_ = pinned_ != nullptr;
  }
  // The offset is in bytes, so callers multiply a record's number by RecordSize: record 6 starts
  // at 60, with 10 bytes to a record. named_ is not touched, and a later Open starts from the
  // bytes without this change.
  void Changed(std::size_t offset, const std::vector<std::uint8_t>& with) {
    // Guards against a call before the first Open, when there is no file to write into. A fatal
    // assertion leaves only this function: the test that called it is marked as failed but goes
    // on.
    ASSERT_NE(open_, nullptr);
    open_->Overwrite(offset, with);
  }

  // Gives up to count whole records from number first on: fewer when the file ends sooner, none
  // when first is past its end or count is 0. Both numbers are converted to unsigned, so neither
  // may be negative.
  std::vector<machine::RecordBytes> Records(std::int32_t first, std::int32_t count) override {
    std::vector<machine::RecordBytes> records;
    // Chosen anew at each call, so the same record number can give other bytes after a Pin or an
    // Unpin.
    const std::vector<std::uint8_t>& bytes = Shown();
    // With 70 bytes, first 5 and count 4, the offset goes 50, 60, 70. The first two pass, since
    // their records end at 60 and 70; the third would end at 80, so two records come back. An
    // incomplete record at the end fails the same check and is left out.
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
    // The division drops an incomplete record at the end, in agreement with Records(): 75 bytes
    // still count as 7 records.
    return static_cast<std::int32_t>(Shown().size() / machine::RecordSize);
  }
  std::vector<std::uint8_t> Bytes() override { return Shown(); }
  // Only borrows the file; open_ stays its owner. Before the first Open this pins null, which
  // Shown() takes as nothing pinned.
  void Pin() override { pinned_ = open_.get(); }
  // Lets go of the run's file and forgets its replacement with it: from here on the name's bytes
  // are shown, so there is no difference left to report. It has to come before the next Open, or
  // pinned_ would point at a destroyed file.
  void Unpin() override {
    pinned_ = nullptr;
    replaced_ = false;
  }
  bool Replaced() override { return replaced_; }
  std::string Name() const override { return "prog.zelk"; }

 private:
  // The one place that chooses between the run's file and the name's, so Records(), RecordCount()
  // and Bytes() cannot disagree on which program they describe. The result is a reference and not
  // to be kept over a Renamed(); Bytes() hands out a copy.
  const std::vector<std::uint8_t>& Shown() const {
    return pinned_ != nullptr ? pinned_->Contents() : named_;
  }

  std::vector<std::uint8_t> named_;
  // Null until the first Open, then the latest file opened, also after its close.
  std::unique_ptr<fakes::MemoryProgramFile> open_;
  fakes::MemoryProgramFile* pinned_ = nullptr;
  bool replaced_ = false;
};

// One session: the assembled program, the lines typed, and everything written.
class SessionTest : public testing::Test {
 protected:
  // Has to come before Run(), which dereferences files_.
  void Load(std::string_view source) { files_ = std::make_unique<Files>(AssembleClean(source)); }

  // Types the lines, one read each, and runs the session to its end.
  std::string Run(const std::vector<std::string>& lines) {
    // Commands and the program's own input go into one queue, in the order they are read. In
    // {"step", "41"} the step runs a readint, which takes the 41, so the prompt never sees it as a
    // command.
    for (const std::string& line : lines) scripted_.Reads.push_back({line + "\n"});
    // The flag goes in as a pointer, so an action in BeforeRead can raise it in the middle of a
    // run.
    debugger::Session session({.Console = console_, .Program = *files_, .Interrupt = &interrupt_});
    // The lambda is called for each opening of the program and gives the session whatever bytes
    // the name has at that moment. The 0 expected is the debugger's own result: it holds also when
    // the program exits with 7 or fails.
    EXPECT_EQ(debugger::RunInteractive(session, [&](auto&& work) { files_->Open(work); }), 0);
    // Written() asks the device at the far end, so anything the console still holds back has to be
    // pushed out first, or the end of the dialogue could be missing.
    console_.Flush();
    return scripted_.Written();
  }

  // Each object from here to console_ is built over one or more of those above it. Members are
  // constructed in the order of their declaration, so this order has to stay.
  fakes::ScriptedConsoleDevice scripted_;
  ActingDevice acting_{scripted_};
  debugger::EndNoticingDevice noticing_{acting_};
  host::ConsoleChannel channel_{noticing_};
  debugger::SharedConsole console_{channel_, noticing_};
  std::unique_ptr<Files> files_;
  // The type a signal handler may write to. No signal is raised here: a test plays Ctrl+C by
  // setting it to 1.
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

// One row of a table: a program, what is typed and the full text expected. Both parameterized
// suites share the type, so a row can move between their tables unchanged.
struct StopCase {
  // Also becomes part of the test's name through the lambda at the end of each table. GoogleTest
  // accepts only letters, digits and underscores there, and no name twice within one table.
  const char* Name;
  // A view and no copy: the text must live as long as the tests do, as string literals and the
  // constants here do.
  std::string_view Source;
  // No quit is needed, since the session ends when the lines run out. An empty line repeats the
  // last command: "step 3", "step" and "" reach 0003, 0004 and 0005, so what is repeated is the
  // single step.
  std::vector<std::string> Lines;
  // Typed lines are not echoed, so an answer stands right behind the prompt it was typed at. Each
  // text ends in a prompt and a newline, written when the input is at its end.
  std::string Dialogue;  // what the session writes, prompts and all
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
  // without it the row would appear as raw bytes.
  friend void PrintTo(const StopCase& row, std::ostream* out) { *out << row.Name; }
};

// GoogleTest builds a new fixture for every row, so no breakpoint, cell or console text passes
// from one row to the next.
class Stops : public SessionTest, public testing::WithParamInterface<StopCase> {};

TEST_P(Stops, DialogueIsExact) {
  Load(GetParam().Source);
  EXPECT_EQ(Run(GetParam().Lines), GetParam().Dialogue);
}

// Written before the first line is read: the session stands at record 0000 with nothing executed.
// It fits every source that begins with this mov, not just kStraight.
const std::string kEntry = "=> 0000  mov 1, [10]\n(zdb) ";
// Includes the last prompt and the newline at the end of input, so it fits as it is only where
// nothing is typed after the exit.
const std::string kExited = "The program exited with value 7.\n(zdb) \n";

// The record shown at a stop is the next to run. A breakpoint stops before its record, a
// watchpoint after the one that wrote: cell 11 is set by 0002, so the stop shows 0003. A failed
// instruction has not completed and is shown itself. Both kinds of stop share one numbering, so
// `break 0` after `watch 0` becomes 2. Going on from a breakpoint does not hit it again at once:
// in RunAgain the first `continue` after `run` halts at 0001, and the second goes through to the
// exit.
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

// Counts [10] up to 3: records 0000 to 0004.
constexpr std::string_view kLoop =
    "mov 3, [11]\n"
    "loop: add [10], 1\n"
    "cmp [10], [11]\n"
    "jne loop, backward\n"
    "exit [10]\n";

// Reads a number and exits with one more.
constexpr std::string_view kReads =
    "readint [10]\n"
    "add [10], 1\n"
    "exit [10]\n";

// Rows in kLoop go by its count: each turn is add, cmp, jne, and [10] is 1, 2, 3 after the adds. A
// condition at 0001 is tested before the add, so `[10] == 2` first holds at the start of the third
// turn. Edits change the count: with [11] set to 1 and [10] to 0, a single add makes them equal
// and the program exits with 1. A class of its own makes this a separate suite, with its own
// table.
class Commands : public SessionTest, public testing::WithParamInterface<StopCase> {};

TEST_P(Commands, DialogueIsExact) {
  Load(GetParam().Source);
  EXPECT_EQ(Run(GetParam().Lines), GetParam().Dialogue);
}

// For the rows in kLoop; rows with another program spell out their first stop. Later stops show
// jne with L1 where the source has loop, since the text is made from the record and not from the
// source.
const std::string kLoopEntry = "=> 0000  mov 3, [11]\n(zdb) ";

// Reverse rows undo instructions newest first. After `step 6` the run is at 0003 with [10] at 2;
// `rs 5` undoes cmp, then the second add, and stops there because the watched cell went from 2 to
// 1. With a history of 2, `rs 3` after `step 4` undoes only jne and cmp and ends at 0002. The
// notice about written output comes with the first step back only. In ALineReadIsReadAgain the 41
// is typed once: after `rs`, readint gets the same line again and the exit value is 42.
INSTANTIATE_TEST_SUITE_P(
    Session, Commands,
    testing::Values(
        StopCase{"ConditionalBreakpoint",
                 kLoop,
                 {"break 1 if [10] == 2", "continue", "print 10", "info breakpoints", "continue"},
                 kLoopEntry + "Breakpoint 1 at 0001\n"
                              "(zdb) Breakpoint 1\n"
                              "=> 0001  add [10], 1\n"
                              "(zdb) [10] = 2 (0x00000002)\n"
                              "(zdb) 1  breakpoint at 0001 if [10] == 2\n"
                              "(zdb) The program exited with value 3.\n"
                              "(zdb) \n"},
        StopCase{"ConditionSetAndCleared",
                 kLoop,
                 {"break 1", "condition 1 [10] >= 1", "continue", "print 10", "condition 1",
                  "continue", "print 10", "condition 2 1"},
                 kLoopEntry +
                     "Breakpoint 1 at 0001\n"
                     "(zdb) 1 stops only when [10] >= 1.\n"
                     "(zdb) Breakpoint 1\n"
                     "=> 0001  add [10], 1\n"
                     "(zdb) [10] = 1 (0x00000001)\n"
                     "(zdb) 1 stops every time.\n"
                     "(zdb) Breakpoint 1\n"
                     "=> 0001  add [10], 1\n"
                     "(zdb) [10] = 2 (0x00000002)\n"
                     "(zdb) No breakpoint or watchpoint '2': info breakpoints lists them.\n"
                     "(zdb) \n"},
        StopCase{"ConditionalWatchpoint",
                 kLoop,
                 {"watch 10 if [10] == 3", "continue", "continue"},
                 kLoopEntry + "Watchpoint 1 on [10]: 0\n"
                              "(zdb) Watchpoint 1: [10] 2 -> 3\n"
                              "=> 0002  cmp [10], [11]\n"
                              "(zdb) The program exited with value 3.\n"
                              "(zdb) \n"},
        StopCase{"Until",
                 kLoop,
                 {"until 4", "print 10"},
                 kLoopEntry + "=> 0004  exit [10]\n"
                              "(zdb) [10] = 3 (0x00000003)\n"
                              "(zdb) \n"},
        StopCase{"JumpGoesOnThere",
                 kLoop,
                 {"break 4", "jump 4", "print 10", "continue"},
                 kLoopEntry + "Breakpoint 1 at 0004\n"
                              "(zdb) Going on at 0004\n"
                              "Breakpoint 1\n"
                              "=> 0004  exit [10]\n"
                              "(zdb) [10] = 0 (0x00000000)\n"
                              "(zdb) The program exited with value 0.\n"
                              "(zdb) \n"},
        StopCase{"SetCellsAndFlags",
                 kLoop,
                 {"step", "set [11] = 1", "set var 10 = -5 ", "set $eq = 1", "set $armed = 2",
                  "set [10] == 1", "info machine", "set [10] = 0", "continue"},
                 kLoopEntry + "=> 0001  add [10], 1\n"
                              "(zdb) [11] = 1 (0x00000001)\n"
                              "(zdb) [10] = -5 (0xFFFFFFFB)\n"
                              "(zdb) EqualFlag 1  CompareArmed 0  depth 0\n"
                              "(zdb) $armed is 0 or 1.\n"
                              "(zdb) Expected a value at '= 1'.\n"
                              "(zdb) $pc     0001\n"
                              "$eq     1\n"
                              "$armed  0\n"
                              "$depth  0\n"
                              "history 1 of 1000000 instructions kept\n"
                              "(zdb) [10] = 0 (0x00000000)\n"
                              "(zdb) The program exited with value 1.\n"
                              "(zdb) \n"},
        StopCase{"PushAndPop",
                 kLoop,
                 {"pop", "push 5", "push [11] == 0", "pop", "stack", "print $depth"},
                 kLoopEntry + "The stack is empty.\n"
                              "(zdb) depth 1, top first: 5\n"
                              "(zdb) depth 2, top first: 1 5\n"
                              "(zdb) Popped 1\n"
                              "(zdb) depth 1, top first: 5\n"
                              "(zdb) $depth = 1\n"
                              "(zdb) \n"},
        StopCase{"PrintFormats",
                 kLoop,
                 {"step", "set [12] = '%'", "print/x 11", "print/c 12", "print/u -1",
                  "print/d 0xFFFFFFFF", "p/x $depth", "print 12", "print [12] == 37 && !$eq",
                  "print [12] + 1", "print/q 12", "x/4 10", "x/2x 11"},
                 kLoopEntry + "=> 0001  add [10], 1\n"
                              "(zdb) [12] = 37 (0x00000025)\n"
                              "(zdb) [11] = 0x00000003\n"
                              "(zdb) [12] = 37 '%'\n"
                              "(zdb) -1 = 4294967295\n"
                              "(zdb) Cell 4294967295 is outside the cells 0 to 65535.\n"
                              "(zdb) $depth = 0x00000000\n"
                              "(zdb) [12] = 37 (0x00000025)\n"
                              "(zdb) [12] == 37 && !$eq = 1\n"
                              "(zdb) [12] + 1 = 38\n"
                              "(zdb) Unknown format 'q': x, d, u, c or s.\n"
                              "(zdb) [10..13] = 0 3 37 0\n"
                              "(zdb) [11..12] = 0x00000003 0x00000025\n"
                              "(zdb) \n"},
        StopCase{"NextIsStep",
                 kLoop,
                 {"next", "n 2"},
                 kLoopEntry + "=> 0001  add [10], 1\n"
                              "(zdb) => 0003  jne L1, backward\n"
                              "(zdb) \n"},
        StopCase{"DisplayAtEveryStop",
                 kLoop,
                 {"display 10", "display/x $depth", "step", "undisplay 1", "step", "info display",
                  "undisplay 7"},
                 kLoopEntry + "1: [10] = 0\n"
                              "(zdb) 2: $depth = 0x00000000\n"
                              "(zdb) => 0001  add [10], 1\n"
                              "1: [10] = 0\n"
                              "2: $depth = 0x00000000\n"
                              "(zdb) (zdb) => 0002  cmp [10], [11]\n"
                              "2: $depth = 0x00000000\n"
                              "(zdb) 2:  display/x $depth\n"
                              "(zdb) No display 7: info display lists them.\n"
                              "(zdb) \n"},
        StopCase{"ReverseStepAndGoOnAgain",
                 kLoop,
                 {"step 4", "rs", "rs 2", "print 10", "info history 2", "continue"},
                 kLoopEntry + "=> 0001  add [10], 1\n"
                              "(zdb) Stepping back: what the program wrote stays written; the "
                              "lines it read are read again.\n"
                              "=> 0003  jne L1, backward\n"
                              "(zdb) => 0001  add [10], 1\n"
                              "(zdb) [10] = 0 (0x00000000)\n"
                              "(zdb) 0000  mov 3, [11]                     [11] 0 -> 3\n"
                              "(zdb) The program exited with value 3.\n"
                              "(zdb) \n"},
        StopCase{"ReverseContinueToABreakpoint",
                 kLoop,
                 {"break 2", "continue", "continue", "print 10", "rc", "print 10"},
                 kLoopEntry + "Breakpoint 1 at 0002\n"
                              "(zdb) Breakpoint 1\n"
                              "=> 0002  cmp [10], [11]\n"
                              "(zdb) Breakpoint 1\n"
                              "=> 0002  cmp [10], [11]\n"
                              "(zdb) [10] = 2 (0x00000002)\n"
                              "(zdb) Stepping back: what the program wrote stays written; the "
                              "lines it read are read again.\n"
                              "Breakpoint 1\n"
                              "=> 0002  cmp [10], [11]\n"
                              "(zdb) [10] = 1 (0x00000001)\n"
                              "(zdb) \n"},
        StopCase{"ReverseContinueToTheStart",
                 kLoop,
                 {"step 4", "rc", "rs"},
                 kLoopEntry +
                     "=> 0001  add [10], 1\n"
                     "(zdb) Stepping back: what the program wrote stays written; the lines it read "
                     "are read again.\n"
                     "At the start of the run.\n"
                     "=> 0000  mov 3, [11]\n"
                     "(zdb) At the start of the run: there is nothing to step back through.\n"
                     "(zdb) \n"},
        StopCase{"ReverseStepStopsAtAWatchedChange",
                 kLoop,
                 {"step 6", "watch 10", "rs 5", "print 10"},
                 kLoopEntry + "=> 0003  jne L1, backward\n"
                              "(zdb) Watchpoint 1 on [10]: 2\n"
                              "(zdb) Stepping back: what the program wrote stays written; the "
                              "lines it read are read again.\n"
                              "Watchpoint 1: [10] 2 -> 1\n"
                              "=> 0001  add [10], 1\n"
                              "(zdb) [10] = 1 (0x00000001)\n"
                              "(zdb) \n"},
        StopCase{"StepBackUndoesAnEdit",
                 kLoop,
                 {"step 2", "set [10] = 9", "push 4", "rs", "print 10", "stack"},
                 kLoopEntry + "=> 0002  cmp [10], [11]\n"
                              "(zdb) [10] = 9 (0x00000009)\n"
                              "(zdb) depth 1, top first: 4\n"
                              "(zdb) Stepping back: what the program wrote stays written; the "
                              "lines it read are read again.\n"
                              "=> 0001  add [10], 1\n"
                              "(zdb) [10] = 0 (0x00000000)\n"
                              "(zdb) depth 0\n"
                              "(zdb) \n"},
        StopCase{"HistoryWithinItsBudget",
                 kLoop,
                 {"set history-size 2", "step 4", "rs 3", "rs", "set history-size 0", "step", "rs"},
                 kLoopEntry + "Stepping back keeps the last 2 steps.\n"
                              "(zdb) => 0001  add [10], 1\n"
                              "(zdb) Stepping back: what the program wrote stays written; the "
                              "lines it read are read again.\n"
                              "No older steps are kept (set history-size).\n"
                              "=> 0002  cmp [10], [11]\n"
                              "(zdb) No older steps are kept (set history-size).\n"
                              "(zdb) Stepping back keeps the last 0 steps.\n"
                              "(zdb) => 0003  jne L1, backward\n"
                              "(zdb) No older steps are kept (set history-size).\n"
                              "(zdb) \n"},
        StopCase{"StepBackFromTheExitAndGoOnAgain",
                 kLoop,
                 {"continue", "rs", "print 10", "rc", "continue"},
                 kLoopEntry + "The program exited with value 3.\n"
                              "(zdb) Stepping back: what the program wrote stays written; the "
                              "lines it read are read again.\n"
                              "=> 0004  exit [10]\n"
                              "(zdb) [10] = 3 (0x00000003)\n"
                              "(zdb) At the start of the run.\n"
                              "=> 0000  mov 3, [11]\n"
                              "(zdb) The program exited with value 3.\n"
                              "(zdb) \n"},
        StopCase{"StepBackFromAFailureMendAndGoOn",
                 "mov 1, [10]\ndiv [10], [11]\nexit [10]\n",
                 {"continue", "rs", "set [11] = 1", "continue"},
                 "=> 0000  mov 1, [10]\n"
                 "(zdb) Failure at 0001: EDivByZero -> Division durch Null\n"
                 "=> 0001  div [10], [11]\n"
                 "[10] = 1  [11] = 0\n"
                 "EqualFlag 0  CompareArmed 0  depth 0\n"
                 "(zdb) Stepping back: what the program wrote stays written; the lines it read are "
                 "read again.\n"
                 "=> 0001  div [10], [11]\n"
                 "(zdb) [11] = 1 (0x00000001)\n"
                 "(zdb) The program exited with value 1.\n"
                 "(zdb) \n"},
        StopCase{"ReverseContinueFromAFailureMendAndGoOn",
                 "mov 1, [10]\ndiv [10], [11]\nexit [10]\n",
                 {"continue", "rc", "set [11] = 1", "continue"},
                 "=> 0000  mov 1, [10]\n"
                 "(zdb) Failure at 0001: EDivByZero -> Division durch Null\n"
                 "=> 0001  div [10], [11]\n"
                 "[10] = 1  [11] = 0\n"
                 "EqualFlag 0  CompareArmed 0  depth 0\n"
                 "(zdb) Stepping back: what the program wrote stays written; the lines it read are "
                 "read again.\n"
                 "At the start of the run.\n"
                 "=> 0000  mov 1, [10]\n"
                 "(zdb) [11] = 1 (0x00000001)\n"
                 "(zdb) The program exited with value 1.\n"
                 "(zdb) \n"},
        StopCase{"StepBackFromTheEndOfTheFile",
                 "mov 4, [10]\npush 9\n",
                 {"continue", "rs", "stack", "continue"},
                 "=> 0000  mov 4, [10]\n"
                 "(zdb) The program reached the end of its file: exit value 0.\n"
                 "(zdb) Stepping back: what the program wrote stays written; the lines it read are "
                 "read again.\n"
                 "=> 0001  push 9\n"
                 "(zdb) depth 0\n"
                 "(zdb) The program reached the end of its file: exit value 0.\n"
                 "(zdb) \n"},
        StopCase{"NoStepBackFromTheEndWithoutHistory",
                 kLoop,
                 {"set history-size 0", "continue", "rs", "rc", "step"},
                 kLoopEntry + "Stepping back keeps the last 0 steps.\n"
                              "(zdb) The program exited with value 3.\n"
                              "(zdb) The program is not running: run starts it again.\n"
                              "(zdb) The program is not running: run starts it again.\n"
                              "(zdb) The program is not running: run starts it again.\n"
                              "(zdb) \n"},
        StopCase{"ALineReadIsReadAgain",
                 kReads,
                 {"step", "41", "rs", "print 10", "continue", "print 10"},
                 "=> 0000  readint [10]\n"
                 "(zdb) => 0001  add [10], 1\n"
                 "(zdb) Stepping back: what the program wrote stays written; the lines it read are "
                 "read again.\n"
                 "=> 0000  readint [10]\n"
                 "(zdb) [10] = 0 (0x00000000)\n"
                 "(zdb) The program exited with value 42.\n"
                 "(zdb) [10] = 42 (0x0000002A)\n"
                 "(zdb) \n"}),
    [](const testing::TestParamInfo<StopCase>& row) { return std::string(row.param.Name); });

// The commands as calls, with no text typed for them: what a front end without the prompt uses.
TEST_F(SessionTest, CommandsAreCallsWithResultsAsData) {
  Load(kLoop);
  // Queued directly instead of through Run(), because the actions below need the session object
  // itself. Only going on and ending are typed: read 1 delivers `continue`, read 2 `quit`.
  scripted_.Reads = {{"continue\n"}, {"quit\n"}};
  debugger::Session session({.Console = console_, .Program = *files_, .Interrupt = &interrupt_});
  // Numbers are copied out while the run is stopped. Each step back moves the same machine, so
  // earlier values are gone by the time the checks are made.
  struct AtTheStop {
    debugger::SteppedBack Back, Rest;
    std::uint32_t TurnEarlier = 0, AtStart = 0, Limit = 0;
    std::optional<std::int32_t> Position;
    std::uint64_t StepsAtStop = 0, StepsBack = 0, StepsAtStart = 0;  // the step it stands at
  };
  // Stays empty if the second read never comes, which tells a stop that was missed from one with
  // wrong numbers.
  std::optional<AtTheStop> seen;
  // Runs at the first prompt, with the program open and nothing executed, so the breakpoint and
  // the edit are both in place before `continue` arrives.
  acting_.BeforeRead[1] = [&] {
    std::string error;
    // The condition is tested on reaching 0002, just after the add: false on the first turn with
    // [10] at 1, true on the second with 2.
    const auto [point, added] =
        session.Core().AddBreakpoint(2, debugger::Expression::Parse("[10] == 2", nullptr, error));
    EXPECT_TRUE(added);
    EXPECT_EQ(point.Number, 1);
    session.Core().SetCell(11, 5);  // before the first instruction, which sets it to 3
  };
  // Five instructions have run by this read: mov, add, cmp, jne and add.
  acting_.BeforeRead[2] = [&] {
    EXPECT_EQ(session.Core().Position(), 2);
    EXPECT_EQ((*session.Core().State().Cells)[10], 2u);
    AtTheStop at;
    at.StepsAtStop = session.Core().Steps();
    // Undoes add, jne and cmp, in that order, and so lands on the cmp of the first turn. The
    // position is 2 again, but [10] goes from 2 to 1 and the step count from 5 to 2.
    at.Back = session.Core().StepBack(3);
    at.StepsBack = session.Core().Steps();
    at.Position = session.Core().Position();
    at.TurnEarlier = (*session.Core().State().Cells)[10];
    // Asks for more than there is: only the first add and the mov are left to undo, so two steps
    // are taken and OutOfHistory is set. Undoing the mov gives [11] the value it had just before,
    // the 5 set by the call, not 0.
    at.Rest = session.Core().StepBack(10);
    at.StepsAtStart = session.Core().Steps();
    at.AtStart = (*session.Core().State().Cells)[10];
    at.Limit = (*session.Core().State().Cells)[11];
    seen = at;
  };
  EXPECT_EQ(debugger::RunInteractive(session, [&](auto&& work) { files_->Open(work); }), 0);
  // Fatal, since the checks below dereference seen.
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Back.Steps, 3u);
  EXPECT_FALSE(seen->Back.OutOfHistory);
  EXPECT_EQ(seen->Position, 2);  // the loop's cmp, one turn earlier
  EXPECT_EQ(seen->TurnEarlier, 1u);
  // Back over the first turn to the start: the edit made there, before any instruction, stays.
  EXPECT_EQ(seen->Rest.Steps, 2u);
  EXPECT_TRUE(seen->Rest.OutOfHistory);
  EXPECT_EQ(seen->AtStart, 0u);
  EXPECT_EQ(seen->Limit, 5u);
  // The edits are no steps; each instruction undone is one less.
  EXPECT_EQ(seen->StepsAtStop, 5u);
  EXPECT_EQ(seen->StepsBack, 2u);
  EXPECT_EQ(seen->StepsAtStart, 0u);
}

// Ctrl+C while the program waits for its line: the run stops before the next instruction.
TEST_F(SessionTest, InterruptStopsBeforeTheNextInstruction) {
  // The program has no exit, so without the interrupt it would go on asking for lines. The .string
  // directive makes a record of its own, which puts readstr at 0001 and jmp at 0002.
  Load(".string [100], \"\"\nloop: readstr [100]\njmp loop\n");
  // The flag is up before the line is delivered, yet the read is not broken off: readstr still
  // gets `typed` and completes, and the stop shows 0002, the instruction after it.
  acting_.BeforeRead[2] = [&] { interrupt_ = 1; };  // the program's read
  EXPECT_EQ(Run({"continue", "typed"}),
            "=> 0000  mov 0, [100]\n(zdb) Interrupted\n"
            "=> 0002  jmp L1\n(zdb) \n");
}

// Another process writes the file that runs, in place: the run reads what is there now.
TEST_F(SessionTest, AProgramChangedUnderTheRunRunsAsItNowIs) {
  Load(kStraight);
  // Read 3 is the second `continue`, with the run standing at the breakpoint.
  acting_.BeforeRead[3] = [&] {
    // The exit at 0006 is still ahead of the stop at 0004 and changes from 7 to 9. One record
    // takes the place of one, so no other moves. A session that went on from records kept since
    // the start of the run would still end with 7.
    files_->Changed(6 * machine::RecordSize, AssembleClean("exit 9\n"));
  };
  EXPECT_EQ(Run({"break 4", "continue", "continue"}),
            kEntry +
                "Breakpoint 1 at 0004\n(zdb) Breakpoint 1\n=> 0004  mov 4, [12]\n"
                "(zdb) The program exited with value 9.\n(zdb) \n");
}

// Stepped back past a record that another process then rewrites: going forward runs it as it
// now is.
TEST_F(SessionTest, SteppedBackOverARecordChangedSinceItRunsAsItNowIs) {
  Load(kStraight);
  // Read 3 is `rs 3`: record 0002 has already run once in its old form, and its effect is in the
  // history.
  acting_.BeforeRead[3] = [&] {
    // Stepping back from 0004 to 0001 undoes the old mov of 3. On the way forward 0002 is read
    // from the file again and writes 9; had the history been replayed instead, `print 11` would
    // show 3.
    files_->Changed(2 * machine::RecordSize, AssembleClean("mov 9, [11]\n"));
  };
  EXPECT_EQ(Run({"break 4", "continue", "rs 3", "continue", "print 11"}),
            kEntry +
                "Breakpoint 1 at 0004\n(zdb) Breakpoint 1\n=> 0004  mov 4, [12]\n"
                "(zdb) Stepping back: what the program wrote stays written; the lines it read "
                "are read again.\n=> 0001  mov 2, [10]\n"
                "(zdb) Breakpoint 1\n=> 0004  mov 4, [12]\n(zdb) [11] = 9 (0x00000009)\n(zdb) \n");
}

// The program assembled anew while stopped: the name has a new file, the run keeps the one it
// opened. What is shown is what runs, and the debugger says so once; run takes the new file.
TEST_F(SessionTest, AProgramAssembledAnewWhileStoppedShowsWhatRuns) {
  Load(kStraight);
  // Read 3 is `step`, with the run stopped at 0001 and its file pinned, so Renamed() marks it as
  // replaced. The new program has three records against seven, so a listing of the wrong file
  // would show at once.
  acting_.BeforeRead[3] = [&] { files_->Renamed(AssembleClean("exit 1\nexit 2\nexit 3\n")); };
  // The notice comes with the next stop and is not repeated. The listing and the exit value 7
  // still belong to the file the run opened. kExited loses its last newline here because `run` is
  // typed at that prompt, so the input is not yet at its end; the new program then stands at its
  // own record 0000.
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

// Going on after the end needs the program opened once more, and that takes the bytes the name has
// by then. The position comes from the history, the record at it from the new file: 0006 is kept,
// but it now reads `exit 9`.
TEST_F(SessionTest, SteppedBackFromTheEndTheRunGoesOnInTheFileAsItNowIs) {
  Load(kStraight);
  // Assembled anew once the run has ended: its file is closed by then.
  acting_.BeforeRead[1] = [&] {
    std::string source(kStraight);
    // Six characters take the place of six and only record 0006 differs, so positions in the
    // history still fit the new file. If kStraight had no `exit 7`, find would return npos and
    // replace would throw std::out_of_range.
    source.replace(source.find("exit 7"), 6, "exit 9");
    // The file opened for the first run is not affected, so that run still ends with 7.
    files_->Renamed(AssembleClean(source));
  };
  // No notice of a replaced file is expected: after the end, what is shown is the name's own file,
  // and that is also the one the second `continue` runs.
  EXPECT_EQ(Run({"continue", "rs", "continue"}),
            kEntry +
                "The program exited with value 7.\n"
                "(zdb) Stepping back: what the program wrote stays written; the lines it read are "
                "read again.\n"
                "=> 0006  exit 9\n"
                "(zdb) The program exited with value 9.\n"
                "(zdb) \n");
}

}  // namespace
}  // namespace zelk::tools_test
