// The assembly source of the program being debugged: its lines, and which records and cells its
// names stand for, as the assembler itself lays them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assembler/assemble.h"

namespace zelk::debugger {

class SourceView {
 public:
  // Assembles `text`; the errors, if any, are in `result` and the view is empty.
  SourceView(std::string name, std::string text);

  const assembler::AssemblyResult& Result() const { return result_; }
  const std::string& Name() const { return name_; }

  int LineCount() const { return static_cast<int>(lines_.size()); }
  // Line n (from 1) without its line end.
  std::string_view Line(int n) const;
  // The line of the statement that made the record; 0 when none did.
  int LineOf(std::int32_t record) const;

  std::optional<std::uint32_t> Label(std::string_view name) const;
  std::optional<std::uint32_t> Cell(std::string_view name) const;
  // The labels of a record and the names of a cell, in the order of their spelling.
  std::vector<std::string> LabelsAt(std::int32_t record) const;
  std::vector<std::string> CellNames(std::uint32_t cell) const;

 private:
  std::string name_;
  std::vector<std::string> lines_;
  assembler::AssemblyResult result_;
};

}  // namespace zelk::debugger
