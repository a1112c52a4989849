// The stepping loop over an in-memory program file and the real console channel. Each input runs
// twice, with the input split the fuzzer's way and in whole buffers, and both runs must end
// alike: the same exit value or failure, the same output, the same cells and stack; and a third
// time split the fuzzer's way with each read handed over only when a read comes back for it. The
// program bytes stay as they were. The input's layout is in machine_harness.h.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "failures/failures.h"
#include "fuzz_check.h"
#include "machine_harness.h"
#include "test_fakes.h"

namespace {

using namespace zelk;

fuzz::Outcome RunInMemory(const fuzz::Script& script, const fuzz::Split& split,
                          bool characterDevice, bool piecewise = false) {
  fakes::MemoryProgramFile file(script.Program);
  fuzz::Outcome out =
      fuzz::Run(file, script, split, characterDevice, fuzz::kStepBudget, std::nullopt, piecewise);
  fuzz::Check(file.Contents() == script.Program, "the program bytes changed");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  failures::CreateSharedOutOfMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Script script = fuzz::Parse(data, size);
  const bool characterDevice = script.Options & fuzz::kOptionCharacterDevice;
  const fuzz::Outcome fuzzed = RunInMemory(script, script.Fuzzed, characterDevice);
  // Whether the output is flushed at every write changes only when bytes are written, so a
  // device that refuses no write gets the same bytes either way.
  const bool otherKind =
      (script.Options & fuzz::kOptionWriteFails) ? characterDevice : !characterDevice;
  const fuzz::Outcome whole = RunInMemory(script, fuzz::WholeBuffers(script), otherKind);
  fuzz::Check(
      whole == fuzzed, "the result depends on how the input is split",
      "fuzzer's split: " + fuzz::Describe(fuzzed) + "\nwhole buffers: " + fuzz::Describe(whole));
  const fuzz::Outcome handed = RunInMemory(script, script.Fuzzed, characterDevice, true);
  fuzz::Check(handed == fuzzed, "the result depends on whether the input waits for the host",
              "handed over: " + fuzz::Describe(handed) + "\nwaited for: " + fuzz::Describe(fuzzed));
  return 0;
}
