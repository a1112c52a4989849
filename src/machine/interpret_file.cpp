// One run of a program file: open, choose how to fetch, execute, close on every way out.
#include "machine/interpret_file.h"

#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"
#include "machine/read_at_program_file.h"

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
  platform::File open;
  OpenProgramFile(fileName, open);
  failures::CheckIO();

  // Only the reference can be exact for an unsized file, whatever is pinned.
  const FetchPolicy chosen = ChooseFetchPolicy(open);
  if (policy == FetchPolicy::Automatic || chosen == FetchPolicy::Reference) policy = chosen;
  switch (policy) {
    case FetchPolicy::Automatic:
    case FetchPolicy::Mapped: {
      MappedProgramFile file(std::move(open));
      return RunAndClose(file, machineStack, console);
    }
    case FetchPolicy::ReadAt: {
      ReadAtProgramFile file(std::move(open));
      return RunAndClose(file, machineStack, console);
    }
    case FetchPolicy::Reference:
      break;
  }
  TProgramFile file(std::move(open));
  return RunAndClose(file, machineStack, console);
}

}  // namespace zelk::machine
