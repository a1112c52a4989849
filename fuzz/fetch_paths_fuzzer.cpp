// Every fetch path gives what the reference gives on the same bytes. The program is written to a
// real file and run on each path the interpreter can choose, pinned, with the same input and a
// step budget of the input's own; every run must end as the reference's does (the same exit
// value or failure, steps, flags, output, cells and stack), and the file keeps its bytes. The
// mapped path's own cycle has a target of its own, mapped_cycle_fuzzer.cpp. The input's layout is
// the machine target's, in machine_harness.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "failures/failures.h"
#include "fuzz_check.h"
#include "machine/execution_loop.h"
#include "machine/fetch_policy.h"
#include "machine/interpret_file.h"
#include "machine_harness.h"
#include "temporary_program.h"

namespace {

using namespace zelk;
using machine::FetchPolicy;

// The paths differ in how they reach the file, which shows within a few steps of a jump or of
// the file's end: fewer steps than the machine target's leave time for more programs.
constexpr int kPathStepBudget = 1000;

std::optional<fuzz::TemporaryProgram> program;

fuzz::Outcome RunOnPath(FetchPolicy policy, const fuzz::Script& script, bool characterDevice,
                        int budget) {
  try {
    return machine::WithChosenProgramFile(program->Name(), policy, [&](auto& file) {
      return machine::CloseAfter(file, [&] {
        return fuzz::Run(file, script, fuzz::WholeBuffers(script), characterDevice, budget);
      });
    });
  } catch (const failures::Exception& failure) {
    fuzz::Fail("the program file failed to open or to close", std::string(failure.ClassName()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  failures::CreateSharedOutOfMemory();
  program.emplace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Script script = fuzz::Parse(data, size);
  const bool characterDevice = script.Options & fuzz::kOptionCharacterDevice;
  program->Write(script.Program);
  // A budget of its own for each input, so that runs are also compared when cut short anywhere.
  const int budget =
      1 +
      static_cast<int>((script.FailingWrite * 977u + script.Program.size() + script.Input.size()) %
                       kPathStepBudget);
  const fuzz::Outcome reference =
      RunOnPath(FetchPolicy::Reference, script, characterDevice, budget);
  for (const auto& [policy, path] : {std::pair{FetchPolicy::ReadAt, "positioned read"},
                                     std::pair{FetchPolicy::Mapped, "live view"}}) {
    const fuzz::Outcome got = RunOnPath(policy, script, characterDevice, budget);
    fuzz::Check(got == reference, "a fetch path differs from the reference",
                std::string(path) + ": " + fuzz::Describe(got) +
                    "\nreference: " + fuzz::Describe(reference));
  }
  fuzz::Check(program->Read() == script.Program, "the program file changed");
  return 0;
}
