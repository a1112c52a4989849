// The program file of a tool's run, opened and closed as the interpreter does it.
#pragma once

#include <string_view>

#include "failures/failures.h"
#include "machine/program_file.h"
#include "platform/file.h"

namespace zelk::runner {

// Tests the name as the interpreter's front end does, opens the program file, hands it to
// `work` and closes it on every way out. A failing close turns a return into its failure and
// replaces a failure in flight; it is raised from the handler, never from a destructor.
template <class Work>
void WithProgramFile(std::u16string_view name, Work&& work) {
  if (!platform::IsExistingFile(name)) failures::RaiseFileNotFound();
  // The one place where the tools choose how a run fetches its records.
  machine::TProgramFile file;
  file.Bind(name);
  file.Open();
  failures::CheckIO();
  try {
    work(file);
  } catch (...) {
    file.Close();
    failures::CheckIO();
    throw;
  }
  file.Close();
  failures::CheckIO();
}

}  // namespace zelk::runner
