// Whatever source assembles gives bytes whose listing assembles to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assembler/assemble.h"
#include "disassembler/disassemble.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const assembler::AssemblyResult first = assembler::Assemble(source);
  if (!first.Errors.empty()) return 0;  // refused source: only that it did not crash
  const std::string listing = disassembler::Disassemble(first.Bytes);
  const assembler::AssemblyResult again = assembler::Assemble(listing);
  if (!again.Errors.empty()) {
    const assembler::Diagnostic& error = again.Errors.front();
    fuzz::Fail("the listing of assembled bytes does not assemble",
               std::to_string(error.Where.Line) + ":" + std::to_string(error.Where.Column) + ": " +
                   error.Message + "\n" + listing);
  }
  fuzz::Check(again.Bytes == first.Bytes, "the listing assembles to other bytes", listing);
  return 0;
}
