// Program file bytes in, assembly text out: one line a record, for any file at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zelk::disassembler {

// The text assembles back to exactly these bytes.
std::string Disassemble(std::span<const std::uint8_t> bytes);

}  // namespace zelk::disassembler
