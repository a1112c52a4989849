// The page's calls into the machine and the tools: its files, the assembler with zelk-asm's
// diagnostics, the disassembler, and runs of the real front end. Texts cross as UTF-8; a call
// that gives text returns a pointer that stays valid until the next such call.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "disassembler/disassemble.h"
#include "failures/failures.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "host/front_end.h"
#include "machine/execution_loop.h"
#include "machine/interpret_file.h"
#include "machine/machine_state.h"
#include "platform/text.h"
#include "platform/web/memory_files.h"

namespace {

using namespace zelk;

// A JSON string: the text as it is, with what JSON must escape escaped. The texts here are the
// assembler's, whose messages quote every byte of the source that is not printable ASCII.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string answer;  // what the last call that gives text gave

const char* Answer(std::string text) {
  answer = std::move(text);
  return answer.c_str();
}

// .include reads the page's files, as zelk-asm reads the disk's.
assembler::FileText ReadPageFile(const std::string& path) {
  assembler::FileText result;
  const auto file = platform::web::FindMemoryFile(path);
  if (file == nullptr) {
    result.Reason = "cannot open '" + path + "': No such file or directory";
    return result;
  }
  result.Text.assign(file->Content->begin(), file->Content->end());
  result.Identity = std::to_string(file->Index);
  result.Ok = true;
  return result;
}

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
  Paused = 2,      // stopped before a record: a breakpoint, or one step done
  Done = 3,        // the dialogue or the debugged run is over
};

// Stops before the breakpoints' records and, when stepping, before the record after the first.
// The record the run stands at when it is resumed runs, breakpoint or not.
class Breakpoints {
 public:
  std::set<std::int32_t> Records;

  void Resume(bool stepOnce) {
    stepOnce_ = stepOnce;
    leaving_ = true;
  }
  std::int32_t StoppedAt() const { return stoppedAt_; }

  bool BeforeFetch(std::int32_t record, const machine::MachineState&) {
    if (!leaving_ && (stepOnce_ || Records.contains(record))) {
      stoppedAt_ = record;
      return false;
    }
    leaving_ = false;
    stoppedAt_ = record;
    return true;
  }
  void BeforeExecute(std::int32_t, const machine::MachineState&, const machine::TZELKInstruction&) {
  }
  // A read that waits fetches its record again once its line is there.
  void FetchUndone(std::int32_t) { leaving_ = true; }

 private:
  bool stepOnce_ = false;
  bool leaving_ = true;
  std::int32_t stoppedAt_ = 0;
};

// A run under the page's debugger: the program's own console, without the dialogue around it
// (as zelk-dbg runs it), stepped on the same fetch path as the interpreter's.
class DebugRun {
 public:
  virtual ~DebugRun() = default;
  // Steps until a stop, a read that waits, or the end; the file is closed at the end, and a
  // failure is raised after it.
  virtual Outcome Resume(machine::ConsolePort& console, Breakpoints& breakpoints) = 0;
  virtual machine::MachineState& State() = 0;
};

template <machine::ClosableProgramFile File>
class DebugRunOf final : public DebugRun {
 public:
  template <class... Arguments>
  explicit DebugRunOf(machine::TZELKStack& machineStack, Arguments&&... arguments)
      : file_(std::forward<Arguments>(arguments)...), state_(machineStack) {}

  Outcome Resume(machine::ConsolePort& console, Breakpoints& breakpoints) override {
    return machine::CloseAfterUnless(
        file_,
        [&] {
          for (;;) {
            switch (machine::Step(file_, state_, console, breakpoints)) {
              case machine::StepOutcome::Continue:
                continue;
              case machine::StepOutcome::NeedsInput:
                return Outcome::NeedsInput;
              case machine::StepOutcome::Stopped:
                return Outcome::Paused;
              case machine::StepOutcome::Exited:
              case machine::StepOutcome::EndOfFile:
                return Outcome::Done;
            }
          }
        },
        [](Outcome ended) { return ended != Outcome::Done; });
  }
  machine::MachineState& State() override { return state_; }

 private:
  File file_;
  machine::MachineState state_;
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
    ShowConsoleOutput(bytes, size);
    return platform::IOCode::None;
  }
  platform::Result<platform::OutputKind> QueryOutput() override {
    return {platform::OutputKind::CharacterDevice};
  }
  bool WaitsForInput() const override { return false; }
  bool HasInput() override { return input_.HasInput(); }

 private:
  host::QueuedConsoleDevice input_;
};

// The one session of the page: the real front end (Run), or a debugged run (Step).
struct Session {
  PageConsoleDevice Device;
  host::ConsoleChannel Console{Device};
  machine::TZELKStack Stack;
  std::unique_ptr<host::FrontEnd> Dialogue;
  std::unique_ptr<DebugRun> Debugged;
  Breakpoints Stops;
  std::string Ended;  // how the debugged run ended
};

std::unique_ptr<Session> session;
std::set<std::int32_t> breakpointRecords;

// The end of a failed run as the front end reports it.
std::string FailureText(const failures::Exception& failure) {
  return "ZELK Interpreter Exception: " + std::string(failure.ClassName()) + " -> " +
         platform::WideToNarrow(failure.Message());
}

int ResumeDebugged(bool stepOnce) {
  session->Stops.Resume(stepOnce);
  try {
    const Outcome outcome = session->Debugged->Resume(session->Console, session->Stops);
    session->Console.Flush();
    if (outcome == Outcome::Done) {
      session->Ended = "The program exited with value " +
                       std::to_string(session->Debugged->State().ExitValue) + ".";
    }
    return static_cast<int>(outcome);
  } catch (const failures::Exception& failure) {
    session->Console.Flush();
    failures::SetPendingIOResult(platform::IOCode::None);
    session->Ended =
        "Record " + std::to_string(session->Stops.StoppedAt()) + ": " + FailureText(failure);
    return static_cast<int>(Outcome::Done);
  }
}

std::string StateJson() {
  if (session == nullptr || session->Debugged == nullptr) {
    return std::string("{\"running\":false,\"ended\":") +
           Quoted(session == nullptr ? "" : session->Ended) + "}";
  }
  machine::MachineState& s = session->Debugged->State();
  std::string stack;
  const std::vector<std::uint32_t> values = s.Stack.Values();
  for (auto value = values.rbegin(); value != values.rend(); ++value) {
    stack += (stack.empty() ? "" : ",") + std::to_string(static_cast<std::int32_t>(*value));
  }
  std::string cells;
  for (std::size_t i = 0; i < s.Cells->size(); ++i) {
    if ((*s.Cells)[i] == 0) continue;
    cells += std::string(cells.empty() ? "" : ",") + "[" + std::to_string(i) + "," +
             std::to_string(static_cast<std::int32_t>((*s.Cells)[i])) + "]";
  }
  return "{\"running\":true,\"record\":" + std::to_string(session->Stops.StoppedAt()) +
         ",\"equalFlag\":" + (s.EqualFlag ? "true" : "false") +
         ",\"compareArmed\":" + (s.CompareArmed ? "true" : "false") + ",\"stack\":[" + stack +
         "],\"cells\":[" + cells + "]}";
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
  std::ostringstream listing;
  const assembler::AssemblyResult result = assembler::Assemble(files, &listing);

  assembler::Diagnostics said = result.Errors;
  said.insert(said.end(), result.Warnings.begin(), result.Warnings.end());
  std::stable_sort(said.begin(), said.end(), assembler::InSourceOrder);
  std::string diagnostics;
  for (const assembler::Diagnostic& d : said) {
    const std::string& file = files.Name(d.Where.File);
    diagnostics += std::string(diagnostics.empty() ? "" : ",") + "{\"file\":" + Quoted(file) +
                   ",\"line\":" + std::to_string(d.Where.Line) +
                   ",\"column\":" + std::to_string(d.Where.Column) + ",\"severity\":\"" +
                   (d.Level == assembler::Severity::Error ? "error" : "warning") +
                   "\",\"message\":" + Quoted(d.Message) + ",\"text\":" +
                   Quoted(assembler::FormatDiagnostic(file, d) + "\n" +
                          assembler::CaretLines(files.LineOf(d.Where), d.Where.Column)) +
                   "}";
  }
  const std::string program = ProgramName(source);
  const bool written = result.Errors.empty();
  std::string lines;
  if (written) {
    platform::web::WriteMemoryFile(
        program,
        std::string_view(reinterpret_cast<const char*>(result.Bytes.data()), result.Bytes.size()));
    platform::web::WriteMemoryFile(program.substr(0, program.size() - 5) + ".lst", listing.str());
    // Lines of the source itself; a record of an included file has none here (0).
    for (std::size_t record = 0; record < result.Map.RecordLines.size(); ++record) {
      const bool own = result.Map.FileOf(static_cast<std::uint32_t>(record)) == 0;
      lines += std::string(record == 0 ? "" : ",") +
               std::to_string(own ? result.Map.RecordLines[record] : 0);
    }
  }
  return Answer("{\"program\":" + Quoted(program) + ",\"written\":" + (written ? "true" : "false") +
                ",\"diagnostics\":[" + diagnostics + "],\"recordLines\":[" + lines + "]}");
}

// The disassembly of a page file, which assembles back to its bytes.
EMSCRIPTEN_KEEPALIVE const char* zelk_disassemble(const char* name) {
  const auto file = platform::web::FindMemoryFile(name);
  if (file == nullptr) return Answer("");
  return Answer(disassembler::Disassemble(*file->Content));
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
  session->Stops.Records = breakpointRecords;
  try {
    session->Debugged = machine::ChooseProgramFile(
        platform::NarrowToWide(program), machine::FetchPolicy::Automatic,
        [&]<class File>(std::type_identity<File>,
                        auto&&... arguments) -> std::unique_ptr<DebugRun> {
          return std::make_unique<DebugRunOf<File>>(
              session->Stack, std::forward<decltype(arguments)>(arguments)...);
        });
  } catch (const failures::Exception& failure) {
    failures::SetPendingIOResult(platform::IOCode::None);
    session->Ended = FailureText(failure);
    return static_cast<int>(Outcome::Done);
  }
  return static_cast<int>(Outcome::Paused);
}

// Runs the session on: the dialogue until it needs input or ends, a debugged run until it
// stops (after one record when `stepOnce`), needs input or ends.
EMSCRIPTEN_KEEPALIVE int zelk_resume(bool stepOnce) {
  if (session == nullptr) return static_cast<int>(Outcome::Done);
  if (session->Debugged != nullptr) {
    const int outcome = ResumeDebugged(stepOnce);
    if (outcome == static_cast<int>(Outcome::Done)) session->Debugged.reset();
    return outcome;
  }
  if (session->Dialogue == nullptr) return static_cast<int>(Outcome::Done);
  try {
    if (session->Dialogue->Resume() == host::FrontEnd::Progress::NeedsInput) {
      return static_cast<int>(Outcome::NeedsInput);
    }
    session->Console.Flush();
  } catch (const failures::Exception& failure) {
    // A failure while reporting: what zelk writes on standard error then.
    failures::SetPendingIOResult(platform::IOCode::None);
    host::WriteLastResortReport(failure);
  }
  session->Dialogue.reset();
  return static_cast<int>(Outcome::Done);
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
  if (session != nullptr) session->Stops.Records = breakpointRecords;
}
EMSCRIPTEN_KEEPALIVE void zelk_clear_breakpoints() {
  breakpointRecords.clear();
  if (session != nullptr) session->Stops.Records.clear();
}

// The debugged run's machine as JSON: the record it stands at, the flags, the stack from its
// top, and every cell that is not 0.
EMSCRIPTEN_KEEPALIVE const char* zelk_state() { return Answer(StateJson()); }

// A paused run's cell or flags, changed as zelk-dbg's set changes them.
EMSCRIPTEN_KEEPALIVE void zelk_set_cell(std::uint32_t index, std::uint32_t value) {
  if (session == nullptr || session->Debugged == nullptr || index >= machine::CellCount) return;
  (*session->Debugged->State().Cells)[index] = value;
}
EMSCRIPTEN_KEEPALIVE void zelk_set_flags(bool equalFlag, bool compareArmed) {
  if (session == nullptr || session->Debugged == nullptr) return;
  session->Debugged->State().EqualFlag = equalFlag;
  session->Debugged->State().CompareArmed = compareArmed;
}

}  // extern "C"
