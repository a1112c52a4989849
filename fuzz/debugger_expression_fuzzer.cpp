// The debugger's expressions (conditions, print, display, set): any text is parsed or refused
// with a reason, and what parses evaluates as its own rewritings do.
//
// Input: the text of an expression. Names are those of a small source; the machine's cells hold
// a pattern of values, so that comparisons and sums see signed and unsigned extremes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "debugger/expression.h"
#include "debugger/source_view.h"
#include "fuzz_check.h"

namespace {

using zelk::debugger::Expression;
using zelk::debugger::MachineView;

const zelk::debugger::SourceView& Source() {
  static const zelk::debugger::SourceView source("prog.zasm", [](const std::string&) {
    return zelk::assembler::FileText{.Ok = true,
                                     .Text = ".cell n = 10\n.cell digit = 11\nstart: mov 1, [n]\n",
                                     .Identity = "prog",
                                     .Reason = {}};
  });
  return source;
}

const std::array<std::uint32_t, zelk::machine::CellCount>& Cells() {
  static const auto cells = [] {
    auto c = std::make_unique<std::array<std::uint32_t, zelk::machine::CellCount>>();
    for (std::size_t i = 0; i < c->size(); ++i) {
      (*c)[i] = static_cast<std::uint32_t>(i * 2654435761u) ^ (i % 3 == 0 ? 0x80000000u : 0u);
    }
    return c;
  }();
  return *cells;
}

std::optional<Expression> Parse(const std::string& text, std::string& error) {
  std::optional<Expression> e = Expression::Parse(text, &Source(), error);
  zelk::fuzz::Check(e.has_value() == error.empty(),
                    "a refusal comes with its reason, and only a refusal",
                    text.substr(0, 200) + "\n" + error);
  return e;
}

bool NestsTooDeep(const std::string& error) {
  return error.starts_with("The expression nests deeper than");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const MachineView view{&Cells(), 3, true, false, 7};
  std::string error;
  const std::optional<Expression> e = Parse(text, error);
  if (!e) {
    // Nesting past the bound needs more than that many of the characters that nest.
    if (NestsTooDeep(error)) {
      std::size_t nesting = 0;
      for (const char c : text) nesting += c == '(' || c == '!' || c == '-';
      zelk::fuzz::Check(nesting > zelk::debugger::kDeepestExpression,
                        "refused as too deep with too few levels", text.substr(0, 200));
    }
    return 0;
  }
  const std::uint32_t value = e->Evaluate(view).Bits;
  zelk::fuzz::Check(e->Evaluate(view).Bits == value, "evaluation is pure", text.substr(0, 200));
  if (const std::optional<std::uint32_t> cell = e->SoleCell()) {
    zelk::fuzz::Check(*cell < zelk::machine::CellCount && Cells()[*cell] == value,
                      "a sole cell is its cell's value", text.substr(0, 200));
  }
  // Rewritings that must mean the same, unless the added level passes the nesting bound.
  const std::pair<std::string, std::uint32_t> same[] = {
      {"(" + text + ")", value},
      {"!(" + text + ")", value == 0 ? 1u : 0u},
      {"-(" + text + ")", 0u - value},
      {"(" + text + ") - (" + text + ")", 0},
      {"(" + text + ") == (" + text + ")", 1},
      {"0 + (" + text + ")", value},
  };
  for (const auto& [rewritten, want] : same) {
    std::string why;
    const std::optional<Expression> r = Parse(rewritten, why);
    if (!r) {
      zelk::fuzz::Check(NestsTooDeep(why), "a rewriting of a valid expression is refused",
                        rewritten.substr(0, 200) + "\n" + why);
      continue;
    }
    zelk::fuzz::Check(r->Evaluate(view).Bits == want, "a rewriting evaluates otherwise",
                      rewritten.substr(0, 200));
  }
  return 0;
}
