// One run of a program file: open, choose how to fetch, execute, close on every way out.
#include "machine/interpret_file.h"

#include "machine/execution_loop.h"

namespace zelk::machine {

std::int32_t InterpretFile(std::u16string_view fileName, TZELKStack& machineStack,
                           ConsolePort& console, FetchPolicy policy) {
  return WithChosenProgramFile(
      fileName, policy, [&](auto& file) { return RunAndClose(file, machineStack, console); });
}

}  // namespace zelk::machine
