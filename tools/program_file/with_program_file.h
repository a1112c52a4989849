// The program file of a tool's run, opened and closed as the interpreter does it.
#pragma once

#include <string_view>

#include "failures/failures.h"
#include "machine/execution_loop.h"
#include "machine/interpret_file.h"
#include "platform/file.h"

namespace zelk::program_file {

// Tests the name as the interpreter's front end does, opens the program file on the fetch path
// the interpreter would choose (or the pinned one), hands it to `work` and closes it on every way
// out. A failing close turns a return into its failure and replaces a failure in flight. Unlike
// the interpreter, a tool opens the file for reading alone: it never writes the program, and a
// submission that is only readable runs.
template <class Work>
void WithProgramFile(std::u16string_view name, machine::FetchPolicy policy, Work&& work) {
  if (!platform::IsExistingFile(name)) failures::RaiseFileNotFound();
  machine::WithChosenProgramFile(
      name, policy, [&](auto& file) { machine::CloseAfter(file, [&] { work(file); }); },
      platform::Access::Read);
}

template <class Work>
void WithProgramFile(std::u16string_view name, Work&& work) {
  WithProgramFile(name, machine::FetchPolicy::Automatic, work);
}

}  // namespace zelk::program_file
