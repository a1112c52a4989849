// The integer syntax of READINT, including the values it yields for invalid text.
#include "machine/parse_integer.h"

namespace zelk::machine {
namespace {

int DigitValue(char16_t c, bool hex) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (!hex) return -1;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

ParsedInteger ParseInteger(std::u16string_view text) {
  text = text.substr(0, text.find(u'\0'));
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < text.size() ? text[k] : u'\0'; };

  while (at(i) == u' ') ++i;
  bool negative = false;
  if (at(i) == u'-' || at(i) == u'+') negative = text[i++] == u'-';
  bool hex = false;
  if (at(i) == u'$' || at(i) == u'x' || at(i) == u'X') {
    hex = true;
    ++i;
  } else if (at(i) == u'0' && (at(i + 1) == u'x' || at(i + 1) == u'X')) {
    hex = true;
    i += 2;
  }

  std::uint32_t value = 0;
  const std::size_t firstDigit = i;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], hex);
    if (digit < 0) break;
    if (value > (hex ? 0x0FFFFFFFu : 214748364u)) break;
    value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
  }
  const auto asSigned = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
  if (i == firstDigit || i != text.size()) return {asSigned(value), false};

  // The whole text is a number; only a decimal one has a range to keep.
  const std::uint32_t result = negative ? 0u - value : value;
  const bool inRange = hex || value <= (negative ? 2147483648u : 2147483647u);
  return {asSigned(result), inRange};
}

}  // namespace zelk::machine
