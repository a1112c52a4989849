// The process as the operating system sees it: start-up, standard error, the executable's image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::platform {

enum class StandardStream { Input = 0, Output = 1, Error = 2 };

// Runs first thing in main: a closed standard stream keeps its number reserved (so that no later
// open, the program file's above all, can take it), and writes to a vanished pipe reader fail
// with an error instead of killing the process.
void PrepareProcess();

// What PrepareProcess does for writes alone, for a tool that reports its own closed streams: a
// write to a vanished pipe reader or past the file size limit fails with an error instead of
// killing the process.
void FailWritesInsteadOfSignals();

// True when the stream's descriptor was closed when the process started.
bool WasClosedAtStart(StandardStream stream);

// Writes the bytes to standard error; errors are ignored, there is nowhere left to report them.
void WriteStandardError(std::string_view bytes);

// The executable's file name without directories.
std::string ModuleName();
// The executable's full file name, in narrow text; empty when it cannot be told.
std::string ExecutablePath();

// Offset of a code address from the start of the executable's image in memory.
std::uint32_t ImageOffset(const void* address);

}  // namespace zelk::platform
