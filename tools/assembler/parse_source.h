// Turns the lines of assembly text into statements, one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/diagnostic.h"
#include "machine/instruction.h"

namespace zelk::assembler {

// One term of a sum: a number or a name, with the sign that the '+' and '-' before it give.
struct Term {
  bool Negative = false;
  bool IsName = false;
  std::string Name;
  std::int64_t Value = 0;
  Position Where;
};

struct Expression {
  std::vector<Term> Terms;
  Position Where;
};

enum class OperandForm {
  Value,     // 5
  Cell,      // [5]
  Indirect,  // [[5]]
  String,    // "text"
};

struct Operand {
  OperandForm Form = OperandForm::Value;
  Expression Expr;      // all forms but String
  std::u16string Text;  // String
  Position Where;
};

enum class StatementKind { Label, Instruction, Const, Cell, String, Record, Bytes };

// No statement but .bytes uses more than four operands; with more it is in error for their count.
inline constexpr std::size_t KeptOperands = 4;

struct Statement {
  StatementKind Kind = StatementKind::Instruction;
  Position Where;                // the mnemonic, the directive or the label
  machine::OpInfo Op{};          // Instruction
  std::string Name;              // Label, Const, Cell
  Expression Definition;         // Const, Cell
  std::size_t OperandCount = 0;  // Instruction and the data directives
  // The first KeptOperands, and the first string after them (it sizes a .string of the wrong
  // shape). None for .bytes: a line may hold millions of them, so ForEachValue reads them again.
  std::vector<Operand> Operands;
  bool PlainValues = true;   // every operand is a plain value, neither a cell nor a string
  std::string_view Line;     // Bytes: the line, in the source text
  std::size_t ValuesAt = 0;  // Bytes: where its values start in the line
};

using StatementHandler = std::function<void(Statement&)>;

// Hands each statement to `handle` as it is read, in the order of the text, and keeps none: a
// pass over a long source needs little more room than the text. A line with a malformed token
// gives its labels only, a statement with any other slip gives nothing; either is reported.
void ParseSource(std::string_view source, Diagnostics& errors, const StatementHandler& handle);

// The operands of a .bytes statement from ParseSource, read again from the source text (which
// must still be there), one at a time.
void ForEachValue(const Statement& bytes, const std::function<void(const Operand&)>& each);

}  // namespace zelk::assembler
