// The program file of one run, read record by record straight from the operating system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/instruction.h"
#include "platform/file.h"

namespace zelk::machine {

// The longest name a program file can be bound to, in UTF-16 code units.
inline constexpr std::size_t MaxFileNameLength = 259;

// Record access for the loop and the jumps. Every operation but Bind leaves a pending I/O
// result; the caller runs CheckIO after each. Nothing is cached: a file that another process
// grows or shortens during the run is seen as it is at every cycle.
class TProgramFile {
 public:
  void Bind(std::u16string_view name);
  void Open();
  bool IsOpen() const { return file_.IsOpen(); }

  // True when no whole record lies at the position.
  bool EndTest();
  TZELKInstruction ReadNextRecord();
  std::int32_t Position();
  std::int32_t RecordCount();
  void SeekToRecord(std::int32_t index);
  void Close();

 private:
  std::u16string name_;
  bool nameTooLong_ = false;
  platform::File file_;
};

}  // namespace zelk::machine
