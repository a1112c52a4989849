// Turns the lines of assembly text into a flat list of statements.
#pragma once

#include <cstdint>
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

struct Statement {
  StatementKind Kind = StatementKind::Instruction;
  Position Where;                 // the mnemonic, the directive or the label
  machine::OpInfo Op{};           // Instruction
  std::string Name;               // Label, Const, Cell
  Expression Definition;          // Const, Cell
  std::vector<Operand> Operands;  // Instruction and the data directives
};

std::vector<Statement> ParseSource(std::string_view source, Diagnostics& errors);

}  // namespace zelk::assembler
