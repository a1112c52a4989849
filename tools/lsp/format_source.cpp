// Formatting, a line at a time, from the assembler's tokens.
#include "lsp/format_source.h"

#include <algorithm>

#include "lsp/source_index.h"
#include "syntax/keywords.h"

namespace zelk::lsp {
namespace {

using assembler::Token;
using assembler::TokenKind;

// Counted from 0: a statement with no label before it gets eight spaces.
constexpr std::size_t kStatementColumn = 8;
constexpr std::size_t kCommentGap = 2;  // the least room between code and its comment

// Directives that stand at the start of a line in the examples.
bool AtLineStart(const Token& token) {
  if (token.Kind != TokenKind::Directive) return false;
  for (std::string_view name : {"const", "cell", "include", "macro", "endm"}) {
    if (syntax::EqualIgnoringCase(token.Text, name)) return true;
  }
  return false;
}

// A '+' or '-' after one of these joins two terms; after anything else it is a sign.
bool EndsOperand(TokenKind kind) {
  return kind == TokenKind::Name || kind == TokenKind::Number || kind == TokenKind::String ||
         kind == TokenKind::RightBracket;
}

// Cut from the line itself, so case and quoting stay as typed. Column counts from 1, hence the
// subtraction.
std::string_view Spelling(std::string_view line, const Token& token) {
  return line.substr(static_cast<std::size_t>(token.Where.Column - 1), token.Length);
}

// The tokens from `first` on, spaced: none inside brackets and before a comma, one after a
// comma and around '=' and a '+' or '-' between two terms, none after a sign.
std::string Statement(std::string_view line, const std::vector<Token>& tokens, std::size_t first) {
  std::string out;
  bool unarySign = false;
  for (std::size_t i = first; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    const bool sign = token.Kind == TokenKind::Plus || token.Kind == TokenKind::Minus;
    if (i > first) {
      const TokenKind prev = tokens[i - 1].Kind;
      // Here unarySign still describes the previous token, which is why it is updated only after
      // this test.
      const bool tight = token.Kind == TokenKind::Comma || token.Kind == TokenKind::Colon ||
                         token.Kind == TokenKind::RightBracket || prev == TokenKind::LeftBracket ||
                         unarySign;
      if (!tight) out += ' ';
    }
    // With "a-2" the '-' follows a name, giving "a - 2"; with "1,-2" it follows a comma, so the 2
    // stays against it: "1, -2".
    unarySign = sign && (i == first || !EndsOperand(tokens[i - 1].Kind));
    out += Spelling(line, token);
  }
  return out;
}

std::string FormatLine(std::string_view line) {
  const LineTokens lexed = LexLine(line);
  // Without a full set of tokens the spacing cannot be rebuilt, so the line goes back untouched,
  // trailing blanks included.
  if (!lexed.Complete) return std::string(line);
  const std::vector<Token>& tokens = lexed.Tokens;
  std::string comment;
  if (lexed.CommentAt != std::string_view::npos) {
    comment = line.substr(lexed.CommentAt);
    comment.erase(comment.find_last_not_of(" \t") + 1);
  }
  if (tokens.empty()) {
    if (comment.empty()) return {};
    // A comment alone on its line has two places: column 0 if it already starts there, otherwise
    // the statement column.
    return (lexed.CommentAt == 0 ? "" : std::string(kStatementColumn, ' ')) + comment;
  }
  std::string code;
  std::size_t at = 0;
  // Takes each leading name and colon pair, so several labels may share a line. The bound keeps at
  // + 1 inside the tokens.
  while (at + 1 < tokens.size() && tokens[at].Kind == TokenKind::Name &&
         tokens[at + 1].Kind == TokenKind::Colon) {
    if (!code.empty()) code += ' ';
    code += Spelling(line, tokens[at]);
    code += ':';
    at += 2;
  }
  if (at < tokens.size()) {
    if (!code.empty() || !AtLineStart(tokens[at])) {
      // "loop:" (5 bytes) is padded to 8; an 11-byte label is past that and gets one space, to 12.
      // A directive that would start the line comes here too when a label precedes it.
      code.resize(std::max(code.size() + (code.empty() ? 0 : 1), kStatementColumn), ' ');
    }
    code += Statement(line, tokens, at);
  }
  if (comment.empty()) return code;
  // Code 20 bytes long with its comment at 15 pushes the comment to 22. Formatting again finds it
  // at 22 and leaves it there.
  const std::size_t column = std::max(lexed.CommentAt, code.size() + kCommentGap);
  code.resize(column, ' ');
  return code + comment;
}

}  // namespace

std::string FormatSource(std::string_view text) {
  std::string out;
  // The byte order mark is copied and set aside, or it would count as part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) {
    out = text.substr(0, 3);
    text.remove_prefix(3);
  }
  // The bound includes text.size(): after a final newline one empty last line is formatted, which
  // adds nothing, and start then passes the end.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The '\r' is taken off before formatting and put back after, so each line keeps its own
    // ending even in a file that mixes them.
    const bool crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    out += FormatLine(line);
    if (crlf) out += '\r';
    if (!last) out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace zelk::lsp
