// Parses one line's tokens into its labels and its statement.
#include "assembler/line_parser.h"

#include <algorithm>
#include <array>

#include "assembler/lex_line.h"
#include "assembler/suggest.h"
#include "platform/utf8.h"
#include "syntax/keywords.h"

namespace zelk::assembler {
namespace {

// Reads the tokens of one line and hands its labels, then at most one statement, to a handler.
// ExpandingLexer supplies the tokens of a macro's body line, with arguments put in place of
// parameters; LineParser sees them through a lookahead of two. Instruction and Directive choose
// the form by its first word and share OperandList, OneOperand and Sum. Each stops at the first
// slip, which Fail only notes; Run reports it once the line is read to its end. ForEachValue reads
// a line again for operands that its statement did not keep.
constexpr std::array<std::string_view, 8> kDirectives{"const", "cell",    "string", "record",
                                                      "bytes", "include", "macro",  "endm"};

// UTF-16 units back to UTF-8: a file name is written as a string, but the file system wants bytes.
// Each unit is a whole character: the lexer gives no surrogates.
std::string Utf8(const std::u16string& units) {
  std::string text;
  for (const char16_t unit : units) platform::AppendUtf8(text, unit);
  return text;
}

bool IsMnemonic(std::string_view name) { return syntax::LookUpMnemonic(name).has_value(); }

}  // namespace

// Looks in a fixed order: a line already cut gives End, then the rest of a pending argument, then
// the body line itself.
Token ExpandingLexer::Next() {
  if (cut_) return lexer_.EndHere();
  if (argument_ != nullptr) {
    // Argument tokens go out as stored, without the lookups below, so a word in an argument that
    // is spelled like a parameter or a local label of this macro is not replaced or marked.
    if (next_ < argument_->size()) return (*argument_)[next_++];
    argument_ = nullptr;
  }
  Token token = lexer_.Next();
  if (token.Kind != TokenKind::Name) return token;
  const Macro& macro = *expansion_.Of;
  for (std::size_t i = 0; i < macro.Params.size(); ++i) {
    // Parameters are tried before local labels, so a word that is both stands for the argument.
    if (token.Text == macro.Params[i]) {
      // Each use of a parameter is charged with its argument's bytes before any of its tokens go
      // out. Refusal ends the line here for good.
      if (budget_ != nullptr && !budget_->Take(0, expansion_.ArgBytes[i])) {
        cut_ = true;
        return lexer_.EndHere();
      }
      argument_ = &expansion_.Args[i];
      next_ = 0;
      // The call hands out the argument's first token, now that argument_ and next_ are set.
      return Next();
    }
  }
  // The expansion's number keeps the labels of two uses of one macro apart once NameOf has added
  // it to the name.
  if (macro.Locals.find(token.Text) != macro.Locals.end()) token.Local = expansion_.Number;
  return token;
}

void LineParser::Run(const StatementHandler& handle) {
  // The second token tells "loop:" from an instruction's name. Several labels may stand in a row,
  // and each is handed over before the statement is parsed, so a slip further on does not take
  // them back.
  while (Peek().Kind == TokenKind::Name && Peek(1).Kind == TokenKind::Colon) {
    Statement label;
    label.Kind = StatementKind::Label;
    label.Where = Peek().Where;
    AssignName(label.Name, Take());
    Take();
    handle(label);
  }
  std::optional<Statement> statement;
  // Refers into the lookahead buffer, so it must not be read once a reader below has taken tokens.
  const Token& head = Peek();
  if (head.Kind == TokenKind::Directive) {
    statement = Directive();
  } else if (head.Kind == TokenKind::Name) {
    statement = Instruction();
  } else if (head.Kind != TokenKind::End) {
    Fail(head.Where, "expected an instruction, a directive or a label");
  }
  while (Peek().Kind != TokenKind::End) Take();
  // Asked only after the line is drained, because a malformed token further right may not have
  // been met before.
  const bool whole = lexer_.Complete() && !slip_;
  // When the lexer has already reported a malformed token, the parser's slip is dropped: it may
  // only follow from the End that the lexer gave in its place, and one line would get two errors.
  if (slip_ && lexer_.Complete())
    report_.Error(slip_->Where, std::move(slip_->Message), std::move(slip_->Suggestion));
  // A .macro line in error still starts a body, or its .endm would be a second error.
  if (!whole && statement && statement->Kind == StatementKind::MacroStart) {
    statement->Broken = true;
    handle(*statement);
  } else if (whole && statement) {
    handle(*statement);
  }
}

// Passes over the labels and the head word, then hands out operands without storing them. It
// leaves silently at anything unexpected, so the line should have parsed without a slip before.
void LineParser::EachOperand(const std::function<void(const Operand&)>& each) {
  while (Peek().Kind == TokenKind::Name && Peek(1).Kind == TokenKind::Colon) {
    Take();
    Take();
  }
  Take();
  if (Peek().Kind == TokenKind::End) return;
  while (true) {
    // New in each round, because Sum appends to the terms already there.
    Operand operand;
    if (!OneOperand(operand)) return;
    each(operand);
    if (Peek().Kind != TokenKind::Comma) return;
    Take();
  }
}

// The buffer serves an ahead of 0 or 1. The reference holds until the next Take, which moves the
// tokens up.
const Token& LineParser::Peek(std::size_t ahead) {
  while (buffered_ <= ahead) ahead_[buffered_++] = lexer_.Next();
  return ahead_[ahead];
}

Token LineParser::Take() {
  // End is never removed, so a caller may take past the end of the line and keep getting End.
  if (Peek().Kind == TokenKind::End) return ahead_[0];
  Token token = std::move(ahead_[0]);
  // With only one token buffered, the second place holds an old token that must not be moved up.
  if (buffered_ == 2) ahead_[0] = std::move(ahead_[1]);
  --buffered_;
  return token;
}

bool LineParser::Fail(Position where, std::string message, std::string suggestion) {
  // Only the first slip is kept; later ones tend to follow from it. The false returned lets a bool
  // reader note the slip and leave in one statement.
  if (!slip_)
    slip_ = Diagnostic{where, std::move(message), Severity::Error, 0, std::move(suggestion)};
  return false;
}

bool LineParser::IsMacro(std::string_view name) const {
  return macros_ != nullptr && macros_->find(name) != macros_->end();
}

std::optional<Statement> LineParser::Instruction() {
  const Token head = Take();
  const std::optional<machine::OpInfo> op = syntax::LookUpMnemonic(head.Text);
  // Mnemonics are looked up first, so a macro of the same name is not reached from here.
  if (!op && IsMacro(head.Text)) return MacroUse(head);
  if (!op) {
    std::string message = "unknown instruction '" + std::string(head.Text) + "'";
    std::string suggestion;
    // In "loop add" the second word is an instruction, so the first is taken for a label that
    // lacks its colon.
    if (Peek().Kind == TokenKind::Name && (IsMnemonic(Peek().Text) || IsMacro(Peek().Text))) {
      message += ": a label is written '" + std::string(head.Text) + ":'";
    } else {
      // Three outcomes: no value when the search was not made, an empty string when nothing is
      // near, otherwise the word to offer. The label hint below needs the second, as a search not
      // made proves nothing.
      const std::optional<std::string> nearest = Suggestion(head.Text);
      suggestion = nearest.value_or(std::string());
      message += Nearest::HintOf(suggestion);
      // A name alone on its line, near no instruction or macro, is most likely a label without
      // its colon.
      if (nearest && nearest->empty() && Peek().Kind == TokenKind::End) {
        message += ": a label is written '" + std::string(head.Text) + ":'";
      }
    }
    Fail(head.Where, std::move(message), std::move(suggestion));
    return std::nullopt;
  }
  Statement st;
  st.Kind = StatementKind::Instruction;
  st.Where = head.Where;
  st.Op = *op;
  if (!OperandList(st)) return std::nullopt;
  return st;
}

std::optional<std::string> LineParser::Suggestion(std::string_view word) const {
  const std::size_t macros = macros_ != nullptr ? macros_->size() : 0;
  // The cost is one for each word to compare, and it is paid before the search, so a refusal saves
  // the work.
  if (suggestions_ == nullptr || !suggestions_->Spend(machine::OpTable.size() + macros)) {
    return std::nullopt;
  }
  Nearest nearest(word);
  // One upper-case letter in the word is enough to offer mnemonics as the table spells them;
  // otherwise they are offered in lower case. Macro names are offered unchanged.
  const bool upper = syntax::ToLower(word) != word;
  for (const machine::OpInfo& info : machine::OpTable) {
    nearest.Consider(upper ? std::string(info.Mnemonic) : syntax::ToLower(info.Mnemonic));
  }
  if (macros_ != nullptr) {
    for (const auto& [name, macro] : *macros_) nearest.Consider(name);
  }
  return nearest.Best();
}

// Arguments are kept as lists of tokens and not parsed here; their meaning shows only where the
// body uses them. "m [a], b+1" gives two arguments of three tokens each.
std::optional<Statement> LineParser::MacroUse(const Token& head) {
  Statement st;
  st.Kind = StatementKind::MacroUse;
  st.Where = head.Where;
  st.Name = head.Text;
  if (Peek().Kind == TokenKind::End) return st;
  st.Args.emplace_back();
  int depth = 0;
  while (Peek().Kind != TokenKind::End) {
    Token token = Take();
    // Only a comma outside brackets separates arguments; one inside stays in its argument.
    if (token.Kind == TokenKind::Comma && depth == 0) {
      if (st.Args.back().empty()) {
        Fail(token.Where, "expected an argument before ','");
        return std::nullopt;
      }
      st.Args.emplace_back();
      continue;
    }
    if (token.Kind == TokenKind::LeftBracket) ++depth;
    // A stray ']' must not take depth below 0, or the commas after it would no longer separate
    // arguments.
    if (token.Kind == TokenKind::RightBracket && depth > 0) --depth;
    st.Args.back().push_back(std::move(token));
  }
  // Catches a comma at the end of the line, which opened an argument that nothing filled.
  if (st.Args.back().empty()) {
    Fail(Peek().Where, "expected an argument after ','");
    return std::nullopt;
  }
  return st;
}

bool LineParser::AtEnd() {
  if (Peek().Kind == TokenKind::End) return true;
  return Fail(Peek().Where, "expected the end of the line");
}

std::optional<Statement> LineParser::Directive() {
  const Token head = Take();
  // The lower-case copy makes ".STRING" and ".string" the same, while the message for an unknown
  // directive quotes the word as written.
  const std::string name = syntax::ToLower(head.Text);
  Statement st;
  st.Where = head.Where;
  if (name == "const" || name == "cell") {
    st.Kind = name == "const" ? StatementKind::Const : StatementKind::Cell;
    if (Peek().Kind != TokenKind::Name) {
      Fail(Peek().Where, "expected a name after '." + name + "'");
      return std::nullopt;
    }
    st.Name = NameOf(Take());
    if (Peek().Kind != TokenKind::Equals) {
      Fail(Peek().Where, "expected '=' after the name");
      return std::nullopt;
    }
    Take();
    if (!Sum(st.Definition)) return std::nullopt;
    if (Peek().Kind != TokenKind::End) {
      Fail(Peek().Where, "expected the end of the line");
      return std::nullopt;
    }
    return st;
  }
  if (name == "string") {
    st.Kind = StatementKind::String;
  } else if (name == "record") {
    st.Kind = StatementKind::Record;
  } else if (name == "bytes") {
    st.Kind = StatementKind::Bytes;
  } else if (name == "include") {
    st.Kind = StatementKind::Include;
    if (Peek().Kind != TokenKind::String) {
      Fail(Peek().Where, ".include takes a file name in quotes: .include \"FILE\"");
      return std::nullopt;
    }
    Operand path;
    path.Form = OperandForm::String;
    path.Where = Peek().Where;
    path.Text = Take().Units;
    // The escape \0 can put one there, and a file system call that takes a C string would end the
    // name at it.
    if (path.Text.find(u'\0') != std::u16string::npos) {
      Fail(path.Where, "a file name cannot hold a NUL");
      return std::nullopt;
    }
    st.Path = Utf8(path.Text);
    st.Operands.push_back(std::move(path));
    if (!AtEnd()) return std::nullopt;
    return st;
  } else if (name == "macro") {
    st.Kind = StatementKind::MacroStart;
    if (Peek().Kind != TokenKind::Name) {
      Fail(Peek().Where, "expected the macro's name after '.macro'");
      // Unlike the other directives, a macro start comes back even after a slip, because Run still
      // hands it on, marked Broken.
      return st;
    }
    // From here on the statement's place is the macro's name, not the directive.
    st.Where = Peek().Where;
    st.Name = Take().Text;
    if (Peek().Kind == TokenKind::End) return st;
    while (true) {
      if (Peek().Kind != TokenKind::Name) {
        Fail(Peek().Where, "expected a parameter name");
        return st;
      }
      // Carries only a position: Operands[i] says where Params[i] stands, so the two lists must
      // grow together.
      Operand param;
      param.Where = Peek().Where;
      st.Params.emplace_back(Take().Text);
      st.Operands.push_back(std::move(param));
      if (Peek().Kind == TokenKind::End) return st;
      if (Peek().Kind != TokenKind::Comma) {
        Fail(Peek().Where, "expected ',' or the end of the line");
        return st;
      }
      Take();
    }
  } else if (name == "endm") {
    st.Kind = StatementKind::MacroEnd;
    if (!AtEnd()) return std::nullopt;
    return st;
  } else {
    // The place reported is that of the dot, which is why the dot is passed along for both the
    // hint and the replacement.
    Nearest nearest(head.Text);
    for (const std::string_view directive : kDirectives) nearest.Consider(directive);
    Fail(head.Where, "unknown directive '." + std::string(head.Text) + "'" + nearest.Hint("."),
         nearest.Best("."));
    return std::nullopt;
  }
  if (!OperandList(st)) return std::nullopt;
  return st;
}

bool LineParser::OperandList(Statement& st) {
  if (Peek().Kind == TokenKind::End) return true;
  if (st.Kind != StatementKind::Bytes) st.Operands.reserve(2);
  bool keptText = false;
  while (true) {
    Operand operand;
    if (!OneOperand(operand)) return false;
    ++st.OperandCount;
    const bool text = operand.Form == OperandForm::String;
    if (operand.Form != OperandForm::Value) st.PlainValues = false;
    // OperandCount counts every operand, but Operands keeps only the first KeptOperands, plus the
    // first text if it comes later. An index into Operands is therefore not always the operand's
    // place in the line. For Bytes nothing is kept; ForEachValue reads those again.
    if (st.Kind != StatementKind::Bytes &&
        (st.Operands.size() < KeptOperands || (text && !keptText))) {
      keptText = keptText || text;
      st.Operands.push_back(std::move(operand));
    }
    if (Peek().Kind == TokenKind::End) return true;
    if (Peek().Kind != TokenKind::Comma) {
      return Fail(Peek().Where, "expected ',' or the end of the line");
    }
    Take();
  }
}

bool LineParser::OneOperand(Operand& operand) {
  operand.Where = Peek().Where;
  if (Peek().Kind == TokenKind::String) {
    operand.Form = OperandForm::String;
    operand.Text = Take().Units;
    return true;
  }
  if (Peek().Kind != TokenKind::LeftBracket) {
    operand.Form = OperandForm::Value;
    return Sum(operand.Expr);
  }
  Take();
  int depth = 1;
  if (Peek().Kind == TokenKind::LeftBracket) {
    Take();
    depth = 2;
  }
  // "x" is a Value, "[x]" a Cell and "[[x]]" Indirect. As many ']' must follow as were opened,
  // with nothing between them, so "[[x]+1]" is refused at the '+'.
  operand.Form = depth == 2 ? OperandForm::Indirect : OperandForm::Cell;
  if (!Sum(operand.Expr)) return false;
  for (int i = 0; i < depth; ++i) {
    if (Peek().Kind != TokenKind::RightBracket) return Fail(Peek().Where, "expected ']'");
    Take();
  }
  return true;
}

// Collects signed terms without adding them up. In "5--3" the first '-' sets negative, the second
// clears it, and the terms are +5 and +3. The first token that cannot continue the sum is left for
// the caller to judge.
bool LineParser::Sum(Expression& expr) {
  expr.Where = Peek().Where;
  bool negative = false;
  while (true) {
    while (Peek().Kind == TokenKind::Plus || Peek().Kind == TokenKind::Minus) {
      if (Take().Kind == TokenKind::Minus) negative = !negative;
    }
    const Token& token = Peek();
    Term term;
    term.Negative = negative;
    term.Where = token.Where;
    if (token.Kind == TokenKind::Number) {
      term.Value = token.Value;
    } else if (token.Kind == TokenKind::Name) {
      term.IsName = true;
      AssignName(term.Name, token);
    } else {
      return Fail(token.Where, "expected a value");
    }
    Take();
    expr.Terms.push_back(std::move(term));
    if (Peek().Kind != TokenKind::Plus && Peek().Kind != TokenKind::Minus) return true;
    negative = Take().Kind == TokenKind::Minus;
  }
}

void ForEachValue(const Statement& bytes, const std::function<void(const Operand&)>& each) {
  // The line parsed whole once already, so no error arises here.
  Diagnostics none;
  ReadingPlace nowhere;
  Reporter quiet(none, nowhere, nullptr);
  // The line must pass through the same expansion as before, or its parameters would be read as
  // plain names. Both the line's text and the expansion must still exist at this point.
  if (bytes.Within != nullptr) {
    ExpandingLexer tokens(bytes.Line, quiet, *bytes.Within);
    LineParser(tokens, quiet, nullptr).EachOperand(each);
  } else {
    LineLexer tokens(bytes.Line, quiet);
    LineParser(tokens, quiet, nullptr).EachOperand(each);
  }
}

}  // namespace zelk::assembler
