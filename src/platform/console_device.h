// The raw console devices: standard input and standard output as byte streams.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk::platform {

// Error is an I/O code (0 for success); Count is the number of bytes delivered.
struct ReadResult {
  std::size_t Count = 0;
  int Error = 0;
};

// One device read of up to `size` bytes; 0 bytes is end of data.
ReadResult ReadStandardInput(std::uint8_t* buffer, std::size_t size);

// Writes all the bytes or fails; returns an I/O code (0 for success).
int WriteStandardOutput(const std::uint8_t* bytes, std::size_t size);

struct OutputKind {
  int Error = 0;  // non-zero: the kind cannot be told
  bool IsCharacterDevice = false;
};

OutputKind QueryStandardOutput();

}  // namespace zelk::platform
