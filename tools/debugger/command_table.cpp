// The commands of the prompt: the table that dispatch and help share, and what each does.
#include "debugger/command_table.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

#include "debugger/display.h"
#include "debugger/parse_argument.h"
#include "debugger/session.h"

namespace zelk::debugger {
namespace {

// The stack row of the help table names this figure in words ("the first 20"), so the two change
// together.
constexpr std::size_t kStackShown = 20;
// help's columns: the command and its arguments, then its short forms.
constexpr std::size_t kUsageWidth = 26;
// A short form such as "p/F" takes three characters, which leaves two spaces before the help text;
// a wider one would need this raised to keep the column straight.
constexpr std::size_t kShortsWidth = 5;

// The 1000000 steps named here also stand in the row of set history-size, and the formats and
// prefixes are spelled out by hand: this text does not follow the table by itself.
constexpr std::string_view kHelpEnd =
    "An empty line repeats the last command. A CELL is a cell index, decimal or 0x\n"
    "hexadecimal, with or without brackets; with --source also a .cell name, or a sum such\n"
    "as digit + 1. A LOCATION is a record index (*N too; L3 is record 3, as zelk-dis names\n"
    "it); with --source N is line N of the source, FILE:N a line of an included file, and a\n"
    "LABEL a label. An EXPR or COND reads cells ([10], or a name), numbers (-5, 0x1F, 'c';\n"
    "a u suffix compares unsigned), $eq, $armed, $depth and $pc, with + - == != < <= >\n"
    ">= && || ! and parentheses. Stepping back keeps the last 1000000 steps (set history-size),\n"
    "about 28 MB, and works from the end of a run too; what the program wrote stays written,\n"
    "and the lines it read are read again. Ctrl+C stops a running program before its next\n"
    "instruction.\n";

// Text that fills or passes the width still gets one space, so two columns never run together.
// With a width of 26, "quit" gets 22 spaces, while a text of 26 characters comes out 27 long.
std::string Padded(std::string text, std::size_t width) {
  text.append(text.size() < width ? width - text.size() : 1, ' ');
  return text;
}

}  // namespace

// The rows have static storage, so the pointers that FindCommand returns into them stay good for
// the whole run of the debugger.
std::span<const Command> Commands() {
  // A search takes the first row that matches, so rows that share a name, as those of info, print
  // and set do, must have the same Needs and the same handler; the others are there for help. What
  // tells the forms apart is the handler's reading of its arguments.
  static constexpr Command kCommands[] = {
      {"step", "s", "[N]", "run N instructions (1), then stop", Needs::Run, &Session::Step},
      {"next", "n", "[N]", "as step: an instruction has no call to step over", Needs::Run,
       &Session::Step},
      {"continue", "c", "", "run until a breakpoint, a watched cell changes, Ctrl+C, or the end",
       Needs::Run, &Session::Continue},
      {"break", "b", "LOCATION [if COND]", "stop before LOCATION runs (when COND holds)",
       Needs::Nothing, &Session::Break},
      {"condition", "", "N [COND]", "stop at N only when COND holds; without COND, always",
       Needs::Nothing, &Session::Condition},
      {"delete", "d", "[N]", "delete breakpoint or watchpoint N; without N, all of them",
       Needs::Nothing, &Session::Delete},
      {"info", "i b", "breakpoints", "list the breakpoints and watchpoints", Needs::Nothing,
       &Session::Info},
      {"info", "i m", "machine", "the position, the flags, the stack's depth and top, the history",
       Needs::Nothing, &Session::Info},
      {"info", "i h", "history [N]", "the last N steps (10), with what each changed",
       Needs::Nothing, &Session::Info},
      {"info", "i d", "display", "list the expressions shown at every stop", Needs::Nothing,
       &Session::Info},
      {"watch", "w", "CELL [if COND]", "stop after an instruction that changes the cell",
       Needs::Nothing, &Session::Watch},
      {"print", "p", "CELL", "the cell's value, in decimal and hexadecimal", Needs::Nothing,
       &Session::Print},
      {"print", "p", "FIRST..LAST", "the values of a range of cells, eight a line", Needs::Nothing,
       &Session::Print},
      {"print", "p", "EXPR", "the expression's value", Needs::Nothing, &Session::Print},
      {"print/F", "p/F", "EXPR", "F: x hexadecimal, d signed, u unsigned, c with its character",
       Needs::Nothing, &Session::Print},
      {"print/s", "p/s", "CELL", "the text from the cell, as PRINT writes it", Needs::Nothing,
       &Session::PrintText},
      {"x/N", "", "CELL", "N cells from CELL, eight a line; x/Nx in hexadecimal", Needs::Nothing,
       &Session::Examine},
      {"display", "", "[EXPR]", "show EXPR at every stop (display/F too); alone: show them now",
       Needs::Nothing, &Session::Display},
      {"undisplay", "", "[N]", "stop showing display N; without N, any", Needs::Nothing,
       &Session::Undisplay},
      {"stack", "", "", "the stack's depth and values, top first (the first 20)", Needs::Nothing,
       &Session::ShowStack},
      {"flags", "", "", "EqualFlag, CompareArmed and the stack depth", Needs::Nothing,
       &Session::ShowFlags},
      {"set", "", "CELL = EXPR", "write the cell (set var CELL = EXPR too)", Needs::Nothing,
       &Session::Set},
      {"set", "", "$eq|$armed = 0|1", "set EqualFlag or CompareArmed", Needs::Nothing,
       &Session::Set},
      {"set", "", "history-size N", "steps kept for stepping back (1000000); 0: none",
       Needs::Nothing, &Session::Set},
      {"push", "", "EXPR", "push the value onto the machine stack", Needs::Run, &Session::Push},
      {"pop", "", "", "pop the top of the machine stack", Needs::Run, &Session::Pop},
      {"jump", "j", "LOCATION", "go on from LOCATION", Needs::Run, &Session::Jump},
      {"until", "u", "LOCATION", "run until LOCATION is reached, or something else stops it",
       Needs::Run, &Session::Until},
      {"reverse-step", "rs", "[N]", "step back N instructions (1)", Needs::History,
       &Session::ReverseStep},
      {"reverse-continue", "rc", "", "step back to the last breakpoint, watched change or start",
       Needs::History, &Session::ReverseContinue},
      {"list", "l", "", "ten records or source lines around the current one; again: the next ten",
       Needs::Nothing, &Session::List},
      {"run", "r", "", "start again, stopped before the first instruction", Needs::Nothing,
       &Session::Run},
      {"quit", "q", "", "leave the debugger; so does the end of the input", Needs::Nothing,
       &Session::Quit},
      {"help", "h", "", "the list of commands", Needs::Nothing, &Session::Help},
  };
  return kCommands;
}

// Makes the same search as the overload below and drops the format, so a word such as "p/x" finds
// its row here too.
const Command* FindCommand(std::string_view word) {
  std::string_view format;
  return FindCommand(word, format);
}

// Looks in three passes: an exact name or short form, then a row that ends in a placeholder, then
// display. The format is a view into the word, so the caller's text must outlive it.
const Command* FindCommand(std::string_view word, std::string_view& format) {
  format = {};
  // Only the first word of the short forms counts: "i b" is matched by "i". The test for empty
  // short forms keeps an empty word from matching a row that has none.
  auto named = [](const Command& command, std::string_view name) {
    return name == command.Name ||
           (!command.Shorts.empty() && name == FirstWord(command.Shorts).first);
  };
  // The exact pass comes before any '/' is split off, so "print/s" finds its own row, with
  // PrintText as its handler and an empty format, and is not read as print with the format s.
  for (const Command& command : Commands()) {
    if (named(command, word)) return &command;
  }
  // "print/x", "p/x", "x/8", "display/x": the letters after the '/' are the command's format.
  const std::size_t slash = word.find('/');
  // A word that starts with '/' names no command before it, so it is as unknown as one with no '/'
  // at all.
  if (slash == std::string_view::npos || slash == 0) return nullptr;
  const std::string_view base = word.substr(0, slash);
  format = word.substr(slash + 1);
  for (const Command& command : Commands()) {
    // For "p/x" the base is "p": the short form "p/F" is two characters longer, starts with it,
    // has '/' at index 1 and ends in a capital, so its row is taken. "p/s" ends in a small letter
    // and is no placeholder. The length is compared first, which keeps the index in range.
    for (const std::string_view name : {command.Name, FirstWord(command.Shorts).first}) {
      // A row whose name ends in a placeholder: print/F, x/N.
      if (name.size() == base.size() + 2 && name.starts_with(base) && name[slash] == '/' &&
          std::isupper(static_cast<unsigned char>(name.back()))) {
        return &command;
      }
    }
  }
  // The row of display has no placeholder in its name, so it would not be found above; it is the
  // one plain name that takes a format.
  for (const Command& command : Commands()) {
    if (command.Name == "display" && named(command, base)) return &command;
  }
  // The format may be set although no row is found: "step/x" leaves "x" in it.
  return nullptr;
}

// Writes a line for each row of the table, then the closing text. Two spaces, 26 characters of
// usage and 5 of short forms put the help text after 33 characters, as long as no usage outgrows
// its column.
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

// Takes one line of the prompt through its checks (known word, state of the run, length of the
// format) and hands the rest of the line to the handler. An empty result sends the caller back to
// the prompt; a Resume tells it how to go on.
std::optional<Resume> Session::Execute(std::string_view command, bool running) {
  const auto [word, args] = FirstWord(command);
  std::string_view format;
  const Command* found = FindCommand(word, format);
  // Done before any check can return, so that an unknown or refused command also breaks a series
  // of lists. The null test must come first, as the row is read after it.
  if (found == nullptr || found->Run != &Session::List) lastWasList_ = false;
  if (found == nullptr) {
    Say("Unknown command '" + std::string(word) + "': help lists the commands.\n");
    return std::nullopt;
  }
  // A running program satisfies all three needs. After its end, commands that need nothing still
  // work, and those that step back work while the end can be stepped back from.
  const bool allowed = found->When == Needs::Nothing || running ||
                       (found->When == Needs::History && CanStepBackFromTheEnd());
  if (!allowed) {
    Say("The program is not running: run starts it again.\n");
    return std::nullopt;
  }
  // The x row takes a count and a letter, as in "x/8x", so it gets up to 12 characters; the other
  // formats are a single letter, and "print/xx" is refused.
  if (format.size() > (found->Name.starts_with("x/") ? 12 : 1)) {
    Say("Unknown format '" + std::string(format) + "': help lists the formats.\n");
    return std::nullopt;
  }
  // Both members are set before the handler runs, which reads its format from them. The last
  // character is the letter: "8x" gives 'x', while a bare "8" gives '8'. Zero stands for no
  // format, and the text is copied because the view ends with the command line.
  format_ = format.empty() ? 0 : format.back();
  formatText_ = std::string(format);
  return (this->*found->Run)(args);
}

// Without an argument the count stays 1. The core gets the count before Go is returned, and a
// count that cannot be read leaves the program stopped.
std::optional<Resume> Session::Step(std::string_view args) {
  std::uint32_t count = 1;
  if (!ReadCount(args, "step", count)) return std::nullopt;
  core_.Step(count);
  return Resume::Go;
}

// Arguments are refused rather than dropped, so that "continue 5" is not mistaken for a repeat
// count.
std::optional<Resume> Session::Continue(std::string_view args) {
  if (!args.empty()) {
    Say("continue takes no arguments.\n");
    return std::nullopt;
  }
  core_.Continue();
  return Resume::Go;
}

// Starts nothing itself: the caller of Execute gets Restart and acts on it. Its row needs nothing,
// so it can be given after the run has ended.
std::optional<Resume> Session::Run(std::string_view) { return Resume::Restart; }

std::optional<Resume> Session::Quit(std::string_view) { return Resume::Quit; }

std::optional<Resume> Session::Break(std::string_view args) {
  Location location;
  std::optional<Expression> condition;
  if (!ReadLocation(args, location, condition)) return std::nullopt;
  const std::int32_t record = location.Record;
  // Noted before the condition is moved away, because the message for a place that has a
  // breakpoint already depends on whether a condition was typed.
  const bool conditioned = condition.has_value();
  const auto [point, added] = core_.AddBreakpoint(record, std::move(condition));
  // Said for a new breakpoint and for an existing one alike, since in both cases the record is not
  // on the line that was typed.
  if (location.MovedFromLine) {
    Say("Line " + std::to_string(*location.MovedFromLine) +
        " has no instruction: the breakpoint goes on the next line that has one.\n");
  }
  if (!added) {
    Say("Breakpoint " + std::to_string(point.Number) + " is at " + RecordIndex(record) +
        " already" +
        (conditioned ? ": condition " + std::to_string(point.Number) + " COND sets its condition."
                     : ".") +
        "\n");
    return std::nullopt;
  }
  Say("Breakpoint " + std::to_string(point.Number) + " at " + RecordIndex(record) +
      view_.RecordPlace(record) + "\n");
  return std::nullopt;
}

// Breakpoints and watchpoints share one list and one numbering, so a number alone tells which stop
// is meant.
std::optional<Resume> Session::Delete(std::string_view args) {
  if (args.empty()) {
    core_.Stops().Clear();
    Say("Deleted every breakpoint and watchpoint.\n");
    return std::nullopt;
  }
  const std::optional<std::uint32_t> number = ParseNumber(args);
  // The number is parsed as 32 unsigned bits but kept as an int. Without the range test 4294967295
  // would be converted to -1; with it, such a number gets the same answer as one that is not in
  // the list.
  const std::optional<Stop> gone =
      number && *number <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())
          ? core_.Stops().Delete(static_cast<int>(*number))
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
  const auto [word, rest] = FirstWord(args);
  // A copy to capture: Clang before 16 cannot capture a structured binding, and the fuzz build
  // compiles the debugger with Clang.
  const std::string_view what = word;
  // A subject may be cut short: "i hist 5" compares "hist" with the first four letters of
  // "history". The empty word is kept out because it begins every name. The four subjects start
  // with different letters, so the order of the tests below does not matter.
  auto is = [&](std::string_view name) {
    return !what.empty() && name.substr(0, what.size()) == what;
  };
  if (is("machine") && rest.empty()) return InfoMachine();
  if (is("history")) return InfoHistory(rest);
  if (is("display") && rest.empty()) return InfoDisplay();
  // Also reached by machine or display with something after it, which is why the message lists all
  // the forms.
  if (!is("breakpoints") || !rest.empty()) {
    Say("info knows breakpoints, machine, history [N] and display.\n");
    return std::nullopt;
  }
  if (core_.Stops().Empty()) {
    Say("No breakpoints or watchpoints.\n");
    return std::nullopt;
  }
  std::string text;
  for (const Stop& stop : core_.Stops().All()) {
    // Points at the condition of whichever kind of stop this is, so that the " if " part is
    // written once below. Both branches set it.
    const std::optional<Expression>* condition = nullptr;
    if (const Watchpoint* watch = std::get_if<Watchpoint>(&stop)) {
      text += std::to_string(watch->Number) + "  watchpoint on [" + std::to_string(watch->Cell) +
              "]" + view_.CellPlace(watch->Cell);
      condition = &watch->Condition;
    } else {
      const Breakpoint& point = std::get<Breakpoint>(stop);
      text += std::to_string(point.Number) + "  breakpoint at " + RecordIndex(point.Record) +
              view_.RecordPlace(point.Record);
      condition = &point.Condition;
    }
    text += (*condition ? " if " + (*condition)->Text() : std::string()) + "\n";
  }
  Say(text);
  return std::nullopt;
}

// The condition is read before the cell, and either of them failing returns before a watchpoint is
// added.
std::optional<Resume> Session::Watch(std::string_view args) {
  std::string_view cellText = args;
  std::optional<Expression> condition;
  if (const std::size_t at = FindIf(args); at != std::string_view::npos) {
    cellText = args.substr(0, at);
    if (!(condition = ReadExpression(args.substr(at + 3)))) return std::nullopt;
  }
  const std::optional<std::uint32_t> cell = ReadCell(cellText);
  if (!cell) return std::nullopt;
  const Watchpoint point = core_.AddWatchpoint(*cell, std::move(condition));
  Say("Watchpoint " + std::to_string(point.Number) + " on [" + std::to_string(*cell) + "]" +
      view_.CellPlace(*cell) + ": " + Value(point.Before) + "\n");
  return std::nullopt;
}

// Two dots make a range only when no format was given; with one, the whole text goes to
// PrintExpression.
std::optional<Resume> Session::Print(std::string_view args) {
  std::string error;
  if (const std::size_t dots = args.find(".."); dots != std::string_view::npos && format_ == 0) {
    // The second end is parsed only when the first was read, so the error shown is that of the
    // first end that is wrong.
    const std::optional<std::uint32_t> first = ParseCell(args.substr(0, dots), source_, error);
    const std::optional<std::uint32_t> last =
        first ? ParseCell(args.substr(dots + 2), source_, error) : std::nullopt;
    if (!first || !last) {
      Say(error + "\n");
    } else if (*last < *first) {
      Say("The range ends before it starts.\n");
    } else {
      // Both ends count: 10..12 shows 3 cells and 10..10 shows one. The test above keeps the
      // unsigned difference from wrapping.
      Say(CellRows(State(), *first, *last - *first + 1, 0));
    }
    return std::nullopt;
  }
  return PrintExpression(args);
}

std::optional<Resume> Session::PrintText(std::string_view args) {
  std::string error;
  const std::optional<std::uint32_t> cell = ParseCell(args, source_, error);
  Say((cell ? "[" + std::to_string(*cell) + "] = " + Quoted(PrintedText(State(), *cell)) : error) +
      "\n");
  return std::nullopt;
}

std::optional<Resume> Session::ShowStack(std::string_view) {
  // Read in place: a copy of a deep stack for the few values shown would cost its size.
  const std::size_t depth = State().Stack.Size();
  const std::uint32_t* slots = State().Stack.Slots();
  std::string text = "depth " + std::to_string(depth);
  if (depth > 0) text += ", top first:";
  const std::size_t shown = std::min(depth, kStackShown);
  // The top is the last slot: at depth 3 this writes slots 2, 1 and 0. A depth of 25 shows 20
  // values and then "(5 more)".
  for (std::size_t i = 0; i < shown; ++i) text += " " + Value(slots[depth - 1 - i]);
  if (shown < depth) text += " ... (" + std::to_string(depth - shown) + " more)";
  Say(text + "\n");
  return std::nullopt;
}

std::optional<Resume> Session::ShowFlags(std::string_view) {
  Say(FlagsLine(State()) + "\n");
  return std::nullopt;
}

// Execute leaves lastWasList_ alone for this command, so the view can tell a repeated list, which
// goes on with the next ten, from a first one.
std::optional<Resume> Session::List(std::string_view) {
  NoteReplaced();
  Say(view_.List(core_.Position(), lastWasList_));
  return std::nullopt;
}

std::optional<Resume> Session::Help(std::string_view) {
  Say(HelpText());
  return std::nullopt;
}

}  // namespace zelk::debugger
