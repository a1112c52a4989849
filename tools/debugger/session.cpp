// A debugging session: stops, reports and the commands of the prompt.
#include "debugger/session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <utility>

#include "debugger/display.h"
#include "disassembler/disassemble.h"
#include "failures/failures.h"
#include "platform/text.h"
#include "runner/run_without_dialogue.h"

namespace zelk::debugger {
namespace {

constexpr std::string_view kPrompt = "(zdb) ";
constexpr std::int64_t kListLength = 10;
// Records before the current one in a listing, and source lines before the current line.
constexpr std::int64_t kRecordsBefore = 3;
constexpr std::int64_t kLinesBefore = 4;
// A bare label of a macro's body names this many of its uses' labels at most.
constexpr std::size_t kUsesNamed = 5;
constexpr std::size_t kListTextWidth = 32;
constexpr std::size_t kStackShown = 20;
constexpr std::size_t kCellsPerRow = 8;

constexpr std::string_view kHelp =
    "Commands, with their short forms:\n"
    "  step [N]            s    run N instructions (1), then stop\n"
    "  continue            c    run until a breakpoint, a watched cell changes or the end\n"
    "  break RECORD|LABEL  b    stop before the record runs\n"
    "  delete [N]          d    delete breakpoint or watchpoint N, or all of them\n"
    "  info breakpoints    i b  list the breakpoints and watchpoints\n"
    "  watch CELL          w    stop after an instruction that changes the cell\n"
    "  print CELL          p    the cell's value\n"
    "  print FIRST..LAST   p    the values of the cells from FIRST to LAST\n"
    "  print/s CELL        p/s  the text from the cell, as PRINT writes it\n"
    "  stack                    the stack, top first\n"
    "  flags                    EqualFlag, CompareArmed and the stack depth\n"
    "  list                l    the records around the current one, or with --source the\n"
    "                           source lines; again: the ones after them\n"
    "  run                 r    start again, stopped before the first instruction\n"
    "  quit                q    leave the debugger\n"
    "  help                h    this list\n"
    "An empty line repeats the last command. A CELL is a cell index, decimal or 0x\n"
    "hexadecimal, with or without brackets; with --source also a .cell name, or a sum such\n"
    "as digit + 1. A RECORD is a record index; L3 is record 3, as zelk-dis names it; with\n"
    "--source a LABEL is a label of the source. Ctrl+C stops a running program before its\n"
    "next instruction.\n";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::pair<std::string_view, std::string_view> FirstWord(std::string_view text) {
  text = Trim(text);
  std::size_t end = 0;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  return {text.substr(0, end), Trim(text.substr(end))};
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Decimal or 0x hexadecimal, at most 32 bits.
std::optional<std::uint32_t> Number(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// "L3", as zelk-dis names the records that jumps land on.
std::optional<std::uint32_t> ListingLabel(std::string_view text) {
  if (text.size() < 2 || text[0] != 'L' || !std::isdigit(static_cast<unsigned char>(text[1]))) {
    return std::nullopt;
  }
  return Number(text.substr(1));
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

template <class Report>
void WithFailure(const std::exception_ptr& failure, Report&& report) {
  try {
    std::rethrow_exception(failure);
  } catch (const failures::Exception& f) {
    report(f);
  }
}

std::string FailureName(const failures::Exception& failure) {
  return std::string(failure.ClassName()) + " -> " + platform::WideToNarrow(failure.Message());
}

}  // namespace

Session::Session(Parts parts)
    : console_(parts.Console),
      program_(parts.Program),
      source_(parts.Source),
      trace_(parts.Trace),
      interrupt_(parts.Interrupt) {}

void Session::StartRun() {
  state_.reset();
  stack_ = std::make_unique<machine::TZELKStack>();
  state_ = std::make_unique<machine::MachineState>(*stack_);
  running_ = true;
  current_.reset();
  fetched_.reset();
  pending_ = trace_ != nullptr ? StopReason::None : StopReason::Entry;
  stepsLeft_ = 0;
  resuming_ = false;
  end_.reset();
  failure_ = nullptr;
  failedRecord_.reset();
  failedInstruction_.reset();
  lastWasList_ = false;
  if (trace_ != nullptr) {
    tracer_.StartRun();
    traceRecordCount_ = program_.RecordCount();
  }
}

void Session::BeforeStep() {
  current_.reset();
  fetched_.reset();
}

bool Session::BeforeFetch(std::int32_t record) {
  current_ = record;
  if (trace_ != nullptr) return true;
  if (resuming_) {
    resuming_ = false;
    return true;
  }
  if (pending_ == StopReason::None && interrupt_ != nullptr && *interrupt_ != 0) {
    pending_ = StopReason::Interrupt;
  }
  if (pending_ == StopReason::None) {
    for (const Point& point : points_) {
      if (!point.IsWatch && point.Record == record) {
        pending_ = StopReason::Breakpoint;
        hit_ = point.Number;
        break;
      }
    }
  }
  return pending_ == StopReason::None;
}

void Session::BeforeExecute(std::int32_t record, const machine::TZELKInstruction& ins) {
  fetched_ = ins;
  if (trace_ != nullptr) return tracer_.Before(record, *state_, ins, traceRecordCount_);
  for (Point& point : points_) {
    if (point.IsWatch) point.Before = (*state_->Cells)[point.Cell];
  }
}

bool Session::WantsJumpTarget() const {
  return trace_ != nullptr && fetched_ && machine::IsJump(fetched_->OpCode);
}

void Session::AfterExecute(std::optional<std::int32_t> jumpedTo) {
  if (trace_ != nullptr) return trace_->Write(tracer_.After(*state_, jumpedTo, false));
  if (stepsLeft_ > 0 && --stepsLeft_ == 0) pending_ = StopReason::Step;
  for (Point& point : points_) {
    const std::uint32_t now = point.IsWatch ? (*state_->Cells)[point.Cell] : 0;
    if (!point.IsWatch || now == point.Before) continue;
    Say("Watchpoint " + std::to_string(point.Number) + ": [" + std::to_string(point.Cell) + "] " +
        Value(point.Before) + " -> " + Value(now) + "\n");
    pending_ = StopReason::Watch;
  }
}

Resume Session::Stopped() {
  stopped_ = pending_;
  pending_ = StopReason::None;
  if (stopped_ == StopReason::Breakpoint) Say("Breakpoint " + std::to_string(hit_) + "\n");
  if (stopped_ == StopReason::Interrupt) Say("Interrupted\n");
  if (current_) ShowLocation(*current_, std::nullopt);
  lastWasList_ = false;
  return Prompt(true);
}

void Session::Ended(machine::StepOutcome outcome) {
  running_ = false;
  end_ = outcome;
}

void Session::FailedInCycle(std::exception_ptr failure) {
  running_ = false;
  failure_ = std::move(failure);
  failedRecord_ = current_;
  failedInstruction_ = fetched_;
  if (trace_ != nullptr && fetched_) trace_->Write(tracer_.After(*state_, std::nullopt, true));
}

void Session::FailedOutside(std::exception_ptr failure) {
  running_ = false;
  failure_ = std::move(failure);
  failedRecord_.reset();
  failedInstruction_.reset();
  end_.reset();
}

void Session::ReportEnd() {
  lastWasList_ = false;
  if (failure_) {
    WithFailure(failure_, [&](const failures::Exception& f) {
      std::string where = "Failure: ";
      if (failedRecord_) {
        where = std::string(failedInstruction_ ? "Failure at " : "Failure fetching ") +
                RecordIndex(*failedRecord_) + ": ";
      }
      Say(where + FailureName(f) + "\n");
    });
    if (failedRecord_ && failedInstruction_) {
      ShowLocation(*failedRecord_, failedInstruction_);
      std::string cells;
      for (const std::uint32_t cell : OperandCells(*failedInstruction_, *state_)) {
        cells += cells.empty() ? "" : "  ";
        cells += cell < machine::CellCount
                     ? "[" + std::to_string(cell) + "] = " + Value((*state_->Cells)[cell])
                     : "[" + std::to_string(cell) + "] is no cell";
      }
      if (!cells.empty()) Say(cells + "\n");
    }
    Say(FlagsLine(*state_) + "\n");
  } else if (end_ == machine::StepOutcome::Exited) {
    Say("The program exited with value " + std::to_string(state_->ExitValue) + ".\n");
  } else if (end_ == machine::StepOutcome::EndOfFile) {
    Say("The program reached the end of its file: exit value " + std::to_string(state_->ExitValue) +
        ".\n");
  }
}

Resume Session::AfterEnd() {
  const Resume resume = Prompt(false);
  return resume == Resume::Go ? Resume::Quit : resume;
}

int Session::TraceStatus(std::string_view tool, host::ConsoleChannel& channel) {
  if (failure_) {
    int status = runner::kRunFailedStatus;
    WithFailure(failure_, [&](const failures::Exception& f) {
      status = runner::ReportFailure(tool, channel, f, failedRecord_);
    });
    return status;
  }
  return runner::FinishRun(tool, channel, state_->ExitValue);
}

Resume Session::Prompt(bool running) {
  for (;;) {
    const std::optional<std::string> line = console_.ReadCommand(kPrompt);
    if (!line) {
      // Leaves the terminal on a line of its own.
      Say("");
      return Resume::Quit;
    }
    std::string_view command = Trim(*line);
    if (command.empty()) {
      if (lastCommand_.empty()) continue;
      command = lastCommand_;
    } else {
      lastCommand_ = std::string(command);
    }
    // A copy: the command may replace lastCommand_ no more, but the view must outlive it.
    const std::string text(command);
    if (const std::optional<Resume> resume = Execute(text, running)) return *resume;
  }
}

std::optional<Resume> Session::Execute(std::string_view command, bool running) {
  const auto [word, args] = FirstWord(command);
  const bool listing = word == "list" || word == "l";
  if (!listing) lastWasList_ = false;

  if (word == "step" || word == "s" || word == "continue" || word == "c") {
    if (!running) {
      Say("The program is not running: run starts it again.\n");
      return std::nullopt;
    }
    if (word == "step" || word == "s") {
      Step(args);
      if (stepsLeft_ == 0) return std::nullopt;
    } else if (!args.empty()) {
      Say("continue takes no arguments.\n");
      return std::nullopt;
    } else {
      stepsLeft_ = 0;
    }
    resuming_ = true;
    if (interrupt_ != nullptr) *interrupt_ = 0;
    return Resume::Go;
  }
  if (word == "run" || word == "r") return Resume::Restart;
  if (word == "quit" || word == "q") return Resume::Quit;

  if (word == "break" || word == "b") {
    Break(args);
  } else if (word == "delete" || word == "d") {
    Delete(args);
  } else if (word == "info" || word == "i") {
    Info(args);
  } else if (word == "watch" || word == "w") {
    Watch(args);
  } else if (word == "print" || word == "p") {
    Print(args, false);
  } else if (word == "print/s" || word == "p/s") {
    Print(args, true);
  } else if (word == "stack") {
    ShowStack();
  } else if (word == "flags") {
    Say(FlagsLine(*state_) + "\n");
  } else if (listing) {
    List();
  } else if (word == "help" || word == "h") {
    Help();
  } else {
    Say("Unknown command '" + std::string(word) + "': help lists the commands.\n");
  }
  return std::nullopt;
}

void Session::Step(std::string_view args) {
  stepsLeft_ = 0;
  std::uint32_t count = 1;
  if (!args.empty()) {
    const std::optional<std::uint32_t> n = Number(args);
    if (!n || *n == 0) {
      Say("step takes a number of instructions, 1 or more.\n");
      return;
    }
    count = *n;
  }
  stepsLeft_ = count;
}

void Session::Break(std::string_view args) {
  std::string error;
  const std::optional<std::int32_t> record = ParseRecord(args, error);
  if (!record) return Say(error + "\n");
  for (const Point& point : points_) {
    if (!point.IsWatch && point.Record == *record) {
      return Say("Breakpoint " + std::to_string(point.Number) + " is at " + RecordIndex(*record) +
                 " already.\n");
    }
  }
  Point point;
  point.Number = nextNumber_++;
  point.Record = *record;
  points_.push_back(point);
  Say("Breakpoint " + std::to_string(point.Number) + " at " + RecordIndex(*record) +
      RecordPlace(*record) + "\n");
}

void Session::Delete(std::string_view args) {
  if (args.empty()) {
    points_.clear();
    return Say("Deleted every breakpoint and watchpoint.\n");
  }
  const std::optional<std::uint32_t> number = Number(args);
  const auto it = std::find_if(points_.begin(), points_.end(), [&](const Point& point) {
    return number && static_cast<std::uint32_t>(point.Number) == *number;
  });
  if (it == points_.end()) {
    return Say("No breakpoint or watchpoint " + std::string(args) +
               ": info breakpoints lists them.\n");
  }
  Say(std::string(it->IsWatch ? "Deleted watchpoint " : "Deleted breakpoint ") +
      std::to_string(it->Number) + ".\n");
  points_.erase(it);
}

void Session::Info(std::string_view args) {
  if (args.empty() || std::string_view("breakpoints").substr(0, args.size()) != args) {
    return Say("info knows breakpoints only: info breakpoints.\n");
  }
  if (points_.empty()) return Say("No breakpoints or watchpoints.\n");
  std::string text;
  for (const Point& point : points_) {
    text += std::to_string(point.Number) +
            (point.IsWatch
                 ? "  watchpoint on [" + std::to_string(point.Cell) + "]" + CellPlace(point.Cell)
                 : "  breakpoint at " + RecordIndex(point.Record) + RecordPlace(point.Record)) +
            "\n";
  }
  Say(text);
}

void Session::Watch(std::string_view args) {
  std::string error;
  const std::optional<std::uint32_t> cell = ParseCell(args, error);
  if (!cell) return Say(error + "\n");
  Point point;
  point.Number = nextNumber_++;
  point.IsWatch = true;
  point.Cell = *cell;
  points_.push_back(point);
  Say("Watchpoint " + std::to_string(point.Number) + " on [" + std::to_string(*cell) + "]" +
      CellPlace(*cell) + ": " + Value((*state_->Cells)[*cell]) + "\n");
}

void Session::Print(std::string_view args, bool asText) {
  std::string error;
  const std::size_t dots = args.find("..");
  if (dots != std::string_view::npos && !asText) {
    const std::optional<std::uint32_t> first = ParseCell(args.substr(0, dots), error);
    const std::optional<std::uint32_t> last =
        first ? ParseCell(args.substr(dots + 2), error) : std::nullopt;
    if (!first || !last) return Say(error + "\n");
    if (*last < *first) return Say("The range ends before it starts.\n");
    std::string text;
    for (std::uint32_t row = *first; row <= *last; row += kCellsPerRow) {
      const std::uint32_t end = std::min<std::uint32_t>(*last, row + kCellsPerRow - 1);
      text += "[" + std::to_string(row) + ".." + std::to_string(end) + "] =";
      for (std::uint32_t cell = row; cell <= end; ++cell) {
        text += " " + Value((*state_->Cells)[cell]);
      }
      text += "\n";
    }
    return Say(text);
  }
  const std::optional<std::uint32_t> cell = ParseCell(args, error);
  if (!cell) return Say(error + "\n");
  if (asText) {
    return Say("[" + std::to_string(*cell) + "] = " + Quoted(PrintedText(*state_, *cell)) + "\n");
  }
  Say(CellLine(*cell, (*state_->Cells)[*cell]) + "\n");
}

void Session::ShowStack() {
  const std::vector<std::uint32_t>& values = state_->Stack.Values();
  std::string text = "depth " + std::to_string(values.size());
  if (!values.empty()) text += ", top first:";
  std::size_t shown = 0;
  for (auto it = values.rbegin(); it != values.rend() && shown < kStackShown; ++it, ++shown) {
    text += " " + Value(*it);
  }
  if (shown < values.size()) text += " ... (" + std::to_string(values.size() - shown) + " more)";
  Say(text + "\n");
}

void Session::List() {
  const std::int64_t here = current_.value_or(0);
  std::string text;
  if (source_ != nullptr) {
    const std::optional<SourceView::Place> made = source_->PlaceOf(static_cast<std::int32_t>(here));
    const SourceView::Place place = made.value_or(SourceView::Place{0, 1});
    if (!lastWasList_) listFile_ = place.File;
    const int file = listFile_;
    std::int64_t first =
        lastWasList_ ? listNext_ : std::max<std::int64_t>(1, place.Line - kLinesBefore);
    const std::int64_t last =
        std::min<std::int64_t>(source_->LineCount(file), first + kListLength - 1);
    if (first > last) return Say("No more lines.\n");
    // Lines of an included file say which file they are.
    if (file != 0 && !lastWasList_) text += source_->FileName(file) + ":\n";
    const bool marked = current_ && made && place.File == file;
    for (; first <= last; ++first) {
      char number[32];
      std::snprintf(number, sizeof number, "%5lld  ", static_cast<long long>(first));
      std::string row = std::string(first == place.Line && marked ? "=>" : "  ") + number +
                        source_->Line(file, static_cast<int>(first));
      while (!row.empty() && row.back() == ' ') row.pop_back();
      text += row + "\n";
    }
    listNext_ = first;
  } else {
    const std::int64_t first =
        lastWasList_ ? listNext_ : std::max<std::int64_t>(0, here - kRecordsBefore);
    const std::vector<machine::RecordBytes> records =
        program_.Records(static_cast<std::int32_t>(std::min<std::int64_t>(
                             first, std::numeric_limits<std::int32_t>::max())),
                         static_cast<std::int32_t>(kListLength));
    if (records.empty()) return Say("No more records.\n");
    const auto count = static_cast<std::uint32_t>(program_.RecordCount());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::int64_t index = first + static_cast<std::int64_t>(i);
      std::string line = std::string(index == here && current_ ? "=> " : "   ") +
                         RecordIndex(static_cast<std::int32_t>(index)) + "  " +
                         disassembler::FormatRecord(machine::DecodeInstruction(records[i]),
                                                    static_cast<std::uint32_t>(index), count);
      line.append(line.size() < kListTextWidth + 9 ? kListTextWidth + 9 - line.size() : 1, ' ');
      for (const std::uint8_t byte : records[i]) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned>(byte));
        line += hex;
      }
      text += line + "\n";
    }
    listNext_ = first + static_cast<std::int64_t>(records.size());
  }
  lastWasList_ = true;
  Say(text);
}

void Session::Help() { Say(kHelp); }

std::optional<std::uint32_t> Session::ParseCell(std::string_view text, std::string& error) const {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = Trim(text.substr(1, text.size() - 2));
  }
  if (text.empty()) {
    error = "Which cell? Give its index, or with --source its name.";
    return std::nullopt;
  }
  const std::string whole(text);
  std::int64_t sum = 0;
  std::int64_t sign = 1;
  bool wantTerm = true;
  while (!text.empty()) {
    if (std::isspace(static_cast<unsigned char>(text.front()))) {
      text.remove_prefix(1);
      continue;
    }
    if (!wantTerm && (text.front() == '+' || text.front() == '-')) {
      sign = text.front() == '+' ? 1 : -1;
      wantTerm = true;
      text.remove_prefix(1);
      continue;
    }
    std::size_t length = 0;
    while (length < text.size() && IsNameChar(text[length])) ++length;
    if (!wantTerm || length == 0) {
      error = "Cannot read the cell '" + whole + "'.";
      return std::nullopt;
    }
    const std::string_view term = text.substr(0, length);
    text.remove_prefix(length);
    std::optional<std::uint32_t> value;
    if (std::isdigit(static_cast<unsigned char>(term.front()))) {
      value = Number(term);
      if (!value) {
        error = "'" + std::string(term) + "' is no number.";
        return std::nullopt;
      }
    } else if (source_ == nullptr) {
      error = "No cell named '" + std::string(term) + "': names need --source.";
      return std::nullopt;
    } else if (!(value = source_->Cell(term))) {
      error = source_->Label(term) ? "'" + std::string(term) + "' is a label, not a cell."
                                   : "No cell named '" + std::string(term) + "'.";
      return std::nullopt;
    }
    sum += sign * static_cast<std::int64_t>(*value);
    wantTerm = false;
  }
  if (wantTerm) {
    error = "Cannot read the cell '" + whole + "'.";
    return std::nullopt;
  }
  if (sum < 0 || sum >= static_cast<std::int64_t>(machine::CellCount)) {
    error = "Cell " + std::to_string(sum) + " is outside the cells 0 to 65535.";
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(sum);
}

std::optional<std::int32_t> Session::ParseRecord(std::string_view text, std::string& error) const {
  text = Trim(text);
  if (text.empty()) {
    error = "Where? Give a record index or a label.";
    return std::nullopt;
  }
  const std::string name(text);
  std::optional<std::uint32_t> record;
  if (std::isdigit(static_cast<unsigned char>(text.front()))) {
    record = Number(text);
    if (!record) {
      error = "'" + name + "' is no record index.";
      return std::nullopt;
    }
  } else if (source_ != nullptr && (record = source_->Label(text))) {
  } else if (source_ != nullptr && source_->Cell(text)) {
    error = "'" + name + "' is a cell, not a label.";
    return std::nullopt;
  } else if (!(record = ListingLabel(text))) {
    error = "No label '" + name + "'" + (source_ == nullptr ? ": labels need --source." : ".");
    // A label of a macro's body is one per use, and the bare name is none of them.
    if (source_ != nullptr) {
      if (std::vector<std::string> uses = source_->LabelsOfUses(name); !uses.empty()) {
        const std::size_t all = uses.size();
        if (all > kUsesNamed) uses.resize(kUsesNamed - 1);
        error.back() = ':';
        error += " each use of its macro has its own: " + Join(uses) +
                 (all > kUsesNamed ? ", ... (" + std::to_string(all) + " in all)." : ".");
      }
    }
    return std::nullopt;
  }
  if (*record > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    error = "Record " + std::to_string(*record) + " is beyond every program file.";
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*record);
}

void Session::ShowLocation(std::int32_t record, std::optional<machine::TZELKInstruction> fetched) {
  std::string text = "=> " + RecordIndex(record);
  if (!fetched) {
    const std::vector<machine::RecordBytes> bytes = program_.Records(record, 1);
    if (!bytes.empty()) fetched = machine::DecodeInstruction(bytes[0]);
  }
  if (fetched) {
    text += "  " + disassembler::FormatRecord(*fetched, static_cast<std::uint32_t>(record),
                                              static_cast<std::uint32_t>(program_.RecordCount()));
  }
  text += "\n";
  if (source_ != nullptr) {
    if (const std::optional<SourceView::Place> place = source_->PlaceOf(record)) {
      text += "   " + LineName(*place) + ": " +
              std::string(Trim(source_->Line(place->File, place->Line))) + "\n";
    }
  }
  Say(text);
}

std::string Session::LineName(const SourceView::Place& place) const {
  std::string name = "line " + std::to_string(place.Line);
  if (place.File != 0) name += " of " + source_->FileName(place.File);
  return name;
}

std::string Session::RecordPlace(std::int32_t record) const {
  if (source_ == nullptr) return {};
  std::string place = Join(source_->LabelsAt(record));
  if (const std::optional<SourceView::Place> line = source_->PlaceOf(record)) {
    place += (place.empty() ? "" : ", ") + LineName(*line);
  }
  return place.empty() ? place : " (" + place + ")";
}

std::string Session::CellPlace(std::uint32_t cell) const {
  if (source_ == nullptr) return {};
  const std::string names = Join(source_->CellNames(cell));
  return names.empty() ? names : " (" + names + ")";
}

}  // namespace zelk::debugger
