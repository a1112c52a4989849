// Header lines are read a byte at a time from a buffer; the body is taken as it comes, so that a
// large Content-Length costs memory only as its bytes arrive.
#include "protocol/framing.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace zelk::protocol {
namespace {

// A header line longer than this is kept only this long: no header of the protocol comes near.
constexpr std::size_t kLongestHeader = 1024;
constexpr std::size_t kChunk = 65536;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool FrameReader::Fill() {
  if (at_ < buffer_.size()) return true;
  buffer_.resize(kChunk);
  at_ = 0;
  const std::size_t got = source_(buffer_.data(), buffer_.size());
  buffer_.resize(got);
  return got != 0;
}

bool FrameReader::HeaderLine(std::string& line) {
  line.clear();
  while (Fill()) {
    const char c = buffer_[at_++];
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (line.size() < kLongestHeader) line += c;
  }
  return false;
}

Frame FrameReader::Next() {
  std::string line;
  std::optional<std::uint64_t> length;
  std::string problem;
  bool any = false;
  for (;;) {
    if (!HeaderLine(line)) return Frame{};
    if (line.empty()) {
      if (!any) continue;  // blank lines between messages say nothing
      break;
    }
    any = true;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      if (problem.empty()) problem = "a header line without ':'";
      continue;
    }
    if (!EqualIgnoringCase(Trim(std::string_view(line).substr(0, colon)), "content-length")) {
      continue;  // Content-Type and any other header say nothing this server needs
    }
    const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
      if (problem.empty()) problem = "a Content-Length that is not a number";
      continue;
    }
    length = n;
  }
  if (!length && problem.empty()) problem = "no Content-Length header";
  if (!problem.empty()) return Frame{Frame::Kind::Malformed, {}, problem};
  Frame frame{Frame::Kind::Message, {}, {}};
  for (std::uint64_t left = *length; left != 0;) {
    if (!Fill()) return Frame{};
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size() - at_));
    frame.Body.append(buffer_, at_, take);
    at_ += take;
    left -= take;
  }
  return frame;
}

nlohmann::json ParseMessage(std::string_view body, bool& tooDeep) {
  tooDeep = false;
  return nlohmann::json::parse(
      body,
      [&tooDeep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth > kDeepestMessage) {
          tooDeep = true;
          return false;
        }
        return true;
      },
      false);
}

std::string Framed(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace zelk::protocol
