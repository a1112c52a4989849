// Splits one line of assembly text into tokens.
#include "assembler/lex_line.h"

#include <cstdio>
#include <optional>

#include "platform/utf8.h"
#include "syntax/is_name.h"

namespace zelk::assembler {
namespace {

// Turns the text of one line into tokens on demand. Next skips blanks and calls Lex, which
// finishes simple tokens itself and leaves numbers, characters and strings to their own readers;
// all of them move the one cursor, at_. A reader that meets a slip reports it through Fail and
// gives back nothing, after which Next fixes the end position and hands out End tokens from then
// on. Both kinds of quoted literal read through LiteralChar and narrow the result through
// CellChar.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Invisible, and accepted only as the first character of a file, where it says nothing.
constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr std::string_view kByteOrderMarkBytes = "\xEF\xBB\xBF";
constexpr const char* kByteOrderMarkHere =
    "a byte-order mark (U+FEFF) is allowed only at the very start of a file";

// A byte of the source as a message quotes it: printable ASCII as itself, any other as \xHH.
std::string Shown(char c) {
  // Unsigned first: where char is signed, the byte 0xE9 would widen to 0xFFFFFFE9 and print as
  // eight digits instead of two.
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string(1, c);
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(byte));
  return hex;
}

// Gives 0 to 15 whatever the base in use, so a caller reading decimal must itself refuse a digit
// of 10 or more.
std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

std::string NameOf(const Token& name) {
  std::string text;
  AssignName(text, name);
  return text;
}

// Label "loop" in expansion 7 becomes "loop@7"; Local 0 leaves the name bare.
void AssignName(std::string& to, const Token& name) {
  to.assign(name.Text);
  if (name.Local != 0) to += "@" + std::to_string(name.Local);
}

// Without an '@', find gives npos and the whole name comes back. The result is a view into the
// argument's storage.
std::string_view SpelledName(std::string_view name) { return name.substr(0, name.find('@')); }

Token LineLexer::Next() {
  if (!end_) {
    while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t')) ++at_;
    if (at_ < line_.size() && line_[at_] != ';') {
      const std::size_t start = at_;
      if (std::optional<Token> token = Lex()) {
        // Set here for all readers alike, so a reader only has to leave at_ just past its token;
        // for a string the quotes count too.
        token->Length = static_cast<std::uint32_t>(at_ - start);
        return *std::move(token);
      }
      // Falls through to set end_, so the rest of the line is not read after the slip.
      complete_ = false;
    } else if (const std::size_t mark = line_.find(kByteOrderMarkBytes, at_);
               mark != std::string_view::npos) {
      // Even in a comment: what a file holds past its start is text, and this shows as none.
      at_ = mark;
      // at_ was moved to the mark first, because Here takes the reported column from it.
      Fail(Here(), kByteOrderMarkHere);
      complete_ = false;
      at_ = line_.size();
    }
    // Fixed once: later calls skip the reading and give the same End position again.
    end_ = Here();
  }
  return Token{TokenKind::End, *end_, {}, 0, {}, 0, 0};
}

// Leaves complete_ alone, so a line cut short here does not count as malformed.
Token LineLexer::EndHere() {
  if (!end_) end_ = Here();
  return Next();
}

// Returns nullopt, which converts to an empty optional of any type, so each reader can report and
// leave in one statement.
std::nullopt_t LineLexer::Fail(Position where, std::string message) {
  report_.Error(where, std::move(message));
  return std::nullopt;
}

// Needs at_ inside the line and on a non-blank character, as Next leaves it.
std::optional<Token> LineLexer::Lex() {
  const std::size_t start = at_;
  Token token;
  token.Where = Here();
  const char c = line_[at_];
  auto single = [&](TokenKind kind) {
    ++at_;
    token.Kind = kind;
    return token;
  };
  switch (c) {
    case ',':
      return single(TokenKind::Comma);
    case ':':
      return single(TokenKind::Colon);
    case '=':
      return single(TokenKind::Equals);
    case '+':
      return single(TokenKind::Plus);
    case '-':
      return single(TokenKind::Minus);
    case '[':
      return single(TokenKind::LeftBracket);
    case ']':
      return single(TokenKind::RightBracket);
    case '\'':
      return CharLiteral(token);
    case '"':
      return StringLiteral(token);
    default:
      break;
  }
  if (c == '.' || syntax::IsNameStart(c)) {
    if (c == '.') ++at_;
    const std::size_t word = at_;
    while (at_ < line_.size() && syntax::IsNameChar(line_[at_])) ++at_;
    // Refuses a lone '.' and a word such as ".9a". A name without a dot has had its first
    // character tested already.
    if (c == '.' && (at_ == word || !syntax::IsNameStart(line_[word]))) {
      return Fail(token.Where, "expected a directive name after '.'");
    }
    token.Kind = c == '.' ? TokenKind::Directive : TokenKind::Name;
    // A view, not a copy: the token's Text is good only as long as the line's text is.
    token.Text = line_.substr(word, at_ - word);
    return token;
  }
  if (IsDigit(c)) return NumberLiteral(token, start);
  // Must come before the test for bytes from 0x80 up, which would catch the mark's first byte,
  // 0xEF, and give the vaguer message.
  if (line_.substr(at_).starts_with(kByteOrderMarkBytes)) {
    return Fail(token.Where, kByteOrderMarkHere);
  }
  if (static_cast<unsigned char>(c) >= 0x80) {
    return Fail(token.Where, "unexpected character outside a literal");
  }
  return Fail(token.Where, "unexpected character '" + Shown(c) + "'");
}

std::optional<Token> LineLexer::NumberLiteral(Token& token, std::size_t start) {
  int base = 10;
  if (line_[at_] == '0' && at_ + 1 < line_.size() &&
      (line_[at_ + 1] == 'x' || line_[at_ + 1] == 'X')) {
    base = 16;
    at_ += 2;
  }
  const std::size_t digits = at_;
  std::int64_t value = 0;
  bool tooBig = false;
  while (at_ < line_.size() && syntax::IsNameChar(line_[at_])) {
    const std::optional<int> digit = HexDigit(line_[at_]);
    // HexDigit also accepts 'a' to 'f' in a decimal number; the test against base stops "12ab" at
    // the 'a', and the leftover letters make it malformed.
    if (!digit || *digit >= base) break;
    value = value * base + *digit;
    // Starting again from 0 keeps value far from the limit of 64 bits however many digits follow,
    // while tooBig remembers the overflow.
    if (value > 0xFFFFFFFF) {
      tooBig = true;
      value = 0;
    }
    ++at_;
  }
  // A number runs into no name: "12ab" and "0x" are slips, not a number and a name.
  const bool malformed = at_ == digits || (at_ < line_.size() && syntax::IsNameChar(line_[at_]));
  while (at_ < line_.size() && syntax::IsNameChar(line_[at_])) ++at_;
  if (malformed || tooBig) {
    // The whole run of name characters has been passed by now, so the message quotes the word in
    // full, with its "0x".
    const std::string text(line_.substr(start, at_ - start));
    if (malformed) return Fail(token.Where, "malformed number '" + text + "'");
    return Fail(token.Where, "number '" + text + "' does not fit 32 bits");
  }
  token.Kind = TokenKind::Number;
  token.Value = value;
  return token;
}

// Reads one character of a literal, an escape or a UTF-8 sequence, as a code point.
std::optional<char32_t> LineLexer::LiteralChar() {
  const Position where = Here();
  const auto byte = static_cast<unsigned char>(line_[at_]);
  if (byte == '\\') {
    if (at_ + 1 >= line_.size()) return Fail(where, "unfinished escape at the end of the line");
    const char e = line_[at_ + 1];
    at_ += 2;
    switch (e) {
      case 'n':
        return U'\n';
      case 'r':
        return U'\r';
      case 't':
        return U'\t';
      case '0':
        return U'\0';
      case '\\':
        return U'\\';
      case '\'':
        return U'\'';
      case '"':
        return U'"';
      case 'x': {
        // at_ already stands past the 'x'. The two digits make a code point, not a byte of UTF-8:
        // "\x41" gives 4 * 16 + 1 = 65.
        const std::optional<int> high = at_ < line_.size() ? HexDigit(line_[at_]) : std::nullopt;
        const std::optional<int> low =
            at_ + 1 < line_.size() ? HexDigit(line_[at_ + 1]) : std::nullopt;
        if (!high || !low) return Fail(where, "'\\x' needs two hexadecimal digits");
        at_ += 2;
        return static_cast<char32_t>(*high * 16 + *low);
      }
      default:
        return Fail(where, "unknown escape '\\" + Shown(e) + "'");
    }
  }
  if (byte < 0x80) {
    ++at_;
    return static_cast<char32_t>(byte);
  }
  const platform::DecodedCharacter c = platform::DecodeUtf8(line_.substr(at_));
  if (!c.Valid) return Fail(where, "invalid UTF-8 in a literal");
  if (c.Code == kByteOrderMark) return Fail(where, kByteOrderMarkHere);
  at_ += c.Length;
  return c.Code;
}

// A cell holds one UTF-16 unit, which is what PRINT turns into a character.
std::optional<char16_t> LineLexer::CellChar(Position where, char32_t code) {
  // U+1F600, for example, would need two UTF-16 units and is refused.
  if (code > 0xFFFF) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    return Fail(where, std::string("character ") + hex + " does not fit one cell");
  }
  return static_cast<char16_t>(code);
}

std::optional<Token> LineLexer::CharLiteral(Token& token) {
  ++at_;
  if (at_ >= line_.size()) return Fail(token.Where, "unterminated character literal");
  // Tested before LiteralChar, which would take the quote as an ordinary character; a quote as the
  // literal's value is written \'.
  if (line_[at_] == '\'') return Fail(token.Where, "empty character literal");
  const Position where = Here();
  const std::optional<char32_t> code = LiteralChar();
  if (!code) return std::nullopt;
  if (at_ >= line_.size() || line_[at_] != '\'') {
    // A later quote tells the two slips apart: 'ab' holds too much, while 'a with no further quote
    // is unterminated.
    const bool closed = line_.find('\'', at_) != std::string_view::npos;
    return Fail(token.Where, closed ? "character literal holds more than one character"
                                    : "unterminated character literal");
  }
  ++at_;
  const std::optional<char16_t> unit = CellChar(where, *code);
  if (!unit) return std::nullopt;
  token.Kind = TokenKind::Number;
  // The parser sees a plain number: 'A' and 65 give the same Kind and Value.
  token.Value = *unit;
  return token;
}

std::optional<Token> LineLexer::StringLiteral(Token& token) {
  ++at_;
  token.Kind = TokenKind::String;
  bool warned = false;
  while (true) {
    if (at_ >= line_.size()) return Fail(token.Where, "unterminated string");
    // Only a bare quote ends the string, since LiteralChar takes both bytes of \" together.
    if (line_[at_] == '"') break;
    const Position where = Here();
    // Invisible in most editors, and printing stops at it.
    if (line_[at_] == '\0' && !warned) {
      // One warning for each string, however many raw NULs it holds. The escape \0 begins with a
      // backslash and so gives none.
      warned = true;
      report_.Warning(where,
                      "raw NUL byte in a string: printing stops there; write \\0 if it is meant");
    }
    const std::optional<char32_t> code = LiteralChar();
    if (!code) return std::nullopt;
    const std::optional<char16_t> unit = CellChar(where, *code);
    if (!unit) return std::nullopt;
    token.Units.push_back(*unit);
  }
  ++at_;
  return token;
}

}  // namespace zelk::assembler
