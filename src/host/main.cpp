// The interpreter's entry: prepare the process, run the front end, end with its status.
#include "host/console_channel.h"
#include "host/failures.h"
#include "host/front_end.h"
#include "machine/machine_state.h"
#include "platform/process.h"

int main() {
  zelk::platform::PrepareProcess();
  zelk::CreateSharedOutOfMemory();
  zelk::host::SystemConsoleDevice device;
  zelk::host::ConsoleChannel console(device);
  zelk::machine::TZELKStack machineStack;
  int status = 0;
  try {
    zelk::host::RunFrontEnd(console, machineStack);
  } catch (const zelk::Exception& failure) {
    console.FlushAtExit();
    zelk::host::WriteLastResortReport(failure);
    status = 1;
  }
  console.FlushAtExit();
  return status;
}
