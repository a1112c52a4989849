// The assembly source of the program being debugged.
#include "debugger/source_view.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "assembler/diagnostic.h"
#include "platform/file.h"
#include "platform/text.h"

namespace zelk::debugger {
namespace {

// Cuts the text into lines without copying: the pieces are views, so the text must outlive them. A
// final line end adds no empty line: "a\r\nb\n" gives "a" and "b", "\n\n" gives two empty lines,
// and empty text gives none.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Each outcome but Read returns early with a Reason fit to show the user. Ok is set at the very
// end, once the text and the identity are both in place.
assembler::FileText ReadSource(const std::string& path) {
  using Outcome = assembler::BoundedRead::Outcome;
  assembler::FileText result;
  const std::string shown = "'" + assembler::ShowLine(path) + "'";
  assembler::BoundedRead read = assembler::ReadBoundedFile(path, assembler::LargestSource);
  switch (read.What) {
    case Outcome::Read:
      break;
    case Outcome::OpenFailed:
      result.Reason = "cannot open " + shown + ": " + assembler::IOFailure(read.Code);
      return result;
    case Outcome::NotRegular:
      result.Reason = "cannot read " + shown + ": it is not a regular file";
      return result;
    case Outcome::ReadFailed:
      result.Reason = "cannot read " + shown + ": " + assembler::IOFailure(read.Code);
      return result;
    case Outcome::TooLarge:
      result.Reason = shown + " is too large: a source holds at most " +
                      std::to_string(assembler::LargestSource) + " bytes";
      return result;
  }
  result.Text = std::move(read.Text);
  std::error_code error;
  // Resolves links and dots as far as the path exists, so that two spellings of one file get the
  // same identity. The error_code form reports a file system failure instead of throwing it, and
  // the path as given then serves as the identity.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  result.Identity = error ? path : canonical.string();
  result.Ok = true;
  return result;
}

SourceView::SourceView(std::string name)
    : SourceView(ReadSource(name), name, assembler::ReadIncludedFile) {}

SourceView::SourceView(std::string name, const assembler::FileReader& read)
    : SourceView(read(name), name, read) {}

// Members are initialised in the order the class declares them, not the order written here. text_
// has to come before files_, which is built over it; moving that declaration would hand files_ a
// string not yet constructed.
SourceView::SourceView(assembler::FileText source, const std::string& name,
                       const assembler::FileReader& read)
    : readProblem_(source.Ok ? std::string() : std::move(source.Reason)),
      text_(std::move(source.Text)),
      files_(name, text_, std::move(source.Identity), read) {
  if (!readProblem_.empty()) return;
  result_ = assembler::Assemble(files_);
  // With errors lines_ stays empty, so LineCount is 0 for every file and Line gives empty text.
  if (!result_.Errors.empty()) return;
  // One list for each file, pushed in the order of file numbers, so that lines_[file] belongs to
  // that file.
  for (int file = 0; file < files_.Count(); ++file) lines_.push_back(SplitLines(files_.Text(file)));
}

std::string SourceView::ErrorReport() const {
  std::string report;
  for (const assembler::Diagnostic& d : result_.Errors) {
    report += assembler::FormatDiagnostic(files_.Name(d.Where.File), d) + "\n" +
              assembler::CaretLines(files_.LineOf(d.Where), d.Where.Column);
  }
  return report;
}

std::string SourceView::DiagnosticReport() const {
  assembler::Diagnostics said = result_.Errors;
  said.insert(said.end(), result_.Warnings.begin(), result_.Warnings.end());
  // The errors were put in first and the sort is stable, so where InSourceOrder ranks an error and
  // a warning as equal, the error comes first.
  std::stable_sort(said.begin(), said.end(), assembler::InSourceOrder);
  std::string report;
  for (const assembler::Diagnostic& d : said) {
    report += assembler::FormatDiagnostic(files_.Name(d.Where.File), d) + "\n" +
              assembler::CaretLines(files_.LineOf(d.Where), d.Where.Column);
  }
  return report;
}

int SourceView::LineCount(int file) const {
  // The negative test must precede the cast, which would turn -1 into a huge index. Line relies on
  // the 0 returned here to refuse every n of an unknown file.
  if (file < 0 || static_cast<std::size_t>(file) >= lines_.size()) return 0;
  return static_cast<int>(lines_[static_cast<std::size_t>(file)].size());
}

std::string SourceView::Line(int file, int n) const {
  if (n < 1 || n > LineCount(file)) return {};
  return assembler::ShowLine(
      lines_[static_cast<std::size_t>(file)][static_cast<std::size_t>(n - 1)]);
}

std::optional<SourceView::Place> SourceView::PlaceOf(std::int32_t record) const {
  const std::vector<int>& lines = result_.Map.RecordLines;
  if (record < 0 || static_cast<std::size_t>(record) >= lines.size()) return std::nullopt;
  const int line = lines[static_cast<std::size_t>(record)];
  // A line of 0 or less marks a record that no statement made.
  if (line <= 0) return std::nullopt;
  return Place{result_.Map.FileOf(static_cast<std::uint32_t>(record)), line};
}

std::optional<std::pair<std::int32_t, int>> SourceView::RecordAtLine(int file, int line) const {
  const std::vector<int>& lines = result_.Map.RecordLines;
  std::optional<std::pair<std::int32_t, int>> best;
  for (std::size_t record = 0; record < lines.size(); ++record) {
    const int at = lines[record];
    if (at < line || result_.Map.FileOf(static_cast<std::uint32_t>(record)) != file) continue;
    // Strictly less, so of several records on the same line the first one is kept.
    if (!best || at < best->second) best.emplace(static_cast<std::int32_t>(record), at);
  }
  return best;
}

std::vector<std::string> SourceView::LabelNames() const {
  std::vector<std::string> names;
  for (const auto& [name, at] : result_.Map.Labels) names.push_back(name);
  return names;
}

std::vector<std::string> SourceView::AllCellNames() const {
  std::vector<std::string> names;
  for (const auto& [name, at] : result_.Map.Cells) names.push_back(name);
  return names;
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
    // Compared in 64 bits: in 32 bits a record of -1 would turn into 4294967295 and could equal a
    // label's unsigned value.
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

// The map is ordered by spelling, so the labels with the prefix stand together: the walk starts at
// the first and stops at the first name without it. The '@' in the prefix keeps again2@1 out of
// the uses of again.
std::vector<std::string> SourceView::LabelsOfUses(std::string_view name) const {
  std::vector<std::pair<std::uint32_t, std::string>> found;
  const std::string prefix = std::string(name) + "@";
  for (auto it = result_.Map.Labels.lower_bound(prefix);
       it != result_.Map.Labels.end() && it->first.starts_with(prefix); ++it) {
    found.emplace_back(it->second, it->first);
  }
  // In the order of the program, not of the spelling: again@10 after again@9.
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [record, label] : found) names.push_back(std::move(label));
  return names;
}

}  // namespace zelk::debugger
