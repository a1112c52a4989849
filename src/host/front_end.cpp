// The console front end and the last-resort report.
#include "host/front_end.h"

#include <string>

#include "failures/failures.h"
#include "machine/interpret_file.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"

namespace zelk::host {
namespace {

using failures::CheckIO;
using failures::GuardMemory;

// Leads one run as a dialogue: ask for a file name, interpret the file, show the exit value and
// wait for Enter. Dialogue converts the text and follows each console call with CheckIO, so a
// device error arrives as an exception. RunFrontEnd reports such failures through the same
// Dialogue; the last-resort report bypasses the console channel and goes straight to standard
// error.
class Dialogue {
 public:
  explicit Dialogue(ConsoleChannel& console) : console_(console) {}

  void Text(std::u16string_view text) {
    console_.WriteConsoleText(Narrow(text));
    CheckIO();
  }
  void Line(std::u16string_view text = {}) {
    console_.WriteConsoleLine(Narrow(text));
    CheckIO();
  }
  // The check comes before the conversion, so a line cut short by a device error is discarded. End
  // of data is no error: it gives an empty line, and a wait for Enter then ends at once.
  std::u16string ReadLine() {
    const std::string line = console_.ReadConsoleLine();
    CheckIO();
    return platform::NarrowToWide(line);
  }

 private:
  static std::string Narrow(std::u16string_view text) { return platform::WideToNarrow(text); }
  ConsoleChannel& console_;
};

std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string SignedDecimal(std::int32_t value) { return Widen(std::to_string(value)); }

}  // namespace

void RunFrontEnd(ConsoleChannel& console, machine::TZELKStack& machineStack,
                 machine::FetchPolicy policy) {
  Dialogue dialogue(console);
  // A refused allocation anywhere on either road is the shared out-of-memory failure.
  try {
    GuardMemory([&] {
      dialogue.Text(u"Enter ZELK-Filename: ");
      const std::u16string programFileName = dialogue.ReadLine();
      // Raised inside the try, so a missing file is reported by the handler below like a failure
      // of the run.
      if (!platform::IsExistingFile(programFileName)) failures::RaiseFileNotFound();
      dialogue.Line();
      dialogue.Line();
      const std::int32_t exitValue =
          machine::InterpretFile(programFileName, machineStack, console, policy);
      dialogue.Line();
      dialogue.Line();
      dialogue.Line(u"ZELK exit code: " + SignedDecimal(exitValue));
      dialogue.Line(u"Press enter to close ...");
      dialogue.ReadLine();
    });
  } catch (const failures::Exception& failure) {
    // Building the report allocates too, so it needs its own guard.
    GuardMemory([&] {
      dialogue.Line(u"ZELK Interpreter Exception: " + Widen(failure.ClassName()) + u" -> " +
                    std::u16string(failure.Message()));
      dialogue.Line(u"Press enter to close ...");
      dialogue.ReadLine();
    });
  }
}

void WriteLastResortReport(const failures::Exception& failure) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint32_t place =
      failure.RaiseAddress() != nullptr ? platform::ImageOffset(failure.RaiseAddress()) : 0;
  std::string placeText(8, '0');
  // The lowest four bits go to the last place: 0x1A2B becomes 00001A2B.
  for (int i = 0; i < 8; ++i)
    placeText[static_cast<std::size_t>(7 - i)] = kHex[(place >> (4 * i)) & 0xF];

  const std::u16string_view message = failure.Message();
  // An empty message gets no full stop, nor does one that already ends in it.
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
