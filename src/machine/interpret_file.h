// One run of a program file: open, execute, close on every way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "failures/failures.h"
#include "machine/console_port.h"
#include "machine/fetch_policy.h"
#include "machine/machine_state.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"
#include "machine/read_at_program_file.h"

namespace zelk::machine {

// Opens the named program file, chooses how to fetch from it and calls
// `make(std::type_identity<File>{}, open file, arguments...)` with the type chosen (each a
// ClosableProgramFile) and what its constructor takes. Every tool that runs a program goes
// through here, so that all run on the same paths; `access` is the interpreter's unless a tool
// asks for reading alone.
template <class Make>
decltype(auto) ChooseProgramFile(std::u16string_view fileName, FetchPolicy policy, Make&& make,
                                 platform::Access access = platform::Access::ReadWrite) {
  platform::File open;
  OpenProgramFile(fileName, open, access);
  failures::CheckIO();

  const platform::FileKind kind = open.Kind();
  switch (ResolveFetchPolicy(policy, kind)) {
    case FetchPolicy::Automatic:
    case FetchPolicy::Mapped:
      return make(std::type_identity<MappedProgramFile>{}, std::move(open),
                  policy == FetchPolicy::Automatic ? CyclesBeforeView : 0);
    case FetchPolicy::ReadAt:
      return make(std::type_identity<ReadAtProgramFile>{}, std::move(open));
    case FetchPolicy::Reference:
      break;
  }
  return make(std::type_identity<TProgramFile>{}, std::move(open),
              kind != platform::FileKind::Unsized);
}

// Calls `work` with the open file of the chosen type, which it then owns: the caller closes it.
template <class Work>
decltype(auto) WithChosenProgramFile(std::u16string_view fileName, FetchPolicy policy, Work&& work,
                                     platform::Access access = platform::Access::ReadWrite) {
  return ChooseProgramFile(
      fileName, policy,
      [&]<class File>(std::type_identity<File>, auto&&... arguments) {
        File file(std::forward<decltype(arguments)>(arguments)...);
        return work(file);
      },
      access);
}

// A run that can wait for console input between calls: its program file stays open while it
// waits. The host hands the console more input and resumes it.
class ProgramRun {
 public:
  virtual ~ProgramRun() = default;
  // Runs on until the program ends, with its exit value, or until a console read needs input,
  // with none. The file is closed on every end; a failure is raised after it. With `stepsLeft`,
  // it also returns none before the fetch that would exceed that many instructions, with
  // *stepsLeft then 0 (a read that waits leaves at least 1), so that a host that must answer
  // meanwhile can run a program in slices.
  virtual std::optional<std::int32_t> Resume(ConsolePort& console,
                                             std::int64_t* stepsLeft = nullptr) = 0;
  // Where the last call with `stepsLeft` left the run, for a host that shows it: the record to
  // fetch next, or after the end the EXIT's record, the end of the file or the failing
  // instruction's record; none where it is not known.
  virtual std::optional<std::int32_t> Record() const = 0;
  virtual MachineState& State() = 0;
};

// Opens the named program file for a run on `machineStack`; a failure to open is raised.
std::unique_ptr<ProgramRun> StartProgramRun(std::u16string_view fileName, TZELKStack& machineStack,
                                            FetchPolicy policy = FetchPolicy::Automatic);

// Returns the program's exit value; every other end is a failure raised out of here, after the
// program file has been closed. For a console whose reads wait for their line.
std::int32_t InterpretFile(std::u16string_view fileName, TZELKStack& machineStack,
                           ConsolePort& console, FetchPolicy policy = FetchPolicy::Automatic);

}  // namespace zelk::machine
