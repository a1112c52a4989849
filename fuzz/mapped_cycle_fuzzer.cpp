// The mapped path's own cycle runs every program as the generic steps do on the reference. One
// program file stays open with its live view for all inputs, as a long run's file does, so that
// no input waits for a view to be made and taken down; each input rewrites the file, which the
// view must take in as any change. The program then runs from its start in the cycle, in both
// dispatch forms, and on the reference, opened anew, with the same input split the same way and
// a step budget of the input's own: the exit value or failure, the steps taken, the flags, the
// output, the cells and the stack must come out the same, also where the cycle's console input
// is handed over a read at a time (in one form or the other), and where the cycle logs its
// steps as the debugger's undo log keeps them (the log then undoing the run to its start). The
// decoded cycle (the page's) runs it too, on one decoded form kept across all inputs, which each
// input's write must renew. The input's layout is the machine
// target's, in machine_harness.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "failures/failures.h"
#include "fuzz_check.h"
#include "machine/decoded_cycle.h"
#include "machine/execution_loop.h"
#include "machine/mapped_cycle.h"
#include "machine/mapped_program_file.h"
#include "machine/program_file.h"
#include "machine_harness.h"
#include "platform/file.h"
#include "temporary_program.h"

namespace {

using namespace zelk;

// Enough for the loops of a program of a few records to go round many times.
constexpr int kCycleStepBudget = 5000;

std::optional<fuzz::TemporaryProgram> program;
std::optional<machine::MappedProgramFile> viewed;
machine::DecodedProgram decoded;

platform::File OpenProgram() {
  platform::File file;
  machine::OpenProgramFile(program->Name(), file);
  fuzz::Check(failures::PendingIOResult() == platform::IOCode::None && file.IsOpen(),
              "the program file could not be opened");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  failures::CreateSharedOutOfMemory();
  program.emplace();
  viewed.emplace(OpenProgram());
  fuzz::Check(viewed->HasView(), "no live view of the program file could be made");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Script script = fuzz::Parse(data, size);
  const bool characterDevice = script.Options & fuzz::kOptionCharacterDevice;
  const int budget =
      1 +
      static_cast<int>((script.FailingWrite * 977u + script.Program.size() + script.Input.size()) %
                       kCycleStepBudget);
  program->Write(script.Program);
  fuzz::Outcome reference;
  {
    machine::TProgramFile file(OpenProgram());
    reference = fuzz::Run(file, script, script.Fuzzed, characterDevice, budget);
    file.Close();
    failures::SetPendingIOResult(platform::IOCode::None);
  }
  // In one of the two forms the console's reads come back for input, each read then handed
  // over: which one, the input says.
  const bool threadedWaits = (script.FailingWrite & 0x80) == 0;
  for (const auto& [dispatch, form] : {std::pair{machine::Dispatch::Threaded, "threaded"},
                                       std::pair{machine::Dispatch::Switch, "switch"}}) {
    const bool piecewise = threadedWaits == (dispatch == machine::Dispatch::Threaded);
    viewed->SeekToRecord(0);
    const fuzz::Outcome got =
        fuzz::Run(*viewed, script, script.Fuzzed, characterDevice, budget, dispatch, piecewise);
    fuzz::Check(got == reference, "the mapped cycle differs from the reference",
                std::string(form) + ": " + fuzz::Describe(got) +
                    "\nreference: " + fuzz::Describe(reference));
    // Logged as the debugger logs a run, which the log then undoes to its start.
    viewed->SeekToRecord(0);
    const fuzz::Outcome logged = fuzz::Run(*viewed, script, script.Fuzzed, characterDevice, budget,
                                           dispatch, piecewise, true);
    fuzz::Check(logged == reference, "the logged mapped cycle differs from the reference",
                std::string(form) + ": " + fuzz::Describe(logged) +
                    "\nreference: " + fuzz::Describe(reference));
  }
  // The decoded cycle, its console handed over a read at a time where the threaded form's is not.
  viewed->SeekToRecord(0);
  const fuzz::Outcome got = fuzz::Run(*viewed, script, script.Fuzzed, characterDevice, budget,
                                      machine::Dispatch::Switch, !threadedWaits, false, &decoded);
  fuzz::Check(got == reference, "the decoded cycle differs from the reference",
              "decoded: " + fuzz::Describe(got) + "\nreference: " + fuzz::Describe(reference));
  fuzz::Check(viewed->HasView(), "the live view was lost");
  return 0;
}
