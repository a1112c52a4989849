// The page's calls into the machine and the tools: its files, the assembler with zelk-asm's
// diagnostics, the disassembler, runs of the real front end, and debugged runs over the
// debugger's core (zelk-dbg's): stops, conditions, watched cells, stepping back. Texts cross as
// UTF-8; a call that gives text returns a pointer that stays valid until the next such call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "debugger/debug_core.h"
#include "debugger/parse_argument.h"
#include "debugger/step_loop.h"
#include "disassembler/disassemble.h"
#include "failures/failures.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "host/front_end.h"
#include "machine/execution_loop.h"
#include "machine/interpret_file.h"
#include "module_answer.h"
#include "platform/text.h"
#include "platform/web/memory_files.h"

namespace {

using namespace zelk;
using namespace zelk::web;
using Json = nlohmann::json;

// "NAME.zasm" gives "NAME.zelk"; any other name gets ".zelk" added.
std::string ProgramName(std::string_view source) {
  constexpr std::string_view kSourceEnding = ".zasm";
  if (source.size() > kSourceEnding.size() && source.ends_with(kSourceEnding)) {
    source.remove_suffix(kSourceEnding.size());
  }
  return std::string(source) + ".zelk";
}

// How a call that runs the machine ended; the page's Outcome has the same numbers.
enum class Outcome : int {
  NeedsInput = 1,  // a console read waits for a line
  Paused = 2,      // stopped before a record: a breakpoint, a watched change, or one step done
  Done = 3,        // the dialogue or the debugged run is over
  Sliced = 4,      // the call's budget of steps (or of output) is spent: the next call runs on
  Limit = 5,       // a limit the page set was reached: the run goes no further
};

// The page's limits on a run, as zelk-run's: the instructions it runs, the bytes the console
// shows; none by default.
std::optional<std::uint64_t> stepLimit;
std::optional<std::uint64_t> outputLimit;

// The steps a call may run, where the page asks for a bound (0: none), counted down as the run
// goes and set to 0 by a console that has written its share of a call; the page's console
// and its debugger share it.
std::int64_t sliceLeft = 0;
bool sliceBounded = false;
// What one call may write before it returns, so that the page takes output in bounded pieces.
constexpr std::size_t kOutputPerCall = 64 * 1024;
std::size_t writtenThisCall = 0;
// Where the console ended a call: what was left of its steps then.
bool sliceCut = false;
std::int64_t leftAtCut = 0;

// The call returns before its next fetch.
void CutSlice() {
  if (!sliceCut) leftAtCut = sliceLeft;
  sliceCut = true;
  sliceLeft = 0;
}

// The page's debugger: the debugger's core, as zelk-dbg's prompt and adapter have it, over the
// page's console. A stop, or a read that finds no line, returns to the page, which resumes it.
class PageDebugger final : private debugger::DebugCore::FrontEnd {
 public:
  explicit PageDebugger(machine::ConsolePort& console)
      : core_({.Console = console, .Front = *this, .Polls = true, .PollsEveryFetch = true}) {}

  debugger::DebugCore& Core() { return core_; }
  // The last stop, if the run has stopped since it started or stepped back.
  const std::optional<debugger::StopReport>& LastStop() const { return stop_; }
  void ForgetStop() { stop_.reset(); }
  // Why the last drive of the loop left it before the end.
  Outcome Left() const { return left_; }

 private:
  debugger::Resume Stopped(const debugger::StopReport& report) override {
    // A stop of the poll's alone is the end of a slice; any other reason is the user's.
    if (report.Reason == debugger::StopReason::None && sliced_) {
      sliced_ = false;
      left_ = Outcome::Sliced;
      return debugger::Resume::Leave;
    }
    sliced_ = false;
    stop_ = report;
    left_ = Outcome::Paused;
    return debugger::Resume::Leave;
  }
  // Before every fetch: a bounded call ends before the fetch past its budget.
  bool Poll() override {
    if (!sliceBounded) return true;
    if (sliceLeft <= 0) {
      sliced_ = true;
      return false;
    }
    --sliceLeft;
    return true;
  }
  debugger::Resume WaitForInput() override {
    left_ = Outcome::NeedsInput;
    return debugger::Resume::Leave;
  }

  debugger::DebugCore core_;
  std::optional<debugger::StopReport> stop_;
  Outcome left_ = Outcome::Done;
  bool sliced_ = false;
};

// The open program file of a debugged run, stepped on the same fetch path as the interpreter's.
class DebugRun {
 public:
  virtual ~DebugRun() = default;
  // Drives the core until a stop, a read that waits, or the end; the file is closed at the end,
  // and a failure of the close is raised after it.
  virtual Outcome Resume(PageDebugger& debugger) = 0;
};

template <machine::ClosableProgramFile File>
class DebugRunOf final : public DebugRun {
 public:
  template <class... Arguments>
  explicit DebugRunOf(Arguments&&... arguments) : file_(std::forward<Arguments>(arguments)...) {}

  Outcome Resume(PageDebugger& debugger) override {
    return machine::CloseAfterUnless(
        file_,
        [&] {
          return debugger::Drive(debugger.Core(), file_) == debugger::Resume::Leave
                     ? debugger.Left()
                     : Outcome::Done;
        },
        [](Outcome ended) { return ended != Outcome::Done; });
  }

 private:
  File file_;
};

// Hands what the console writes to the page at once, as a terminal shows it, also while a long
// run goes on (the page's worker passes it on to the page).
EM_JS(void, ShowConsoleOutput, (const std::uint8_t* bytes, std::size_t size),
      { Module.onConsoleOutput(HEAPU8.slice(bytes, bytes + size)); });

// The page's console: the lines the page hands over, and the page's pane for what is written.
class PageConsoleDevice final : public host::ConsoleDevice {
 public:
  void Provide(std::string_view bytes) { input_.Provide(bytes); }

  bool InputAvailable() override { return true; }
  bool OutputAvailable() override { return true; }
  platform::Result<std::size_t> Read(std::uint8_t* buffer, std::size_t size) override {
    return input_.Read(buffer, size);
  }
  platform::IOCode Write(const std::uint8_t* bytes, std::size_t size) override {
    // What fits of the write that passes the output limit is shown; nothing after it.
    if (overLimit_) return platform::IOCode::None;
    if (outputLimit && shown_ + size > *outputLimit) {
      size = static_cast<std::size_t>(*outputLimit - shown_);
      overLimit_ = true;
    }
    if (size != 0) ShowConsoleOutput(bytes, size);
    shown_ += size;
    writtenThisCall += size;
    if ((sliceBounded && writtenThisCall >= kOutputPerCall) || overLimit_) CutSlice();
    return platform::IOCode::None;
  }
  bool OverLimit() const { return overLimit_; }
  platform::Result<platform::OutputKind> QueryOutput() override {
    return {platform::OutputKind::CharacterDevice};
  }
  bool WaitsForInput() const override { return false; }
  bool HasInput() override { return input_.HasInput(); }

 private:
  host::QueuedConsoleDevice input_;
  std::uint64_t shown_ = 0;
  bool overLimit_ = false;
};

// The one session of the page: the real front end (Run), or a debugged run (Step).
struct Session {
  PageConsoleDevice Device;
  host::ConsoleChannel Console{Device};
  machine::TZELKStack Stack;
  std::unique_ptr<host::FrontEnd> Dialogue;
  bool DialogueOver = false;            // kept after its end for the machine its run left
  std::uint64_t DialogueSteps = 0;      // the instructions its program has run
  std::optional<std::string> LimitHit;  // the limit that ended the run, in the page's words
  std::string Program;                  // the debugged run's page file
  std::unique_ptr<PageDebugger> Debugger;
  std::unique_ptr<DebugRun> Debugged;   // its open file, until the end
  std::map<int, int> WatchNumbers;      // the core's number of each of the page's watches
  std::string Ended;                    // how the debugged run ended
  bool Sliced = false;                  // the last call ended a slice: the next one runs on
  std::uint64_t Furthest = 0;           // the furthest step the debugged run has reached
  std::optional<std::uint64_t> Target;  // the step a run to a step goes to
};

std::unique_ptr<Session> session;

// The page's stops, kept across its runs: breakpoints by record with their conditions, and
// watched cells.
struct PageWatch {
  std::uint32_t Cell = 0;
  std::string Condition;
};
std::set<std::int32_t> breakpointRecords;
std::map<std::int32_t, std::string> breakpointConditions;
std::map<int, PageWatch> watches;
int nextWatch = 1;

// A condition as the page wrote it; none when it is empty. False after a bad one, with the
// reason in `error`.
bool ReadCondition(const std::string& text, std::optional<debugger::Expression>& condition,
                   std::string& error) {
  if (debugger::Trim(text).empty()) return true;
  condition = debugger::Expression::Parse(text, nullptr, error);
  return condition.has_value();
}

// The debugged run's core, while there is one.
debugger::DebugCore* Core() {
  return session != nullptr && session->Debugger != nullptr ? &session->Debugger->Core() : nullptr;
}
// A run that is live: stopped, or stepped back into from its end.
debugger::DebugCore* LiveCore() {
  debugger::DebugCore* core = Core();
  return core != nullptr && core->HasMachine() && core->Running() ? core : nullptr;
}

void AddBreakpoint(debugger::DebugCore& core, std::int32_t record) {
  std::optional<debugger::Expression> condition;
  std::string error;
  if (const auto it = breakpointConditions.find(record); it != breakpointConditions.end()) {
    ReadCondition(it->second, condition, error);
  }
  core.AddBreakpoint(record, std::move(condition));
}

void AddWatch(int id, const PageWatch& watch) {
  std::optional<debugger::Expression> condition;
  std::string error;
  ReadCondition(watch.Condition, condition, error);
  session->WatchNumbers[id] = Core()->AddWatchpoint(watch.Cell, std::move(condition)).Number;
}

// The end of a failed run as the front end reports it.
std::string FailureText(const failures::Exception& failure) {
  return "ZELK Interpreter Exception: " + std::string(failure.ClassName()) + " -> " +
         platform::WideToNarrow(failure.Message());
}

// Opens the page file of the debugged run (again, after stepping back from its end).
void OpenDebugged() {
  session->Debugged = machine::ChooseProgramFile(
      platform::NarrowToWide(session->Program), machine::FetchPolicy::Automatic,
      [&]<class File>(std::type_identity<File>, auto&&... arguments) -> std::unique_ptr<DebugRun> {
        return std::make_unique<DebugRunOf<File>>(std::forward<decltype(arguments)>(arguments)...);
      });
}

// How the debugged run ended, as the page says it.
std::string EndText(debugger::DebugCore& core) {
  const debugger::RunEnd& end = core.End();
  if (!end.Failure) {
    return "The program exited with value " + std::to_string(core.State().ExitValue) + ".";
  }
  std::string text;
  debugger::WithFailure(end.Failure,
                        [&](const failures::Exception& failure) { text = FailureText(failure); });
  return "Record " + std::to_string(end.FailedRecord.value_or(core.Position().value_or(0))) + ": " +
         text;
}

// Drives the debugged run on as the core was told, or on from where the last call's slice ended.
Outcome DriveDebugged() {
  debugger::DebugCore& core = session->Debugger->Core();
  session->Sliced = false;
  try {
    if (session->Debugged == nullptr) OpenDebugged();
    const Outcome outcome = session->Debugged->Resume(*session->Debugger);
    session->Console.Flush();
    session->Furthest = std::max(session->Furthest, core.Steps());
    if (outcome == Outcome::Sliced) session->Sliced = true;
    if (outcome != Outcome::Done) return outcome;
  } catch (const failures::Exception&) {
    session->Console.Flush();
    core.FailedOutside(std::current_exception());
  }
  // A failure of a cycle leaves its I/O code pending: the next run starts clean.
  failures::SetPendingIOResult(platform::IOCode::None);
  session->Debugged.reset();
  session->Ended = EndText(core);
  session->Furthest = std::max(session->Furthest, core.Steps());
  return Outcome::Done;
}

Outcome ResumeDebugged(bool stepOnce) {
  debugger::DebugCore& core = session->Debugger->Core();
  session->Target.reset();
  if (!session->Sliced) {
    if (stepOnce) {
      core.Step(1);
    } else {
      core.Continue();
    }
    session->Debugger->ForgetStop();
  }
  return DriveDebugged();
}

// On to exactly the step `target` of the run: back through the history, or forward past the
// stops on the way (the machine is deterministic, and the lines read are read again).
Outcome RunToStep(std::uint64_t target) {
  debugger::DebugCore& core = session->Debugger->Core();
  if (!session->Sliced || session->Target != target) {
    session->Sliced = false;
    session->Target = target;
    while (core.Steps() > target) {
      const std::uint64_t back = core.Steps() - target;
      const debugger::SteppedBack undone =
          core.StepBack(static_cast<std::uint32_t>(std::min<std::uint64_t>(back, UINT32_MAX)));
      if (undone.Revived) session->Ended.clear();
      if (undone.Steps == 0) break;  // older than the oldest step kept
    }
    session->Debugger->ForgetStop();
    if (core.Steps() >= target || !core.Running()) {
      session->Target.reset();
      return core.Running() ? Outcome::Paused : Outcome::Done;
    }
    core.Step(target - core.Steps());
  }
  for (;;) {
    const Outcome outcome = DriveDebugged();
    if (outcome != Outcome::Paused || core.Steps() >= target) {
      if (outcome != Outcome::Sliced) session->Target.reset();
      return outcome;
    }
    // A breakpoint or a watched cell on the way.
    session->Debugger->ForgetStop();
    core.Step(target - core.Steps());
  }
}

Json WatchedJson(const std::vector<debugger::WatchChange>& changes) {
  Json list = Json::array();
  for (const debugger::WatchChange& change : changes) {
    list.push_back({{"cell", change.Cell},
                    {"from", static_cast<std::int32_t>(change.From)},
                    {"to", static_cast<std::int32_t>(change.To)}});
  }
  return list;
}

std::string_view ReasonName(debugger::StopReason reason) {
  switch (reason) {
    case debugger::StopReason::Breakpoint:
      return "breakpoint";
    case debugger::StopReason::Watch:
      return "watch";
    case debugger::StopReason::Entry:
      return "entry";
    case debugger::StopReason::None:
    case debugger::StopReason::Step:
    case debugger::StopReason::Interrupt:
    case debugger::StopReason::Until:
      break;
  }
  return "step";
}

Json StackJson(const machine::MachineState& s) {
  Json stack = Json::array();
  const std::vector<std::uint32_t> values = s.Stack.Values();
  for (auto value = values.rbegin(); value != values.rend(); ++value) {
    stack.push_back(static_cast<std::int32_t>(*value));
  }
  return stack;
}

Json CellsJson(const machine::MachineState& s) {
  Json cells = Json::array();
  for (std::size_t i = 0; i < s.Cells->size(); ++i) {
    if ((*s.Cells)[i] != 0) cells.push_back({i, static_cast<std::int32_t>((*s.Cells)[i])});
  }
  return cells;
}

// The dialogue's run, once it has ended (or a limit ended it): its machine as it left it.
Json DialogueJson(const host::FrontEnd& dialogue) {
  const machine::MachineState* s = session->LimitHit ? dialogue.Machine() : dialogue.EndedMachine();
  if (s == nullptr) return {{"running", false}, {"ended", ""}, {"canStepBack", false}};
  const std::optional<std::string>& failure = dialogue.RunFailure();
  const std::optional<std::int32_t> record = dialogue.Record();
  std::string ended = "The program exited with value " + std::to_string(s->ExitValue) + ".";
  if (session->LimitHit) {
    ended = *session->LimitHit;
  } else if (failure) {
    ended = *failure;
  }
  return {{"running", false},
          {"ended", std::move(ended)},
          {"end",
           {{"failed", failure.has_value()},
            {"limit", session->LimitHit.has_value()},
            {"exitValue", s->ExitValue}}},
          {"record", OrNull(record)},
          {"equalFlag", s->EqualFlag},
          {"compareArmed", s->CompareArmed},
          {"stack", StackJson(*s)},
          {"cells", CellsJson(*s)},
          {"canStepBack", false}};
}

Json StateJson() {
  if (session != nullptr && session->Dialogue != nullptr) return DialogueJson(*session->Dialogue);
  debugger::DebugCore* core = Core();
  if (core == nullptr || !core->HasMachine()) {
    return {{"running", false},
            {"ended", session == nullptr ? "" : session->Ended},
            {"canStepBack", false}};
  }
  // After the end the machine stands as the run left it: at a failure, as it was before the
  // failing instruction, which fails before it changes anything.
  const bool live = core->Running() && !session->LimitHit;
  const machine::MachineState& s = core->State();
  Json stop = nullptr;
  if (const std::optional<debugger::StopReport>& report = session->Debugger->LastStop();
      report && live) {
    stop = {{"reason", ReasonName(report->Reason)}, {"watched", WatchedJson(report->Watched)}};
  }
  const debugger::RunEnd& end = core->End();
  Json ended = nullptr;
  if (!live) {
    ended = {{"text", session->LimitHit ? *session->LimitHit : session->Ended},
             {"failed", end.Failure != nullptr},
             {"limit", session->LimitHit.has_value()},
             {"exitValue", s.ExitValue},
             {"endOfFile", !end.Failure && end.Outcome == machine::StepOutcome::EndOfFile}};
  }
  const std::optional<std::int32_t> at = live          ? core->Position().value_or(0)
                                         : end.Failure ? end.FailedRecord
                                                       : core->Position();
  const std::uint64_t steps = core->Steps();
  return {{"running", live},
          {"ended", live                ? ""
                    : session->LimitHit ? *session->LimitHit
                                        : session->Ended},
          {"end", std::move(ended)},
          {"record", OrNull(at)},
          {"step", steps},
          {"oldestStep", steps - std::min<std::uint64_t>(steps, core->History().Instructions())},
          {"furthestStep", std::max(session->Furthest, steps)},
          {"equalFlag", s.EqualFlag},
          {"compareArmed", s.CompareArmed},
          {"stack", StackJson(s)},
          {"cells", CellsJson(s)},
          {"stop", std::move(stop)},
          {"history", core->History().Instructions()},
          {"canStepBack", !core->History().Empty()}};
}

// What a step back did: the instructions undone, the watched cells that stopped it, whether it
// stopped at a breakpoint or at the oldest step kept, and whether it made an ended run live.
Json SteppedBackJson(const debugger::SteppedBack& back) {
  session->Debugger->ForgetStop();
  session->Sliced = false;  // what a slice left undone is for the run as it was
  if (back.Revived) session->Ended.clear();
  // Back before a limit, the run is live again.
  const bool beforeLimit = back.Steps > 0 && session->LimitHit.has_value();
  if (beforeLimit) session->LimitHit.reset();
  return {{"steps", back.Steps},
          {"breakpoint", back.Breakpoint.has_value()},
          {"watched", WatchedJson(back.Watched)},
          {"outOfHistory", back.OutOfHistory},
          {"revived", back.Revived || beforeLimit}};
}

// The bounds of one call that runs the machine, for as long as it runs: its budget, within the
// steps a limit still allows (`allowed`), and its share of output.
class SliceOf {
 public:
  SliceOf(std::uint32_t budget, std::optional<std::uint64_t> allowed) {
    sliceBounded = budget != 0 || allowed.has_value() || outputLimit.has_value();
    start_ = budget != 0 ? budget : INT64_MAX;
    if (allowed) start_ = std::min<std::int64_t>(start_, static_cast<std::int64_t>(*allowed));
    sliceLeft = start_;
    writtenThisCall = 0;
    sliceCut = false;
  }
  SliceOf(const SliceOf&) = delete;
  SliceOf& operator=(const SliceOf&) = delete;
  ~SliceOf() { sliceBounded = false; }
  std::int64_t Allows() const { return start_; }
  // The budget spent so far: for the dialogue, the instructions its program ran.
  std::uint64_t Spent() const {
    return static_cast<std::uint64_t>(start_ - (sliceCut ? leftAtCut : sliceLeft));
  }

 private:
  std::int64_t start_ = 0;
};

std::string StepLimitText() {
  return "The step limit of " + std::to_string(*stepLimit) + " steps was reached.";
}
std::string OutputLimitText() {
  return "The output limit of " + std::to_string(*outputLimit) + " bytes was reached.";
}

// How a call that ran the machine ended, once the limits are looked at: a limit reached ends
// the run there, its machine kept to be shown.
Outcome WithLimits(Outcome outcome, std::uint64_t steps) {
  if (outcome == Outcome::Done) return outcome;
  if (session->Device.OverLimit()) {
    session->LimitHit = OutputLimitText();
  } else if (outcome == Outcome::Sliced && stepLimit && steps >= *stepLimit) {
    session->LimitHit = StepLimitText();
  } else {
    return outcome;
  }
  return Outcome::Limit;
}

// The steps a limit still allows the debugged run, if there is one.
std::optional<std::uint64_t> AllowedSteps(std::uint64_t steps) {
  if (!stepLimit) return std::nullopt;
  return *stepLimit > steps ? *stepLimit - steps : 0;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void zelk_write_file(const char* name, const char* bytes, std::size_t size) {
  platform::web::WriteMemoryFile(name, std::string_view(bytes, size));
}

// The bytes of a page file and their count; none for a missing file.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zelk_file_bytes(const char* name) {
  const auto file = platform::web::FindMemoryFile(name);
  return file == nullptr ? nullptr : file->Content->data();
}
EMSCRIPTEN_KEEPALIVE std::size_t zelk_file_size(const char* name) {
  const auto file = platform::web::FindMemoryFile(name);
  return file == nullptr ? 0 : file->Content->size();
}

// Assembles the page file `source` into the page file its program name gives (left alone after
// an error) and the listing beside it (NAME.lst). Gives JSON: the program's name, whether it was
// written, each error and warning in source order with its line, column and the text zelk-asm
// writes for it, and the source line of each record.
EMSCRIPTEN_KEEPALIVE const char* zelk_assemble(const char* source) {
  const assembler::FileText text = ReadPageFile(source);
  assembler::SourceFiles files(source, text.Text, text.Identity, ReadPageFile);
  assembler::StringListing listing;
  const assembler::AssemblyResult result = assembler::Assemble(files, &listing);

  assembler::Diagnostics said = result.Errors;
  said.insert(said.end(), result.Warnings.begin(), result.Warnings.end());
  std::stable_sort(said.begin(), said.end(), assembler::InSourceOrder);
  Json diagnostics = Json::array();
  for (const assembler::Diagnostic& d : said) {
    const std::string& file = files.Name(d.Where.File);
    diagnostics.push_back(
        {{"file", file},
         {"line", d.Where.Line},
         {"column", d.Where.Column},
         {"severity", d.Level == assembler::Severity::Error ? "error" : "warning"},
         {"message", d.Message},
         {"text", assembler::FormatDiagnostic(file, d) + "\n" +
                      assembler::CaretLines(files.LineOf(d.Where), d.Where.Column)}});
  }
  const std::string program = ProgramName(source);
  const bool written = result.Errors.empty();
  Json lines = Json::array();
  if (written) {
    platform::web::WriteMemoryFile(
        program,
        std::string_view(reinterpret_cast<const char*>(result.Bytes.data()), result.Bytes.size()));
    platform::web::WriteMemoryFile(program.substr(0, program.size() - 5) + ".lst", listing.Text());
    // Lines of the source itself; a record of an included file has none here (0).
    for (std::size_t record = 0; record < result.Map.RecordLines.size(); ++record) {
      const bool own = result.Map.FileOf(static_cast<std::uint32_t>(record)) == 0;
      lines.push_back(own ? result.Map.RecordLines[record] : 0);
    }
  }
  return Answer({{"program", program},
                 {"written", written},
                 {"diagnostics", std::move(diagnostics)},
                 {"recordLines", std::move(lines)}});
}

// The disassembly of a page file, which assembles back to its bytes.
EMSCRIPTEN_KEEPALIVE const char* zelk_disassemble(const char* name) {
  const auto file = platform::web::FindMemoryFile(name);
  return web::AnswerText(file == nullptr ? std::string()
                                         : disassembler::Disassemble(*file->Content));
}

// Starts the real front end; the page answers its prompt with the program's name.
EMSCRIPTEN_KEEPALIVE void zelk_run_start() {
  session = std::make_unique<Session>();
  session->Dialogue = std::make_unique<host::FrontEnd>(session->Console, session->Stack);
}

// Starts a debugged run of the page file `program`, paused before its first record; Done when
// it cannot be opened (the reason in the state's "ended").
EMSCRIPTEN_KEEPALIVE int zelk_debug_start(const char* program) {
  session = std::make_unique<Session>();
  session->Program = program;
  session->Debugger = std::make_unique<PageDebugger>(session->Console);
  debugger::DebugCore& core = session->Debugger->Core();
  // Paused by the page's start, not by the core's: the first resume runs the first record.
  core.StartRun(false);
  for (const std::int32_t record : breakpointRecords) AddBreakpoint(core, record);
  for (const auto& [id, watch] : watches) AddWatch(id, watch);
  try {
    OpenDebugged();
  } catch (const failures::Exception& failure) {
    failures::SetPendingIOResult(platform::IOCode::None);
    core.FailedOutside(std::current_exception());
    session->Ended = FailureText(failure);
    return static_cast<int>(Outcome::Done);
  }
  return static_cast<int>(Outcome::Paused);
}

// Runs the session on: the dialogue until it needs input or ends, a debugged run until it
// stops (after one record when `stepOnce`), needs input or ends.
// With `budget`, the call returns Sliced once it has run that many instructions, or written its
// share of output, and the next call runs on from there; 0 runs to the end of what was asked.
EMSCRIPTEN_KEEPALIVE int zelk_resume(bool stepOnce, std::uint32_t budget) {
  if (session == nullptr || session->LimitHit) return static_cast<int>(Outcome::Done);
  if (session->Debugger != nullptr) {
    debugger::DebugCore* core = LiveCore();
    if (core == nullptr) return static_cast<int>(Outcome::Done);
    const SliceOf slice(budget, AllowedSteps(core->Steps()));
    if (slice.Allows() == 0) return static_cast<int>(WithLimits(Outcome::Sliced, core->Steps()));
    const Outcome outcome = ResumeDebugged(stepOnce);
    return static_cast<int>(WithLimits(outcome, core->Steps()));
  }
  if (session->Dialogue == nullptr || session->DialogueOver) {
    return static_cast<int>(Outcome::Done);
  }
  try {
    const SliceOf slice(budget, AllowedSteps(session->DialogueSteps));
    const host::FrontEnd::Progress progress =
        session->Dialogue->Resume(sliceBounded ? &sliceLeft : nullptr);
    session->DialogueSteps += slice.Spent();
    switch (progress) {
      case host::FrontEnd::Progress::NeedsInput:
        return static_cast<int>(WithLimits(Outcome::NeedsInput, session->DialogueSteps));
      case host::FrontEnd::Progress::Sliced:
        session->Console.Flush();
        return static_cast<int>(WithLimits(Outcome::Sliced, session->DialogueSteps));
      case host::FrontEnd::Progress::Done:
        break;
    }
    session->Console.Flush();
  } catch (const failures::Exception& failure) {
    // A failure while reporting: what zelk writes on standard error then.
    failures::SetPendingIOResult(platform::IOCode::None);
    host::WriteLastResortReport(failure);
  }
  session->DialogueOver = true;
  return static_cast<int>(Outcome::Done);
}

// A debugged run taken on to exactly step `step` of the run (the state's "step"), backwards or
// forwards, past the breakpoints and watched cells on the way; it stops sooner only where the
// run ends, a read waits for a line, or `budget` (as zelk_resume's) is spent.
EMSCRIPTEN_KEEPALIVE int zelk_run_to_step(double step, std::uint32_t budget) {
  debugger::DebugCore* core = Core();
  if (core == nullptr || !core->HasMachine()) return static_cast<int>(Outcome::Done);
  const auto target = static_cast<std::uint64_t>(std::max(step, 0.0));
  if (session->LimitHit) {
    if (target >= core->Steps()) return static_cast<int>(Outcome::Limit);
    session->LimitHit.reset();  // back before it: the run is live again
  }
  // Back in the history first, which no limit bounds.
  if (target < core->Steps()) {
    const SliceOf back(0, std::nullopt);
    const Outcome outcome = RunToStep(target);
    if (core->Steps() <= target) return static_cast<int>(outcome);
  }
  const SliceOf slice(budget, AllowedSteps(core->Steps()));
  if (slice.Allows() == 0) return static_cast<int>(WithLimits(Outcome::Sliced, core->Steps()));
  return static_cast<int>(WithLimits(RunToStep(target), core->Steps()));
}

// The page's limits on its runs, as zelk-run's --max-steps and --max-output, looked at from the
// next call on: the instructions a run may run and the bytes its console may show (0: none). A run
// stops before the fetch past its steps, and after showing what fits of the write past its output,
// with Limit; its machine stays to be shown, and a debugged run stepped back before its limit
// is live again.
EMSCRIPTEN_KEEPALIVE void zelk_set_limits(double steps, double output) {
  stepLimit =
      steps >= 1 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(steps)) : std::nullopt;
  outputLimit =
      output >= 1 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(output)) : std::nullopt;
}

// Ends the session where it stands; an open program file is closed.
EMSCRIPTEN_KEEPALIVE void zelk_stop() { session.reset(); }

EMSCRIPTEN_KEEPALIVE void zelk_provide_input(const char* bytes, std::size_t size) {
  if (session != nullptr) session->Device.Provide(std::string_view(bytes, size));
}

EMSCRIPTEN_KEEPALIVE void zelk_set_breakpoint(std::int32_t record, bool on) {
  if (on) {
    breakpointRecords.insert(record);
  } else {
    breakpointRecords.erase(record);
  }
  debugger::DebugCore* core = Core();
  if (core == nullptr) return;
  if (on) {
    AddBreakpoint(*core, record);
  } else if (const std::optional<int> number = core->Stops().BreakpointAt(record)) {
    core->Stops().Delete(*number);
  }
}
EMSCRIPTEN_KEEPALIVE void zelk_clear_breakpoints() {
  breakpointRecords.clear();
  debugger::DebugCore* core = Core();
  if (core == nullptr) return;
  for (const debugger::Stop& stop : core->Stops().All()) {
    if (const auto* point = std::get_if<debugger::Breakpoint>(&stop)) {
      core->Stops().Delete(point->Number);
    }
  }
}

// The condition of the breakpoint at `record`, as zelk-dbg's condition reads it (cells by index:
// [10] == 2); empty, it stops every time. Kept for the record's breakpoint in this run and the
// next. Gives JSON: {} or {"error": why the text is no condition}.
EMSCRIPTEN_KEEPALIVE const char* zelk_set_condition(std::int32_t record, const char* text) {
  std::optional<debugger::Expression> condition;
  std::string error;
  if (!ReadCondition(text, condition, error)) return Answer({{"error", error}});
  if (condition) {
    breakpointConditions[record] = text;
  } else {
    breakpointConditions.erase(record);
  }
  if (debugger::DebugCore* core = Core()) {
    if (const std::optional<int> number = core->Stops().BreakpointAt(record)) {
      core->SetCondition(*number, std::move(condition));
    }
  }
  return Answer(Json::object());
}

// Stops the run after an instruction that changes the cell (when the condition, if any, holds),
// in this run and the next. Gives JSON: {"id": N} for zelk_unwatch, or {"error": why}.
EMSCRIPTEN_KEEPALIVE const char* zelk_watch(std::uint32_t cell, const char* text) {
  if (cell >= machine::CellCount) {
    return Answer({{"error", "[" + std::to_string(cell) + "] is no cell"}});
  }
  std::optional<debugger::Expression> condition;
  std::string error;
  if (!ReadCondition(text, condition, error)) return Answer({{"error", error}});
  const int id = nextWatch++;
  watches[id] = {cell, text};
  if (Core() != nullptr) AddWatch(id, watches[id]);
  return Answer({{"id", id}});
}
// False when there is no watch of that id.
EMSCRIPTEN_KEEPALIVE bool zelk_unwatch(int id) {
  if (watches.erase(id) == 0) return false;
  if (session != nullptr && Core() != nullptr) {
    if (const auto it = session->WatchNumbers.find(id); it != session->WatchNumbers.end()) {
      Core()->Stops().Delete(it->second);
      session->WatchNumbers.erase(it);
    }
  }
  return true;
}

// The debugged run's machine as JSON: the record it stands at, the flags, the stack from its
// top, every cell that is not 0, why it last stopped ("stop": its reason, and the watched cells
// that changed), the step it stands at ("step"), the oldest step kept and the furthest reached.
// After the end: the machine as the run left it (at a failure, its record), how it ended
// ("ended", "end"), and whether it can be stepped back into. For Run's dialogue: once its
// program has ended, the machine it left and how it ended.
EMSCRIPTEN_KEEPALIVE const char* zelk_state() { return Answer(StateJson()); }

// A paused run's cell, flags and stack changed, and its position moved, as zelk-dbg's set, push,
// pop and jump change them: kept in the history, so that stepping back undoes them too.
EMSCRIPTEN_KEEPALIVE void zelk_set_cell(std::uint32_t index, std::uint32_t value) {
  debugger::DebugCore* core = LiveCore();
  if (core == nullptr || index >= machine::CellCount) return;
  core->SetCell(index, value);
}
EMSCRIPTEN_KEEPALIVE void zelk_set_flags(bool equalFlag, bool compareArmed) {
  if (debugger::DebugCore* core = LiveCore()) core->SetFlags(equalFlag, compareArmed);
}
EMSCRIPTEN_KEEPALIVE void zelk_push(std::uint32_t value) {
  if (debugger::DebugCore* core = LiveCore()) core->PushValue(value);
}
// Gives JSON: {"value": V}, or {} for an empty stack.
EMSCRIPTEN_KEEPALIVE const char* zelk_pop() {
  debugger::DebugCore* core = LiveCore();
  const std::optional<std::uint32_t> value = core != nullptr ? core->PopValue() : std::nullopt;
  return Answer(value ? Json{{"value", static_cast<std::int32_t>(*value)}} : Json::object());
}
// The next resume goes on from the record.
EMSCRIPTEN_KEEPALIVE void zelk_jump(std::int32_t record) {
  if (debugger::DebugCore* core = LiveCore()) core->MoveTo(record);
}

// Steps back to the instruction that last changed the cell (one that a watched cell's change
// stops on the way too, or the oldest step kept). Gives JSON as zelk_step_back does, with
// "found": whether an instruction that changed it was found.
EMSCRIPTEN_KEEPALIVE const char* zelk_rewind_cell(std::uint32_t cell) {
  debugger::DebugCore* core = Core();
  if (core == nullptr || !core->HasMachine() || cell >= machine::CellCount) {
    return Answer(Json::object());
  }
  const int number = core->AddWatchpoint(cell, std::nullopt).Number;
  const debugger::SteppedBack back = core->StepBack(UINT32_MAX);
  core->Stops().Delete(number);
  Json rewound = SteppedBackJson(back);
  rewound["found"] = std::any_of(back.Watched.begin(), back.Watched.end(),
                                 [&](const debugger::WatchChange& c) { return c.Cell == cell; });
  return Answer(rewound);
}

// Steps back `count` instructions (a watched change stops it), or back to a breakpoint, a watched
// change or the oldest step kept; from the end of the run too, which makes it live again. What
// the program wrote stays written; the lines it read are read again. Gives JSON: "steps" undone,
// "breakpoint" and "watched" (what stopped it), "outOfHistory" and "revived".
EMSCRIPTEN_KEEPALIVE const char* zelk_step_back(std::uint32_t count) {
  debugger::DebugCore* core = Core();
  if (core == nullptr || !core->HasMachine() || count == 0) return Answer(Json::object());
  return Answer(SteppedBackJson(core->StepBack(count)));
}
EMSCRIPTEN_KEEPALIVE const char* zelk_reverse_continue() {
  debugger::DebugCore* core = Core();
  if (core == nullptr || !core->HasMachine()) return Answer(Json::object());
  return Answer(SteppedBackJson(core->ReverseContinue()));
}

}  // extern "C"
