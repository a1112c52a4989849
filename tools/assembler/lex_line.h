// Splits one line of assembly text into tokens.
#pragma once

#include <cstdint>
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
  std::string Text;        // Name and Directive
  std::int64_t Value = 0;  // Number: 0 to 0xFFFFFFFF (a sign is a token of its own)
  std::u16string Units;    // String: one UTF-16 unit per character, as cells hold them
};

struct LexedLine {
  std::vector<Token> Tokens;  // always closed by an End token
  bool Complete = true;       // false: a malformed token was reported and the rest dropped
};

// One slip gives one error: after a malformed token the rest of the line is not looked at.
LexedLine LexLine(std::string_view line, int lineNumber, Diagnostics& errors);

}  // namespace zelk::assembler
