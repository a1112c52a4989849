// What the commands at the prompt take: counts, cells and records, read from the text typed, with
// the source's names when there is a source. Pure: nothing here looks at the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "debugger/source_view.h"

namespace zelk::debugger {

std::string_view Trim(std::string_view text);
// The first word and the rest, both trimmed.
std::pair<std::string_view, std::string_view> FirstWord(std::string_view text);

// Where " if " starts in "LOCATION if COND"; npos when it has no condition.
std::size_t FindIf(std::string_view text);

// Decimal or 0x hexadecimal, at most 32 bits.
std::optional<std::uint32_t> ParseNumber(std::string_view text);
// A cell index, with or without brackets; with a source also a .cell name or a sum of names and
// numbers. None with the reason in `error`.
std::optional<std::uint32_t> ParseCell(std::string_view text, const SourceView* source,
                                       std::string& error);
// A record index, L3 as zelk-dis names record 3, or with a source a label. None with the reason
// in `error`.
std::optional<std::int32_t> ParseRecord(std::string_view text, const SourceView* source,
                                        std::string& error);

// Where a breakpoint, jump or until goes: `*N` is record N; with a source N is line N of the
// source and FILE:N a line of an included file, else N is record N; and a label, or L3.
struct Location {
  std::int32_t Record = 0;
  // Set when the line asked for made no record and the next one that did is taken.
  std::optional<int> MovedFromLine;
};
std::optional<Location> ParseLocation(std::string_view text, const SourceView* source,
                                      std::string& error);

}  // namespace zelk::debugger
