// Reading and evaluating the debugger's expressions.
#include "debugger/expression.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <utility>

#include "debugger/parse_argument.h"
#include "syntax/is_name.h"

namespace zelk::debugger {
namespace {

using Kind = Expression::Kind;
using Node = Expression::Node;

Node Leaf(Kind what, std::uint32_t cell = 0) {
  Node node;
  node.What = what;
  node.Cell = cell;
  return node;
}

class Parser {
 public:
  Parser(std::string_view text, const SourceView* source, std::vector<Node>& nodes,
         std::string& error)
      : text_(text), source_(source), nodes_(nodes), error_(error) {}

  bool Whole() {
    const int root = Or();
    if (root < 0) return false;
    Skip();
    if (at_ < text_.size()) return Fail("Cannot read '" + std::string(text_.substr(at_)) + "'.");
    return true;
  }

 private:
  // One level of binary operators, left to right, over the level that binds tighter. The
  // longer of two operators that start alike comes first ("<=" before "<").
  int Level(int (Parser::*tighter)(),
            std::initializer_list<std::pair<std::string_view, Kind>> ops) {
    int left = (this->*tighter)();
    while (left >= 0) {
      const auto op =
          std::find_if(ops.begin(), ops.end(), [&](const auto& o) { return Take(o.first); });
      if (op == ops.end()) break;
      left = Join(op->second, left, (this->*tighter)());
    }
    return left;
  }
  int Or() { return Level(&Parser::And, {{"||", Kind::Or}}); }
  int And() { return Level(&Parser::Equality, {{"&&", Kind::And}}); }
  int Equality() { return Level(&Parser::Relation, {{"==", Kind::Equal}, {"!=", Kind::NotEqual}}); }
  int Relation() {
    return Level(&Parser::Sum, {{"<=", Kind::LessEqual},
                                {">=", Kind::GreaterEqual},
                                {"<", Kind::Less},
                                {">", Kind::Greater}});
  }
  int Sum() { return Level(&Parser::Unary, {{"+", Kind::Plus}, {"-", Kind::Minus}}); }
  int Unary() {
    Skip();
    // "!=" is no negation.
    if (Peek('!') && !(at_ + 1 < text_.size() && text_[at_ + 1] == '=')) {
      ++at_;
      return Join(Kind::Not, Unary(), -1);
    }
    if (Take("-")) return Join(Kind::Negate, Unary(), -1);
    return Primary();
  }

  int Primary() {
    Skip();
    if (at_ >= text_.size()) return Missing();
    const char c = text_[at_];
    if (c == '(') {
      ++at_;
      const int inner = Or();
      if (inner < 0) return -1;
      if (!Take(")")) return FailAt("a ')'");
      return inner;
    }
    if (c == '[') {
      const std::size_t close = text_.find(']', at_);
      if (close == std::string_view::npos) return FailAt("a ']'");
      const std::optional<std::uint32_t> cell =
          ParseCell(text_.substr(at_, close + 1 - at_), source_, error_);
      if (!cell) return -1;
      at_ = close + 1;
      return Add(Leaf(Kind::Cell, *cell));
    }
    if (c == '\'') return Character();
    if (std::isdigit(static_cast<unsigned char>(c))) return Number();
    if (c == '$') {
      ++at_;
      const std::string_view name = Name();
      if (name == "eq") return Add(Leaf(Kind::EqualFlag));
      if (name == "armed") return Add(Leaf(Kind::CompareArmed));
      if (name == "depth") return Add(Leaf(Kind::Depth));
      if (name == "pc") return Add(Leaf(Kind::Record));
      Fail("No value '$" + std::string(name) + "': there are $eq, $armed, $depth and $pc.");
      return -1;
    }
    if (syntax::IsNameChar(c)) {
      const std::string_view name = Name();
      std::optional<std::uint32_t> cell;
      if (source_ == nullptr) {
        Fail("No cell named '" + std::string(name) + "': names need --source.");
      } else if (!(cell = source_->Cell(name))) {
        Fail(source_->Label(name) ? "'" + std::string(name) + "' is a label, not a cell."
                                  : "No cell named '" + std::string(name) + "'.");
      }
      return cell ? Add(Leaf(Kind::Cell, *cell)) : -1;
    }
    return FailAt("a value");
  }

  int Number() {
    std::size_t end = at_;
    while (end < text_.size() && syntax::IsNameChar(text_[end])) ++end;
    std::string_view digits = text_.substr(at_, end - at_);
    bool isUnsigned = false;
    if (digits.size() > 1 && (digits.back() == 'u' || digits.back() == 'U')) {
      isUnsigned = true;
      digits.remove_suffix(1);
    }
    const std::optional<std::uint32_t> value = ParseNumber(digits);
    if (!value) {
      Fail("'" + std::string(text_.substr(at_, end - at_)) + "' is no number.");
      return -1;
    }
    at_ = end;
    Node node = Leaf(Kind::Number);
    node.Literal = {*value, isUnsigned};
    return Add(node);
  }

  int Character() {
    // 'c', or one of the escapes of the assembly language.
    std::size_t at = at_ + 1;
    if (at >= text_.size()) return FailAt("a character");
    unsigned char c = static_cast<unsigned char>(text_[at++]);
    if (c == '\\' && at < text_.size()) {
      switch (text_[at++]) {
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        case 't':
          c = '\t';
          break;
        case '0':
          c = 0;
          break;
        case '\\':
          c = '\\';
          break;
        case '\'':
          c = '\'';
          break;
        default:
          return FailAt("a known escape");
      }
    }
    if (at >= text_.size() || text_[at] != '\'') return FailAt("a closing quote");
    at_ = at + 1;
    Node node = Leaf(Kind::Number);
    node.Literal = {c, false};
    return Add(node);
  }

  std::string_view Name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && syntax::IsNameChar(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }

  void Skip() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }
  bool Peek(char c) {
    Skip();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool Take(std::string_view token) {
    Skip();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }

  int Add(Node node) {
    nodes_.push_back(node);
    return static_cast<int>(nodes_.size() - 1);
  }
  int Join(Kind what, int left, int right) {
    if (left < 0 || (right < 0 && what != Kind::Not && what != Kind::Negate)) return -1;
    Node node = Leaf(what);
    node.Left = left;
    node.Right = right;
    return Add(node);
  }
  int Missing() { return FailAt("a value"); }
  int FailAt(std::string_view wanted) {
    Fail(at_ >= text_.size()
             ? "The expression ends where " + std::string(wanted) + " should be."
             : "Expected " + std::string(wanted) + " at '" + std::string(text_.substr(at_)) + "'.");
    return -1;
  }
  bool Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  const SourceView* source_;
  std::vector<Node>& nodes_;
  std::string& error_;
};

ExprValue Truth(bool value) { return {value ? 1u : 0u, false}; }

}  // namespace

std::optional<Expression> Expression::Parse(std::string_view text, const SourceView* source,
                                            std::string& error) {
  Expression expression;
  expression.text_ = std::string(Trim(text));
  error.clear();
  if (expression.text_.empty()) {
    error = "Which expression? A cell, a number, $eq, $armed, $depth or $pc, compared.";
    return std::nullopt;
  }
  Parser parser(expression.text_, source, expression.nodes_, error);
  if (!parser.Whole()) return std::nullopt;
  return expression;
}

std::optional<std::uint32_t> Expression::SoleCell() const {
  if (nodes_.size() != 1 || nodes_[0].What != Kind::Cell) return std::nullopt;
  return nodes_[0].Cell;
}

ExprValue Expression::Evaluate(const MachineView& machine) const {
  return At(static_cast<int>(nodes_.size()) - 1, machine);
}

ExprValue Expression::At(int index, const MachineView& m) const {
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  switch (node.What) {
    case Kind::Number:
      return node.Literal;
    case Kind::Cell:
      return {(*m.Cells)[node.Cell], false};
    case Kind::Depth:
      return {static_cast<std::uint32_t>(m.Depth), false};
    case Kind::EqualFlag:
      return Truth(m.EqualFlag);
    case Kind::CompareArmed:
      return Truth(m.CompareArmed);
    case Kind::Record:
      return {static_cast<std::uint32_t>(m.Record), false};
    case Kind::Not:
      return Truth(At(node.Left, m).Bits == 0);
    case Kind::Negate: {
      const ExprValue v = At(node.Left, m);
      return {0u - v.Bits, v.Unsigned};
    }
    case Kind::Or:
      return Truth(At(node.Left, m).Bits != 0 || At(node.Right, m).Bits != 0);
    case Kind::And:
      return Truth(At(node.Left, m).Bits != 0 && At(node.Right, m).Bits != 0);
    case Kind::Plus:
    case Kind::Minus: {
      // As the machine adds: modulo 2^32.
      const ExprValue a = At(node.Left, m);
      const ExprValue b = At(node.Right, m);
      return {node.What == Kind::Plus ? a.Bits + b.Bits : a.Bits - b.Bits,
              a.Unsigned || b.Unsigned};
    }
    case Kind::Equal:
    case Kind::NotEqual:
    case Kind::Less:
    case Kind::LessEqual:
    case Kind::Greater:
    case Kind::GreaterEqual:
      break;
  }
  const ExprValue a = At(node.Left, m);
  const ExprValue b = At(node.Right, m);
  // As C compares: unsigned when either side is.
  const bool asUnsigned = a.Unsigned || b.Unsigned;
  const std::int64_t x = asUnsigned ? std::int64_t{a.Bits} : static_cast<std::int32_t>(a.Bits);
  const std::int64_t y = asUnsigned ? std::int64_t{b.Bits} : static_cast<std::int32_t>(b.Bits);
  switch (node.What) {
    case Kind::Equal:
      return Truth(x == y);
    case Kind::NotEqual:
      return Truth(x != y);
    case Kind::Less:
      return Truth(x < y);
    case Kind::LessEqual:
      return Truth(x <= y);
    case Kind::Greater:
      return Truth(x > y);
    default:
      return Truth(x >= y);
  }
}

}  // namespace zelk::debugger
