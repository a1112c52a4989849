// Content-Length framing, read from a byte stream that may deliver any number of bytes at once.
#include "debugger/frame_reader.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "debugger/parse_argument.h"

namespace zelk::debugger {
namespace {

constexpr std::size_t kReadSize = 4096;
// A header line longer than this is no header; the rest of it is dropped.
constexpr std::size_t kMaxHeaderLine = 1024;

// The lengths are compared first, since std::equal takes the length of the first range for both.
// Upper and lower case are alike: "CONTENT-LENGTH" matches.
bool IsContentLength(std::string_view name) {
  constexpr std::string_view kName = "content-length";
  return name.size() == kName.size() &&
         std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

// Adds one read to the buffer, whose bytes before pos_ are used up. They are discarded only when
// nothing unread is left. After the end or an error, read_ is not called again.
bool FrameReader::Fill() {
  if (ended_) return false;
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  std::uint8_t chunk[kReadSize];
  const platform::Result<std::size_t> got = read_(chunk, sizeof chunk);
  if (got.Code != platform::IOCode::None || got.Value == 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(reinterpret_cast<const char*>(chunk), got.Value);
  return true;
}

bool FrameReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    const std::size_t end = buffer_.find('\n', pos_);
    const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
    // With 1000 characters kept, 24 more fit. The rest of the line is still consumed through pos_,
    // up to its line end.
    const std::size_t room = kMaxHeaderLine - std::min(line.size(), kMaxHeaderLine);
    line.append(buffer_, pos_, std::min(stop - pos_, room));
    pos_ = end == std::string::npos ? buffer_.size() : end + 1;
    if (end != std::string::npos) break;
    if (!Fill()) return false;
  }
  // Lines may end in "\r\n" or "\n"; without this, the "\r\n" that closes the headers would not
  // count as empty.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// A problem does not stop the loop: the headers are read to their empty line, so the next call
// starts behind them.
FrameReader::Frame FrameReader::Next() {
  std::string line;
  bool anyHeader = false;
  std::optional<std::size_t> length;
  std::string problem;
  for (;;) {
    if (!ReadLine(line)) return {};
    if (line.empty()) {
      if (anyHeader) break;
      continue;  // blank lines between messages
    }
    anyHeader = true;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      problem = "a header line without ':'";
      continue;
    }
    if (!IsContentLength(Trim(std::string_view(line).substr(0, colon)))) continue;
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    // Only plain digits get to ParseNumber, so "+5" and "0x10" are refused.
    const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    const std::optional<std::uint32_t> number = digits ? ParseNumber(value) : std::nullopt;
    // The bound itself is allowed: 16777216 passes, 16777217 does not.
    if (!number || *number > kMaxMessageBytes) {
      problem = "Content-Length '" + std::string(value) + "' is not a length of at most " +
                std::to_string(kMaxMessageBytes) + " bytes";
    } else {
      length = *number;
    }
  }
  if (!problem.empty()) return {Frame::Kind::Malformed, problem};
  if (!length) return {Frame::Kind::Malformed, "a message without a Content-Length header"};
  std::string body;
  // Takes no more than the message's own bytes, as the next message may already be in the buffer.
  // A length of 0 gives an empty body without a read.
  while (body.size() < *length) {
    if (pos_ == buffer_.size() && !Fill()) return {};
    const std::size_t take = std::min(*length - body.size(), buffer_.size() - pos_);
    body.append(buffer_, pos_, take);
    pos_ += take;
  }
  return {Frame::Kind::Body, std::move(body)};
}

std::string FrameOf(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace zelk::debugger
