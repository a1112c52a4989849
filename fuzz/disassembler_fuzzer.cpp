// Any bytes are a program file: their listing assembles back to exactly those bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "assembler/assemble.h"
#include "disassembler/disassemble.h"
#include "fuzz_check.h"

// Takes the input through Disassemble and then Assemble with no early return for refused input, so
// an assembler error aborts the run just as differing bytes do.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelk;
  const std::span<const std::uint8_t> file(data, size);
  const std::string listing = disassembler::Disassemble(file);
  const assembler::AssemblyResult back = assembler::Assemble(listing);
  // The position refers to the listing, not the input, so the listing is printed with it.
  if (!back.Errors.empty()) {
    const assembler::Diagnostic& first = back.Errors.front();
    fuzz::Fail("the listing does not assemble", std::to_string(first.Where.Line) + ":" +
                                                    std::to_string(first.Where.Column) + ": " +
                                                    first.Message + "\n" + listing);
  }
  // std::span has no operator==, hence the vector copy; lengths must match too, so one dropped
  // trailing byte fails.
  fuzz::Check(back.Bytes == std::vector<std::uint8_t>(file.begin(), file.end()),
              "the listing assembles to other bytes", listing);
  return 0;
}
