// The framing of the debugger's protocol stream: a message is a block of header lines, one of
// them Content-Length, an empty line, and that many bytes of JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/io_code.h"

namespace zelk::debugger {

// A bound on one message, so that a header that names an absurd length cannot make the reader
// hold more than a real client would ever send.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{16} << 20;

class FrameReader {
 public:
  // One read of up to `size` bytes; 0 at the end of the data.
  using ReadBytes = std::function<platform::Result<std::size_t>(std::uint8_t*, std::size_t)>;

  explicit FrameReader(ReadBytes read) : read_(std::move(read)) {}

  struct Frame {
    enum class Kind {
      Body,       // Text is the message
      Malformed,  // Text says what was wrong with the headers; the reader goes on after them
      End,        // the data ended (or could not be read), perhaps in the middle of a message
    };
    Kind Kind = Kind::End;
    std::string Text;
  };
  Frame Next();

 private:
  bool Fill();
  // The next header line without its line end; false at the end of the data.
  bool ReadLine(std::string& line);

  ReadBytes read_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// The frame of a message body.
std::string FrameOf(const std::string& body);

}  // namespace zelk::debugger
