// The commands of the prompt, in one table: the dispatch finds them in it and help lists it, so
// that what help says and what the prompt takes are one thing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "debugger/debug_core.h"

namespace zelk::debugger {

class Session;

// When a command can be given.
enum class Needs : std::uint8_t {
  Nothing,  // at any prompt
  Run,      // only while the program runs
  History,  // while it runs, or after its end while there are steps to step back through
};

struct Command {
  std::string_view Name;
  // As help shows them; the first word is what the prompt takes ("i b": i breakpoints).
  std::string_view Shorts;
  std::string_view Arguments;
  std::string_view Help;  // one line
  Needs When;
  // None: back to the prompt.
  std::optional<Resume> (Session::*Run)(std::string_view args);
};

// In the order help lists them; a command with two forms of its arguments has a row for each.
std::span<const Command> Commands();
// By name or short form; none for a word that is neither.
const Command* FindCommand(std::string_view word);
// Also "print/x", "x/8", "display/x": `format` is what follows the '/'.
const Command* FindCommand(std::string_view word, std::string_view& format);
// The text of help.
std::string HelpText();

}  // namespace zelk::debugger
