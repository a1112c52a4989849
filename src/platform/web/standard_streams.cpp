// The page's standard streams. Its console pane is the host's own device, fed by the page; what
// reads the process's standard input finds it at its end at once (a read of it in the browser
// would open a dialog box), and standard output goes to the browser's (or node's) console.
#include "platform/standard_streams.h"

namespace zelk::platform {

Result<std::size_t> ReadStandardInput(std::uint8_t*, std::size_t) { return {0}; }

IOCode WriteStandardOutput(const std::uint8_t* bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, stdout) != size) return IOCode::OutputNotOpen;
  std::fflush(stdout);
  return IOCode::None;
}

// What is written shows at once, as on a terminal.
Result<OutputKind> QueryStandardOutput() { return {OutputKind::CharacterDevice}; }

void SetBinaryMode(std::FILE*) {}

}  // namespace zelk::platform
