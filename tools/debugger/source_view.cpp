// The assembly source of the program being debugged.
#include "debugger/source_view.h"

namespace zelk::debugger {

SourceView::SourceView(std::string name, std::string text)
    : name_(std::move(name)), result_(assembler::Assemble(text)) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    start = end + 1;
  }
}

std::string_view SourceView::Line(int n) const {
  if (n < 1 || n > LineCount()) return {};
  return lines_[static_cast<std::size_t>(n - 1)];
}

int SourceView::LineOf(std::int32_t record) const {
  const std::vector<int>& lines = result_.Map.RecordLines;
  if (record < 0 || static_cast<std::size_t>(record) >= lines.size()) return 0;
  return lines[static_cast<std::size_t>(record)];
}

std::optional<std::uint32_t> SourceView::Label(std::string_view name) const {
  const auto it = result_.Map.Labels.find(std::string(name));
  if (it == result_.Map.Labels.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> SourceView::Cell(std::string_view name) const {
  const auto it = result_.Map.Cells.find(std::string(name));
  if (it == result_.Map.Cells.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> SourceView::LabelsAt(std::int32_t record) const {
  std::vector<std::string> names;
  for (const auto& [name, at] : result_.Map.Labels) {
    if (static_cast<std::int64_t>(at) == record) names.push_back(name);
  }
  return names;
}

std::vector<std::string> SourceView::CellNames(std::uint32_t cell) const {
  std::vector<std::string> names;
  for (const auto& [name, at] : result_.Map.Cells) {
    if (at == cell) names.push_back(name);
  }
  return names;
}

}  // namespace zelk::debugger
