// The commands that read expressions and change the machine at a stop: condition, set, push,
// pop, jump, until, print's expressions, display and x.
#include <algorithm>
#include <cctype>
#include <limits>

#include "debugger/display.h"
#include "debugger/parse_argument.h"
#include "debugger/session.h"
#include "syntax/is_name.h"

namespace zelk::debugger {
namespace {

// The cells shown when x is given no count, as in plain x or x/x.
constexpr std::uint32_t kExamineDefault = 8;

// Stops and displays are numbered with int. 2147483648 fits the parsed type but not int, so it
// gives none instead of wrapping to a negative number.
std::optional<int> StopNumber(std::string_view text) {
  const std::optional<std::uint32_t> n = ParseNumber(text);
  if (!n || *n > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return std::nullopt;
  return static_cast<int>(*n);
}

// 0 stands for a command given without a format letter.
bool KnownFormat(char format) {
  return format == 0 || format == 'x' || format == 'd' || format == 'u' || format == 'c';
}

}  // namespace

// With sum at cell 12, "sum+1" gives the name "sum" and the answer "sum is cell 12: write [sum]
// for its value, or [sum+1] for the cell that far from it." A name that is no cell gives none,
// which leaves the error to the caller.
std::optional<std::string> Session::BareNameInSum(std::string_view text) {
  // "sum + 1" outside brackets would be the cell after sum, where one used to other debuggers
  // means sum's value and 1: refused, with the two ways to say either.
  if (text.starts_with('[') || text.find_first_of("+-") == std::string_view::npos)
    return std::nullopt;
  std::size_t length = 0;
  while (length < text.size() && syntax::IsNameChar(text[length])) ++length;
  const std::string name(text.substr(0, length));
  // A bare index such as 10+1 is not a name and is let through.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return std::nullopt;
  std::string error;
  const std::optional<std::uint32_t> cell = ParseCell(name, source_, error);
  if (!cell) return std::nullopt;
  return name + " is cell " + std::to_string(*cell) + ": write [" + name + "] for its value, or [" +
         std::string(text) + "] for the cell that far from it.";
}

// Both ways of reading end in Expression::Parse; cellFirst only checks the text as a CELL and puts
// brackets round it first, so "10" is parsed as "[10]". Whenever none is returned the reason has
// already been said, and callers just return.
std::optional<Expression> Session::ReadExpression(std::string_view text, bool cellFirst) {
  std::string error;
  text = Trim(text);
  // print and display take a CELL as print always has: 10 is cell 10 there.
  std::string cell;
  // "[sum] + 1" is the sum of a cell's value and 1, not a CELL: a bracket that does not end
  // the text ends a value.
  const std::size_t close = text.starts_with('[') ? text.find(']') : std::string_view::npos;
  // In "[sum]" the bracket closes at the last character, so the text may still be a CELL. In
  // "[sum] + 1" it closes at index 4 of 9 characters, so the text goes to the parser as it stands.
  const bool bracketed = close != std::string_view::npos && close + 1 != text.size();
  // A leading minus or any of these characters marks an expression, so $eq is never tried as a
  // CELL.
  if (cellFirst && !text.starts_with('-') && !bracketed &&
      text.find_first_of("$=<>!&|()'") == std::string_view::npos) {
    if (!ParseCell(text, source_, error)) {
      Say(error + "\n");
      return std::nullopt;
    }
    if (const std::optional<std::string> why = BareNameInSum(text)) {
      Say(*why + "\n");
      return std::nullopt;
    }
    if (!text.starts_with('[')) {
      cell = "[" + std::string(text) + "]";
      // text now views cell, which is declared outside this block so that the characters are still
      // there when Parse reads them.
      text = cell;
    }
  }
  std::optional<Expression> expression = Expression::Parse(text, source_, error);
  if (!expression) {
    Say(error + "\n");
  } else if (!cell.empty() && !std::isdigit(static_cast<unsigned char>(cell[1]))) {
    // A name stays a name; a bare index is shown as the cell it is.
    expression->ShowAs(cell.substr(1, cell.size() - 2));
  }
  return expression;
}

// The condition is read first, so when both halves are wrong its error is the one said. location
// is written only on success, but condition may already be set when the location fails: callers
// must use neither after false.
bool Session::ReadLocation(std::string_view text, Location& location,
                           std::optional<Expression>& condition) {
  std::string_view where = text;
  if (const std::size_t at = FindIf(text); at != std::string_view::npos) {
    where = text.substr(0, at);
    if (!(condition = ReadExpression(text.substr(at + 3)))) return false;
  }
  std::string error;
  const std::optional<Location> found = ParseLocation(where, source_, error);
  if (!found) {
    Say(error + "\n");
    return false;
  }
  location = *found;
  return true;
}

// Without an argument count is left untouched, so the caller has to put its default there
// beforehand.
bool Session::ReadCount(std::string_view args, std::string_view command, std::uint32_t& count) {
  if (args.empty()) return true;
  const std::optional<std::uint32_t> n = ParseNumber(args);
  if (!n || *n == 0) {
    Say(std::string(command) + " takes a number of " +
        (command == "info history" ? "steps" : "instructions") + ", 1 or more.\n");
    return false;
  }
  count = *n;
  return true;
}

std::optional<std::uint32_t> Session::ReadCell(std::string_view text) {
  std::string error;
  const std::optional<std::uint32_t> cell = ParseCell(text, source_, error);
  if (!cell) Say(error + "\n");
  return cell;
}

// Goes through ReadLocation so that an "if" is recognised and refused in the command's name. A
// condition that does not parse gets the parser's error instead.
std::optional<std::int32_t> Session::ReadPlainLocation(std::string_view args,
                                                       std::string_view command) {
  Location location;
  std::optional<Expression> condition;
  if (!ReadLocation(args, location, condition)) return std::nullopt;
  if (condition) {
    Say(std::string(command) + " takes no condition.\n");
    return std::nullopt;
  }
  return location.Record;
}

std::optional<Resume> Session::Condition(std::string_view args) {
  const auto [numberText, text] = FirstWord(args);
  const std::optional<int> number = StopNumber(numberText);
  // The pointer only tells whether the number exists; the change itself goes through SetCondition.
  std::optional<Expression>* condition = number ? core_.Stops().ConditionOf(*number) : nullptr;
  if (condition == nullptr) {
    Say("No breakpoint or watchpoint '" + std::string(numberText) +
        "': info breakpoints lists them.\n");
    return std::nullopt;
  }
  if (text.empty()) {
    core_.SetCondition(*number, std::nullopt);
    Say(std::to_string(*number) + " stops every time.\n");
    return std::nullopt;
  }
  std::optional<Expression> expression = ReadExpression(text);
  // A condition that does not parse leaves the old one in force.
  if (!expression) return std::nullopt;
  // Said before the call below, which moves the expression away and its text with it.
  Say(std::to_string(*number) + " stops only when " + expression->Text() + ".\n");
  core_.SetCondition(*number, std::move(expression));
  return std::nullopt;
}

// Tells its forms apart in a fixed order: history-size, which needs no run, then the test for a
// running program, then the flags, and last a cell. The word var is dropped first, so "set var sum
// = 5" is "set sum = 5".
std::optional<Resume> Session::Set(std::string_view args) {
  std::string_view text = Trim(args);
  if (FirstWord(text).first == "var") text = FirstWord(text).second;
  if (const auto [word, rest] = FirstWord(text); word == "history-size") {
    const std::optional<std::uint32_t> steps = ParseNumber(rest);
    if (!steps) {
      Say("set history-size takes a number of steps; 0 keeps none.\n");
      return std::nullopt;
    }
    // On failure the message gives the limit that History reports, not the number asked for.
    if (!core_.History().SetLimit(*steps)) {
      Say("There is not the memory to keep " + std::to_string(*steps) +
          " steps: stepping back keeps the last " + std::to_string(core_.History().Limit()) +
          ".\n");
      return std::nullopt;
    }
    Say("Stepping back keeps the last " + std::to_string(*steps) + " steps.\n");
    return std::nullopt;
  }
  if (!core_.Running()) {
    Say("The program is not running: run starts it again.\n");
    return std::nullopt;
  }
  // The first '=' ends the target; any later one belongs to the expression.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    Say("set takes CELL = EXPR, $eq = 0|1, $armed = 0|1 or history-size N.\n");
    return std::nullopt;
  }
  const std::string_view target = Trim(text.substr(0, equals));
  // Read without cellFirst: in "set 10 = 5" the 5 is the number, although "print 5" shows cell 5.
  const std::optional<Expression> value = ReadExpression(text.substr(equals + 1));
  if (!value) return std::nullopt;
  // Worked out before anything changes, so with 5 in sum, "set sum = [sum] + 1" stores 6.
  const std::uint32_t bits = value->Evaluate(View()).Bits;
  if (target == "$eq" || target == "$armed") {
    if (bits > 1) {
      Say(std::string(target) + " is 0 or 1.\n");
      return std::nullopt;
    }
    // SetFlags takes both flags at once, so the one not named is passed its present value and
    // stays as it is.
    core_.SetFlags(target == "$eq" ? bits == 1 : State().EqualFlag,
                   target == "$armed" ? bits == 1 : State().CompareArmed);
    Say(FlagsLine(State()) + "\n");
    return std::nullopt;
  }
  // These are refused before ReadCell would try them as cells, and the message names the commands
  // that do move them.
  if (target == "$depth" || target == "$pc") {
    Say(std::string(target) +
        (target == "$pc" ? " moves with jump." : " moves with push and pop.") + "\n");
    return std::nullopt;
  }
  const std::optional<std::uint32_t> cell = ReadCell(target);
  if (!cell) return std::nullopt;
  core_.SetCell(*cell, bits);
  Say(CellLine(*cell, bits) + "\n");
  return std::nullopt;
}

std::optional<Resume> Session::Push(std::string_view args) {
  const std::optional<Expression> value = ReadExpression(args);
  if (!value) return std::nullopt;
  // The expression is evaluated on the stack as it was before the value goes on; ShowStack then
  // shows the result.
  core_.PushValue(value->Evaluate(View()).Bits);
  return ShowStack({});
}

std::optional<Resume> Session::Pop(std::string_view args) {
  if (!args.empty()) {
    Say("pop takes no arguments.\n");
  } else if (const std::optional<std::uint32_t> value = core_.PopValue()) {
    Say("Popped " + Value(*value) + "\n");
  } else {
    Say("The stack is empty.\n");
  }
  return std::nullopt;
}

// Returning none keeps the user at the prompt, as after a bad location; Resume::Go leaves it. The
// core has to be given the new record before that, since the run goes on from there.
std::optional<Resume> Session::Jump(std::string_view args) {
  const std::optional<std::int32_t> record = ReadPlainLocation(args, "jump");
  if (!record) return std::nullopt;
  // As continue, but a breakpoint at the record jumped to stops it at once.
  core_.Jump(*record);
  Say("Going on at " + RecordIndex(*record) + view_.RecordPlace(*record) + "\n");
  return Resume::Go;
}

std::optional<Resume> Session::Until(std::string_view args) {
  const std::optional<std::int32_t> record = ReadPlainLocation(args, "until");
  if (!record) return std::nullopt;
  // Only hands the target to the core; the run starts once Resume::Go reaches the prompt's caller.
  core_.Until(*record);
  return Resume::Go;
}

std::optional<Resume> Session::PrintExpression(std::string_view args) {
  if (!KnownFormat(format_)) {
    Say(std::string("Unknown format '") + format_ + "': x, d, u, c or s.\n");
    return std::nullopt;
  }
  const std::optional<Expression> expression = ReadExpression(args, true);
  if (!expression) return std::nullopt;
  const ExprValue value = expression->Evaluate(View());
  // An expression that is just one cell is printed as that cell, by its index; anything else is
  // printed as its own text and value.
  if (const std::optional<std::uint32_t> cell = expression->SoleCell()) {
    Say(format_ == 0 ? CellLine(*cell, value.Bits) + "\n"
                     : "[" + std::to_string(*cell) + "] = " + FormatValue(value, format_) + "\n");
  } else {
    Say(expression->Text() + " = " + FormatValue(value, format_) + "\n");
  }
  return std::nullopt;
}

std::optional<Resume> Session::Display(std::string_view args) {
  if (!KnownFormat(format_)) {
    Say(std::string("Unknown format '") + format_ + "': x, d, u or c.\n");
    return std::nullopt;
  }
  if (args.empty()) {
    ShowDisplays();
    return std::nullopt;
  }
  std::optional<Expression> expression = ReadExpression(args, true);
  if (!expression) return std::nullopt;
  // The number is taken only after the expression has parsed, so a refused one uses none up, and
  // undisplay gives none back: with 1 and 2 made and 2 removed, the next is 3. The format is kept
  // with the entry because format_ belongs to the current command.
  displays_.push_back({nextDisplay_++, format_, std::move(*expression)});
  // Without a machine there is nothing to evaluate on; the expression is kept for later.
  if (core_.HasMachine()) Say(DisplayLine(displays_.back()));
  return std::nullopt;
}

std::optional<Resume> Session::Undisplay(std::string_view args) {
  if (args.empty()) {
    displays_.clear();
    Say("No expressions are shown at the stops now.\n");
    return std::nullopt;
  }
  const std::optional<int> number = StopNumber(args);
  // A text that is not a number matches no entry, so it ends in the same message as a number not
  // in the list.
  const auto gone = std::find_if(displays_.begin(), displays_.end(),
                                 [&](const Shown& s) { return number && s.Number == *number; });
  if (gone == displays_.end()) {
    Say("No display " + std::string(args) + ": info display lists them.\n");
  } else {
    displays_.erase(gone);
  }
  return std::nullopt;
}

void Session::ShowDisplays() {
  std::string text;
  for (const Shown& shown : displays_) text += DisplayLine(shown);
  // Nothing is said for an empty list, since even an empty Say would break a line that the program
  // has left unfinished.
  if (!text.empty()) Say(text);
}

// Evaluates anew at each call, so the line shows the machine as it is now.
std::string Session::DisplayLine(const Shown& shown) const {
  return std::to_string(shown.Number) + ": " + shown.What.Text() + " = " +
         FormatValue(shown.What.Evaluate(View()), shown.Format) + "\n";
}

// Lists the displays as commands, such as "2:  display/x sum", without evaluating them, so it
// needs no machine.
std::optional<Resume> Session::InfoDisplay() {
  if (displays_.empty()) {
    Say("No expressions are shown at the stops.\n");
    return std::nullopt;
  }
  std::string text;
  for (const Shown& shown : displays_) {
    text += std::to_string(shown.Number) + ":  display" +
            (shown.Format != 0 ? std::string("/") + shown.Format : std::string()) + " " +
            shown.What.Text() + "\n";
  }
  Say(text);
  return std::nullopt;
}

std::optional<Resume> Session::Examine(std::string_view args) {
  // x/N, x/Nx, x/x: a count, then a format.
  std::string_view spec = formatText_;
  char format = 0;
  // A last character that is not a digit is the format: "8x" gives 8 and x, "x" leaves the count
  // empty and so takes the default, "8" has no format. "x8" ends in a digit, so all of it is read
  // as the count.
  if (!spec.empty() && !std::isdigit(static_cast<unsigned char>(spec.back()))) {
    format = spec.back();
    spec.remove_suffix(1);
  }
  const std::optional<std::uint32_t> count =
      spec.empty() ? std::optional<std::uint32_t>(kExamineDefault) : ParseNumber(spec);
  if (!count || *count == 0 || !KnownFormat(format)) {
    Say("x takes a count and a format: x/8 CELL, x/4x CELL (x, d, u or c).\n");
    return std::nullopt;
  }
  const std::optional<std::uint32_t> cell = ReadCell(args);
  if (!cell) return std::nullopt;
  Say(CellRows(State(), *cell, *count, format));
  return std::nullopt;
}

std::optional<Resume> Session::InfoMachine() {
  std::string text;
  // Without a running program or a position the $pc line is left out; the lines below are given
  // either way.
  if (core_.Running() && core_.Position())
    text += "$pc     " + RecordIndex(*core_.Position()) + "\n";
  text += std::string("$eq     ") + (State().EqualFlag ? "1" : "0") + "\n";
  text += std::string("$armed  ") + (State().CompareArmed ? "1" : "0") + "\n";
  text += "$depth  " + std::to_string(State().Stack.Size());
  if (!State().Stack.Empty()) {
    // The top is the last slot: with three values it is index 2. On an empty stack Size() - 1
    // would wrap round, hence the test above.
    text += ", top " + Value(State().Stack.Slots()[State().Stack.Size() - 1]);
  }
  // The leading line end closes the $depth line, whether or not a top was added to it.
  text += "\nhistory " + std::to_string(core_.History().Instructions()) + " of " +
          std::to_string(core_.History().Limit()) + " instructions kept\n";
  Say(text);
  return std::nullopt;
}

}  // namespace zelk::debugger
