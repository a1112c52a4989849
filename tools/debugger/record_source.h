// The records of the program file, read apart from the run, for showing them: those of the file
// that runs, while one runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/instruction.h"
#include "platform/file.h"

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

  // A run has opened the file under the name: until Unpin, the answers are that file's, whatever
  // the name comes to denote.
  virtual void Pin() = 0;
  virtual void Unpin() = 0;
  // Whether the name denotes another file than the pinned one now (a program assembled anew).
  virtual bool Replaced() = 0;
  // The name, as the user gave it.
  virtual std::string Name() const = 0;
};

// Reads with a handle of its own, never moving the run's position: while pinned one opened with
// the run's file, otherwise one opened anew for every question, so that it answers for the file
// of that name now, as the next run would see it.
class FileRecords final : public RecordSource {
 public:
  explicit FileRecords(std::u16string name) : name_(std::move(name)) {}

  std::vector<machine::RecordBytes> Records(std::int32_t first, std::int32_t count) override;
  std::int32_t RecordCount() override;
  std::vector<std::uint8_t> Bytes() override;
  void Pin() override;
  void Unpin() override;
  bool Replaced() override;
  std::string Name() const override;

 private:
  std::u16string name_;
  platform::File pinned_;
  std::optional<platform::FileIdentity> pinnedIdentity_;
};

}  // namespace zelk::debugger
