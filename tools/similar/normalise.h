// A program's records as copying leaves them: one token an instruction, its operands reduced to
// their shapes, so that names, comments, layout, constants and cell numbers no longer show.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/instruction.h"

namespace zelk::similar {

// What an operand is, whatever its value.
enum class Shape : std::uint8_t {
  None,       // not read, or read as a plain number that copying changes freely (a seek mode)
  Value,      // an immediate value: a constant, a label's index, a jump's distance
  Cell,       // a cell, by its number
  Indirect,   // the cell that a cell names (READINT in immediate mode)
  DepthCell,  // cell 255, which the machine fills with the stack depth: not a name of the author
};

// A run of two or more immediate MOVs, such as a .string's, is one token of this kind: texts and
// tables of constants are data, free to change in length and content.
inline constexpr std::uint32_t kConstantsKind = 0x10000;

struct Token {
  // The operation code and the shapes of its two operands, or kConstantsKind.
  std::uint32_t Kind = 0;
  // The cells that the Cell and Indirect operands name, in operand order; only the pattern of
  // equal and different cells counts (see KGramHashes), not the numbers.
  std::array<std::uint32_t, 2> Cells{};
  std::uint8_t CellCount = 0;
  // The lines of the first and the last record it stands for (0: none known).
  int FirstLine = 0;
  int LastLine = 0;
};

// One token for each instruction of `records` but those that do nothing (codes without a row in
// the table; adding 0, multiplying by 1, a MOV of a cell to itself, a jump that goes nowhere else:
// inserting them changes nothing the program does), and one for each run of immediate MOVs.
// `lines` gives each record's line (0 where it has none), as long as `records` or empty.
std::vector<Token> Normalise(std::span<const machine::TZELKInstruction> records,
                             std::span<const int> lines);

// The kind of an instruction's token: its code and its operands' shapes.
std::uint32_t TokenKind(std::uint8_t code, Shape first, Shape second);

}  // namespace zelk::similar
