// Turns the lines of assembly text into statements, one at a time, through includes and macros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "assembler/diagnostic.h"
#include "assembler/line_parser.h"
#include "assembler/source_files.h"
#include "assembler/suggest.h"

namespace zelk::assembler {

// Told of every line as it is read: the lines of each file in their order, an included file's
// lines where it is included, a macro's body once where it is defined and again, expanded, at
// each use.
using LineHandler = std::function<void(const SourceLine& line, bool expanded)>;

// Hands each statement to `handle` as it is read, in the order of reading, and keeps none: a
// pass over a long source needs little more room than the texts. A line with a malformed token
// gives its labels only, a statement with any other slip gives nothing; either is reported.
// `place` follows the reading, for whoever else reports what they find in the statements.
// Without `suggestions`, an unknown instruction gets no suggestion. False when the reading
// stopped short, for the expansions and the includes gave more than their budget.
bool ReadSource(SourceFiles& files, Diagnostics& errors, ReadingPlace& place,
                const StatementHandler& handle, const LineHandler& onLine = {},
                SuggestionBudget* suggestions = nullptr);

// The most macro expansions inside each other and the most included files inside each other.
inline constexpr std::size_t MostNesting = 100;

}  // namespace zelk::assembler
