// The commands of the prompt: the table that dispatch and help share, and what each does.
#include "debugger/command_table.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "debugger/display.h"
#include "debugger/parse_argument.h"
#include "debugger/session.h"

namespace zelk::debugger {
namespace {

// A typed line goes to Execute, which splits off the first word, finds its row in the table by
// name or short form, and calls the Session method of that row with the rest. A method that only
// answers does so through Say and returns no value; a Resume value tells the caller to let the
// program go on, start again or quit. Step and Continue share stepsLeft_ and both leave through
// Go, while the commands for breakpoints and watchpoints share stops_. HelpText prints the same
// rows, so a new row is both found and listed.
constexpr std::size_t kStackShown = 20;
constexpr std::size_t kCellsPerRow = 8;
// help's columns: the command and its arguments, then its short forms.
constexpr std::size_t kUsageWidth = 20;
constexpr std::size_t kShortsWidth = 5;

constexpr std::string_view kHelpEnd =
    "An empty line repeats the last command. A CELL is a cell index, decimal or 0x\n"
    "hexadecimal, with or without brackets; with --source also a .cell name, or a sum such\n"
    "as digit + 1. A RECORD is a record index; L3 is record 3, as zelk-dis names it; with\n"
    "--source a LABEL is a label of the source. Ctrl+C stops a running program before its\n"
    "next instruction.\n";

// At least one space is added even when the text fills its column or is longer, so two columns
// never run together: a text of 20 letters in a width of 20 comes out 21 long.
std::string Padded(std::string text, std::size_t width) {
  text.append(text.size() < width ? width - text.size() : 1, ' ');
  return text;
}

}  // namespace

std::span<const Command> Commands() {
  // Static, since the span returned only points at the rows and has to stay valid after the call.
  // The order is the order of the help, and of the search too: of the two print rows the first is
  // found, which does no harm as both run Session::Print.
  static constexpr Command kCommands[] = {
      {"step", "s", "[N]", "run N instructions (1), then stop", true, &Session::Step},
      {"continue", "c", "", "run until a breakpoint, a watched cell changes, Ctrl+C, or the end",
       true, &Session::Continue},
      {"break", "b", "RECORD|LABEL", "stop before that record runs", false, &Session::Break},
      {"delete", "d", "[N]", "delete breakpoint or watchpoint N; without N, all of them", false,
       &Session::Delete},
      {"info", "i b", "breakpoints", "list the breakpoints and watchpoints", false, &Session::Info},
      {"watch", "w", "CELL", "stop after an instruction that changes the cell", false,
       &Session::Watch},
      {"print", "p", "CELL", "the cell's value, in decimal and hexadecimal", false,
       &Session::Print},
      {"print", "p", "FIRST..LAST", "the values of a range of cells, eight a line", false,
       &Session::Print},
      {"print/s", "p/s", "CELL", "the text from the cell, as PRINT writes it", false,
       &Session::PrintText},
      {"stack", "", "", "the stack's depth and values, top first (the first 20)", false,
       &Session::ShowStack},
      {"flags", "", "", "EqualFlag, CompareArmed and the stack depth", false, &Session::ShowFlags},
      {"list", "l", "", "ten records or source lines around the current one; again: the next ten",
       false, &Session::List},
      {"run", "r", "", "start again, stopped before the first instruction", false, &Session::Run},
      {"quit", "q", "", "leave the debugger; so does the end of the input", false, &Session::Quit},
      {"help", "h", "", "the list of commands", false, &Session::Help},
  };
  return kCommands;
}

const Command* FindCommand(std::string_view word) {
  for (const Command& command : Commands()) {
    // Only the first word of the short forms counts: "i b" is typed as the command "i" with the
    // argument "b", which Info takes as the start of "breakpoints". Rows without a short form are
    // left out of that comparison, so that an empty word does not match them.
    if (word == command.Name ||
        (!command.Shorts.empty() && word == FirstWord(command.Shorts).first)) {
      return &command;
    }
  }
  return nullptr;
}

std::string HelpText() {
  std::string text = "Commands, with their short forms:\n";
  for (const Command& command : Commands()) {
    std::string usage(command.Name);
    if (!command.Arguments.empty()) usage += " " + std::string(command.Arguments);
    text += "  " + Padded(usage, kUsageWidth) + Padded(std::string(command.Shorts), kShortsWidth) +
            std::string(command.Help) + "\n";
  }
  return text + std::string(kHelpEnd);
}

std::optional<Resume> Session::Execute(std::string_view command, bool running) {
  const auto [word, args] = FirstWord(command);
  const Command* found = FindCommand(word);
  // Cleared before the command is known to be good, so an unknown word between two lists also
  // breaks the chain, and the second list does not count as a repeat.
  if (found == nullptr || found->Run != &Session::List) lastWasList_ = false;
  if (found == nullptr) {
    Say("Unknown command '" + std::string(word) + "': help lists the commands.\n");
    return std::nullopt;
  }
  // Among the rows only step and continue need a running program; the others, such as print or
  // break, can still be used after it has ended.
  if (found->NeedsRun && !running) {
    Say("The program is not running: run starts it again.\n");
    return std::nullopt;
  }
  // Run is a pointer to a member function, so it is called on this session.
  return (this->*found->Run)(args);
}

Resume Session::Go() {
  resuming_ = true;
  // An interrupt noted before this point is forgotten; left set, it could stop the program again
  // as soon as it resumes. A session may have no such flag.
  if (interrupt_ != nullptr) *interrupt_ = 0;
  return Resume::Go;
}

std::optional<Resume> Session::Step(std::string_view args) {
  // Zeroed before the argument is read, so that a refused one, such as "step 0", leaves no count
  // from an earlier step behind.
  stepsLeft_ = 0;
  std::uint32_t count = 1;
  if (!args.empty()) {
    const std::optional<std::uint32_t> n = ParseNumber(args);
    if (!n || *n == 0) {
      Say("step takes a number of instructions, 1 or more.\n");
      return std::nullopt;
    }
    count = *n;
  }
  stepsLeft_ = count;
  return Go();
}

std::optional<Resume> Session::Continue(std::string_view args) {
  if (!args.empty()) {
    Say("continue takes no arguments.\n");
    return std::nullopt;
  }
  // What is left of a step that a stop cut short is dropped.
  stepsLeft_ = 0;
  return Go();
}

// Nothing is reset here: the caller that gets Restart has to start the program again. Arguments
// are ignored, as they are by quit.
std::optional<Resume> Session::Run(std::string_view) { return Resume::Restart; }

std::optional<Resume> Session::Quit(std::string_view) { return Resume::Quit; }

std::optional<Resume> Session::Break(std::string_view args) {
  std::string error;
  const std::optional<std::int32_t> record = ParseRecord(args, source_, error);
  if (!record) {
    Say(error + "\n");
    return std::nullopt;
  }
  // A record that has a breakpoint already gives back that one with `added` false, so the message
  // names the number it was first given.
  const auto [point, added] = stops_.AddBreakpoint(*record);
  if (!added) {
    Say("Breakpoint " + std::to_string(point.Number) + " is at " + RecordIndex(*record) +
        " already.\n");
  } else {
    Say("Breakpoint " + std::to_string(point.Number) + " at " + RecordIndex(*record) +
        view_.RecordPlace(*record) + "\n");
  }
  return std::nullopt;
}

std::optional<Resume> Session::Delete(std::string_view args) {
  if (args.empty()) {
    stops_.Clear();
    Say("Deleted every breakpoint and watchpoint.\n");
    return std::nullopt;
  }
  const std::optional<std::uint32_t> number = ParseNumber(args);
  // The number is compared as unsigned before it is narrowed to int: 4294967295 would otherwise
  // turn negative. Too large a number, one that does not parse and one that is not in use all end
  // in the same message.
  const std::optional<Stop> gone =
      number && *number <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())
          ? stops_.Delete(static_cast<int>(*number))
          : std::nullopt;
  if (!gone) {
    Say("No breakpoint or watchpoint " + std::string(args) + ": info breakpoints lists them.\n");
  } else if (const Watchpoint* watch = std::get_if<Watchpoint>(&*gone)) {
    Say("Deleted watchpoint " + std::to_string(watch->Number) + ".\n");
  } else {
    Say("Deleted breakpoint " + std::to_string(std::get<Breakpoint>(*gone).Number) + ".\n");
  }
  return std::nullopt;
}

std::optional<Resume> Session::Info(std::string_view args) {
  // Any beginning of "breakpoints" will do, such as "b" or "break". The empty text is refused
  // apart, since it begins every word, and a longer one fails because substr stops at the end of
  // the word: "breakpointsx" is compared with "breakpoints".
  if (args.empty() || std::string_view("breakpoints").substr(0, args.size()) != args) {
    Say("info knows breakpoints only: info breakpoints.\n");
    return std::nullopt;
  }
  if (stops_.Empty()) {
    Say("No breakpoints or watchpoints.\n");
    return std::nullopt;
  }
  std::string text;
  for (const Stop& stop : stops_.All()) {
    // A Stop holds either a watchpoint or a breakpoint, so when this test fails the std::get below
    // cannot throw.
    if (const Watchpoint* watch = std::get_if<Watchpoint>(&stop)) {
      text += std::to_string(watch->Number) + "  watchpoint on [" + std::to_string(watch->Cell) +
              "]" + view_.CellPlace(watch->Cell) + "\n";
    } else {
      const Breakpoint& point = std::get<Breakpoint>(stop);
      text += std::to_string(point.Number) + "  breakpoint at " + RecordIndex(point.Record) +
              view_.RecordPlace(point.Record) + "\n";
    }
  }
  Say(text);
  return std::nullopt;
}

std::optional<Resume> Session::Watch(std::string_view args) {
  std::string error;
  const std::optional<std::uint32_t> cell = ParseCell(args, source_, error);
  if (!cell) {
    Say(error + "\n");
    return std::nullopt;
  }
  // The cell's present value goes along as the one to compare with later, so the watch tells of
  // changes from now on, not from the start of the program.
  const Watchpoint point = stops_.AddWatchpoint(*cell, (*state_->Cells)[*cell]);
  Say("Watchpoint " + std::to_string(point.Number) + " on [" + std::to_string(*cell) + "]" +
      view_.CellPlace(*cell) + ": " + Value(point.Before) + "\n");
  return std::nullopt;
}

std::optional<Resume> Session::Print(std::string_view args) {
  std::string error;
  // A ".." anywhere makes the argument a range, so this is looked for before the whole is parsed
  // as one cell. Each side may be whatever ParseCell takes, a sum or a name included.
  if (const std::size_t dots = args.find(".."); dots != std::string_view::npos) {
    const std::optional<std::uint32_t> first = ParseCell(args.substr(0, dots), source_, error);
    // The end is parsed only when the start was good, so `error` still tells of the first side
    // that failed.
    const std::optional<std::uint32_t> last =
        first ? ParseCell(args.substr(dots + 2), source_, error) : std::nullopt;
    if (!first || !last) {
      Say(error + "\n");
    } else if (*last < *first) {
      Say("The range ends before it starts.\n");
    } else {
      std::string text;
      // Both ends are included and rows count from the first cell, not from a multiple of eight:
      // 3..12 gives a row 3..10 and a row 11..12, the last one cut by the min.
      for (std::uint32_t row = *first; row <= *last; row += kCellsPerRow) {
        const std::uint32_t end = std::min<std::uint32_t>(*last, row + kCellsPerRow - 1);
        text += "[" + std::to_string(row) + ".." + std::to_string(end) + "] =";
        for (std::uint32_t cell = row; cell <= end; ++cell) {
          text += " " + Value((*state_->Cells)[cell]);
        }
        text += "\n";
      }
      Say(text);
    }
    return std::nullopt;
  }
  const std::optional<std::uint32_t> cell = ParseCell(args, source_, error);
  // One message either way: the cell's line, or what ParseCell wrote to `error` when it gave no
  // cell.
  Say((cell ? CellLine(*cell, (*state_->Cells)[*cell]) : error) + "\n");
  return std::nullopt;
}

std::optional<Resume> Session::PrintText(std::string_view args) {
  std::string error;
  const std::optional<std::uint32_t> cell = ParseCell(args, source_, error);
  Say((cell ? "[" + std::to_string(*cell) + "] = " + Quoted(PrintedText(*state_, *cell)) : error) +
      "\n");
  return std::nullopt;
}

std::optional<Resume> Session::ShowStack(std::string_view) {
  const std::vector<std::uint32_t>& values = state_->Stack.Values();
  std::string text = "depth " + std::to_string(values.size());
  if (!values.empty()) text += ", top first:";
  std::size_t shown = 0;
  // The top of the stack is the last of the values, so they are walked backwards. With 23 values
  // the loop stops after 20, and the line ends in "... (3 more)".
  for (auto it = values.rbegin(); it != values.rend() && shown < kStackShown; ++it, ++shown) {
    text += " " + Value(*it);
  }
  if (shown < values.size()) text += " ... (" + std::to_string(values.size() - shown) + " more)";
  Say(text + "\n");
  return std::nullopt;
}

std::optional<Resume> Session::ShowFlags(std::string_view) {
  Say(FlagsLine(*state_) + "\n");
  return std::nullopt;
}

std::optional<Resume> Session::List(std::string_view) {
  NoteReplaced();
  // The flag tells the view whether to go on from the lines it showed last or to begin around the
  // current record; Execute has cleared it if another command came between.
  Say(view_.List(current_, lastWasList_));
  return std::nullopt;
}

std::optional<Resume> Session::Help(std::string_view) {
  Say(HelpText());
  return std::nullopt;
}

}  // namespace zelk::debugger
