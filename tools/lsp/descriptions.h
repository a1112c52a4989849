// The one-line descriptions that hover and completion show, beside the opcode table's own facts.
#pragma once

#include <string>
#include <string_view>

#include "machine/instruction.h"

namespace zelk::lsp {

// What an instruction does, in a line. The switch has no default: a row added to the opcode
// table without a description here does not build.
constexpr std::string_view Describe(machine::OpCode code) {
  using machine::OpCode;
  // The texts name operands by short letters, such as v for a value and a for a cell's index.
  // MnemonicHover puts the text after the mnemonic and its code; Completion gives it as the detail
  // of the mnemonic's item.
  switch (code) {
    case OpCode::EXIT:
      return "end the run with the exit value v, or Cells[a]";
    case OpCode::JMP:
      return "jump to the target, measured as the seek mode says";
    case OpCode::CMP:
      return "compare two values for equality and arm je and jne";
    case OpCode::JE:
      return "jump when the last cmp found its values equal";
    case OpCode::JNE:
      return "jump when the last cmp found its values different";
    case OpCode::PRINT:
      return "write the text from the cell up to the first 0 cell";
    case OpCode::PRINTLN:
      return "write the text from the cell up to the first 0 cell, then a line end";
    case OpCode::READSTR:
      return "read a line: its length into the cell, its bytes onto the stack, first on top";
    case OpCode::READINT:
      return "read a number into Cells[a], or with [[a]] into Cells[Cells[a]]";
    case OpCode::PUSH:
      return "push the value, or Cells[a]";
    case OpCode::POP:
      return "pop the top into the cell, or drop it";
    case OpCode::MOV:
      return "copy the value (or Cells[s]) into the destination cell, the second operand";
    case OpCode::ADD:
      return "add the value (or Cells[s]) to the destination cell";
    case OpCode::SUB:
      return "subtract the value (or Cells[s]) from the destination cell";
    case OpCode::MUL:
      return "multiply the destination cell by the value (or Cells[s])";
    case OpCode::DIV:
      return "divide the destination cell by the value (or Cells[s]), unsigned";
    case OpCode::XOR:
      return "exclusive-or the value (or Cells[s]) into the destination cell";
  }
  // Reached only by a value that is none of the enumerators, such as a number cast to OpCode; it
  // gets an empty text.
  return {};
}

// The words for one operand of an instruction. MnemonicHover writes them after "operand 1, " or
// "operand 2, " and skips OperandUse::None itself, so the empty text for None never leaves a bare
// heading there.
constexpr std::string_view DescribeUse(machine::OperandUse use) {
  using machine::OperandUse;
  // No default here either, so that a compiler that warns of unhandled enumerators can point at a
  // use added without its words.
  switch (use) {
    case OperandUse::None:
      return {};
    case OperandUse::Source:
      return "source: a value, or [cell]";
    case OperandUse::Destination:
      return "destination: [cell], written";
    case OperandUse::TextStart:
      return "text: [cell], where the text starts";
    case OperandUse::SeekMode:
      return "seek mode (optional): absolute, forward, backward, fromend or a number";
    case OperandUse::PopTarget:
      return "destination (optional): [cell]; without it the top is dropped";
    case OperandUse::ReadIntTarget:
      return "destination: [cell], or [[cell]] for the cell it names";
  }
  // As in Describe, only a value outside the enumerators comes here.
  return {};
}

// Name is held without its dot: Hover drops the dot of the word before it compares, and Completion
// puts one in front. Form is the directive as it is written in a source, and Does follows it after
// a colon, so Does starts in lower case and ends without a full stop.
struct DirectiveText {
  std::string_view Name;
  std::string_view Form;
  std::string_view Does;
};

// Completion offers the rows in this order. Hover looks a directive up by a walk through them,
// ignoring case: ".CELL" finds the row "cell" and shows ".cell NAME = index" with its meaning. A
// directive without a row here gets neither a hover nor a completion.
inline constexpr DirectiveText Directives[] = {
    {"const", ".const NAME = value", "names a value"},
    {"cell", ".cell NAME = index", "names a cell; write it [NAME]"},
    {"string", ".string [a], \"text\"", "the text into the cells from a on, then a 0"},
    {"record", ".record op, mode, o1, o2", "one record with these four fields"},
    {"bytes", ".bytes b, ...", "these raw bytes, each 0 to 255"},
    {"include", ".include \"FILE\"", "the lines of FILE, from the including file's folder"},
    {"macro", ".macro NAME P, ...", "starts the definition of the macro NAME"},
    {"endm", ".endm", "ends a macro's definition"},
};

}  // namespace zelk::lsp
