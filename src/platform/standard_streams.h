// The raw console devices: standard input and standard output as byte streams.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace zelk::platform
