// The pure facts of the machine: the 10-byte record, the one table of operation codes with their
// operand roles, and the seek arithmetic of the jumps. Shared by the interpreter, the assembler
// and the disassembler; nothing here raises or asks the operating system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zelk::machine {

inline constexpr std::size_t RecordSize = 10;

inline constexpr std::size_t CellCount = 65536;
// Before every fetch the loop stores the stack depth here.
inline constexpr std::size_t StackDepthCell = 255;

// Mode byte that makes operands name cells; every other value means immediate operands.
inline constexpr std::uint8_t CellMode = 0xD0;
// The Mode byte the tools write for immediate operands.
inline constexpr std::uint8_t ImmediateMode = 0x00;

struct TZELKInstruction {
  std::uint8_t OpCode = 0;
  std::uint8_t Mode = 0;
  std::uint32_t Operand1 = 0;
  std::uint32_t Operand2 = 0;

  friend constexpr bool operator==(const TZELKInstruction&, const TZELKInstruction&) = default;
};

using RecordBytes = std::array<std::uint8_t, RecordSize>;

// Field by field, little-endian: the operands sit at offsets 2 and 6, off any natural alignment.
constexpr TZELKInstruction DecodeInstruction(std::span<const std::uint8_t, RecordSize> b) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
  };
  return TZELKInstruction{b[0], b[1], u32(2), u32(6)};
}

constexpr RecordBytes EncodeInstruction(const TZELKInstruction& ins) {
  RecordBytes b{};
  b[0] = ins.OpCode;
  b[1] = ins.Mode;
  for (std::size_t i = 0; i < 4; ++i) {
    b[2 + i] = static_cast<std::uint8_t>(ins.Operand1 >> (8 * i));
    b[6 + i] = static_cast<std::uint8_t>(ins.Operand2 >> (8 * i));
  }
  return b;
}

enum class OpCode : std::uint8_t {
  EXIT = 0x00,
  JMP = 0x01,
  CMP = 0x02,
  JE = 0x03,
  JNE = 0x04,
  PRINT = 0xA0,
  PRINTLN = 0xA1,
  READSTR = 0xA2,
  READINT = 0xA3,
  PUSH = 0xE0,
  POP = 0xE1,
  MOV = 0xE4,
  ADD = 0xF0,
  SUB = 0xF1,
  MUL = 0xF2,
  DIV = 0xF3,
  XOR = 0xF4,
};

// How an instruction reads one of its operands.
enum class OperandUse : std::uint8_t {
  None,           // never read
  Source,         // a value: the operand itself, or in CellMode the cell it names
  Destination,    // the index of the cell written, in both modes (Mode is not consulted)
  TextStart,      // the first cell of a text read up to its 0: a signed index in both modes
  SeekMode,       // a plain number in both modes
  PopTarget,      // CellMode: the destination cell; immediate mode: not read
  ReadIntTarget,  // CellMode: Cells[op]; immediate mode: Cells[Cells[op]]
};

struct OpInfo {
  OpCode Code;
  std::string_view Mnemonic;
  OperandUse Use1;
  OperandUse Use2;
  bool UsesMode;                   // false: the Mode byte means nothing to this instruction
  bool DividesByOperand2 = false;  // a value 0 of operand 2 fails with EDivByZero
};

// Every operation code with a row here needs its case in Step's switch, which has no default:
// a row without a handler does not build.
inline constexpr auto OpTable = std::to_array<OpInfo>({
    {OpCode::EXIT, "EXIT", OperandUse::Source, OperandUse::None, true},
    {OpCode::JMP, "JMP", OperandUse::Source, OperandUse::SeekMode, true},
    {OpCode::CMP, "CMP", OperandUse::Source, OperandUse::Source, true},
    {OpCode::JE, "JE", OperandUse::Source, OperandUse::SeekMode, true},
    {OpCode::JNE, "JNE", OperandUse::Source, OperandUse::SeekMode, true},
    {OpCode::PRINT, "PRINT", OperandUse::TextStart, OperandUse::None, false},
    {OpCode::PRINTLN, "PRINTLN", OperandUse::TextStart, OperandUse::None, false},
    {OpCode::READSTR, "READSTR", OperandUse::Destination, OperandUse::None, false},
    {OpCode::READINT, "READINT", OperandUse::ReadIntTarget, OperandUse::None, true},
    {OpCode::PUSH, "PUSH", OperandUse::Source, OperandUse::None, true},
    {OpCode::POP, "POP", OperandUse::PopTarget, OperandUse::None, true},
    {OpCode::MOV, "MOV", OperandUse::Source, OperandUse::Destination, true},
    {OpCode::ADD, "ADD", OperandUse::Destination, OperandUse::Source, true},
    {OpCode::SUB, "SUB", OperandUse::Destination, OperandUse::Source, true},
    {OpCode::MUL, "MUL", OperandUse::Destination, OperandUse::Source, true},
    {OpCode::DIV, "DIV", OperandUse::Destination, OperandUse::Source, true, true},
    {OpCode::XOR, "XOR", OperandUse::Destination, OperandUse::Source, true},
});

// The table entry of an operation code; none for the codes that execute as no-operations.
constexpr std::optional<OpInfo> LookUpOpCode(std::uint8_t code) {
  for (const OpInfo& info : OpTable) {
    if (static_cast<std::uint8_t>(info.Code) == code) return info;
  }
  return std::nullopt;
}

// Whether a code has a row, by one load: the loop asks it of every record.
inline constexpr auto InstructionCodes = [] {
  std::array<bool, 256> known{};
  for (const OpInfo& info : OpTable) known[static_cast<std::uint8_t>(info.Code)] = true;
  return known;
}();

constexpr bool IsInstruction(std::uint8_t code) { return InstructionCodes[code]; }

constexpr bool IsCellMode(std::uint8_t mode) { return mode == CellMode; }

// A jump is an instruction whose second operand is a seek mode.
constexpr bool IsJump(const OpInfo& info) { return info.Use2 == OperandUse::SeekMode; }
constexpr bool IsJump(std::uint8_t code) {
  const std::optional<OpInfo> info = LookUpOpCode(code);
  return info && IsJump(*info);
}

// Where a jump measures from; any other value of the operand means no repositioning.
enum class SeekMode : std::uint32_t {
  FromStart = 0,  // X
  Forward = 1,    // P + X, P being the record after the jump
  Backward = 2,   // P - X
  FromEnd = 3,    // S - X, S being the number of whole records
};

// True for the seek modes that reposition; a jump with any other value does nothing.
constexpr bool IsSeekMode(std::uint32_t value) {
  return value <= static_cast<std::uint32_t>(SeekMode::FromEnd);
}

// The record index a jump goes to, given P and S; none for seek modes outside 0 to 3. Sums and
// differences wrap modulo 2^32 and the pattern is taken as a signed index.
constexpr std::optional<std::int32_t> JumpTarget(std::uint32_t seekMode, std::uint32_t x,
                                                 std::int32_t p, std::int32_t s) {
  const auto up = static_cast<std::uint32_t>(p);
  const auto us = static_cast<std::uint32_t>(s);
  switch (static_cast<SeekMode>(seekMode)) {
    case SeekMode::FromStart:
      return static_cast<std::int32_t>(x);
    case SeekMode::Forward:
      return static_cast<std::int32_t>(up + x);
    case SeekMode::Backward:
      return static_cast<std::int32_t>(up - x);
    case SeekMode::FromEnd:
      return static_cast<std::int32_t>(us - x);
  }
  return std::nullopt;
}

// The inverse: the X with which a jump of the seek mode lands on `target`; none for seek modes
// outside 0 to 3.
constexpr std::optional<std::uint32_t> JumpOperand(std::uint32_t seekMode, std::int32_t target,
                                                   std::int32_t p, std::int32_t s) {
  const auto ut = static_cast<std::uint32_t>(target);
  const auto up = static_cast<std::uint32_t>(p);
  const auto us = static_cast<std::uint32_t>(s);
  switch (static_cast<SeekMode>(seekMode)) {
    case SeekMode::FromStart:
      return ut;
    case SeekMode::Forward:
      return ut - up;
    case SeekMode::Backward:
      return up - ut;
    case SeekMode::FromEnd:
      return us - ut;
  }
  return std::nullopt;
}

// The byte offset of a record index in 32 bits, as the file's positions are: indexes whose
// product does not fit wrap around, and a negative result is refused by the seek.
constexpr std::int32_t RecordByteOffset(std::int32_t index) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(index) * RecordSize);
}

static_assert(EncodeInstruction(TZELKInstruction{0xE4, 0, 42, 16}) ==
              RecordBytes{0xE4, 0x00, 0x2A, 0, 0, 0, 0x10, 0, 0, 0});
static_assert(IsJump(0x01) && IsJump(0x03) && IsJump(0x04) && !IsJump(0x02));
static_assert(JumpTarget(2, *JumpOperand(2, 3, 9, 20), 9, 20) == 3);

}  // namespace zelk::machine
