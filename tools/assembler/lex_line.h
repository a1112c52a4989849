// Splits one line of assembly text into tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/diagnostic.h"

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
  std::string_view Text;   // Name and Directive: a view of the line
  std::int64_t Value = 0;  // Number: 0 to 0xFFFFFFFF (a sign is a token of its own)
  std::u16string Units;    // String: one UTF-16 unit per character, as cells hold them
};

// Hands out the tokens of one line one at a time, so that a long line costs no more room than
// its text. One slip gives one error: after a malformed token the rest of the line is not looked
// at, and only End tokens follow. Errors and warnings alike go to `errors`.
class LineLexer {
 public:
  // Starts at byte `from` of the line; positions count from the line's start all the same.
  LineLexer(std::string_view line, int lineNumber, Diagnostics& errors, std::size_t from = 0)
      : line_(line), lineNumber_(lineNumber), errors_(errors), at_(from) {}

  // The next token; End at the end of the line or at a comment (which is dropped), again and
  // again.
  Token Next();

  // False once a malformed token was reported.
  bool Complete() const { return complete_; }

 private:
  Position Here() const { return Position{lineNumber_, static_cast<int>(at_) + 1}; }
  std::nullopt_t Fail(Position where, std::string message);
  std::optional<Token> Lex();
  std::optional<Token> NumberLiteral(Token& token, std::size_t start);
  std::optional<char32_t> LiteralChar();
  std::optional<char16_t> CellChar(Position where, char32_t code);
  std::optional<Token> CharLiteral(Token& token);
  std::optional<Token> StringLiteral(Token& token);

  std::string_view line_;
  int lineNumber_;
  Diagnostics& errors_;
  std::size_t at_;
  bool complete_ = true;
  std::optional<Position> end_;  // set once the End token is reached
};

}  // namespace zelk::assembler
