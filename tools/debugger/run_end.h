// How a run ended: EXIT or the end of the file, or a failure and the cycle that raised it.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/instruction.h"
#include "platform/text.h"

namespace zelk::debugger {

struct RunEnd {
  std::optional<machine::StepOutcome> Outcome;
  std::exception_ptr Failure;
  std::optional<std::int32_t> FailedRecord;                    // none: not in a cycle
  std::optional<machine::TZELKInstruction> FailedInstruction;  // none: failed fetching

  // A failure outside the cycles: the existence test, the open or the close.
  static RunEnd Outside(std::exception_ptr failure) {
    RunEnd end;
    end.Failure = std::move(failure);
    return end;
  }
};

// Calls report with the failure, which is one of the machine's.
template <class Report>
void WithFailure(const std::exception_ptr& failure, Report&& report) {
  try {
    std::rethrow_exception(failure);
  } catch (const failures::Exception& f) {
    report(f);
  }
}

// "CLASS -> MESSAGE".
inline std::string FailureName(const failures::Exception& failure) {
  return std::string(failure.ClassName()) + " -> " + platform::WideToNarrow(failure.Message());
}

}  // namespace zelk::debugger
