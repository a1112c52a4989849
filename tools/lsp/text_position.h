// Where a protocol position falls in a text: lines as the assembler splits them, columns in the
// client's units (UTF-16 code units by default, or bytes when both sides speak UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::lsp {

enum class Encoding { Utf16, Utf8 };

// The lines of a text, split at '\n' with a '\r' before it dropped, as the assembler reads them.
// A leading byte-order mark is one character of line 0 to the client and nothing to the
// assembler, whose columns on that line start after it.
class TextLines {
 public:
  explicit TextLines(std::string_view text);
  // A text whose mark the assembler has already taken off.
  TextLines(std::string_view text, bool mark) : TextLines(text) { mark_ = mark_ || mark; }

  std::size_t Count() const { return starts_.size(); }
  // Line `line` (from 0) without its line end; empty past the last.
  std::string_view Line(std::size_t line) const;
  bool StartsWithMark() const { return mark_; }

  // A byte offset in the assembler's line (from 0) as a client column, and back. A column past
  // the line's end is its end; a column inside a character is that character's start.
  std::size_t ClientColumn(std::size_t line, std::size_t byte, Encoding encoding) const;
  std::size_t ByteColumn(std::size_t line, std::size_t column, Encoding encoding) const;

  // The client's position of the text's very end.
  std::size_t LastLine() const { return starts_.size() - 1; }

 private:
  std::string_view text_;
  std::vector<std::size_t> starts_;
  bool mark_ = false;
};

// A file URI's path, "%XX" decoded, or nothing when it is no file URI.
bool PathOfUri(std::string_view uri, std::string& path);
// The file URI of an absolute path, with every byte outside the unreserved ones and '/' encoded.
std::string UriOfPath(std::string_view path);
// The canonical form of a path, as the assembler tells one file from another: equal for two
// names of one file.
std::string NormalPath(std::string_view path);

}  // namespace zelk::lsp
