// Reading the commands' arguments.
#include "debugger/parse_argument.h"

#include <cctype>
#include <limits>
#include <vector>

#include "assembler/suggest.h"
#include "debugger/display.h"
#include "machine/instruction.h"
#include "syntax/is_name.h"

namespace zelk::debugger {
namespace {

// A bare label of a macro's body names this many of its uses' labels at most.
constexpr std::size_t kUsesNamed = 5;

// "L3", as zelk-dis names the records that jumps land on.
std::optional<std::uint32_t> ListingLabel(std::string_view text) {
  // The digit right after the L keeps a name such as "Loop" from being read as a record. The rest
  // goes through ParseNumber, so "L3" gives 3, "L0x10" gives 16 and "L3a" gives nothing.
  if (text.size() < 2 || text[0] != 'L' || !std::isdigit(static_cast<unsigned char>(text[1]))) {
    return std::nullopt;
  }
  return ParseNumber(text.substr(1));
}

}  // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Both results are views into the caller's characters, so they are valid only as long as those
// are. "b 12 if n" gives "b" and "12 if n"; blank text gives two empty views.
std::pair<std::string_view, std::string_view> FirstWord(std::string_view text) {
  text = Trim(text);
  std::size_t end = 0;
  while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  return {text.substr(0, end), Trim(text.substr(end))};
}

// Takes the first "if" with white space on both sides, so one inside a name is passed over. In "10
// if n" the word is found at 3 and the result is 2, the index of the blank before it. An "if" that
// opens or ends the text does not count.
std::size_t FindIf(std::string_view text) {
  for (std::size_t at = text.find("if"); at != std::string_view::npos;
       at = text.find("if", at + 1)) {
    const bool before = at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]));
    const bool after =
        at + 2 < text.size() && std::isspace(static_cast<unsigned char>(text[at + 2]));
    if (before && after) return at - 1;
  }
  return std::string_view::npos;
}

std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  int base = 10;
  // A bare "0x" is too short for the prefix, stays decimal and fails at the x.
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
      // Only the letters a to f get here, since the digits were taken above: 'F' becomes 'f' - 'a'
      // + 10 = 15.
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps the value within 32 bits before the next multiplication, so
    // the 64-bit sum cannot wrap however long the text is. "4294967296" fails at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Reads terms and signs in turn, with wantTerm telling which is due. With n at cell 10, "[n + 2]"
// loses its brackets, adds 10, takes the plus, adds 2 and gives 12. Sums of plain numbers work
// without a source too; only names need one.
std::optional<std::uint32_t> ParseCell(std::string_view text, const SourceView* source,
                                       std::string& error) {
  text = Trim(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = Trim(text.substr(1, text.size() - 2));
  }
  if (text.empty()) {
    error = "Which cell? Give its index, or with --source its name.";
    return std::nullopt;
  }
  // The loop eats the text from the front, so the messages need this copy of what was typed.
  const std::string whole(text);
  std::int64_t sum = 0;
  std::int64_t sign = 1;
  bool wantTerm = true;
  while (!text.empty()) {
    if (std::isspace(static_cast<unsigned char>(text.front()))) {
      text.remove_prefix(1);
      continue;
    }
    // A sign is taken only after a term. It applies to the next term alone, and each later term
    // has to bring its own.
    if (!wantTerm && (text.front() == '+' || text.front() == '-')) {
      sign = text.front() == '+' ? 1 : -1;
      wantTerm = true;
      text.remove_prefix(1);
      continue;
    }
    std::size_t length = 0;
    while (length < text.size() && syntax::IsNameChar(text[length])) ++length;
    // Two terms with no sign between them, as in "1 2", end here, as does a character that cannot
    // be part of a term.
    if (!wantTerm || length == 0) {
      error = "Cannot read the cell '" + whole + "'.";
      return std::nullopt;
    }
    const std::string_view term = text.substr(0, length);
    text.remove_prefix(length);
    std::optional<std::uint32_t> value;
    // A term that starts with a digit is never looked up as a name, so "3x" is an error even with
    // a source.
    if (std::isdigit(static_cast<unsigned char>(term.front()))) {
      value = ParseNumber(term);
      if (!value) {
        error = "'" + std::string(term) + "' is no number.";
        return std::nullopt;
      }
    } else if (source == nullptr) {
      error = "No cell named '" + std::string(term) + "': names need --source.";
      return std::nullopt;
    } else if (!(value = source->Cell(term))) {
      error = source->Label(term) ? "'" + std::string(term) + "' is a label, not a cell."
                                  : "No cell named '" + std::string(term) + "'.";
      return std::nullopt;
    }
    // The running sum is signed and 64 bits wide because only the final value has to be a cell: "2
    // - 5 + 10" passes through -3 and gives 7.
    sum += sign * static_cast<std::int64_t>(*value);
    wantTerm = false;
  }
  // Still wanting a term here means that the text ended in a sign, as in "n +".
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

// The order decides what a text means: a number first, then a label of the source, then a cell of
// the source, which is refused, and last the listing's form. So a source label spelled "L3" wins
// over record 3.
std::optional<std::int32_t> ParseRecord(std::string_view text, const SourceView* source,
                                        std::string& error) {
  text = Trim(text);
  if (text.empty()) {
    error = "Where? Give a record index or a label.";
    return std::nullopt;
  }
  const std::string name(text);
  std::optional<std::uint32_t> record;
  if (std::isdigit(static_cast<unsigned char>(text.front()))) {
    record = ParseNumber(text);
    if (!record) {
      error = "'" + name + "' is no record index.";
      return std::nullopt;
    }
  } else if (source != nullptr && (record = source->Label(text))) {
  } else if (source != nullptr && source->Cell(text)) {
    error = "'" + name + "' is a cell, not a label.";
    return std::nullopt;
  } else if (!(record = ListingLabel(text))) {
    error = "No label '" + name + "'" + (source == nullptr ? ": labels need --source." : ".");

    // A label of a macro's body is one per use, and the bare name is none of them.
    if (source != nullptr) {
      if (std::vector<std::string> uses = source->LabelsOfUses(name); !uses.empty()) {
        const std::size_t all = uses.size();
        // Leaves room for the "..." entry: five uses are all named, while seven give four names
        // and "(7 in all)".
        if (all > kUsesNamed) uses.resize(kUsesNamed - 1);
        // With a source the message so far ends in a full stop, which becomes the colon before the
        // list.
        error.back() = ':';
        error += " each use of its macro has its own: " + Join(uses) +
                 (all > kUsesNamed ? ", ... (" + std::to_string(all) + " in all)." : ".");
      } else {
        assembler::Nearest nearest(name);
        for (const std::string& label : source->LabelNames()) nearest.Consider(label);
        if (std::string hint = nearest.Hint(); !hint.empty()) {
          error.pop_back();
          error += hint;
        }
      }
    }
    return std::nullopt;
  }
  // The result is signed, so 2147483647 is the highest index let through. Whether the program has
  // that many records is not checked here.
  if (*record > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    error = "Record " + std::to_string(*record) + " is beyond every program file.";
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*record);
}

std::optional<Location> ParseLocation(std::string_view text, const SourceView* source,
                                      std::string& error) {
  text = Trim(text);
  if (text.starts_with('*')) {
    const std::optional<std::int32_t> record = ParseRecord(text.substr(1), source, error);
    if (!record) return std::nullopt;
    return Location{*record, std::nullopt};
  }
  // Empty text goes this way even with a source, to get ParseRecord's "Where?" message.
  if (source == nullptr || text.empty()) {
    const std::optional<std::int32_t> record = ParseRecord(text, source, error);
    if (!record) return std::nullopt;
    return Location{*record, std::nullopt};
  }
  int file = 0;
  std::string_view lineText = text;
  // Splits at the last colon, so a file name that has a colon itself stays whole.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    const std::string_view name = Trim(text.substr(0, colon));
    lineText = Trim(text.substr(colon + 1));
    file = -1;
    // A file matches by its full name or by the part after its last slash. The first match ends
    // the search, so of two files with the same last part the lower index is taken.
    for (int f = 0; f < source->FileCount() && file < 0; ++f) {
      const std::string& full = source->FileName(f);
      const std::size_t slash = full.find_last_of('/');
      if (full == name || (slash != std::string::npos && full.substr(slash + 1) == name)) file = f;
    }
    if (file < 0) {
      error = "No file '" + std::string(name) + "' in the source or the files it includes.";
      return std::nullopt;
    }
  }
  if (lineText.empty() || !std::isdigit(static_cast<unsigned char>(lineText.front()))) {
    // Only text without a colon may still be a label. The second test catches a colon after the
    // name of file 0, where the file index alone would not show it.
    if (file != 0 || lineText != text) {
      error = "'" + std::string(text) + "' is no FILE:LINE.";
      return std::nullopt;
    }
    const std::optional<std::int32_t> record = ParseRecord(text, source, error);
    if (!record) return std::nullopt;
    return Location{*record, std::nullopt};
  }
  const std::optional<std::uint32_t> line = ParseNumber(lineText);
  // The line is dereferenced only once it is known to be there, and zero is refused because lines
  // count from 1.
  if (!line || *line == 0 || *line > static_cast<std::uint32_t>(source->LineCount(file))) {
    error = "No line " + std::string(lineText) + " in " + source->FileName(file) + ": it has " +
            std::to_string(source->LineCount(file)) + " lines.";
    return std::nullopt;
  }
  const auto found = source->RecordAtLine(file, static_cast<int>(*line));
  if (!found) {
    error = "No instruction on line " + std::to_string(*line) + " of " + source->FileName(file) +
            " or after it.";
    return std::nullopt;
  }
  Location location{found->first, std::nullopt};
  if (found->second != static_cast<int>(*line)) location.MovedFromLine = static_cast<int>(*line);
  return location;
}

}  // namespace zelk::debugger
