// The expressions of conditions, print, display and set: cells, the stack depth, the two flags
// and the record about to run, added, compared and combined as in C. Pure: parsed once against the
// source's names, evaluated against a view of the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debugger/source_view.h"
#include "machine/machine_state.h"

namespace zelk::debugger {

// What an expression can read.
struct MachineView {
  const std::array<std::uint32_t, machine::CellCount>* Cells = nullptr;
  std::size_t Depth = 0;
  bool EqualFlag = false;
  bool CompareArmed = false;
  std::int32_t Record = 0;  // $pc

  static MachineView Of(const machine::MachineState& s, std::int32_t record) {
    return {s.Cells.get(), s.Stack.Size(), s.EqualFlag, s.CompareArmed, record};
  }
};

// A value with the signedness C would give it: a literal with a u suffix is unsigned, and so is
// an operation with one unsigned side; cells and the rest are signed, as they are shown.
struct ExprValue {
  std::uint32_t Bits = 0;
  bool Unsigned = false;
};

// How deep parentheses and the operators ! and - in front may nest: the parser recurses once for
// each level, and a bound keeps a pasted or generated text from exhausting its stack.
inline constexpr int kDeepestExpression = 256;

class Expression {
 public:
  // None with the reason in `error`; also when it nests deeper than kDeepestExpression.
  static std::optional<Expression> Parse(std::string_view text, const SourceView* source,
                                         std::string& error);

  ExprValue Evaluate(const MachineView& machine) const;
  bool Holds(const MachineView& machine) const { return Evaluate(machine).Bits != 0; }
  // As typed, trimmed: how the breakpoint list and display show it.
  const std::string& Text() const { return text_; }
  // Shown as typed when what was parsed was another spelling of it.
  void ShowAs(std::string text) { text_ = std::move(text); }
  // The cell when the whole expression is one cell ("[10]", "n"), for print's cell line.
  std::optional<std::uint32_t> SoleCell() const;

  enum class Kind : std::uint8_t {
    Number,
    Cell,
    Depth,
    EqualFlag,
    CompareArmed,
    Record,
    Not,
    Negate,
    Plus,
    Minus,
    Or,
    And,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
  };
  struct Node {
    Kind What = Kind::Number;
    ExprValue Literal;       // Number
    std::uint32_t Cell = 0;  // Cell
    int Left = -1;           // operands, by index into the nodes
    int Right = -1;
  };

 private:
  std::string text_;
  // After its operands, the root last: evaluated in this order over a stack of values, without
  // recursion, since a long chain such as 1+1+...+1 is as deep as it is long.
  std::vector<Node> nodes_;
  std::size_t operands_ = 0;  // the most values that evaluation holds at once
};

}  // namespace zelk::debugger
