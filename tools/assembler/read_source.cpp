// Turns the lines of assembly text into statements, one at a time, through includes and macros.
#include "assembler/read_source.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assembler/lex_line.h"
#include "syntax/keywords.h"

namespace zelk::assembler {
namespace {

bool IsMnemonic(std::string_view name) { return syntax::LookUpMnemonic(name).has_value(); }

class Reader {
 public:
  Reader(SourceFiles& files, Diagnostics& errors, ReadingPlace& place,
         const StatementHandler& handle, const LineHandler& onLine, SuggestionBudget* suggestions)
      : files_(files),
        place_(place),
        report_(errors, place, &files),
        handle_(handle),
        onLine_(onLine),
        suggestions_(suggestions) {}

  bool Run() {
    including_.push_back(Including{0, Position{}});
    read_.insert(0);
    ReadFile(0);
    return !budget_.Spent();
  }

 private:
  // A file being read, and the .include that brought it in (none for the source itself).
  struct Including {
    int File;
    Position Where;
  };

  struct Definition {
    Macro Being;
    bool Sound = true;  // false: it is read to its .endm, but not defined
  };

  struct TextSize {
    std::uint64_t Lines = 0;
    std::uint64_t Bytes = 0;
  };

  void ReadFile(int file) {
    const std::string_view text = files_.Text(file);
    int number = 0;
    std::size_t start = 0;
    while (start <= text.size() && !budget_.Spent()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      SourceLine line{text.substr(start, end - start), ++number, file,
                      static_cast<std::uint32_t>(start)};
      if (!line.Text.empty() && line.Text.back() == '\r') line.Text.remove_suffix(1);
      ++place_.Order;
      if (onLine_) onLine_(line, false);
      if (defining_) {
        Collect(line);
      } else {
        ReadLine(line, nullptr);
      }
      start = end + 1;
    }
    // A macro ends in the file it starts in: no file is read while one is being defined.
    if (defining_) {
      const std::string& name = defining_->Being.Name;
      report_.Error(defining_->Being.Where,
                    "'.macro" + (name.empty() ? "" : " " + name) + "' has no '.endm' in this file");
      defining_.reset();
    }
  }

  void ReadLine(const SourceLine& line, const Expansion* within) {
    const auto handle = [&](Statement& st) { Handle(st, line, within); };
    if (within != nullptr) {
      ExpandingLexer tokens(line, report_, *within, &budget_);
      LineParser(tokens, report_, &macros_, suggestions_).Run(handle);
    } else {
      LineLexer tokens(line, report_);
      LineParser(tokens, report_, &macros_, suggestions_).Run(handle);
    }
  }

  // A line between .macro and .endm: kept for the body, unless it is the .endm.
  void Collect(const SourceLine& line) {
    Diagnostics none;
    ReadingPlace nowhere;
    Reporter quiet(none, nowhere, nullptr);
    LineLexer tokens(line, quiet);
    Token first = tokens.Next();
    if (first.Kind == TokenKind::Directive && syntax::ToLower(first.Text) == "endm") {
      ReadLine(line, nullptr);
      if (defining_)
        EndMacro();  // a slip on the .endm line was reported; the body ends all the same
      return;
    }
    if (first.Kind == TokenKind::Directive && syntax::ToLower(first.Text) == "macro") {
      report_.Error(first.Where, "'.macro' inside the definition of '" + defining_->Being.Name +
                                     "': a macro cannot be defined inside another");
      return;
    }
    Macro& macro = defining_->Being;
    while (first.Kind == TokenKind::Name) {
      const Token next = tokens.Next();
      if (next.Kind != TokenKind::Colon) break;
      const std::string name(first.Text);
      const bool param =
          std::find(macro.Params.begin(), macro.Params.end(), name) != macro.Params.end();
      if (!param) macro.Locals.insert(name);
      first = tokens.Next();
    }
    macro.Body.push_back(line);
  }

  void Handle(Statement& st, const SourceLine& line, const Expansion* within) {
    switch (st.Kind) {
      case StatementKind::Include:
        if (within != nullptr) {
          return report_.Error(st.Where, "'.include' cannot be used inside a macro");
        }
        return Include(st);
      case StatementKind::MacroStart:
        if (within != nullptr) {
          return report_.Error(st.Where, "a macro cannot be defined by a macro's expansion");
        }
        return StartMacro(st);
      case StatementKind::MacroEnd:
        if (!defining_) return report_.Error(st.Where, "'.endm' without '.macro'");
        return EndMacro();
      case StatementKind::MacroUse:
        return Expand(st, within);
      case StatementKind::Bytes:
        st.Line = line;
        st.Within = within;
        return handle_(st);
      default:
        return handle_(st);
    }
  }

  // main.zasm:3 -> lib/a.zasm:2 -> TARGET, the last step being the .include at `where`.
  std::string Chain(const Position& where, const std::string& target) const {
    std::string chain;
    for (std::size_t i = 1; i < including_.size(); ++i) {
      chain += files_.Name(including_[i - 1].File) + ":" +
               std::to_string(including_[i].Where.Line) + " -> ";
    }
    return chain + files_.Name(including_.back().File) + ":" + std::to_string(where.Line) + " -> " +
           target;
  }

  void Include(const Statement& st) {
    const Position& where = st.Operands[0].Where;
    if (including_.size() > MostNesting) {
      return report_.Error(
          where, "included files nest more than " + std::to_string(MostNesting) + " deep");
    }
    const SourceFiles::Included& included = files_.Include(where.File, st.Path);
    if (included.File < 0 && !files_.CanInclude()) return report_.Error(where, included.Reason);
    if (included.File < 0) {
      return report_.Error(
          where, included.Reason + " (include chain: " + Chain(where, included.Name) + ")");
    }
    for (const Including& open : including_) {
      if (open.File == included.File) {
        return report_.Error(where, "include cycle: " + Chain(where, files_.Name(included.File)));
      }
    }
    // Sized before it is read, with all that it includes, so that files that each include the
    // next twice fail at once: what the budget is charged is each file read the second time or
    // more. The files it includes are then paid for.
    if (prepaid_ == 0) {
      std::map<int, TextSize> sizes;
      TextSize charge = SizeOfFile(included.File, sizes);
      for (const auto& [file, size] : sizes) {
        if (read_.count(file) != 0) continue;
        const std::string_view text = files_.Text(file);
        charge.Lines -= std::min<std::uint64_t>(charge.Lines, LineCount(text));
        charge.Bytes -= std::min<std::uint64_t>(charge.Bytes, text.size() + 1);
      }
      if (!budget_.Take(charge.Lines, charge.Bytes)) return Overspent(where);
    }
    read_.insert(included.File);
    including_.push_back(Including{included.File, where});
    const Position wasIncluded = place_.Included;
    if (including_.size() == 2) place_.Included = st.Where;
    ++prepaid_;
    ReadFile(included.File);
    --prepaid_;
    place_.Included = wasIncluded;
    including_.pop_back();
  }

  static std::uint64_t LineCount(std::string_view text) {
    return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  }

  // The statements of a line that reading would act on, found without a word said.
  template <typename Each>
  static void Quietly(const SourceLine& line, const Each& each) {
    Diagnostics none;
    ReadingPlace nowhere;
    Reporter quiet(none, nowhere, nullptr);
    LineLexer tokens(line, quiet);
    LineParser(tokens, quiet, nullptr).Run([&](Statement& st) { each(st); });
  }

  // The lines and bytes that reading `file` gives, with every file it includes each time it does;
  // once past the budget, any size above it. An include in a cycle, or nested too deep, counts
  // as empty: it is an error.
  TextSize SizeOfFile(int file, std::map<int, TextSize>& sizes, std::size_t depth = 0) {
    if (const auto known = sizes.find(file); known != sizes.end()) return known->second;
    if (depth > MostNesting) return {};
    sizes[file] = {};
    const std::string_view text = files_.Text(file);
    TextSize size{LineCount(text), text.size() + 1};
    int number = 0;
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const SourceLine line{text.substr(start, end - start), ++number, file,
                            static_cast<std::uint32_t>(start)};
      start = end + 1;
      if (line.Text.find('.') == std::string_view::npos) continue;  // no directive
      Quietly(line, [&](const Statement& st) {
        if (st.Kind != StatementKind::Include) return;
        const int inner = files_.Include(file, st.Path).File;
        if (inner < 0) return;
        const TextSize more = SizeOfFile(inner, sizes, depth + 1);
        size.Lines += more.Lines;
        size.Bytes += more.Bytes;
      });
      if (size.Lines > MostExpandedLines || size.Bytes > MostExpandedBytes) break;
    }
    sizes[file] = size;
    return size;
  }

  // The one report that the budget is spent, at the line that spent it; reading stops there.
  void Overspent(const Position& where) {
    if (overspentSaid_) return;
    overspentSaid_ = true;
    report_.Error(where, "the expansions of macros and the files included again give more than " +
                             (budget_.LinesSpent() ? std::to_string(MostExpandedLines) + " lines"
                                                   : std::to_string(MostExpandedBytes) + " bytes"));
  }

  void StartMacro(const Statement& st) {
    Definition definition{Macro{st.Name, st.Where, st.Params, {}, {}}, !st.Broken};
    if (st.Broken) {
      defining_ = std::move(definition);
      return;
    }
    auto fail = [&](const Position& where, std::string message) {
      report_.Error(where, std::move(message));
      definition.Sound = false;
    };
    if (IsMnemonic(st.Name)) {
      fail(st.Where, "'" + st.Name + "' is an instruction and cannot name a macro");
    } else if (syntax::LookUpSeekKeyword(st.Name)) {
      fail(st.Where, "'" + st.Name + "' is a seek keyword and cannot be a name");
    } else if (auto it = macros_.find(st.Name); it != macros_.end()) {
      fail(st.Where, "macro '" + st.Name + "' is already defined " +
                         LineOfFile(it->second.Where, st.Where, files_));
    }
    for (std::size_t i = 0; i < st.Params.size(); ++i) {
      const std::string& param = st.Params[i];
      if (syntax::LookUpSeekKeyword(param)) {
        fail(st.Operands[i].Where, "'" + param + "' is a seek keyword and cannot be a name");
      } else if (std::find(st.Params.begin(), st.Params.begin() + static_cast<std::ptrdiff_t>(i),
                           param) != st.Params.begin() + static_cast<std::ptrdiff_t>(i)) {
        fail(st.Operands[i].Where, "parameter '" + param + "' is named twice");
      }
    }
    defining_ = std::move(definition);
  }

  void EndMacro() {
    if (defining_->Sound) {
      std::string name = defining_->Being.Name;
      macros_.emplace(std::move(name), std::move(defining_->Being));
    }
    defining_.reset();
  }

  void Expand(Statement& st, const Expansion* outer) {
    const Macro& macro = macros_.find(st.Name)->second;
    if (st.Args.size() != macro.Params.size()) {
      std::string takes =
          macro.Params.empty() ? "no arguments" : Plural(macro.Params.size(), "argument") + " (";
      for (std::size_t i = 0; i < macro.Params.size(); ++i) {
        takes += (i == 0 ? "" : ", ") + macro.Params[i] + (i + 1 == macro.Params.size() ? ")" : "");
      }
      return report_.Error(st.Where, "macro '" + macro.Name + "' takes " + takes + ", not " +
                                         std::to_string(st.Args.size()));
    }
    for (const Expansion* open : active_) {
      if (open->Of == &macro) {
        std::string chain;
        for (const Expansion* step : active_) chain += step->Of->Name + " -> ";
        return report_.Error(st.Where,
                             "macro '" + macro.Name + "' uses itself: " + chain + macro.Name);
      }
    }
    if (active_.size() >= MostNesting) {
      return report_.Error(st.Where, "macros expand inside each other more than " +
                                         std::to_string(MostNesting) + " deep");
    }
    // Sized before it is read, so that a few macros each using the next many times fail at once;
    // a line counted as it is read catches what the sizing could not see (a parameter that
    // names a macro).
    std::map<const Macro*, std::uint64_t> sizes;
    const std::uint64_t left = budget_.LinesLeft();
    if (budget_.Spent() || (active_.empty() && Size(macro, sizes, left) > left)) {
      budget_.Take(left + 1, 0);
      return Overspent(st.Where);
    }
    Expansion expansion{
        &macro,
        std::move(st.Args),
        {},
        ++expansions_,
        ExpansionContext{macro.Name, st.Where, outer != nullptr ? &outer->Context : nullptr}};
    for (const std::vector<Token>& arg : expansion.Args) {
      std::uint64_t bytes = 0;
      for (const Token& token : arg) bytes += token.Length + 1;
      expansion.ArgBytes.push_back(bytes);
    }
    active_.push_back(&expansion);
    const ExpansionContext* const was = place_.Within;
    place_.Within = &expansion.Context;
    for (const SourceLine& line : macro.Body) {
      if (!budget_.Take(1, line.Text.size() + 1)) break;
      ++place_.Order;
      if (onLine_) onLine_(line, true);
      ReadLine(line, &expansion);
      if (budget_.Spent()) break;
    }
    if (budget_.Spent()) Overspent(st.Where);
    place_.Within = was;
    active_.pop_back();
  }

  // The macro that a line of a body uses, if its statement is a use of one defined now.
  const Macro* UsedMacro(const SourceLine& line) const {
    Diagnostics none;
    ReadingPlace nowhere;
    Reporter quiet(none, nowhere, nullptr);
    LineLexer tokens(line, quiet);
    Token head = tokens.Next();
    while (head.Kind == TokenKind::Name) {
      const Token next = tokens.Next();
      if (next.Kind != TokenKind::Colon) break;
      head = tokens.Next();
    }
    if (head.Kind != TokenKind::Name || IsMnemonic(head.Text)) return nullptr;
    const auto it = macros_.find(head.Text);
    return it == macros_.end() ? nullptr : &it->second;
  }

  // The lines an expansion of `macro` reads, those of the macros it uses included; once past
  // `most`, any number above it. A macro using itself, or nested too deep, counts as empty: its
  // use is an error.
  std::uint64_t Size(const Macro& macro, std::map<const Macro*, std::uint64_t>& sizes,
                     std::uint64_t most, std::size_t depth = 0) const {
    if (const auto known = sizes.find(&macro); known != sizes.end()) return known->second;
    if (depth >= MostNesting) return 0;
    sizes[&macro] = 0;
    std::uint64_t total = 0;
    for (const SourceLine& line : macro.Body) {
      ++total;
      if (const Macro* inner = UsedMacro(line)) {
        total += Size(*inner, sizes, most - std::min(total, most), depth + 1);
      }
      if (total > most) break;
    }
    sizes[&macro] = total;
    return total;
  }

  SourceFiles& files_;
  ReadingPlace& place_;
  Reporter report_;
  const StatementHandler& handle_;
  const LineHandler& onLine_;
  MacroTable macros_;
  std::optional<Definition> defining_;
  std::vector<Including> including_;
  std::vector<const Expansion*> active_;
  std::uint32_t expansions_ = 0;
  SuggestionBudget* suggestions_;
  ExpansionBudget budget_;
  bool overspentSaid_ = false;
  std::set<int> read_;  // the files read so far
  int prepaid_ = 0;     // inside an included file, whose own includes the budget has had
};

}  // namespace

bool ReadSource(SourceFiles& files, Diagnostics& errors, ReadingPlace& place,
                const StatementHandler& handle, const LineHandler& onLine,
                SuggestionBudget* suggestions) {
  return Reader(files, errors, place, handle, onLine, suggestions).Run();
}

}  // namespace zelk::assembler
