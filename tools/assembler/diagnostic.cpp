// How a line of the source is shown under a diagnostic.
#include "assembler/diagnostic.h"

#include <cstdio>

#include "platform/utf8.h"

namespace zelk::assembler {
namespace {

constexpr std::size_t kTabStop = 8;
// A longer line is shown cut to this many bytes around the column, so that a megabyte line with
// many errors does not flood the terminal.
constexpr std::size_t kWindow = 160;

// Characters that valid UTF-8 may hold but a terminal must not be sent raw: the C1 controls
// (which some terminals obey), the controls of bidirectional text (which can show a line in
// another order than it is read) and the byte-order mark (which shows as nothing).
bool IsHidden(char32_t code) {
  return code < 0xA0 || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0xFEFF;
}

// The length of the valid UTF-8 sequence at `at` that is shown as it is; 0 when there is none.
std::size_t ShownSequence(std::string_view text, std::size_t at) {
  const platform::DecodedCharacter c = platform::DecodeUtf8(text.substr(at));
  return c.Valid && !IsHidden(c.Code) ? c.Length : 0;
}

// Appends `text` as shown, and gives the width shown up to byte `mark` of it.
std::size_t Show(std::string_view text, std::string& out, std::size_t mark) {
  std::size_t width = 0;
  std::size_t markWidth = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i <= mark) markWidth = width;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t') {
      const std::size_t spaces = kTabStop - width % kTabStop;
      out.append(spaces, ' ');
      width += spaces;
      ++i;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(static_cast<char>(byte));
      ++width;
      ++i;
    } else if (const std::size_t length = byte >= 0x80 ? ShownSequence(text, i) : 0) {
      out.append(text.substr(i, length));
      ++width;
      i += length;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(byte));
      out += hex;
      width += 4;
      ++i;
    }
  }
  return mark >= text.size() ? width + (mark - text.size()) : markWidth;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

}  // namespace

std::string ShowLine(std::string_view line) {
  std::string shown;
  Show(line, shown, 0);
  return shown;
}

std::string CaretLines(std::string_view line, int column) {
  std::size_t at = column > 0 ? static_cast<std::size_t>(column - 1) : 0;
  std::size_t first = 0;
  std::size_t last = line.size();
  if (line.size() > kWindow) {
    first = at > kWindow / 2 ? std::min(at - kWindow / 2, line.size() - kWindow) : 0;
    last = first + kWindow;
    // Not into the middle of a character.
    while (first > 0 && first < line.size() && IsContinuation(line[first])) --first;
    while (last < line.size() && IsContinuation(line[last])) ++last;
  }
  std::string shown = first > 0 ? "..." : "";
  const std::size_t lead = shown.size();
  const std::size_t caret = lead + Show(line.substr(first, last - first), shown, at - first);
  if (last < line.size()) shown += "...";
  shown += "\n";
  shown.append(caret, ' ');
  shown += "^\n";
  return shown;
}

}  // namespace zelk::assembler
