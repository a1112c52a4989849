// What a regular file is to the fetch, by the type of the file system that holds it.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace zelk::platform::posix {

// A file system that this machine alone changes gives LocalRegular; a network, user-space or
// unknown one OtherRegular; a pseudo file system, whose sizes say nothing of a read, Unsized.
// The type is statfs(2)'s f_type.
FileKind KindOfRegularFile(std::uint32_t fileSystemType);

}  // namespace zelk::platform::posix
