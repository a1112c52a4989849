// The cycle over a program's records decoded once: where a view's bytes change only with its
// change flag raised first and never during a call of the run (the page's files, which the page
// writes between two calls into the module), a decoded form taken while the flag is down stays
// the file's for as long as the flag stays down, and needs neither the read copy nor a look at the
// flag at every fetch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "machine/console_port.h"
#include "machine/machine_state.h"
#include "machine/mapped_program_file.h"

namespace zelk::machine {

enum class StepOutcome;

// One record as the decoded cycle runs it: what it does (the cell and seek checks that do not
// depend on the machine made once, a jump's fixed target resolved), with its fields.
struct DecodedRecord {
  std::uint8_t Kind = 0;
  std::uint8_t Code = 0;
  std::uint8_t Mode = 0;
  std::uint32_t Operand1 = 0;
  std::uint32_t Operand2 = 0;
  std::uint32_t Target = 0;  // the record a jump of a fixed target goes to
};

// The decoded records of one open program file's view, kept across the calls of a run: taken
// anew whenever the file has refreshed its view since.
class DecodedProgram {
 public:
  // Larger views run on the mapped cycle: the form costs 16 bytes a record.
  static constexpr std::uint32_t kMostRecords = 1u << 20;
  explicit DecodedProgram(std::uint32_t mostRecords = kMostRecords) : most_(mostRecords) {}

  // Whether the form is that of `file`'s view as it stands since its last refresh.
  bool Shows(const MappedProgramFile& file) const {
    return taken_ && refreshes_ == file.Refreshes() && bytes_ == file.ViewBytes();
  }
  // Decodes the whole records below the view's size, and one past them that ends the form;
  // false (and nothing kept) where there are more than the form takes or no room for them.
  bool Take(const MappedProgramFile& file);

  const DecodedRecord* Records() const { return records_.data(); }
  // The whole records decoded; Records()[Count()] is the end of the form.
  std::uint32_t Count() const { return count_; }

 private:
  std::vector<DecodedRecord> records_;
  std::uint32_t count_ = 0;
  std::uint32_t most_;
  bool taken_ = false;
  std::uint64_t refreshes_ = 0;
  const std::uint8_t* bytes_ = nullptr;
};

// Runs as RunMappedCycleFor does with no marks and no log, and ends exactly as it does: the
// same records, cells, stack, flags, output, failures and steps, `underWay` noted the same way.
// Only where no fetch could find the view changed under a flag that is down (see above) is it
// exact for a file that another process changes; elsewhere it serves the proofs that it runs as
// the reference does. A view too large for the form runs on the mapped cycle.
StepOutcome RunDecodedCycleFor(std::int64_t& stepsLeft, MappedProgramFile& file,
                               DecodedProgram& decoded, MachineState& s, ConsolePort& console,
                               std::optional<std::int32_t>* underWay = nullptr);
// The same without a budget, as RunMappedCycle.
StepOutcome RunDecodedCycle(MappedProgramFile& file, DecodedProgram& decoded, MachineState& s,
                            ConsolePort& console);

}  // namespace zelk::machine
