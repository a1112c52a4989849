// Every fetch path gives what the reference gives on the same bytes. The program is written to a
// real file and run on each path the interpreter can choose, pinned, with the same input; every
// run must end as the reference's does (the same exit value or failure, output, cells and stack),
// and the file keeps its bytes. The input's layout is the machine target's, in machine_harness.h.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "failures/failures.h"
#include "fuzz_check.h"
#include "machine/execution_loop.h"
#include "machine/fetch_policy.h"
#include "machine/interpret_file.h"
#include "machine_harness.h"

namespace {

using namespace zelk;
using machine::FetchPolicy;

// The paths differ in how they reach the file, which shows within a few steps of a jump or of
// the file's end: fewer steps than the machine target's leave time for more programs.
constexpr int kPathStepBudget = 1000;

std::string programPath;

void RemoveProgram() { unlink(programPath.c_str()); }

void WriteProgram(const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(programPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  fuzz::Check(out.good(), "the program file could not be written", programPath);
}

std::vector<std::uint8_t> ReadProgram() {
  std::ifstream in(programPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fuzz::Outcome RunOnPath(FetchPolicy policy, const fuzz::Script& script, bool characterDevice) {
  const std::u16string name(programPath.begin(), programPath.end());
  try {
    return machine::WithChosenProgramFile(name, policy, [&](auto& file) {
      return machine::CloseAfter(file, [&] {
        return fuzz::Run(file, script, fuzz::WholeBuffers(script), characterDevice,
                         kPathStepBudget);
      });
    });
  } catch (const failures::Exception& failure) {
    fuzz::Fail("the program file failed to open or to close", std::string(failure.ClassName()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  failures::CreateSharedOutOfMemory();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zelk-fuzz-XXXXXX";
  const int fd = mkstemp(pattern.data());
  fuzz::Check(fd >= 0, "no temporary program file", pattern);
  close(fd);
  programPath = pattern;
  std::atexit(RemoveProgram);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Script script = fuzz::Parse(data, size);
  const bool characterDevice = script.Options & fuzz::kOptionCharacterDevice;
  WriteProgram(script.Program);
  const fuzz::Outcome reference = RunOnPath(FetchPolicy::Reference, script, characterDevice);
  for (const auto& [policy, path] : {std::pair{FetchPolicy::ReadAt, "positioned read"},
                                     std::pair{FetchPolicy::Mapped, "live view"}}) {
    const fuzz::Outcome got = RunOnPath(policy, script, characterDevice);
    fuzz::Check(got == reference, "a fetch path differs from the reference",
                std::string(path) + ": " + fuzz::Describe(got) +
                    "\nreference: " + fuzz::Describe(reference));
  }
  fuzz::Check(ReadProgram() == script.Program, "the program file changed");
  return 0;
}
