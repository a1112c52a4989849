// How a line of the source is shown under a diagnostic.
#include "assembler/diagnostic.h"

#include <cstdio>

namespace zelk::assembler {
namespace {

constexpr std::size_t kTabStop = 8;
// A longer line is shown cut to this many bytes around the column, so that a megabyte line with
// many errors does not flood the terminal.
constexpr std::size_t kWindow = 160;

// The length of the valid UTF-8 sequence at `at` that encodes a character from U+00A0 up (below
// that are the C1 controls, which some terminals obey); 0 when there is none.
std::size_t ShownSequence(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) return 0;
    code = code << 6 | (next & 0x3Fu);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF || code < 0xA0) return 0;
  return length;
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
