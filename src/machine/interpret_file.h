// One run of a program file: open, execute, close on every way out.
#pragma once

#include <cstdint>
#include <string_view>

#include "failures/failures.h"
#include "machine/console_port.h"
#include "machine/fetch_policy.h"
#include "machine/machine_state.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"
#include "machine/read_at_program_file.h"

namespace zelk::machine {

// Opens the named program file, chooses how to fetch from it and calls `work` with the open file
// of the chosen type (each a ClosableProgramFile), which it then owns: the caller closes it.
// Every tool that runs a program goes through here, so that all run on the same paths.
template <class Work>
decltype(auto) WithChosenProgramFile(std::u16string_view fileName, FetchPolicy policy,
                                     Work&& work) {
  platform::File open;
  OpenProgramFile(fileName, open);
  failures::CheckIO();

  switch (ResolveFetchPolicy(policy, open.Kind())) {
    case FetchPolicy::Automatic:
    case FetchPolicy::Mapped: {
      MappedProgramFile file(std::move(open),
                             policy == FetchPolicy::Automatic ? CyclesBeforeView : 0);
      return work(file);
    }
    case FetchPolicy::ReadAt: {
      ReadAtProgramFile file(std::move(open));
      return work(file);
    }
    case FetchPolicy::Reference:
      break;
  }
  TProgramFile file(std::move(open));
  return work(file);
}

// Returns the program's exit value; every other end is a failure raised out of here, after the
// program file has been closed.
std::int32_t InterpretFile(std::u16string_view fileName, TZELKStack& machineStack,
                           ConsolePort& console, FetchPolicy policy = FetchPolicy::Automatic);

}  // namespace zelk::machine
