// The process as the operating system sees it: start-up, standard error, the executable's image,
// its memory, the processors it may run on, its parent's end, a temporary folder in memory, and
// the files that an ending signal removes.
#pragma once

#include <cstddef>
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
// The executable's full file name where it is a Linux program, which another Linux machine can
// run (a Gradescope bundle carries it); empty on other systems and when it cannot be told.
std::string LinuxExecutablePath();

// Asks the system to back the huge pages that lie whole inside [memory, memory + size) by huge
// pages as they are touched, where it has them (Linux): for a large block written a step at a
// time, whose small pages' faults would cost more than the writes. A hint, never an error.
void PreferHugePages(void* memory, std::size_t size);

// A temporary file that an ending signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT) removes before the
// process ends as the signal would have it, where it does not ignore the signal and its action
// is still the default; a process forked from this one removes nothing. The value is the name's
// slot, for UnguardTemporaryFile; -1 when no slot is free or the name is too long, and always on
// Windows and in the page, which end a process without a handler of ours: there the owner's own
// cleanup is all there is. The name is narrow text, its bytes as the system takes them.
int GuardTemporaryFile(std::string_view name);
// The file is no longer removed at an ending signal (renamed into place, or removed already); a
// slot of -1 is none.
void UnguardTemporaryFile(int slot);

// The processors this process may run on: those of its affinity mask where the system tells it
// (Linux: a container or `taskset` narrows it), else all of them; at least 1. The page has one.
unsigned AvailableProcessors();

// Installs `handler` for the signal `number` and asks the system to send that signal to this
// process when its parent ends, where the system does (Linux); true then. False where it does not,
// and nothing is installed. A parent that ended before the call sends nothing: compare getppid(2)
// with the parent's number after it.
bool SignalAtParentEnd(int number, void (*handler)(int));

// A folder for temporary files on a file system held in memory, where making and removing a file
// updates no disk's journal or bitmap: Linux's /dev/shm, where it is a tmpfs with `room` bytes
// free that this process may write and search. Empty where there is none such.
std::string MemoryTemporaryFolder(std::uint64_t room);

// Offset of a code address from the start of the executable's image in memory.
std::uint32_t ImageOffset(const void* address);

}  // namespace zelk::platform
