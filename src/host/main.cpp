// The interpreter's entry: prepare the process, run the front end, end with its status. The
// build names the fetch policy: Automatic for zelk, a pinned one for the test-only builds.
#include "failures/failures.h"
#include "host/console_channel.h"
#include "host/console_device.h"
#include "host/front_end.h"
#include "machine/fetch_policy.h"
#include "machine/machine_state.h"
#include "platform/process.h"

int main() {
  using namespace zelk;
  platform::PrepareProcess();
  failures::CreateSharedOutOfMemory();
  host::SystemConsoleDevice device;
  host::ConsoleChannel console(device);
  machine::TZELKStack machineStack;
  try {
    host::RunFrontEnd(console, machineStack, machine::FetchPolicy::ZELK_FETCH_POLICY);
    // Output that cannot be written at the end is no success: nobody but standard error is left
    // to hear of it.
    console.Flush();
    failures::CheckIO();
    return 0;
  } catch (const failures::Exception& failure) {
    // What is still pending goes out before the report; a refusal has nowhere left to go.
    console.Flush();
    failures::SetPendingIOResult(platform::IOCode::None);
    host::WriteLastResortReport(failure);
    return 1;
  }
}
