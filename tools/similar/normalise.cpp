// Reducing records to tokens: operands to shapes, runs of constants to one token.
#include "similar/normalise.h"

#include <optional>

namespace zelk::similar {
namespace {

using machine::OperandUse;
using machine::TZELKInstruction;

// The depth-cell test applies only where the operand is a cell number. So 255 as an immediate
// source stays a Value, while 255 as a destination or a cell-mode source becomes DepthCell.
Shape ShapeOf(OperandUse use, bool cellMode, std::uint32_t operand) {
  const auto cell = [&](Shape shape) {
    return operand == machine::StackDepthCell ? Shape::DepthCell : shape;
  };
  switch (use) {
    case OperandUse::None:
    case OperandUse::SeekMode:
      return Shape::None;
    case OperandUse::Source:
      return cellMode ? cell(Shape::Cell) : Shape::Value;
    case OperandUse::Destination:
    case OperandUse::TextStart:
      return cell(Shape::Cell);
    case OperandUse::PopTarget:
      // In immediate mode the operand names no target, so its number must not reach the token.
      return cellMode ? cell(Shape::Cell) : Shape::None;
    case OperandUse::ReadIntTarget:
      return cellMode ? cell(Shape::Cell) : Shape::Indirect;
  }
  return Shape::None;
}

// Records that change nothing: no-operation codes, and instructions that leave every cell, the
// flag and the stack as they were. Padding a copy with them is cheap, so they are dropped.
bool DoesNothing(const TZELKInstruction& record) {
  using machine::OpCode;
  const std::optional<machine::OpInfo> info = machine::LookUpOpCode(record.OpCode);
  // A code without a row is dropped here, and Normalise relies on that: it dereferences the table
  // row of each record that gets past this check.
  if (!info) return true;
  const bool cellMode = machine::IsCellMode(record.Mode);
  switch (info->Code) {
    case OpCode::ADD:
    case OpCode::SUB:
    case OpCode::XOR:
      // In cell mode Operand2 is a cell's number, and a 0 there says nothing of what the cell
      // holds, hence the mode test.
      return !cellMode && record.Operand2 == 0;
    case OpCode::MUL:
    case OpCode::DIV:
      return !cellMode && record.Operand2 == 1;
    case OpCode::MOV:
      return cellMode && record.Operand1 == record.Operand2;
    case OpCode::JMP:
    case OpCode::JE:
    case OpCode::JNE:
      // Another seek mode does not reposition; forward by 0 goes to the next record anyway.
      return !machine::IsSeekMode(record.Operand2) ||
             (record.Operand2 == static_cast<std::uint32_t>(machine::SeekMode::Forward) &&
              !cellMode && record.Operand1 == 0);
    default:
      return false;
  }
}

bool IsImmediateMov(const TZELKInstruction& record) {
  return record.OpCode == static_cast<std::uint8_t>(machine::OpCode::MOV) &&
         !machine::IsCellMode(record.Mode);
}

Token InstructionToken(const TZELKInstruction& record, const machine::OpInfo& info, int line) {
  // For a code that ignores its mode, the Mode byte is ignored here too, so changing it cannot
  // change the token.
  const bool cellMode = info.UsesMode && machine::IsCellMode(record.Mode);
  const Shape first = ShapeOf(info.Use1, cellMode, record.Operand1);
  const Shape second = ShapeOf(info.Use2, cellMode, record.Operand2);
  Token token;
  token.Kind = TokenKind(record.OpCode, first, second);
  for (const auto& [shape, operand] :
       {std::pair{first, record.Operand1}, {second, record.Operand2}}) {
    // A DepthCell is not recorded, since its shape already tells which cell it is. Two operands at
    // most fill the two places of Cells.
    if (shape == Shape::Cell || shape == Shape::Indirect) token.Cells[token.CellCount++] = operand;
  }
  token.FirstLine = line;
  token.LastLine = line;
  return token;
}

}  // namespace

// Packs the code above two 4-bit shapes: code 2 with Cell (2) and Value (1) gives 0x221. Shapes
// must stay below 16 to keep their fields apart. The largest code, 255, stays below 0x10000, so no
// instruction shares its kind with kConstantsKind.
std::uint32_t TokenKind(std::uint8_t code, Shape first, Shape second) {
  return std::uint32_t{code} << 8 | static_cast<std::uint32_t>(first) << 4 |
         static_cast<std::uint32_t>(second);
}

std::vector<Token> Normalise(std::span<const TZELKInstruction> records,
                             std::span<const int> lines) {
  const auto lineOf = [&](std::size_t i) { return i < lines.size() ? lines[i] : 0; };
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < records.size()) {
    if (DoesNothing(records[i])) {
      ++i;
      continue;
    }
    const std::optional<machine::OpInfo> info = machine::LookUpOpCode(records[i].OpCode);
    // One past the last immediate MOV of the run, not past the last record looked at. For MOV, ADD
    // 0, MOV, ADD 0, READINT, with immediate MOVs and ADDs, it ends as 3: the second ADD is left
    // to the outer loop, which drops it.
    std::size_t end = i + 1;
    if (IsImmediateMov(records[i])) {
      // What does nothing inside the run does not end it.
      for (std::size_t j = end; j < records.size(); ++j) {
        if (IsImmediateMov(records[j])) {
          end = j + 1;
        } else if (!DoesNothing(records[j])) {
          break;
        }
      }
    }
    // A lone immediate MOV keeps its own token, even with padding after it, because only a second
    // MOV moves the end.
    if (end - i == 1) {
      tokens.push_back(InstructionToken(records[i], *info, lineOf(i)));
    } else {
      Token run;
      // Cells stays empty, so the targets of a run play no part in the comparison.
      run.Kind = kConstantsKind;
      run.FirstLine = lineOf(i);
      run.LastLine = lineOf(end - 1);
      tokens.push_back(run);
    }
    i = end;
  }
  return tokens;
}

}  // namespace zelk::similar
