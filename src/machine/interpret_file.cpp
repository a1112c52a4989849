// One run of a program file: open, execute, close on every way out.
#include "machine/interpret_file.h"

#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/program_file.h"

namespace zelk::machine {

std::int32_t InterpretFile(std::u16string_view fileName, TZELKStack& machineStack,
                           ConsolePort& console) {
  TProgramFile file;
  file.Bind(fileName);
  file.Open();
  failures::CheckIO();

  return RunAndClose(file, machineStack, console);
}

}  // namespace zelk::machine
