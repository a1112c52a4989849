// Turns the lines of assembly text into statements, one at a time.
#include "assembler/parse_source.h"

#include <array>

#include "assembler/lex_line.h"
#include "syntax/keywords.h"

namespace zelk::assembler {
namespace {

class LineParser {
 public:
  LineParser(std::string_view line, int lineNumber, Diagnostics& errors, std::size_t from = 0)
      : line_(line), lexer_(line, lineNumber, errors, from), errors_(errors) {}

  // The labels go to `handle` at once: a line with a malformed token still defines them, so that
  // one slip does not turn every jump to them into a second error. The statement goes only once
  // the whole line has lexed without a slip; the first syntax error waits for that too, since a
  // malformed token further on is the line's one error.
  void Run(const StatementHandler& handle) {
    while (Peek().Kind == TokenKind::Name && Peek(1).Kind == TokenKind::Colon) {
      Statement label;
      label.Kind = StatementKind::Label;
      label.Where = Peek().Where;
      label.Name = Take().Text;
      Take();
      handle(label);
    }
    std::optional<Statement> statement;
    const Token& head = Peek();
    if (head.Kind == TokenKind::Directive) {
      statement = Directive();
    } else if (head.Kind == TokenKind::Name) {
      statement = Instruction();
    } else if (head.Kind != TokenKind::End) {
      Fail(head.Where, "expected an instruction, a directive or a label");
    }
    while (Peek().Kind != TokenKind::End) Take();
    if (!lexer_.Complete()) return;
    if (slip_) {
      errors_.push_back(*std::move(slip_));
    } else if (statement) {
      handle(*statement);
    }
  }

  // Reads an operand list that parsed whole before, handing each operand over as it comes.
  void EachOperand(const std::function<void(const Operand&)>& each) {
    if (Peek().Kind == TokenKind::End) return;
    while (true) {
      Operand operand;
      if (!OneOperand(operand)) return;
      each(operand);
      if (Peek().Kind != TokenKind::Comma) return;
      Take();
    }
  }

 private:
  const Token& Peek(std::size_t ahead = 0) {
    while (buffered_ <= ahead) ahead_[buffered_++] = lexer_.Next();
    return ahead_[ahead];
  }
  // The End token stays where it is: taking it again gives it again.
  Token Take() {
    if (Peek().Kind == TokenKind::End) return ahead_[0];
    Token token = std::move(ahead_[0]);
    if (buffered_ == 2) ahead_[0] = std::move(ahead_[1]);
    --buffered_;
    return token;
  }
  bool Fail(Position where, std::string message) {
    if (!slip_) slip_ = Diagnostic{where, std::move(message)};
    return false;
  }

  std::optional<Statement> Instruction() {
    const Token head = Take();
    const std::optional<machine::OpInfo> op = syntax::LookUpMnemonic(head.Text);
    if (!op) {
      Fail(head.Where, "unknown instruction '" + std::string(head.Text) + "'");
      return std::nullopt;
    }
    Statement st;
    st.Kind = StatementKind::Instruction;
    st.Where = head.Where;
    st.Op = *op;
    if (!OperandList(st)) return std::nullopt;
    return st;
  }

  std::optional<Statement> Directive() {
    const Token head = Take();
    const std::string name = syntax::ToLower(head.Text);
    Statement st;
    st.Where = head.Where;
    if (name == "const" || name == "cell") {
      st.Kind = name == "const" ? StatementKind::Const : StatementKind::Cell;
      if (Peek().Kind != TokenKind::Name) {
        Fail(Peek().Where, "expected a name after '." + name + "'");
        return std::nullopt;
      }
      st.Name = Take().Text;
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
      st.Line = line_;
      st.ValuesAt = static_cast<std::size_t>(Peek().Where.Column - 1);
    } else {
      Fail(head.Where, "unknown directive '." + std::string(head.Text) + "'");
      return std::nullopt;
    }
    if (!OperandList(st)) return std::nullopt;
    return st;
  }

  bool OperandList(Statement& st) {
    if (Peek().Kind == TokenKind::End) return true;
    bool keptText = false;
    while (true) {
      Operand operand;
      if (!OneOperand(operand)) return false;
      ++st.OperandCount;
      const bool text = operand.Form == OperandForm::String;
      if (operand.Form != OperandForm::Value) st.PlainValues = false;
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

  std::string_view line_;
  LineLexer lexer_;
  Diagnostics& errors_;
  std::array<Token, 2> ahead_;
  std::size_t buffered_ = 0;
  std::optional<Diagnostic> slip_;
};

}  // namespace

void ParseSource(std::string_view source, Diagnostics& errors, const StatementHandler& handle) {
  int lineNumber = 0;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNumber;
    LineParser(line, lineNumber, errors).Run(handle);
    start = end + 1;
  }
}

void ForEachValue(const Statement& bytes, const std::function<void(const Operand&)>& each) {
  // The line parsed whole once already, so no error arises here.
  Diagnostics none;
  LineParser(bytes.Line, bytes.Where.Line, none, bytes.ValuesAt).EachOperand(each);
}

}  // namespace zelk::assembler
