// The debug adapter's session: the requests it answers, the events it sends, and the machine loop
// under them.
#include "debugger/dap_session.h"

#include <algorithm>
#include <utility>

#include "debugger/display.h"
#include "debugger/parse_argument.h"
#include "debugger/step_loop.h"
#include "disassembler/disassemble.h"
#include "failures/failures.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "program_file/with_program_file.h"
#include "protocol/framing.h"

namespace zelk::debugger {
namespace {

// The only thread, and the references of the scopes and the stack's elements.
constexpr int kThread = 1;
// In the protocol a variablesReference of 0 means that there is nothing to expand, so the
// references start at 1. They are fixed numbers, so Variables can tell from the number alone what
// is asked for.
constexpr int kMachineScope = 1;
constexpr int kCellsScope = 2;
// Given out by Variables only while the stack has values; an empty stack gets 0 and cannot be
// expanded.
constexpr int kStackElements = 3;
// Elements of the stack in one answer, the most a client gets however many it asks for; it asks
// for the next page by `start`.
constexpr std::size_t kStackShown = 1000;

// WaitForInput picks between these two by whether the program's terminal is open.
constexpr std::string_view kReadsLine =
    "The program reads a line: type it here, in the debug console.\n";
constexpr std::string_view kReadsLineInTerminal =
    "The program reads a line: type it in its terminal (or here, in the debug console).\n";

std::string Flag(bool on) { return on ? "1" : "0"; }

// An argument that is present but not what the request takes; answered as the library's own.
struct WrongArgument {
  // The part of the message after "wrong arguments for COMMAND: ", which Dispatch puts before it
  // when it catches this.
  std::string What;
};

// No line, reference or count of the protocol comes near; a bound keeps the sums below in range.
constexpr std::int64_t kLargestArgument = std::int64_t{1} << 30;

// An integer argument, from 0 to kLargestArgument; `fallback` when it is absent.
int WholeNumber(const nlohmann::json& args, const char* name,
                std::optional<int> fallback = std::nullopt) {
  // An absent argument takes the fallback, and without one it is an error. Both errors leave by an
  // exception, so a handler calls this before it changes anything that a refused request should
  // leave as it was.
  if (!args.contains(name)) {
    if (fallback) return *fallback;
    throw WrongArgument{std::string("'") + name + "' is missing"};
  }
  const nlohmann::json& value = args[name];
  // An unsigned value is compared as such before the signed conversion below, which cannot hold
  // those from 2^63 up.
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() && value.get<std::uint64_t>() > kLargestArgument)) {
    throw WrongArgument{std::string("'") + name + "' must be a whole number from 0"};
  }
  const std::int64_t n = value.get<std::int64_t>();
  if (n < 0 || n > kLargestArgument) {
    throw WrongArgument{std::string("'") + name + "' must be a whole number from 0"};
  }
  // The bound of 2^30 was checked above, so the value fits an int and one can still be added to
  // it.
  return static_cast<int>(n);
}

// "5", "-5" or "0x10": a value for a cell.
std::optional<std::uint32_t> ParseValue(std::string_view text) {
  text = Trim(text);
  if (!text.starts_with('-')) return ParseNumber(text);
  const std::optional<std::uint32_t> magnitude = ParseNumber(text.substr(1));
  // The largest magnitude is that of the smallest signed value: "-2147483648" gives 0x80000000,
  // and anything further below zero is refused.
  if (!magnitude || *magnitude > 0x80000000u) return std::nullopt;
  // Unsigned subtraction gives the two's complement: "-5" becomes 4294967291.
  return 0u - *magnitude;
}

}  // namespace

DapSession::DapSession(ProtocolInbox& inbox, Send send) : inbox_(inbox), send_(std::move(send)) {}

// Dispatch looks a request up here by its name, and what Initialize announces must have its
// handler here. stepIn shares Next, because an instruction has no call to step into.
const std::vector<DapSession::Request>& DapSession::Requests() {
  static const std::vector<Request> kRequests = {
      {"initialize", &DapSession::Initialize},
      {"launch", &DapSession::Launch},
      {"setBreakpoints", &DapSession::SetBreakpoints},
      {"dataBreakpointInfo", &DapSession::DataBreakpointInfo},
      {"setDataBreakpoints", &DapSession::SetDataBreakpoints},
      {"configurationDone", &DapSession::ConfigurationDone},
      {"threads", &DapSession::Threads},
      {"continue", &DapSession::Continue},
      {"next", &DapSession::Next},
      {"stepIn", &DapSession::Next},
      {"stepBack", &DapSession::StepBack},
      {"reverseContinue", &DapSession::ReverseContinue},
      {"pause", &DapSession::Pause},
      {"stackTrace", &DapSession::StackTrace},
      {"scopes", &DapSession::Scopes},
      {"variables", &DapSession::Variables},
      {"setVariable", &DapSession::SetVariable},
      {"evaluate", &DapSession::Evaluate},
      {"disconnect", &DapSession::Disconnect},
      {"terminate", &DapSession::Terminate},
      {"restart", &DapSession::Restart},
      {"exceptionInfo", &DapSession::ExceptionInfo},
  };
  return kRequests;
}

// Serves the set-up requests, then makes one run after another: each turn runs the program to its
// end and waits for a restart or for the end of the session. Requests are still answered during
// that wait.
int DapSession::Serve() {
  // The two can come in either order, and both are needed: the client places its breakpoints
  // between them, so the run must not start at the launch alone.
  ServeUntil([&] { return launched_ && configured_; });
  while (!quit_) {
    RunProgram();
    ServeUntil([&] { return restart_; });
    if (quit_) break;
    // The run is over: the program assembled anew takes its place.
    restart_ = false;
    // Restart set this to end the old run; left set, it would end the new one at once.
    stopRun_ = false;
    // The numbers belong to records of the old program, where the same line may have been another
    // record. The data breakpoints stay, since they name cells and not records.
    for (auto& [file, numbers] : lineBreakpoints_) {
      for (const int number : numbers) core_.Stops().Delete(number);
    }
    lineBreakpoints_.clear();
    // Restart fills restartWith_ before it sets restart_, so there is a program here to install.
    Install(std::move(*restartWith_));
    restartWith_.reset();
    // Comes after Install, because the lines are looked up in the source that it puts in place.
    for (const auto& [path, wanted] : breakpointsAsked_) PlaceBreakpoints(path, wanted);
  }
  if (terminal_) terminal_->Discard();
  return 0;
}

// The one place that waits for the client. It is entered again from inside a run, by Stopped and
// WaitForInput, so the handlers run with the machine halted beneath them. The condition is tested
// before an item is taken, and quit_ ends every wait, so a caller has to look at quit_ or stopRun_
// afterwards.
void DapSession::ServeUntil(const std::function<bool()>& until) {
  while (!quit_ && !until()) Dispatch(inbox_.Take());
}

// Each turn of the loop drives the machine with the program file open, then deals with how that
// ended. A client that steps back from the end or from a failure makes the core run again, and the
// loop opens the file once more; otherwise the run is over.
void DapSession::RunProgram() {
  core_.StartRun(stopOnEntry_);
  phase_ = Phase::Running;
  for (;;) {
    try {
      program_file::WithProgramFile(platform::NarrowToWide(runName_), [&](auto& file) {
        // Says that the file is open under the machine, which NeedsStepsKept asks. It is cleared
        // after the catch, so a failure that leaves by an exception resets it too.
        inRun_ = true;
        Drive(core_, file);
      });
    } catch (const failures::Exception&) {
      // A failure that comes out as an exception is handed to the core, so that it shows in End
      // and is reported below like one of the program's own.
      core_.FailedOutside(std::current_exception());
    }
    inRun_ = false;
    program_->Unpin();
    // Flushed before the output is taken, so that the program's last text reaches the client ahead
    // of the stop or the exit.
    channel_.Flush();
    failures::SetPendingIOResult(platform::IOCode::None);  // the queue refuses no write
    SendProgramOutput();
    // Ended by the client.
    if (stopRun_) break;
    if (core_.End().Failure) {
      // Set just for the length of the stop: inRun_ is already false here, and this flag is what
      // lets stepBack and exceptionInfo through.
      failureStop_ = true;
      StopAtFailure();
      failureStop_ = false;
    } else if (!StopAtEnd()) {
      break;
    }
    if (quit_ || stopRun_ || !core_.Running()) break;
    // Stepped back: the run goes on from there, as from any stop, in the file opened anew.
    phase_ = Phase::Running;
  }
  const RunEnd& end = core_.End();
  // Only a run that came to its own end has an exit value to report; one that failed or was cut
  // short sends no exited event.
  if (!stopRun_ && !end.Failure && end.Outcome) {
    Event("exited", {{"exitCode", core_.State().ExitValue}});
  }
  phase_ = Phase::Ended;
  // Held back on a restart, because the client would take the event as the end of the session.
  if (!quit_ && !restart_) Event("terminated");
}

// Returns whether there was a stop to wait at. Without an outcome, or with no steps kept, it
// returns false and RunProgram finishes the run. A launch with noDebug keeps no steps, so it
// always ends that way.
bool DapSession::StopAtEnd() {
  const RunEnd& end = core_.End();
  if (!end.Outcome) return false;
  const std::string text = (end.Outcome == machine::StepOutcome::Exited
                                ? "The program exited with value "
                                : "The program reached the end of its file: exit value ") +
                           std::to_string(core_.State().ExitValue);
  Output("console", text + ".\n");
  // With no steps kept there is nothing to go back to: the session ends as the run does.
  if (core_.History().Empty()) return false;
  phase_ = Phase::Stopped;
  // Still true from the last resume; without this the wait below would be over at once.
  resumed_ = false;
  // The file is closed by now, so this flag, and not inRun_, is what lets NeedsStepsKept allow a
  // step back from here.
  endStop_ = true;
  Json body = {{"reason", "exit"},
               {"description", "The run has ended"},
               {"text", text + ": the run has ended"},
               {"threadId", kThread},
               {"allThreadsStopped", true}};
  if (const std::optional<std::int32_t> at = core_.Position()) AddPlace(body, *at);
  Event("stopped", std::move(body));
  // Until the client lets it end (continue, next) or steps back into it.
  ServeUntil([&] { return resumed_ || stopRun_; });
  endStop_ = false;
  return true;
}

void DapSession::AddPlace(Json& body, std::int32_t record) const {
  if (!source_) return;
  if (const std::optional<SourceView::Place> place = source_->PlaceOf(record)) {
    body["source"] = SourceOf(place->File);
    body["line"] = place->Line - lineOffset_;
  }
}

void DapSession::StopAtFailure() {
  const RunEnd& end = core_.End();
  std::string text;
  WithFailure(end.Failure,
              [&](const failures::Exception& f) { text = platform::NarrowToUtf8(FailureName(f)); });
  // Without a record the failure lies outside any instruction, and what the view says about a
  // missing file goes before the failure's name.
  if (!end.FailedRecord && view_) text = platform::NarrowToUtf8(view_->MissingFile()) + text;
  std::string where = "Failure: ";
  if (end.FailedRecord) {
    where = std::string(end.FailedInstruction ? "Failure at " : "Failure fetching ") +
            RecordIndex(*end.FailedRecord) + ": ";
  }
  if (end.FailedRecord && view_) {
    const std::string line = view_->FileLine(*end.FailedRecord);
    // The text ends in ": ", so inserting two characters before its end puts the source line ahead
    // of the colon, as in "Failure at N (line): ".
    if (!line.empty()) where.insert(where.size() - 2, " (" + platform::NarrowToUtf8(line) + ")");
  }
  Output("console", where + text + "\n");
  // Run without debugging, the failure ends the session as it ends the run.
  if (noDebug_) return;
  // The state stays to be looked at until the client lets the run end or steps back into it.
  phase_ = Phase::Stopped;
  resumed_ = false;
  Json body = {{"reason", "exception"},
               {"description", "Failure"},
               {"text", text},
               {"threadId", kThread},
               {"allThreadsStopped", true}};
  if (end.FailedRecord) AddPlace(body, *end.FailedRecord);
  Event("stopped", std::move(body));
  // A step back does not end this wait: it sends a new stopped event and the client stays stopped.
  // The following continue or next ends it, and RunProgram then finds the core running again.
  ServeUntil([&] { return resumed_ || stopRun_; });
}

void DapSession::SendProgramOutput() {
  const std::string text = device_.TakeOutput();
  if (!text.empty()) Output("stdout", text);
}

// Called when the program wants a line and none is there. The output goes first, so that a prompt
// the program wrote shows before the hint to type.
Resume DapSession::WaitForInput() {
  SendProgramOutput();
  Output("console", terminalOpen_ ? kReadsLineInTerminal : kReadsLine);
  // The machine stands as before the read's fetch: a pause stops it there.
  ServeUntil([&] { return device_.HasInput() || stopRun_ || core_.StopPending(); });
  if (quit_ || stopRun_) return Resume::Quit;
  // Neither input nor an end of the run, so what ended the wait is a pause that the core still has
  // to report. When a line and a pause are both there, the line wins and the program goes on.
  if (!device_.HasInput()) return core_.Stopped();
  return Resume::Go;
}

// Takes only what is waiting, so the running program is not held up by a silent client. False ends
// the run; quit_ needs no test of its own here, since it is set together with stopRun_.
bool DapSession::Poll() {
  SendProgramOutput();
  // Requests that came while the program ran, answered between two cycles.
  while (inbox_.Waiting() && !quit_ && !stopRun_) Dispatch(inbox_.Take());
  return !stopRun_;
}

// The whole stop happens inside this call: the client is told, its requests are served while the
// machine stands still, and the result says whether to go on. The output goes before the event, so
// the console shows all that was written up to the stop.
Resume DapSession::Stopped(const StopReport& report) {
  if (stopRun_) return Resume::Quit;
  SendProgramOutput();
  phase_ = Phase::Stopped;
  resumed_ = false;
  SendStopped(report.Reason, report.Breakpoint, report.Watched);
  // Until continue or next lets it go on (the core's Continue and Step), or the run is to end.
  ServeUntil([&] { return resumed_ || stopRun_; });
  phase_ = Phase::Running;
  if (quit_ || stopRun_) return Resume::Quit;
  return Resume::Go;
}

// Also used after a step back, where the client stays stopped but at another place. A reason the
// protocol has no word for, such as until, is sent as a step.
void DapSession::SendStopped(StopReason reason, std::optional<int> breakpoint,
                             const std::vector<WatchChange>& watched) {
  Json body = {{"threadId", kThread}, {"allThreadsStopped", true}};
  switch (reason) {
    case StopReason::Entry:
      body["reason"] = "entry";
      break;
    case StopReason::None:
    case StopReason::Step:
    case StopReason::Until:
      body["reason"] = "step";
      break;
    case StopReason::Breakpoint:
      body["reason"] = "breakpoint";
      body["hitBreakpointIds"] = {breakpoint.value_or(0)};
      break;
    case StopReason::Watch: {
      // Needs at least one change, so a Watch stop must come with a list that is not empty. When
      // several cells changed, the last one is named.
      const WatchChange& last = watched.back();
      body["reason"] = "data breakpoint";
      body["hitBreakpointIds"] = {last.Number};
      body["text"] = CellName(last.Cell) + " " + Value(last.From) + " -> " + Value(last.To);
      break;
    }
    case StopReason::Interrupt:
      body["reason"] = "pause";
      break;
  }
  if (const std::optional<std::int32_t> at = core_.Position()) AddPlace(body, *at);
  Event("stopped", std::move(body));
}

// Takes every item of the inbox: the end of the input, lines from the program's terminal, text
// that is no message, and messages. A request is checked for its shape before its handler is
// looked up.
void DapSession::Dispatch(const ProtocolInbox::Item& item) {
  if (item.Kind == ProtocolInbox::Item::Kind::End) {
    // The client is gone: this does what Disconnect does, but with nobody left to answer.
    quit_ = true;
    stopRun_ = true;
    return;
  }
  if (item.Kind == ProtocolInbox::Item::Kind::Input) {
    // Empty bytes are the sign that the terminal has closed; from then on WaitForInput points to
    // the debug console.
    if (!item.Bytes.empty()) return device_.Provide(item.Bytes);
    terminalOpen_ = false;
    return Output(
        "console",
        "The program's terminal has closed: type its input here, in the debug console.\n");
  }
  static const Json kNoRequest = {{"seq", 0}, {"command", ""}};
  if (item.Kind == ProtocolInbox::Item::Kind::Malformed) return Refuse(kNoRequest, item.Problem);
  const Json& message = item.Message;
  // Each member is looked for before it is read, because operator[] on a const object must not be
  // given a missing key.
  if (!message.is_object() || !message.contains("seq") || !message["seq"].is_number_integer() ||
      !message.contains("type") || !message["type"].is_string()) {
    return Refuse(kNoRequest, "not a protocol message: it needs an integer seq and a type");
  }
  if (message["type"] == "response") return Answered(message);
  // An event gets no answer in the protocol, so it is dropped even though no handler wants it.
  if (message["type"] == "event") return;
  if (message["type"] != "request" || !message.contains("command") ||
      !message["command"].is_string()) {
    return Refuse({{"seq", message["seq"]}, {"command", ""}},
                  "not a request: it needs the type 'request' and a command");
  }
  const std::string command = message["command"].get<std::string>();
  const auto& requests = Requests();
  const auto it = std::find_if(requests.begin(), requests.end(),
                               [&](const Request& r) { return r.Command == command; });
  if (it == requests.end()) return Refuse(message, "unknown command '" + command + "'");
  // Handlers read their arguments without checks of their own and let a missing or mistyped one
  // throw; it becomes a refusal here. A handler must not throw once it has answered, or the
  // request would get two responses.
  try {
    (this->*(it->Handle))(message);
  } catch (const Json::exception& wrong) {
    Refuse(message, "wrong arguments for " + command + ": " + wrong.what());
  } catch (const WrongArgument& wrong) {
    Refuse(message, "wrong arguments for " + command + ": " + wrong.What);
  }
}

void DapSession::Respond(const Json& request, Json body) {
  SendMessage({{"type", "response"},
               {"request_seq", request["seq"]},
               {"success", true},
               {"command", request["command"]},
               {"body", std::move(body)}});
}

void DapSession::Refuse(const Json& request, const std::string& message) {
  SendMessage({{"type", "response"},
               {"request_seq", request["seq"]},
               {"success", false},
               {"command", request["command"]},
               {"message", message}});
}

void DapSession::Event(std::string_view event, Json body) {
  SendMessage({{"type", "event"}, {"event", event}, {"body", std::move(body)}});
}

void DapSession::Output(std::string_view category, std::string_view text) {
  Event("output", {{"category", category}, {"output", text}});
}

// Responses, events and the adapter's own request all leave through here, so they share one
// sequence of numbers. By default dump throws at a byte that is not UTF-8; the replace handler
// puts U+FFFD there instead.
void DapSession::SendMessage(Json message) {
  message["seq"] = nextSeq_++;
  // The program's bytes need not be UTF-8; JSON text must be.
  send_(protocol::Framed(message.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

// Sends the refusal itself, so a caller that gets false just returns. A stop can come without a
// machine, when the run failed before there was one, and then there is no state to show.
bool DapSession::NeedsStop(const Json& request) {
  if (phase_ == Phase::Stopped && core_.HasMachine()) return true;
  Refuse(request, phase_ == Phase::Running ? "the program is running" : "no program is stopped");
  return false;
}

void DapSession::Initialize(const Json& request) {
  const Json& args = request.at("arguments");
  // Subtracted from every line sent and added to every line received: 0 for a client that counts
  // from 1, which is the default, and 1 for one that counts from 0.
  lineOffset_ = args.value("linesStartAt1", true) ? 0 : 1;
  clientRunsTerminals_ = args.value("supportsRunInTerminalRequest", false);
  // The client sends nothing but what is announced here, so a new capability goes in together with
  // its entry in Requests. The initialized event waits for the launch, as breakpoints need the
  // source.
  Respond(request, {{"supportsConfigurationDoneRequest", true},
                    {"supportsConditionalBreakpoints", true},
                    {"supportsDataBreakpoints", true},
                    {"supportsStepBack", true},
                    {"supportsSetVariable", true},
                    {"supportsEvaluateForHovers", true},
                    {"supportsTerminateRequest", true},
                    {"supportsRestartRequest", true},
                    {"supportsExceptionInfoRequest", true}});
}

// Builds everything in the given Loaded and touches nothing of the session, so a problem found
// halfway leaves a running program as it was. The result is the text of the problem, or empty when
// all went well.
std::optional<std::string> DapSession::Load(const Json& args, Loaded& into) {
  // The protocol's text is UTF-8; the files are named in narrow text, and so are the messages
  // that name them until they are sent.
  if (!args.contains("program")) return "launch needs the program file: 'program' names it";
  const std::string program = platform::Utf8ToNarrow(args.at("program").get<std::string>());
  if (program.empty()) return "launch needs the program file";
  std::optional<std::string> sourceName;
  if (args.contains("source") && !args["source"].is_null()) {
    sourceName = platform::Utf8ToNarrow(args["source"].get<std::string>());
  }
  into.ProgramName = program;
  into.RunName = program;
  if (runner::IsSourceName(program)) {
    // The source is the program: assembled in memory, as zelk-asm would.
    if (sourceName && *sourceName != program) {
      return "a .zasm program is its own source: 'source' is for a program file";
    }
    into.Source = std::make_unique<SourceView>(program);
    // An unreadable file comes first, then errors in the text. A report that remains without
    // errors does not stop the launch and goes out as something said.
    if (!into.Source->ReadProblem().empty()) return into.Source->ReadProblem();
    if (!into.Source->Result().Errors.empty()) return into.Source->DiagnosticReport();
    into.Said = into.Source->DiagnosticReport();
    into.Assembled = std::make_unique<runner::TemporaryProgram>();
    std::string reason;
    if (!into.Assembled->Create(into.Source->Result().Bytes, reason)) return reason;
    // The machine runs the temporary file while ProgramName keeps the name of the source, which is
    // what the user sees in the terminal's title.
    into.RunName = platform::WideToNarrow(into.Assembled->Name());
    into.Program = std::make_unique<FileRecords>(into.Assembled->Name());
    return std::nullopt;
  }
  into.Program = std::make_unique<FileRecords>(platform::NarrowToWide(program));
  if (runner::LooksLikeAssemblyText(program)) {
    into.Said = "hint: '" + program +
                "' looks like assembly text; a source is debugged when its name ends in .zasm, or "
                "assemble it with zelk-asm first\n";
  }
  if (sourceName) {
    into.Source = std::make_unique<SourceView>(*sourceName);
    if (!into.Source->ReadProblem().empty()) return into.Source->ReadProblem();
    if (!into.Source->Result().Errors.empty()) return into.Source->ErrorReport();
    // A source that differs is still used, with a warning, because its lines may fit in part; one
    // with errors is refused above.
    if (into.Source->Result().Bytes != into.Program->Bytes()) {
      into.Said += "warning: '" + *sourceName + "' does not assemble to the bytes of '" + program +
                   "': its lines and names may not fit the records\n";
    }
  }
  return std::nullopt;
}

void DapSession::Install(Loaded loaded) {
  if (!loaded.Said.empty()) Output("console", platform::NarrowToUtf8(loaded.Said));
  // The core and the view let go of the old program before it goes.
  view_ = std::make_unique<ProgramView>(*loaded.Program, loaded.Source.get());
  core_.UseProgram(*loaded.Program);
  program_ = std::move(loaded.Program);
  source_ = std::move(loaded.Source);
  assembled_ = std::move(loaded.Assembled);
  programName_ = std::move(loaded.ProgramName);
  runName_ = std::move(loaded.RunName);
}

// All that can be refused is checked before Install, so a failed launch leaves the session as it
// was and the client can try again. The response goes out before the terminal is asked for and
// before initialized.
void DapSession::Launch(const Json& request) {
  const Json& args = request.at("arguments");
  // A second launch that names no program gets past this test, but Load then refuses it for the
  // missing name.
  if (launched_ && args.contains("program")) {
    return Refuse(request, "the program is launched already");
  }
  Loaded loaded;
  if (const std::optional<std::string> problem = Load(args, loaded)) {
    return Refuse(request, platform::NarrowToUtf8(*problem));
  }
  // The program's input: a terminal that the client runs, or lines typed in its debug console.
  const std::string console =
      args.value("console", clientRunsTerminals_ ? "integratedTerminal" : "debugConsole");
  if (console != "integratedTerminal" && console != "externalTerminal" &&
      console != "debugConsole") {
    return Refuse(request, "console is integratedTerminal, externalTerminal or debugConsole");
  }
  // Run without debugging (the client's noDebug): it stops nowhere and keeps no steps, so
  // that it runs at the machine's speed.
  noDebug_ = args.value("noDebug", false);
  // noDebug wins over stopOnEntry; Restart keeps to the same rule, with noDebug_ as the launch set
  // it.
  stopOnEntry_ = !noDebug_ && args.value("stopOnEntry", false);
  // With an empty history the end of the run makes no stop either, so StopAtEnd lets the session
  // finish.
  if (noDebug_) core_.History().SetLimit(0);
  launchArguments_ = args;
  Install(std::move(loaded));
  launched_ = true;
  Respond(request);
  if (console != "debugConsole") {
    if (clientRunsTerminals_) {
      StartTerminal(console == "externalTerminal" ? "external" : "integrated");
    } else {
      Output("console",
             "This client runs no terminal: type the program's input here, in the debug "
             "console.\n");
    }
  }
  // Breakpoints can be placed now that the source is known.
  Event("initialized");
}

// The new program is loaded while the old run still stands, so one that does not assemble is
// refused and the old run goes on. The exchange itself is left to Serve, once RunProgram has
// returned.
void DapSession::Restart(const Json& request) {
  if (!launched_ || !configured_) return Refuse(request, "launch the program first");
  // A program is waiting in restartWith_ already, and a second one would take its place before
  // Serve has used it.
  if (restart_) return Refuse(request, "the program is being restarted already");
  // The client may send the launch's arguments anew, edited.
  const Json args = request.contains("arguments") && request["arguments"].contains("arguments")
                        ? request["arguments"]["arguments"]
                        : launchArguments_;
  Loaded loaded;
  if (const std::optional<std::string> problem = Load(args, loaded)) {
    return Refuse(request, platform::NarrowToUtf8(*problem));
  }
  launchArguments_ = args;
  stopOnEntry_ = !noDebug_ && args.value("stopOnEntry", false);
  restartWith_ = std::move(loaded);
  // The two flags do different work: stopRun_ ends the present run, and restart_ makes Serve begin
  // another and keeps RunProgram from sending terminated.
  restart_ = true;
  stopRun_ = true;
  Respond(request);
}

void DapSession::ExceptionInfo(const Json& request) {
  if (!NeedsStop(request)) return;
  // Stepped back from the failure, the run is live again: no failure is there.
  if (!failureStop_ || !core_.End().Failure) {
    return Refuse(request, "the program is not stopped at a failure");
  }
  const RunEnd& end = core_.End();
  std::string className;
  std::string message;
  WithFailure(end.Failure, [&](const failures::Exception& f) {
    className = f.ClassName();
    message = platform::NarrowToUtf8(platform::WideToNarrow(f.Message()));
  });
  Json details = {{"typeName", className}, {"message", message}};
  Json body = {{"exceptionId", className}, {"description", message}, {"breakMode", "always"}};
  if (end.FailedRecord) {
    std::string where = RecordIndex(*end.FailedRecord);
    // With a source the place reads as the file, the line, the statement and the record; without
    // one it stays the bare record index.
    if (source_) {
      if (const std::optional<SourceView::Place> place = source_->PlaceOf(*end.FailedRecord)) {
        where = source_->FileName(place->File) + ":" + std::to_string(place->Line) + ": " +
                assembler::StatementText(source_->Line(place->File, place->Line)) + " (record " +
                RecordIndex(*end.FailedRecord) + ")";
        body["line"] = place->Line - lineOffset_;
        body["source"] = SourceOf(place->File);
      }
    }
    details["stackTrace"] = platform::NarrowToUtf8(where);
  }
  body["details"] = std::move(details);
  Respond(request, std::move(body));
}

// Asks the client to start this same executable in a terminal, with --dap-input and the name of a
// pipe. What is typed there comes through the pipe into the inbox and reaches Dispatch as Input
// items. If the pipe or the executable's path cannot be had, the debug console takes the input.
void DapSession::StartTerminal(const std::string& kind) {
  const platform::Result<std::shared_ptr<platform::InputPipe>> pipe = platform::InputPipe::Create();
  const std::string self = platform::ExecutablePath();
  if (pipe.Code != platform::IOCode::None || self.empty()) {
    Output("console", "No terminal for the program's input: type it here, in the debug console.\n");
    return;
  }
  terminal_ = pipe.Value;
  terminalOpen_ = true;
  // Reading is set up before the request goes out, so the pipe has its reader by the time the
  // terminal starts.
  inbox_.ReadInput(terminal_);
  const std::string programName = platform::NarrowToUtf8(programName_);
  // Either kind of slash splits the path: "/a/b/prog" gives the title "prog" and the directory
  // "/a/b/". The slash stays with the directory, so "/prog" gives "/" and not an empty name.
  const std::size_t slash = programName.find_last_of("/\\");
  SendMessage(
      {{"type", "request"},
       {"command", "runInTerminal"},
       {"arguments",
        {{"kind", kind},
         {"title",
          "ZELK: " + (slash == std::string::npos ? programName : programName.substr(slash + 1))},
         {"cwd", slash == std::string::npos ? std::string(".") : programName.substr(0, slash + 1)},
         {"args",
          {platform::NarrowToUtf8(self), "--dap-input",
           platform::NarrowToUtf8(terminal_->Name())}}}}});
}

// Only a plain success of false counts as a refusal. An absent member reads as null, which differs
// from false, so a response without it is ignored like a good one.
void DapSession::Answered(const Json& response) {
  // The only request the adapter sends is for the terminal.
  if (!terminal_ || response.value("command", Json()) != "runInTerminal" ||
      response.value("success", Json()) != false) {
    return;
  }
  terminalOpen_ = false;
  terminal_->Discard();
  const Json message = response.value("message", Json());
  // The message is optional and could be of another type, so it is used only when it is a string.
  Output("console", "The client could not start the terminal (" +
                        (message.is_string() ? message.get<std::string>() : "no reason given") +
                        "): type the program's input here, in the debug console.\n");
}

// Compares the spelling first and then the identity of the file, so that a link or another way to
// write the path still finds it. A path that has no identity can match by its spelling alone.
std::optional<int> DapSession::SourceFile(const std::string& path) const {
  if (!source_) return std::nullopt;
  const std::optional<platform::FileIdentity> identity =
      platform::IdentityOf(platform::NarrowToWide(path));
  for (int file = 0; file < source_->FileCount(); ++file) {
    if (path == source_->FilePath(file)) return file;
    if (identity &&
        identity == platform::IdentityOf(platform::NarrowToWide(source_->FilePath(file)))) {
      return file;
    }
  }
  return std::nullopt;
}

// Needs a source: the callers have one by the time they hold a file number.
DapSession::Json DapSession::SourceOf(int file) const {
  const std::string path = platform::NarrowToUtf8(source_->FilePath(file));
  const std::size_t slash = path.find_last_of("/\\");
  return {{"name", slash == std::string::npos ? path : path.substr(slash + 1)}, {"path", path}};
}

void DapSession::SetBreakpoints(const Json& request) {
  if (!launched_) return Refuse(request, "launch the program first");
  const Json& args = request.at("arguments");
  const std::string path = platform::Utf8ToNarrow(args.at("source").value("path", std::string()));
  // A request may carry plain line numbers under "lines" instead; they are brought into the same
  // form, so the rest deals with one kind.
  Json wanted = args.value("breakpoints", Json::array());
  if (!args.contains("breakpoints") && args.contains("lines")) {
    for (const Json& line : args["lines"]) wanted.push_back({{"line", line}});
  }
  // Called for its exception alone: a bad line refuses the request here, before PlaceBreakpoints
  // deletes the ones already set.
  for (const Json& point : wanted) WholeNumber(point, "line");
  Json answer = PlaceBreakpoints(path, wanted);
  // Kept as the client sent it, in its own line numbers, so that Serve can place the list anew
  // after a restart.
  breakpointsAsked_[path] = std::move(wanted);
  Respond(request, {{"breakpoints", std::move(answer)}});
}

// Serves the request and the restart alike. The answer has one entry for each one wanted, in the
// same order, because the client matches them by position.
DapSession::Json DapSession::PlaceBreakpoints(const std::string& path, const Json& wanted) {
  std::vector<int> lines;
  for (const Json& point : wanted) lines.push_back(WholeNumber(point, "line") + lineOffset_);

  // Paths that are no file of the source share the key -1. Their list stays empty, since a number
  // is added only when the file was found.
  const std::optional<int> file = SourceFile(path);
  // The client's list replaces the file's breakpoints.
  std::vector<int>& numbers = lineBreakpoints_[file.value_or(-1)];
  for (const int number : numbers) core_.Stops().Delete(number);
  numbers.clear();

  Json answer = Json::array();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const int line = lines[i];
    // Starts as refused: the branches below add the reason, and the one that sets a breakpoint
    // replaces the whole entry.
    Json point = {{"verified", false}, {"line", line - lineOffset_}};
    std::optional<Expression> condition;
    std::string error;
    if (noDebug_) {
      point["message"] = "the program runs without debugging";
    } else if (!file) {
      point["message"] = source_ ? "not a file of the program's source"
                                 : "no source: launch with the source to stop at its lines";
    } else if (!ReadCondition(wanted[i], condition, error)) {
      point["message"] = error;
    } else if (const std::optional<std::pair<std::int32_t, int>> at =
                   source_->RecordAtLine(*file, line)) {
      const Breakpoint added = core_.Stops().AddBreakpoint(at->first).first;
      // Set even when it is empty, so that a breakpoint already on this record takes the condition
      // of this entry and does not keep an earlier one.
      core_.SetCondition(added.Number, std::move(condition));
      numbers.push_back(added.Number);
      // The line sent back is the one that has the instruction, which may lie after the one asked
      // for; the client moves its marker there.
      point = {{"id", added.Number},
               {"verified", true},
               {"line", at->second - lineOffset_},
               {"source", SourceOf(*file)}};
    } else {
      point["message"] = "no instruction at or after line " + std::to_string(line - lineOffset_);
    }
    answer.push_back(std::move(point));
  }
  return answer;
}

// Tells the client whether a name can be watched and under which id. A null dataId is the
// protocol's way to say no, so this is a good answer and not a refusal.
void DapSession::DataBreakpointInfo(const Json& request) {
  const Json& args = request.at("arguments");
  const std::string name = args.at("name").get<std::string>();
  const int reference = WholeNumber(args, "variablesReference", 0);
  std::string error = "only a cell can be watched";
  std::optional<std::uint32_t> cell;
  if (reference == 0 || reference == kCellsScope) {
    // A cell of the Cells scope is named "[10]" or "[10] (n)".
    const std::size_t close = name.find(']');
    // "[10] (n)" is cut after the bracket to "[10]", while a name such as n goes to ParseCell
    // whole.
    const std::string expression =
        name.starts_with('[') && close != std::string::npos ? name.substr(0, close + 1) : name;
    cell = ParseCell(expression, source_.get(), error);
  }
  if (!cell || *cell >= machine::CellCount) {
    return Respond(request, {{"dataId", nullptr}, {"description", error}});
  }
  // The id is the cell's index in decimal, which SetDataBreakpoints parses back.
  Respond(request, {{"dataId", std::to_string(*cell)},
                    {"description", CellName(*cell)},
                    {"accessTypes", {"write"}},
                    {"canPersist", false}});
}

// The client sends its full list each time, so the old watchpoints go first. Every entry gets an
// answer in its place, also one that names no cell, to keep the order.
void DapSession::SetDataBreakpoints(const Json& request) {
  const Json& wanted = request.at("arguments").at("breakpoints");
  for (const int number : dataBreakpoints_) core_.Stops().Delete(number);
  dataBreakpoints_.clear();
  Json answer = Json::array();
  for (const Json& point : wanted) {
    const std::optional<std::uint32_t> cell = ParseNumber(point.at("dataId").get<std::string>());
    if (!cell || *cell >= machine::CellCount) {
      answer.push_back({{"verified", false}, {"message", "not a cell"}});
      continue;
    }
    std::optional<Expression> condition;
    std::string error;
    if (noDebug_) {
      answer.push_back({{"verified", false}, {"message", "the program runs without debugging"}});
    } else if (!ReadCondition(point, condition, error)) {
      answer.push_back({{"verified", false}, {"message", error}});
    } else {
      const Watchpoint added = core_.AddWatchpoint(*cell, std::move(condition));
      dataBreakpoints_.push_back(added.Number);
      answer.push_back({{"id", added.Number}, {"verified", true}});
    }
  }
  Respond(request, {{"breakpoints", std::move(answer)}});
}

void DapSession::ConfigurationDone(const Json& request) {
  // Serve looks at this flag after the handler has returned, so the response is out before the run
  // begins.
  configured_ = true;
  Respond(request);
}

void DapSession::Threads(const Json& request) {
  Respond(request, {{"threads", {{{"id", kThread}, {"name", "program"}}}}});
}

// Zero steps stand for continue. The core is told how far to go, and then resumed_ ends the wait
// in Stopped, StopAtEnd or StopAtFailure. A program that runs already is answered as resumed, with
// nothing changed.
void DapSession::Resumes(const Json& request, std::uint64_t steps) {
  if (phase_ == Phase::Running) return Respond(request, {{"allThreadsContinued", true}});
  if (phase_ != Phase::Stopped) return Refuse(request, "no program is stopped");
  if (steps == 0) {
    core_.Continue();
  } else {
    core_.Step(steps);
  }
  resumed_ = true;
  Respond(request, {{"allThreadsContinued", true}});
}

void DapSession::Continue(const Json& request) { Resumes(request, 0); }

void DapSession::Next(const Json& request) { Resumes(request, 1); }

// A blank or absent condition is good and leaves the optional empty; false means a text that does
// not parse, with the error naming it.
bool DapSession::ReadCondition(const Json& point, std::optional<Expression>& condition,
                               std::string& error) {
  const std::string text = point.value("condition", std::string());
  if (Trim(text).empty()) return true;
  condition = Expression::Parse(text, source_.get(), error);
  if (!condition) error = "condition '" + text + "': " + error;
  return condition.has_value();
}

bool DapSession::NeedsStepsKept(const Json& request) {
  if (!NeedsStop(request)) return false;
  // A stop of a run whose file is open, or the failure's stop: both can be stepped back from.
  if (inRun_ || failureStop_ || endStop_) return true;
  Refuse(request, "the run has ended: there is no step to go back to");
  return false;
}

// resumed_ stays as it is, so the wait of the present stop goes on; the client just gets a new
// stopped event for the place it has come back to.
void DapSession::StepBack(const Json& request) {
  if (!NeedsStepsKept(request)) return;
  // Back from a failure, the run is live again.
  const SteppedBack back = core_.StepBack(1);
  if (back.Steps == 0) {
    return Refuse(request, core_.History().Dropped()
                               ? "no older steps are kept"
                               : "at the start of the run: no step to go back to");
  }
  Respond(request);
  SendStopped(back.Watched.empty() ? StopReason::Step : StopReason::Watch, std::nullopt,
              back.Watched);
}

void DapSession::ReverseContinue(const Json& request) {
  if (!NeedsStepsKept(request)) return;
  // Back to a breakpoint, a change of a watched cell, or as far as the steps are kept.
  const SteppedBack back = core_.ReverseContinue();
  if (back.Steps == 0) return Refuse(request, "at the start of the run: no step to go back to");
  Respond(request);
  // A watched change goes before a breakpoint when both are reported.
  if (!back.Watched.empty()) return SendStopped(StopReason::Watch, std::nullopt, back.Watched);
  if (back.Breakpoint) return SendStopped(StopReason::Breakpoint, back.Breakpoint, back.Watched);
  // Neither was met, so the kept steps ran out. With nothing dropped that is the start of the run,
  // sent as entry; otherwise it is the oldest step still kept, sent as a step.
  SendStopped(core_.History().Dropped() ? StopReason::Step : StopReason::Entry, std::nullopt,
              back.Watched);
}

// Only asks for the stop: the stopped event follows when the core comes to it. With nothing
// running there is nothing to ask, and the request still gets its answer.
void DapSession::Pause(const Json& request) {
  if (phase_ == Phase::Running) core_.Pause();
  Respond(request);
}

void DapSession::StackTrace(const Json& request) {
  if (!NeedsStop(request)) return;
  Json frames = Json::array();
  // There is one frame at most, as the machine has no calls; without a position the list is empty.
  if (const std::optional<std::int32_t> at = core_.Position()) {
    const std::int32_t record = *at;
    std::optional<machine::TZELKInstruction> ins = core_.Fetched();
    // When nothing is fetched yet, the record is read from the program and decoded, so that the
    // frame still shows its instruction.
    if (!ins) {
      const std::vector<machine::RecordBytes> bytes = program_->Records(record, 1);
      if (!bytes.empty()) ins = machine::DecodeInstruction(bytes[0]);
    }
    std::string name = RecordIndex(record);
    if (ins) {
      name +=
          "  " + disassembler::FormatRecord(*ins, static_cast<std::uint32_t>(record),
                                            static_cast<std::uint32_t>(program_->RecordCount()));
    }
    // Line and column 0 stand for no source. AddPlace fills in the line when there is one, and the
    // column follows it.
    Json frame = {{"id", 1},
                  {"name", name},
                  {"line", 0},
                  {"column", 0},
                  {"instructionPointerReference", RecordIndex(record)}};
    AddPlace(frame, record);
    if (frame.contains("source")) frame["column"] = 1;
    frames.push_back(std::move(frame));
  }
  Respond(request, {{"stackFrames", frames}, {"totalFrames", frames.size()}});
}

void DapSession::Scopes(const Json& request) {
  if (!NeedsStop(request)) return;
  Respond(request, {{"scopes",
                     {{{"name", "Machine"},
                       {"presentationHint", "registers"},
                       {"variablesReference", kMachineScope},
                       {"expensive", false}},
                      {{"name", "Cells"},
                       {"variablesReference", kCellsScope},
                       {"namedVariables", core_.Touched().size()},
                       {"expensive", false}}}}});
}

// There may be no view yet, since dataBreakpointInfo does not ask for a launched program; then the
// name is the bare index.
std::string DapSession::CellName(std::uint32_t cell) const {
  return "[" + std::to_string(cell) + "]" + (view_ ? view_->CellPlace(cell) : std::string());
}

void DapSession::Variables(const Json& request) {
  if (!NeedsStop(request)) return;
  const Json& args = request.at("arguments");
  const int reference = WholeNumber(args, "variablesReference");
  const machine::MachineState& s = core_.State();
  auto item = [](std::string name, std::string value) {
    return Json{{"name", std::move(name)}, {"value", std::move(value)}, {"variablesReference", 0}};
  };
  Json list = Json::array();
  if (reference == kMachineScope) {
    const std::size_t depth = s.Stack.Size();
    const std::optional<std::int32_t> at = core_.Position();
    list.push_back(item("record", at ? RecordIndex(*at) : std::string("none")));
    list.push_back(item("EqualFlag", Flag(s.EqualFlag)));
    list.push_back(item("CompareArmed", Flag(s.CompareArmed)));
    list.push_back(item("stack depth", std::to_string(depth)));
    list.push_back(
        {{"name", "stack"},
         {"value", std::to_string(depth) + (depth == 1 ? " value" : " values") + ", top first"},
         {"variablesReference", depth == 0 ? 0 : kStackElements},
         {"indexedVariables", depth}});
  } else if (reference == kCellsScope) {
    // Lists the touched cells only, not the whole memory.
    for (const std::uint32_t cell : core_.Touched()) {
      Json v = item(CellName(cell), Value((*s.Cells)[cell]));
      v["evaluateName"] = "[" + std::to_string(cell) + "]";
      list.push_back(std::move(v));
    }
  } else if (reference == kStackElements) {
    // A page of at most kStackShown elements from `start`, read in place: a count the size of a
    // deep stack would have the answer hold millions of them.
    const std::size_t depth = s.Stack.Size();
    const std::uint32_t* slots = s.Stack.Slots();
    const auto start = static_cast<std::size_t>(WholeNumber(args, "start", 0));
    const auto count = static_cast<std::size_t>(WholeNumber(args, "count", 0));
    // At a depth of 2500 a start of 2000 without a count ends at 2500, and a count of 5000 from 0
    // ends at 1000. A start past the depth gives an end before it, and the list stays empty.
    const std::size_t end =
        std::min(depth, start + (count == 0 ? kStackShown : std::min(count, kStackShown)));
    for (std::size_t i = start; i < end; ++i) {
      list.push_back(item(std::to_string(i), Value(slots[depth - 1 - i])));
    }
  } else {
    return Refuse(request, "no variables have the reference " + std::to_string(reference));
  }
  Respond(request, {{"variables", std::move(list)}});
}

void DapSession::SetVariable(const Json& request) {
  if (!NeedsStop(request)) return;
  const Json& args = request.at("arguments");
  const int reference = WholeNumber(args, "variablesReference");
  const std::string name = args.at("name").get<std::string>();
  const std::string text = args.at("value").get<std::string>();
  if (reference != kCellsScope) return Refuse(request, "only cells can be set");
  std::string error;
  const std::size_t close = name.find(']');
  // The name comes back as Variables gave it, so "[10] (n)" is cut to "[10]"; an index in brackets
  // needs no source to be read.
  const std::optional<std::uint32_t> cell =
      close == std::string::npos ? std::nullopt
                                 : ParseCell(name.substr(0, close + 1), nullptr, error);
  if (!cell || *cell >= machine::CellCount) return Refuse(request, "no cell '" + name + "'");
  const std::optional<std::uint32_t> value = ParseValue(text);
  if (!value) return Refuse(request, "'" + text + "' is not a 32-bit value");
  core_.SetCell(*cell, *value);
  Respond(request, {{"value", Value(*value)}});
}

// Reads one cell, by index or by name. While the program runs, a hover or a watch still gets the
// cell's value of that moment.
void DapSession::Evaluate(const Json& request) {
  const Json& args = request.at("arguments");
  const std::string expression = args.at("expression").get<std::string>();
  const std::string context = args.value("context", std::string("repl"));
  if (phase_ == Phase::Running && context == "repl") {
    // While the program runs, what is typed in the console is its input.
    device_.Provide(expression + "\n");
    return Respond(request, {{"result", ""}, {"variablesReference", 0}});
  }
  if (!core_.HasMachine()) return Refuse(request, "no program has run");
  std::string error;
  const std::optional<std::uint32_t> cell = ParseCell(expression, source_.get(), error);
  if (!cell) return Refuse(request, error);
  if (*cell >= machine::CellCount)
    return Refuse(request, "[" + std::to_string(*cell) + "] is no cell");
  const std::uint32_t value = (*core_.State().Cells)[*cell];
  // The console gets a full line with the cell's name in it; a hover or a watch shows the name
  // itself and gets the value alone.
  Respond(request, {{"result", context == "repl" ? CellLine(*cell, value) : Value(value)},
                    {"variablesReference", 0}});
}

void DapSession::Disconnect(const Json& request) {
  // An assembled program goes before the answer: a client may end the adapter as soon as it
  // has it. (Where an open file cannot be removed, the program goes with the session.)
  if (assembled_) assembled_->Remove();
  // A restart that was asked for but not yet begun holds a temporary program of its own.
  if (restartWith_ && restartWith_->Assembled) restartWith_->Assembled->Remove();
  Respond(request);
  // stopRun_ ends the run, if there is one, and quit_ ends the wait and the loop in Serve.
  quit_ = true;
  stopRun_ = true;
}

// Ends the run but not the session: quit_ stays unset, so a restart or a disconnect can follow.
// With a run in progress, RunProgram sends terminated as it finishes, so the event is sent here
// only when there is none.
void DapSession::Terminate(const Json& request) {
  Respond(request);
  stopRun_ = true;
  if (phase_ != Phase::Running && phase_ != Phase::Stopped) Event("terminated");
}

}  // namespace zelk::debugger
