// One run of a program file: open, execute, close on every way out.
#include "machine/interpret_file.h"

#include "host/failures.h"
#include "machine/execution_loop.h"
#include "machine/program_file.h"

namespace zelk::machine {

std::int32_t InterpretFile(std::u16string_view fileName, TZELKStack& machineStack,
                           ConsolePort& console) {
  TProgramFile file;
  file.Bind(fileName);
  file.Open();
  CheckIO();

  std::int32_t exitValue = 0;
  try {
    MachineState state(machineStack);
    exitValue = RunProgram(file, state, console);
  } catch (...) {
    // A failing close replaces the failure in flight, which is then discarded.
    file.Close();
    CheckIO();
    throw;
  }
  file.Close();
  CheckIO();
  return exitValue;
}

}  // namespace zelk::machine
