// Reading and evaluating the debugger's expressions.
#include "debugger/expression.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <string>
#include <utility>

#include "debugger/parse_argument.h"
#include "syntax/is_name.h"

namespace zelk::debugger {
namespace {

using Kind = Expression::Kind;
using Node = Expression::Node;

// A leaf keeps Left and Right at -1, the mark by which Parse later tells a value from an operator.
// Join starts from a leaf too and then fills in the operands.
Node Leaf(Kind what, std::uint32_t cell = 0) {
  Node node;
  node.What = what;
  node.Cell = cell;
  return node;
}

// Recursive descent with one method for each level of precedence, from Or, the loosest, down to
// Primary. Each of these returns the index of its node, or -1 once something has failed. A node is
// added after its operands, so "1+2-3" is stored as 1, 2, +, 3, -, the order in which Evaluate
// walks it.
class Parser {
 public:
  Parser(std::string_view text, const SourceView* source, std::vector<Node>& nodes,
         std::string& error)
      : text_(text), source_(source), nodes_(nodes), error_(error) {}

  // An expression that ends too early in the text is an error as well: "1 2" reads the 1 and then
  // fails on the 2.
  bool Whole() {
    nested_ = 0;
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
    // Joining from the left makes "5-2-1" mean (5-2)-1 = 2. A failed side makes Join return -1,
    // which ends the loop.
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
      return Nested([&] { return Join(Kind::Not, Unary(), -1); });
    }
    // A minus in front is a node of its own and not part of the literal. It binds tighter than the
    // binary operators, so "-1+2" is (-1)+2 = 1.
    if (Take("-")) return Nested([&] { return Join(Kind::Negate, Unary(), -1); });
    return Primary();
  }

  // A level of parentheses or of a ! or - in front: each is a level of this parser's recursion,
  // so their nesting is bounded before it can exhaust the stack.
  template <class Inner>
  int Nested(Inner&& inner) {
    // Level 256 still passes and level 257 fails. The count is not taken back on this way out,
    // which does no harm: the -1 ends the whole parse.
    if (++nested_ > kDeepestExpression) {
      Fail("The expression nests deeper than " + std::to_string(kDeepestExpression) +
           " levels of parentheses, ! and -.");
      return -1;
    }
    const int node = inner();
    // Only levels open at the same time count, so "(1)+(2)" never gets beyond one.
    --nested_;
    return node;
  }

  int Primary() {
    Skip();
    if (at_ >= text_.size()) return Missing();
    const char c = text_[at_];
    if (c == '(') {
      ++at_;
      // Parentheses leave no node behind: the grouping is kept in the order of the nodes alone.
      return Nested([&] {
        const int inner = Or();
        if (inner < 0) return -1;
        if (!Take(")")) return FailAt("a ')'");
        return inner;
      });
    }
    if (c == '[') {
      const std::size_t close = text_.find(']', at_);
      if (close == std::string_view::npos) return FailAt("a ']'");
      // ParseCell gets the text with both brackets, and error_ for its reason, so nothing is added
      // to it here.
      const std::optional<std::uint32_t> cell =
          ParseCell(text_.substr(at_, close + 1 - at_), source_, error_);
      if (!cell) return -1;
      at_ = close + 1;
      return Add(Leaf(Kind::Cell, *cell));
    }
    if (c == '\'') return Character();
    // Tested before the name characters, so whatever starts with a digit is read as a number and
    // never looked up as a name.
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
        // The lookup for a label only picks the message; a label fails like an unknown name.
        Fail(source_->Label(name) ? "'" + std::string(name) + "' is a label, not a cell."
                                  : "No cell named '" + std::string(name) + "'.");
      }
      return cell ? Add(Leaf(Kind::Cell, *cell)) : -1;
    }
    return FailAt("a value");
  }

  // Takes the whole run of name characters as one token, so the message for a bad number quotes
  // all of it, suffix included. "5u" becomes the digits "5" and an unsigned literal.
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

  // Works on a position of its own and moves at_ only on success, so that a failure quotes the
  // text from the opening quote on. A quote needs no escape: ''' is 39.
  int Character() {
    // 'c', or one of the escapes of the assembly language.
    std::size_t at = at_ + 1;
    if (at >= text_.size()) return FailAt("a character");
    // Unsigned, so that a byte above 127 gives 128 to 255 and not a negative number. Exactly one
    // byte is taken, so a character of several bytes in UTF-8 fails at the closing quote.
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
  // Leaves at_ on the next character that is not a space, which Unary relies on when it looks at
  // the one after it.
  bool Peek(char c) {
    Skip();
    return at_ < text_.size() && text_[at_] == c;
  }
  // Moves past the token only when it matches, so Level can try one operator after the other from
  // the same place. At the end of the text the piece compared is shorter than the token and does
  // not match.
  bool Take(std::string_view token) {
    Skip();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }

  // Nodes refer to each other by index, as the vector may move them when it grows.
  int Add(Node node) {
    nodes_.push_back(node);
    return static_cast<int>(nodes_.size() - 1);
  }
  // Passes a failure of either side upwards. A right side of -1 is normal only for Not and Negate,
  // which have a single operand.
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
  // The first reason stays: callers further out may fail in turn, but know less about the cause.
  bool Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int nested_ = 0;
  const SourceView* source_;
  std::vector<Node>& nodes_;
  std::string& error_;
};

// Truth values are signed, so a comparison inside a larger expression does not make the rest
// unsigned.
ExprValue Truth(bool value) { return {value ? 1u : 0u, false}; }

}  // namespace

std::optional<Expression> Expression::Parse(std::string_view text, const SourceView* source,
                                            std::string& error) {
  Expression expression;
  expression.text_ = std::string(Trim(text));
  // Fail keeps a text that is already there, so one left from an earlier call would hide the new
  // reason.
  error.clear();
  if (expression.text_.empty()) {
    error = "Which expression? A cell, a number, $eq, $armed, $depth or $pc, compared.";
    return std::nullopt;
  }
  // The parser views the expression's own trimmed copy, which must not change until Whole is done.
  Parser parser(expression.text_, source, expression.nodes_, error);
  if (!parser.Whole()) return std::nullopt;
  // How many values evaluation holds at once: a value pushes one, an operator in front keeps
  // the count, one between two values takes one away.
  std::size_t held = 0;
  // For "1+2-3" the count goes 1, 2, 1, 2, 1, so two places are enough, however long such a chain
  // gets. "1-(2-(3-4))" holds all four values before its first operator and needs four.
  for (const Node& node : expression.nodes_) {
    if (node.Left < 0) {
      expression.operands_ = std::max(expression.operands_, ++held);
    } else if (node.Right >= 0) {
      --held;
    }
  }
  return expression;
}

// As parentheses add no node, "([10])" counts as a sole cell too.
std::optional<std::uint32_t> Expression::SoleCell() const {
  if (nodes_.size() != 1 || nodes_[0].What != Kind::Cell) return std::nullopt;
  return nodes_[0].Cell;
}

ExprValue Expression::Evaluate(const MachineView& m) const {
  // The short expressions that conditions are keep their values on the stack of this call: a
  // condition is asked at every pass of its breakpoint.
  constexpr std::size_t kHeld = 32;
  std::array<ExprValue, kHeld> held;
  std::vector<ExprValue> more;
  ExprValue* values = held.data();
  if (operands_ > kHeld) {
    more.resize(operands_);
    values = more.data();
  }
  std::size_t top = 0;  // values in use
  for (const Node& node : nodes_) {
    switch (node.What) {
      case Kind::Number:
        values[top++] = node.Literal;
        continue;
      case Kind::Cell:
        // Read without a range check: a cell number must be below CellCount before it gets into a
        // node.
        values[top++] = {(*m.Cells)[node.Cell], false};
        continue;
      case Kind::Depth:
        values[top++] = {static_cast<std::uint32_t>(m.Depth), false};
        continue;
      case Kind::EqualFlag:
        values[top++] = Truth(m.EqualFlag);
        continue;
      case Kind::CompareArmed:
        values[top++] = Truth(m.CompareArmed);
        continue;
      case Kind::Record:
        values[top++] = {static_cast<std::uint32_t>(m.Record), false};
        continue;
      case Kind::Not:
        values[top - 1] = Truth(values[top - 1].Bits == 0);
        continue;
      case Kind::Negate:
        // Wraps modulo 2^32 and keeps the signedness: -1 has the bits 0xFFFFFFFF and stays signed,
        // -1u has the same bits and is unsigned.
        values[top - 1].Bits = 0u - values[top - 1].Bits;
        continue;
      default:
        break;
    }
    // Both operands are read, as nothing here has an effect: || and && need not stop early.
    const ExprValue a = values[top - 2];
    const ExprValue b = values[top - 1];
    --top;
    // The result replaces the left operand, so two values become one, as Parse counted.
    ExprValue& result = values[top - 1];
    // As C compares: unsigned when either side is.
    const bool asUnsigned = a.Unsigned || b.Unsigned;
    // In 64 bits both readings of a cell fit, so one set of comparisons serves both. -1 < 1
    // compares -1 with 1 and holds; -1 < 1u compares 4294967295 with 1 and does not.
    const std::int64_t x = asUnsigned ? std::int64_t{a.Bits} : static_cast<std::int32_t>(a.Bits);
    const std::int64_t y = asUnsigned ? std::int64_t{b.Bits} : static_cast<std::int32_t>(b.Bits);
    switch (node.What) {
      case Kind::Or:
        result = Truth(a.Bits != 0 || b.Bits != 0);
        break;
      case Kind::And:
        result = Truth(a.Bits != 0 && b.Bits != 0);
        break;
      case Kind::Plus:
        // As the machine adds: modulo 2^32.
        result = {a.Bits + b.Bits, asUnsigned};
        break;
      case Kind::Minus:
        result = {a.Bits - b.Bits, asUnsigned};
        break;
      case Kind::Equal:
        result = Truth(x == y);
        break;
      case Kind::NotEqual:
        result = Truth(x != y);
        break;
      case Kind::Less:
        result = Truth(x < y);
        break;
      case Kind::LessEqual:
        result = Truth(x <= y);
        break;
      case Kind::Greater:
        result = Truth(x > y);
        break;
      // Only GreaterEqual is left to arrive here. A new binary kind without a case of its own
      // would be evaluated as >=.
      default:
        result = Truth(x >= y);
        break;
    }
  }
  // Each operator has used up its operands, so the root's value is the only one left.
  return values[0];
}

}  // namespace zelk::debugger
