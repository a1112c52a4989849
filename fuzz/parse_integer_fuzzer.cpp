// ParseInteger against a statement of READINT's integer syntax of its own: a transition table
// over character classes, written from the syntax's description and not from the parser.
//
// Input: byte 0 chooses how the rest becomes UTF-16 text. Even: each byte picks a unit from
// kAlphabet, so that short inputs are mostly syntax; odd: the bytes are little-endian units.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "machine/parse_integer.h"

namespace {

enum class Class : std::uint8_t {
  Space,
  Minus,
  Plus,
  HexMark,
  X,
  Zero,
  Digit,
  HexLetter,
  End,
  Other
};
constexpr std::size_t kClasses = 10;

// Units compare whole: those whose low byte is a syntax character are other characters.
Class Classify(char16_t c) {
  if (c == u'\0') return Class::End;  // the text ends at its first NUL
  if (c == u' ') return Class::Space;
  if (c == u'-') return Class::Minus;
  if (c == u'+') return Class::Plus;
  if (c == u'$') return Class::HexMark;
  if (c == u'x' || c == u'X') return Class::X;
  if (c == u'0') return Class::Zero;
  if (c >= u'1' && c <= u'9') return Class::Digit;
  if ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')) return Class::HexLetter;
  return Class::Other;
}

enum class State : std::uint8_t {
  Blanks,      // before the sign: spaces are skipped
  Signed,      // after the one sign
  LeadZero,    // a "0" read where a base may stand: an "x" now makes it the "0x" prefix
  HexPrefix,   // "$", "x", "X" or "0x": a hexadecimal digit must follow
  Decimal,     // in the decimal digits
  Hexadecimal  // in the hexadecimal digits
};

enum class Act : std::uint8_t {
  Reject,     // invalid here: the value is what the digits gave so far, with no sign applied
  Skip,       // only the state changes
  Negative,   // the sign is "-"
  DecDigit,   // a digit in base 10
  HexDigit,   // a digit in base 16
  AcceptDec,  // the text ends after decimal digits: the range test
  AcceptHex,  // the text ends after hexadecimal digits: every pattern is accepted
};

struct Move {
  Act What = Act::Reject;
  State To = State::Blanks;
};

// The table's entries, by what they do.
constexpr Move R{Act::Reject, State::Blanks};
constexpr Move Blank{Act::Skip, State::Blanks};
constexpr Move Minus{Act::Negative, State::Signed};
constexpr Move Plus{Act::Skip, State::Signed};
constexpr Move Base{Act::Skip, State::HexPrefix};
constexpr Move Zero{Act::DecDigit, State::LeadZero};
constexpr Move Dec{Act::DecDigit, State::Decimal};
constexpr Move Hex{Act::HexDigit, State::Hexadecimal};
constexpr Move EndDec{Act::AcceptDec, State::Decimal};
constexpr Move EndHex{Act::AcceptHex, State::Hexadecimal};

// A row a state, in the order of State; a column a class, in the order of Class:
//   Space  Minus  Plus  HexMark  X  Zero  Digit  HexLetter  End  Other
constexpr std::array<std::array<Move, kClasses>, 6> kTable{{
    {Blank, Minus, Plus, Base, Base, Zero, Dec, R, R, R},  // Blanks: one sign, a base, a digit
    {R, R, R, Base, Base, Zero, Dec, R, R, R},             // Signed: no blank, no second sign
    {R, R, R, R, Base, Dec, Dec, R, EndDec, R},            // LeadZero: "0x" is a prefix
    {R, R, R, R, R, Hex, Hex, Hex, R, R},                  // HexPrefix: a digit must follow
    {R, R, R, R, R, Dec, Dec, R, EndDec, R},               // Decimal
    {R, R, R, R, R, Hex, Hex, Hex, EndHex, R},             // Hexadecimal
}};

std::uint32_t DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return static_cast<std::uint32_t>(c - u'0');
  if (c >= u'a' && c <= u'f') return static_cast<std::uint32_t>(c - u'a' + 10);
  return static_cast<std::uint32_t>(c - u'A' + 10);
}

zelk::machine::ParsedInteger Result(std::uint32_t pattern, bool valid) {
  return {static_cast<std::int32_t>(pattern), valid};
}

zelk::machine::ParsedInteger Reference(std::u16string_view text) {
  State state = State::Blanks;
  bool negative = false;
  std::uint32_t value = 0;
  for (std::size_t i = 0;; ++i) {
    const char16_t c = i < text.size() ? text[i] : u'\0';
    const Move move =
        kTable[static_cast<std::size_t>(state)][static_cast<std::size_t>(Classify(c))];
    switch (move.What) {
      case Act::Reject:
        return Result(value, false);
      case Act::Negative:
        negative = true;
        break;
      case Act::Skip:
        break;
      case Act::DecDigit:
        // The bound is tested before each digit, so the value never leaves 32 bits.
        if (value > 214748364u) return Result(value, false);
        value = value * 10u + DigitValue(c);
        break;
      case Act::HexDigit:
        if (value > 0x0FFFFFFFu) return Result(value, false);
        value = value * 16u + DigitValue(c);
        break;
      case Act::AcceptDec:
        // The negation comes before the range test, so an out-of-range negative number
        // yields its negation.
        if (negative) return Result(0u - value, value <= 2147483648u);
        return Result(value, value <= 2147483647u);
      case Act::AcceptHex:
        return Result(negative ? 0u - value : value, true);
    }
    state = move.To;
  }
}

// The syntax's own examples, checked against the reference before any input: the reference must
// be right before it can judge the parser.
struct Example {
  std::u16string_view Text;
  std::uint32_t Value;
  bool Valid;
};

constexpr Example kExamples[] = {
    {u"  -42", 0xFFFFFFD6u, true},
    {u"$FF", 255, true},
    {u"x1f", 31, true},
    {u"0XfF", 255, true},
    {u"+5", 5, true},
    {u"007", 7, true},
    {u"-0", 0, true},
    {u"0", 0, true},
    {u"$FFFFFFFF", 0xFFFFFFFFu, true},
    {u"-$1", 0xFFFFFFFFu, true},
    {u"$0FFFFFFFF", 0xFFFFFFFFu, true},
    {u"-$80000000", 0x80000000u, true},
    {u"$100000000", 0x10000000u, false},
    {u"2147483647", 0x7FFFFFFFu, true},
    {u"-2147483648", 0x80000000u, true},
    {u"2147483648", 0x80000000u, false},
    {u"-2147483649", 2147483647u, false},
    {u"", 0, false},
    {u"   ", 0, false},
    {u"-", 0, false},
    {u"+", 0, false},
    {u"$", 0, false},
    {u"0x", 0, false},
    {u"\t5", 0, false},
    {u"1 2", 1, false},
    {u"00x7", 0, false},
    {u"5 ", 5, false},
    {u"12 ", 12, false},
    {u"-12x", 12, false},
    {u"99999999999", 999999999u, false},
    {u"+-5", 0, false},
    {u"- 5", 0, false},
    {std::u16string_view(u"12\0"
                         u"9",
                         4),
     12, true},
};

constexpr char16_t kAlphabet[] = {
    u' ',
    u'-',
    u'+',
    u'$',
    u'x',
    u'X',
    u'0',
    u'1',
    u'2',
    u'4',
    u'7',
    u'8',
    u'9',
    u'a',
    u'f',
    u'A',
    u'F',
    u'g',
    u'G',
    u'\0',
    u'\t',
    u'\u0130',  // low byte '0'
    u'\u0178',  // low byte 'x'
    u'\u0124',  // low byte '$'
    u'\u012D',  // low byte '-'
    u'\u0120',  // low byte ' '
    u'\uFF10',  // fullwidth digit zero
    u'\u0661',  // Arabic-Indic digit one
    u'\u00A0',  // no-break space
    u'\u2212',  // minus sign
    u'\uFFFD',
    static_cast<char16_t>(0xD800),  // a lone surrogate
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const Example& e : kExamples) {
    const zelk::machine::ParsedInteger r = Reference(e.Text);
    if (static_cast<std::uint32_t>(r.Value) != e.Value || r.Valid != e.Valid) {
      std::string text(e.Text.begin(), e.Text.end());
      zelk::fuzz::Fail("the reference disagrees with an example of the syntax", text);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::u16string text;
  if (data[0] % 2 == 0) {
    for (std::size_t i = 1; i < size; ++i)
      text.push_back(kAlphabet[data[i] % std::size(kAlphabet)]);
  } else {
    for (std::size_t i = 1; i + 1 < size; i += 2)
      text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  const zelk::machine::ParsedInteger got = zelk::machine::ParseInteger(text);
  const zelk::machine::ParsedInteger want = Reference(text);
  if (got.Value != want.Value || got.Valid != want.Valid) {
    char detail[160];
    std::snprintf(detail, sizeof detail, "parser %d %s, reference %d %s, %zu units", got.Value,
                  got.Valid ? "valid" : "invalid", want.Value, want.Valid ? "valid" : "invalid",
                  text.size());
    zelk::fuzz::Fail("ParseInteger differs from the syntax", detail);
  }
  return 0;
}
