// The records of the program file as it is now, read apart from the run, for showing them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/instruction.h"

namespace zelk::debugger {

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Up to `count` whole records from `first`; fewer at the end, none when it cannot be read.
  virtual std::vector<machine::RecordBytes> Records(std::int32_t first, std::int32_t count) = 0;
  // The number of whole records; 0 when it cannot be told.
  virtual std::int32_t RecordCount() = 0;
  // Every byte; none when it cannot be read.
  virtual std::vector<std::uint8_t> Bytes() = 0;
};

// Opens the file anew for every question, so that it answers for the file of that name now, as
// the next run would see it, and never moves the run's own position.
class FileRecords final : public RecordSource {
 public:
  explicit FileRecords(std::u16string name) : name_(std::move(name)) {}

  std::vector<machine::RecordBytes> Records(std::int32_t first, std::int32_t count) override;
  std::int32_t RecordCount() override;
  std::vector<std::uint8_t> Bytes() override;

 private:
  std::u16string name_;
};

}  // namespace zelk::debugger
