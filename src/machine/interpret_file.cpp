// One run of a program file: open, choose how to fetch, execute, close on every way out.
#include "machine/interpret_file.h"

#include "machine/execution_loop.h"

namespace zelk::machine {

FetchPolicy ChooseFetchPolicy(platform::File& file) {
  switch (file.Kind()) {
    case platform::FileKind::LocalRegular:
      return FetchPolicy::Mapped;
    case platform::FileKind::OtherRegular:
      return FetchPolicy::ReadAt;
    case platform::FileKind::Unsized:
      break;
  }
  // Where the size the system gives is not the length a read finds, only the reference, which
  // asks for the size, is exact.
  return FetchPolicy::Reference;
}

std::int32_t InterpretFile(std::u16string_view fileName, TZELKStack& machineStack,
                           ConsolePort& console, FetchPolicy policy) {
  return WithChosenProgramFile(
      fileName, policy, [&](auto& file) { return RunAndClose(file, machineStack, console); });
}

}  // namespace zelk::machine
