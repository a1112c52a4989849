// One run of a program file: open, execute, close on every way out.
#pragma once

#include <cstdint>
#include <string_view>

#include "machine/console_port.h"
#include "machine/fetch_policy.h"
#include "machine/machine_state.h"

namespace zelk::machine {

// Returns the program's exit value; every other end is a failure raised out of here, after the
// program file has been closed.
std::int32_t InterpretFile(std::u16string_view fileName, TZELKStack& machineStack,
                           ConsolePort& console, FetchPolicy policy = FetchPolicy::Automatic);

}  // namespace zelk::machine
