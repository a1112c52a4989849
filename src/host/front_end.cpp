// The console front end and the last-resort report.
#include "host/front_end.h"

#include <optional>
#include <string>
#include <utility>

#include "failures/failures.h"
#include "machine/interpret_file.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"

namespace zelk::host {
namespace {

using failures::CheckIO;
using failures::GuardMemory;

void Text(ConsoleChannel& console, std::u16string_view text) {
  console.WriteConsoleText(platform::WideToNarrow(text));
  CheckIO();
}

void Line(ConsoleChannel& console, std::u16string_view text = {}) {
  console.WriteConsoleLine(platform::WideToNarrow(text));
  CheckIO();
}

// None while the line has not come whole.
std::optional<std::u16string> ReadLine(ConsoleChannel& console) {
  const std::optional<std::string_view> line = console.ReadConsoleLine();
  // Nothing was read when the line is still under way, so the wait is passed on before the I/O
  // result is looked at.
  if (!line) return std::nullopt;
  CheckIO();
  // The view points into the channel's own storage, which the next read may overwrite; the wide
  // text is a copy that outlives it.
  return platform::NarrowToWide(*line);
}

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string SignedDecimal(std::int32_t value) { return Widen(std::to_string(value)); }

}  // namespace

// Each stage is stored as soon as its step is done, so a call after a wait re-enters at the read
// that waited and repeats no output. False means a wait or a spent slice; Resume tells them apart.
bool FrontEnd::GoOn(std::int64_t* stepsLeft) {
  switch (stage_) {
    case Stage::Prompt:
      Text(console_, u"Enter ZELK-Filename: ");
      stage_ = Stage::FileName;
      [[fallthrough]];
    case Stage::FileName: {
      const std::optional<std::u16string> programFileName = ReadLine(console_);
      if (!programFileName) return false;
      // Raised while run_ is still null, so Resume reports it without recording it as a failure of
      // the program.
      if (!platform::IsExistingFile(*programFileName)) failures::RaiseFileNotFound();
      Line(console_);
      Line(console_);
      run_ = machine::StartProgramRun(*programFileName, machineStack_, policy_);
      stage_ = Stage::Run;
      [[fallthrough]];
    }
    case Stage::Run: {
      const std::optional<std::int32_t> exitValue = run_->Resume(console_, stepsLeft);
      if (!exitValue) return false;
      // The state and record are taken before the run is destroyed, and the run is destroyed
      // before the closing lines: a failure while writing those then finds run_ null and leaves
      // runFailure_ unset.
      ended_.emplace(std::move(run_->State()));
      record_ = run_->Record();
      run_.reset();
      Line(console_);
      Line(console_);
      Line(console_, u"ZELK exit code: " + SignedDecimal(*exitValue));
      Line(console_, u"Press enter to close ...");
      stage_ = Stage::Close;
      [[fallthrough]];
    }
    case Stage::Close:
      if (!ReadLine(console_)) return false;
      stage_ = Stage::Done;
      [[fallthrough]];
    // The Enter after a failure is read by Resume itself, outside the try block, so this stage
    // only passes through.
    case Stage::CloseAfterFailure:
    case Stage::Done:
      return true;
  }
  return true;
}

FrontEnd::Progress FrontEnd::Resume(std::int64_t* stepsLeft) {
  // A refused allocation anywhere on either road is the shared out-of-memory failure.
  try {
    if (!GuardMemory([&] { return GoOn(stepsLeft); })) {
      // A read that waits leaves a step of the budget unspent.
      const bool sliced = stage_ == Stage::Run && stepsLeft != nullptr && *stepsLeft == 0;
      return sliced ? Progress::Sliced : Progress::NeedsInput;
    }
  } catch (const failures::Exception& failure) {
    // The program's own failure, not the file name's or the report's.
    const bool inRun = run_ != nullptr;
    if (inRun) {
      ended_.emplace(std::move(run_->State()));
      record_ = run_->Record();
    }
    run_.reset();
    // Done is set first, so if the report itself fails, the exception escapes and a later Resume
    // ends at once instead of reporting again.
    stage_ = Stage::Done;
    GuardMemory([&] {
      const std::u16string report = u"ZELK Interpreter Exception: " + Widen(failure.ClassName()) +
                                    u" -> " + std::u16string(failure.Message());
      // Kept before the console is written to, so a host still has the text if that write fails.
      if (inRun) runFailure_ = platform::WideToNarrow(report);
      Line(console_, report);
      Line(console_, u"Press enter to close ...");
    });
    stage_ = Stage::CloseAfterFailure;
  }
  if (stage_ == Stage::CloseAfterFailure) {
    // The same order as above: a read that throws leaves the dialogue over, and only one that
    // waits puts the stage back.
    stage_ = Stage::Done;
    if (!GuardMemory([&] { return ReadLine(console_).has_value(); })) {
      stage_ = Stage::CloseAfterFailure;
      return Progress::NeedsInput;
    }
  }
  return Progress::Done;
}

void RunFrontEnd(ConsoleChannel& console, machine::TZELKStack& machineStack,
                 machine::FetchPolicy policy) {
  FrontEnd frontEnd(console, machineStack, policy);
  // Without a step budget Resume never returns Sliced, so leaving the loop means Done.
  while (frontEnd.Resume() == FrontEnd::Progress::NeedsInput) {
  }
}

void WriteLastResortReport(const failures::Exception& failure) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint32_t place =
      failure.RaiseAddress() != nullptr ? platform::ImageOffset(failure.RaiseAddress()) : 0;
  std::string placeText(8, '0');
  // The lowest four bits go to the last place: for 0x1A2B, i = 0 puts B at index 7 and i = 3 puts
  // 1 at index 4, giving 00001A2B.
  for (int i = 0; i < 8; ++i)
    placeText[static_cast<std::size_t>(7 - i)] = kHex[(place >> (4 * i)) & 0xF];

  const std::u16string_view message = failure.Message();
  // An empty message gets no full stop, and one that ends in a full stop gets no second.
  const bool addFullStop = !message.empty() && message.back() != u'.';
  std::string report = "Exception ";
  report += failure.ClassName();
  report += " in Modul " + platform::ModuleName() + " bei " + placeText + ".\r\n";
  report += platform::WideToOem(message);
  if (addFullStop) report += '.';
  report += "\r\n";
  platform::WriteStandardError(report);
}

}  // namespace zelk::host
