// Reading and assembling submissions for the comparison.
#include "similar/submission.h"

#include <algorithm>
#include <filesystem>
#include <span>

#include "assembler/assemble.h"
#include "assembler/source_files.h"
#include "disassembler/disassemble.h"

namespace zelk::similar {
namespace {

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

// The file's bytes, or the Problem said the way zelk-test says it of a submission.
std::optional<std::string> ReadWhole(Submission& submission) {
  using Outcome = assembler::BoundedRead::Outcome;
  assembler::BoundedRead read = assembler::ReadBoundedFile(submission.Name, kMostSubmissionBytes);
  const std::string shown = Quoted(submission.Name);
  // Every outcome but Read sets the Problem and falls out to the empty result, so a caller that
  // gets nothing can return the submission as it stands.
  switch (read.What) {
    case Outcome::Read:
      return std::move(read.Text);
    case Outcome::OpenFailed:
      submission.Problem = "cannot open " + shown + ": " + assembler::IOFailure(read.Code);
      break;
    case Outcome::NotRegular:
      submission.Problem = shown + " is not a regular file";
      break;
    case Outcome::ReadFailed:
      submission.Problem = "cannot read " + shown + ": " + assembler::IOFailure(read.Code);
      break;
    case Outcome::TooLarge:
      submission.Problem = shown + " is too large: a submission holds at most " +
                           std::to_string(kMostSubmissionBytes) + " bytes";
      break;
  }
  return std::nullopt;
}

// The line of a record in the source's own file.
int OwnLine(const assembler::SourceMap::RecordPlace& place) {
  using Via = assembler::SourceMap::RecordPlace::Via;
  // File 0 is the submission's own source. A record written there directly has its own line.
  if (place.From == Via::Itself && place.Where.File == 0) return place.Where.Line;
  if (place.Use.Line > 0 && place.Use.File == 0) return place.Use.Line;
  // Failing both, the place itself serves if it is in the source. A line of another file would
  // point at the wrong row of Text, so it becomes 0.
  return place.Where.File == 0 ? place.Where.Line : 0;
}

void Assemble(Submission& submission, const std::string& text,
              const std::vector<std::string>& includeDirs) {
  // The submission's own folder and the given ones are the only folders handed to the confined
  // reader, which limits what an include can reach.
  std::vector<std::string> folders{std::filesystem::path(submission.Name).parent_path().string()};
  folders.insert(folders.end(), includeDirs.begin(), includeDirs.end());
  assembler::SourceFiles files(submission.Name, text, {}, assembler::ConfinedReader(folders));
  // Kept asks for the place of each record, which OwnLine needs below.
  const assembler::AssemblyResult result =
      assembler::Assemble(files, nullptr, assembler::RecordPlaces::Kept);
  // Returns before anything is filled in, so a source that fails leaves Records, Lines and Text
  // empty.
  if (!result.Errors.empty()) {
    // The result is const, so a copy is sorted. That brings the first error in source order to the
    // front, and the stable sort keeps the assembler's order among equals.
    assembler::Diagnostics errors = result.Errors;
    std::stable_sort(errors.begin(), errors.end(), assembler::InSourceOrder);
    submission.Problem = Quoted(submission.Name) + " does not assemble: " +
                         assembler::FormatDiagnostic(files.Name(errors[0].Where.File), errors[0]);
    return;
  }
  const std::size_t count = result.Bytes.size() / machine::RecordSize;
  for (std::size_t i = 0; i < count; ++i) {
    submission.Records.push_back(
        machine::DecodeInstruction(std::span<const std::uint8_t, machine::RecordSize>(
            result.Bytes.data() + i * machine::RecordSize, machine::RecordSize)));
    // A line is pushed for each record, 0 when the map has no place for it, so that Lines stays as
    // long as Records.
    submission.Lines.push_back(i < result.Map.Records.size() ? OwnLine(result.Map.Records[i]) : 0);
  }
  // Only the source's own text is kept, which is what the numbers from OwnLine count in.
  submission.Text = SplitLines(text);
}

void Decode(Submission& submission, const std::string& bytes) {
  // Counts whole records only, so the fixed-size spans below stay inside the bytes.
  const std::size_t count = bytes.size() / machine::RecordSize;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (std::size_t i = 0; i < count; ++i) {
    const machine::TZELKInstruction record =
        machine::DecodeInstruction(std::span<const std::uint8_t, machine::RecordSize>(
            data + i * machine::RecordSize, machine::RecordSize));
    submission.Records.push_back(record);
    // Record i is row i + 1 because each turn adds exactly one row to Text; the three vectors must
    // grow together.
    submission.Lines.push_back(static_cast<int>(i + 1));
    submission.Text.push_back(disassembler::FormatRecord(record, static_cast<std::uint32_t>(i),
                                                         static_cast<std::uint32_t>(count)));
  }
}

}  // namespace

// Case counts: a name ending in ".ZASM" is read as a program file.
bool IsSourceName(std::string_view name) { return name.ends_with(".zasm"); }

Submission LoadSubmission(const std::string& name, const std::vector<std::string>& includeDirs) {
  Submission submission;
  // Set before the read, since ReadWhole takes the path from Name.
  submission.Name = name;
  const std::optional<std::string> bytes = ReadWhole(submission);
  if (!bytes) return submission;
  if (IsSourceName(name)) {
    Assemble(submission, *bytes, includeDirs);
  } else {
    Decode(submission, *bytes);
  }
  return submission;
}

// An empty line in the middle is kept, but an end of line at the close of the text adds none:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and loop for
    // ever on an unterminated last line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace zelk::similar
