// The column layout of the examples: labels at the line's start, statements from column 8 (the
// definitions, includes and macro brackets at the start), one space after a mnemonic and after
// each comma, a comment where its writer put it unless the code now reaches it.
#pragma once

#include <string>
#include <string_view>

namespace zelk::lsp {

// The source laid out; a line with a malformed token stays as it is. Formatting only moves the
// spaces between tokens, so the text assembles to the same bytes, and formatting the result
// again changes nothing.
std::string FormatSource(std::string_view text);

}  // namespace zelk::lsp
