// How the debugger and the tracer write records, values and the machine's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "debugger/expression.h"
#include "machine/instruction.h"
#include "machine/machine_state.h"

namespace zelk::debugger {

// A record index as zelk-dis numbers its records: at least four digits.
std::string RecordIndex(std::int32_t record);
// A cell's value as zelk-dis writes values: from 0x80000000 up as a negative number.
std::string Value(std::uint32_t value);
// "[10] = 5 (0x00000005)".
std::string CellLine(std::uint32_t cell, std::uint32_t value);
// A value as print/F writes it: x hexadecimal, d signed, u unsigned, c with its character;
// without a format, signed unless the expression is unsigned.
std::string FormatValue(ExprValue value, char format);
// `count` cells from `first`, eight a line: "[10..17] = 1 2 3 ...", in the format.
std::string CellRows(const machine::MachineState& s, std::uint32_t first, std::uint32_t count,
                     char format);
// "EqualFlag 0  CompareArmed 1  depth 3".
std::string FlagsLine(const machine::MachineState& s);
// The bytes of a text in double quotes, with the escapes of the assembly language for control
// characters, quotes and backslashes.
std::string Quoted(std::string_view bytes);
// The cells that the instruction's operands name, in their order, including the cell that an
// immediate READINT reads its target from and that target.
std::vector<std::uint32_t> OperandCells(const machine::TZELKInstruction& ins,
                                        const machine::MachineState& s);
// Names separated by ", ".
std::string Join(const std::vector<std::string>& names);
// The text that PRINT shows from the cell, written by the PRINT handler itself.
std::string PrintedText(machine::MachineState& s, std::uint32_t cell);

}  // namespace zelk::debugger
