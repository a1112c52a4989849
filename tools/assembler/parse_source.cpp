// Turns the lines of assembly text into a flat list of statements.
#include "assembler/parse_source.h"

#include "assembler/lex_line.h"
#include "syntax/keywords.h"

namespace zelk::assembler {
namespace {

class LineParser {
 public:
  LineParser(const std::vector<Token>& tokens, std::vector<Statement>& out, Diagnostics& errors)
      : tokens_(tokens), out_(out), errors_(errors) {}

  // With complete = false only the labels are taken: they keep their names defined, so that a
  // slip on one line does not turn every jump to it into a second error.
  void Run(bool complete) {
    while (Peek().Kind == TokenKind::Name && Peek(1).Kind == TokenKind::Colon) {
      Statement label;
      label.Kind = StatementKind::Label;
      label.Where = Peek().Where;
      label.Name = Peek().Text;
      out_.push_back(std::move(label));
      at_ += 2;
    }
    if (!complete || Peek().Kind == TokenKind::End) return;
    const Token& head = Peek();
    if (head.Kind == TokenKind::Directive) {
      Directive();
    } else if (head.Kind == TokenKind::Name) {
      Instruction();
    } else {
      Fail(head.Where, "expected an instruction, a directive or a label");
    }
  }

 private:
  const Token& Peek(std::size_t ahead = 0) const {
    const std::size_t i = at_ + ahead;
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  const Token& Take() {
    const Token& token = Peek();
    if (token.Kind != TokenKind::End) ++at_;
    return token;
  }
  bool Fail(Position where, std::string message) {
    errors_.push_back(Diagnostic{where, std::move(message)});
    return false;
  }

  void Instruction() {
    const Token& head = Take();
    const std::optional<machine::OpInfo> op = syntax::LookUpMnemonic(head.Text);
    if (!op) {
      Fail(head.Where, "unknown instruction '" + head.Text + "'");
      return;
    }
    Statement st;
    st.Kind = StatementKind::Instruction;
    st.Where = head.Where;
    st.Op = *op;
    if (OperandList(st.Operands)) out_.push_back(std::move(st));
  }

  void Directive() {
    const Token& head = Take();
    const std::string name = syntax::ToLower(head.Text);
    Statement st;
    st.Where = head.Where;
    if (name == "const" || name == "cell") {
      st.Kind = name == "const" ? StatementKind::Const : StatementKind::Cell;
      if (Peek().Kind != TokenKind::Name) {
        Fail(Peek().Where, "expected a name after '." + name + "'");
        return;
      }
      st.Name = Take().Text;
      if (Peek().Kind != TokenKind::Equals) {
        Fail(Peek().Where, "expected '=' after the name");
        return;
      }
      Take();
      if (!Sum(st.Definition)) return;
      if (Peek().Kind != TokenKind::End) {
        Fail(Peek().Where, "expected the end of the line");
        return;
      }
      out_.push_back(std::move(st));
      return;
    }
    if (name == "string") {
      st.Kind = StatementKind::String;
    } else if (name == "record") {
      st.Kind = StatementKind::Record;
    } else if (name == "bytes") {
      st.Kind = StatementKind::Bytes;
    } else {
      Fail(head.Where, "unknown directive '." + head.Text + "'");
      return;
    }
    if (OperandList(st.Operands)) out_.push_back(std::move(st));
  }

  bool OperandList(std::vector<Operand>& operands) {
    if (Peek().Kind == TokenKind::End) return true;
    while (true) {
      Operand operand;
      if (!OneOperand(operand)) return false;
      operands.push_back(std::move(operand));
      if (Peek().Kind == TokenKind::End) return true;
      if (Peek().Kind != TokenKind::Comma) {
        return Fail(Peek().Where, "expected ',' or the end of the line");
      }
      Take();
    }
  }

  bool OneOperand(Operand& operand) {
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
    operand.Form = depth == 2 ? OperandForm::Indirect : OperandForm::Cell;
    if (!Sum(operand.Expr)) return false;
    for (int i = 0; i < depth; ++i) {
      if (Peek().Kind != TokenKind::RightBracket) return Fail(Peek().Where, "expected ']'");
      Take();
    }
    return true;
  }

  // sum := term (('+' | '-') term)*, term := ('+' | '-')* (number | name)
  bool Sum(Expression& expr) {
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
        term.Name = token.Text;
      } else {
        return Fail(token.Where, "expected a value");
      }
      Take();
      expr.Terms.push_back(std::move(term));
      if (Peek().Kind != TokenKind::Plus && Peek().Kind != TokenKind::Minus) return true;
      negative = Take().Kind == TokenKind::Minus;
    }
  }

  const std::vector<Token>& tokens_;
  std::vector<Statement>& out_;
  Diagnostics& errors_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<Statement> ParseSource(std::string_view source, Diagnostics& errors) {
  std::vector<Statement> statements;
  int lineNumber = 0;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNumber;
    const LexedLine lexed = LexLine(line, lineNumber, errors);
    LineParser(lexed.Tokens, statements, errors).Run(lexed.Complete);
    start = end + 1;
  }
  return statements;
}

}  // namespace zelk::assembler
