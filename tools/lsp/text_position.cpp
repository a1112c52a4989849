// Lines, client columns and file URIs.
#include "lsp/text_position.h"

#include "platform/file_uri.h"
#include "platform/utf8.h"

namespace zelk::lsp {
namespace {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The client's units in one character: a broken byte counts as one, as a replacement would.
std::size_t Units(const platform::DecodedCharacter& c, Encoding encoding) {
  if (encoding == Encoding::Utf8) return c.Length;
  return c.Valid && c.Code > 0xFFFF ? 2 : 1;
}

}  // namespace

// The text is viewed, not copied, so its characters must outlive this object.
TextLines::TextLines(std::string_view text) : text_(text) {
  if (text_.starts_with(kMark)) {
    mark_ = true;
    text_.remove_prefix(kMark.size());
  }
  starts_.push_back(0);
  for (std::size_t at = text_.find('\n'); at != std::string_view::npos;
       at = text_.find('\n', at + 1)) {
    starts_.push_back(at + 1);
  }
}

std::string_view TextLines::Line(std::size_t line) const {
  if (line >= starts_.size()) return {};
  const std::size_t start = starts_[line];
  const std::size_t end = line + 1 < starts_.size() ? starts_[line + 1] - 1 : text_.size();
  std::string_view text = text_.substr(start, end - start);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

std::size_t TextLines::ClientColumn(std::size_t line, std::size_t byte, Encoding encoding) const {
  const std::string_view text = Line(line);
  std::size_t column = line == 0 && mark_ ? (encoding == Encoding::Utf8 ? kMark.size() : 1) : 0;
  // A byte inside a character counts the whole character: in "é", byte 1 gives UTF-16 column 1. A
  // byte past the line gives the line's end.
  for (std::size_t at = 0; at < byte && at < text.size();) {
    const platform::DecodedCharacter c = platform::DecodeUtf8(text.substr(at));
    column += Units(c, encoding);
    at += c.Length;
  }
  return column;
}

std::size_t TextLines::ByteColumn(std::size_t line, std::size_t column, Encoding encoding) const {
  const std::string_view text = Line(line);
  std::size_t units = line == 0 && mark_ ? (encoding == Encoding::Utf8 ? kMark.size() : 1) : 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const platform::DecodedCharacter c = platform::DecodeUtf8(text.substr(at));
    // Stops before a character that would pass the column. With a four-byte character after "a",
    // UTF-16 column 2 falls inside it: 1 + 2 > 2, so the answer is byte 1.
    if (units + Units(c, encoding) > column) break;
    units += Units(c, encoding);
    at += c.Length;
  }
  return at;
}

bool PathOfUri(std::string_view uri, std::string& path) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = uri[i] >= 'A' && uri[i] <= 'Z' ? static_cast<char>(uri[i] - 'A' + 'a') : uri[i];
    if (c != kScheme[i]) return false;
  }
  std::string_view rest = uri.substr(kScheme.size());
  // An authority other than none or "localhost" names another machine.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  if (slash != 0 && rest.substr(0, slash) != "localhost") return false;
  rest.remove_prefix(slash);
  // Refusals above leave the caller's path untouched; from here on it is overwritten, even when
  // the result is false.
  path.clear();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A '%' without two hex digits after it stays as it is. An encoded "%3F" becomes a '?' of the
    // path, while a bare one ends it.
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
        HexValue(rest[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      i += 2;
    } else if (rest[i] == '?' || rest[i] == '#') {
      break;
    } else {
      path += rest[i];
    }
  }
  path = platform::PathOfUriPath(path);
  // "%00" decodes to a NUL, and a path holding one is refused.
  return !path.empty() && path.find('\0') == std::string::npos;
}

std::string UriOfPath(std::string_view path) {
  std::string uri = "file://";
  const std::string normal = platform::UriPathOfPath(path);
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : normal) {
    // Unsigned, so that a byte above 127 gives table indexes from 0 to 15: 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri;
}

std::string NormalPath(std::string_view path) { return platform::CanonicalPath(path); }

}  // namespace zelk::lsp
