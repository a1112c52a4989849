// The raw console devices: standard input and standard output as byte streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/io_code.h"

namespace zelk::platform {

// One device read of up to `size` bytes; the value is the number delivered, 0 at end of data.
Result<std::size_t> ReadStandardInput(std::uint8_t* buffer, std::size_t size);

// Writes all the bytes or fails.
IOCode WriteStandardOutput(const std::uint8_t* bytes, std::size_t size);

enum class OutputKind {
  CharacterDevice,  // a console: what is written shows at once
  FileOrPipe,
};

// Fails when the kind cannot be told.
Result<OutputKind> QueryStandardOutput();

// For a program that reads or writes a standard stream through the C library instead: makes the
// stream carry bytes as they are, where the library would translate line ends. Nothing to do on
// POSIX.
void SetBinaryMode(std::FILE* stream);

}  // namespace zelk::platform
