// Decoding and encoding of the 10-byte instruction record, and the table of operation codes.
#include "machine/instruction.h"

#include <gtest/gtest.h>

#include <random>

namespace zelk::machine {
namespace {

// Checks the translation between ten raw bytes and an instruction in both directions, and the
// table that finds an entry by its code byte. A record is the code, the mode and two 32-bit
// operands at offsets 2 and 6, lowest byte first. Fixed bytes pin that layout, random ones the
// round trip, and runs over 0 to 255 the mode test and the table.
TEST(InstructionRecord, DecodesFieldByFieldLittleEndian) {
  const RecordBytes bytes{0xE4, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
  EXPECT_EQ(DecodeInstruction(bytes), (TZELKInstruction{0xE4, 0x00, 42, 16}));

  const RecordBytes cells{0xE4, 0xD0, 0x2A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
  const TZELKInstruction cellMove = DecodeInstruction(cells);
  EXPECT_TRUE(IsCellMode(cellMove.Mode));
  EXPECT_EQ(cellMove.Operand1, 42u);
  EXPECT_EQ(cellMove.Operand2, 16u);

  // Every byte of both operands lands in its own place: no alignment padding at offset 2.
  const RecordBytes mixed{0x00, 0x7F, 0x01, 0x02, 0x03, 0x84, 0xFF, 0xFE, 0xFD, 0x80};
  // Bytes 01 02 03 84 give 0x84030201. Both operands have their top bit set, so a sign carried
  // over while joining the bytes would show.
  EXPECT_EQ(DecodeInstruction(mixed), (TZELKInstruction{0x00, 0x7F, 0x84030201u, 0x80FDFEFFu}));
}

TEST(InstructionRecord, OnlyD0IsCellMode) {
  for (int mode = 0; mode < 256; ++mode) {
    EXPECT_EQ(IsCellMode(static_cast<std::uint8_t>(mode)), mode == 0xD0) << mode;
  }
}

TEST(InstructionRecord, EveryPatternOfTenBytesRoundTrips) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 1000; ++i) {
    RecordBytes bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));
    EXPECT_EQ(EncodeInstruction(DecodeInstruction(bytes)), bytes);
  }
}

TEST(OpCodeTable, SeventeenCodesAndEveryOtherIsANoOperation) {
  const std::uint8_t known[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xA1, 0xA2, 0xA3,
                                0xE0, 0xE1, 0xE4, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4};
  int found = 0;
  // Counted in int: an 8-bit counter would wrap from 255 to 0 and never end.
  for (int code = 0; code < 256; ++code) {
    const auto info = LookUpOpCode(static_cast<std::uint8_t>(code));
    const bool listed = std::find(std::begin(known), std::end(known), code) != std::end(known);
    EXPECT_EQ(info.has_value(), listed) << std::hex << code;
    if (info) {
      EXPECT_EQ(static_cast<int>(info->Code), code);
      ++found;
    }
  }
  EXPECT_EQ(found, 17);
  EXPECT_EQ(LookUpOpCode(0x00)->Mnemonic, "EXIT");
  EXPECT_EQ(LookUpOpCode(0xE4)->Mnemonic, "MOV");
}

}  // namespace
}  // namespace zelk::machine
