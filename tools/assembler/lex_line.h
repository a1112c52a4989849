// Splits one line of assembly text into tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/diagnostic.h"
#include "assembler/source_files.h"

namespace zelk::assembler {

enum class TokenKind {
  Name,       // a name or a mnemonic
  Directive,  // ".string" and the like; Text holds the word without the dot
  Number,     // a decimal, hexadecimal or character literal
  String,
  Comma,
  Colon,
  Equals,
  Plus,
  Minus,
  LeftBracket,
  RightBracket,
  End,  // end of the line; the comment, if any, is dropped
};

struct Token {
  TokenKind Kind = TokenKind::End;
  Position Where;
  std::string_view Text;     // Name and Directive: a view of the line
  std::int64_t Value = 0;    // Number: 0 to 0xFFFFFFFF (a sign is a token of its own)
  std::u16string Units;      // String: one UTF-16 unit per character, as cells hold them
  std::uint32_t Local = 0;   // Name: the macro expansion whose own label it names, if any
  std::uint32_t Length = 0;  // the bytes of the line it was read from
};

// The name a Name token stands for: a label local to a macro's expansion is told apart from the
// same label of every other expansion by "@" and the expansion's number, which no name written
// in the source can hold.
std::string NameOf(const Token& name);
void AssignName(std::string& to, const Token& name);
// The name as the source spells it, for messages.
std::string_view SpelledName(std::string_view name);

// One line of a source file.
struct SourceLine {
  std::string_view Text;  // without its line end
  int Number = 0;
  int File = 0;
  std::uint32_t At = 0;  // where it starts in the file's text
};

// The tokens of one line, one at a time: straight from its text, or through a macro's expansion.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // The next token; End at the end of the line or at a comment (which is dropped), again and
  // again.
  virtual Token Next() = 0;
  // False once a malformed token was reported.
  virtual bool Complete() const = 0;
};

// Hands out the tokens of one line one at a time, so that a long line costs no more room than
// its text. One slip gives one error: after a malformed token the rest of the line is not looked
// at, and only End tokens follow. Errors and warnings alike go to `report`.
class LineLexer final : public TokenSource {
 public:
  LineLexer(const SourceLine& line, Reporter& report)
      : line_(line.Text), place_(line), report_(report) {}

  Token Next() override;
  bool Complete() const override { return complete_; }
  // The End token where the lexer stands, for a line that is cut short; Next gives it from then
  // on.
  Token EndHere();

 private:
  Position Here() const {
    return Position{place_.Number, static_cast<int>(at_) + 1, place_.File, place_.At};
  }
  std::nullopt_t Fail(Position where, std::string message);
  std::optional<Token> Lex();
  std::optional<Token> NumberLiteral(Token& token, std::size_t start);
  std::optional<char32_t> LiteralChar();
  std::optional<char16_t> CellChar(Position where, char32_t code);
  std::optional<Token> CharLiteral(Token& token);
  std::optional<Token> StringLiteral(Token& token);

  std::string_view line_;
  SourceLine place_;
  Reporter& report_;
  std::size_t at_ = 0;
  bool complete_ = true;
  std::optional<Position> end_;  // set once the End token is reached
};

}  // namespace zelk::assembler
