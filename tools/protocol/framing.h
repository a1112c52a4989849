// The protocol's framing: a block of "Name: value" header lines, an empty line, and a body of
// Content-Length bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zelk::protocol {

struct Frame {
  enum class Kind { Message, Malformed, End } What = Kind::End;
  std::string Body;     // Message
  std::string Problem;  // Malformed: what was wrong with the headers
};

// Reads frames from a byte source that gives up to `size` bytes and returns how many, 0 at the
// end. A header block without a usable Content-Length is Malformed, and reading goes on after
// its empty line; a body cut short by the end of the input is dropped.
class FrameReader {
 public:
  using Source = std::function<std::size_t(char* into, std::size_t size)>;
  explicit FrameReader(Source source) : source_(std::move(source)) {}

  Frame Next();

 private:
  bool Fill();
  // A header line without its line end; false at the end of the input.
  bool HeaderLine(std::string& line);

  Source source_;
  std::string buffer_;
  std::size_t at_ = 0;
};

// Both protocols' deepest messages nest about ten levels.
inline constexpr int kDeepestMessage = 64;

// A message body's JSON, discarded when it is not JSON. A value nested deeper than
// kDeepestMessage levels is left out as it is read, and `tooDeep` set: copying or walking one
// that deep would take a frame of the stack for each level.
nlohmann::json ParseMessage(std::string_view body, bool& tooDeep);

// The frame of one message.
std::string Framed(std::string_view body);

}  // namespace zelk::protocol
