// The dialogue around one run: prompt, run, report, wait for Enter.
#pragma once

#include "failures/failures.h"
#include "host/console_channel.h"
#include "machine/fetch_policy.h"
#include "machine/machine_state.h"

namespace zelk::host {

// Catches every failure of the normal road and reports it; a failure while reporting escapes.
void RunFrontEnd(ConsoleChannel& console, machine::TZELKStack& machineStack,
                 machine::FetchPolicy policy = machine::FetchPolicy::Automatic);

// The report for a failure that escaped the front end, written to standard error.
void WriteLastResortReport(const failures::Exception& failure);

}  // namespace zelk::host
