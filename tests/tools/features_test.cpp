// The language server's features over small sources, without the protocol: what each answers at
// a place, across the open documents and the files they include.
#include "lsp/features.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zelk::lsp {
namespace {

// A source with a '|' where the cursor stands: the text without it, and the place.
struct Marked {
  // The source with its bars taken out, as the analysis is to see it; At counts in this text, so
  // the bar itself never shifts a place.
  std::string Text;
  // Line and byte both count from 0, while the messages and hovers tested below count lines from
  // 1.
  TextPoint At;
};

Marked Mark(std::string_view marked) {
  Marked out;
  for (const char c : marked) {
    if (c == '|') {
      // On the first line rfind finds no newline and returns npos; adding 1 wraps it to 0, so the
      // byte is counted from the start of the text. On later lines it is counted from just after
      // the last newline.
      out.At.Byte = out.Text.size() - (out.Text.rfind('\n') + 1);
      out.At.Line = static_cast<std::size_t>(std::count(out.Text.begin(), out.Text.end(), '\n'));
      continue;
    }
    out.Text += c;
  }
  return out;
}

// One document named "doc" with no path and no reader, for sources that include nothing. Tests
// that need includes or several documents go through Folder instead.
std::unique_ptr<Analysis> Analysed(const std::string& text) { return Analyse("doc", {}, text, {}); }

// Files in memory by their canonical paths, each also open as a document of that name if asked.
class Folder {
 public:
  // Keeps the text under its normalised path and replaces any earlier text of that name. Adding
  // does not open: the file can be included, but is no document of the workspace until Open is
  // called for it.
  void Add(const std::string& name, std::string text) { texts_[PathOf(name)] = std::move(text); }
  static std::string PathOf(const std::string& name) { return NormalPath("/zelk-ws/" + name); }

  // Analyses a file added before and keeps the result. The reference stays good when more files
  // are opened, because the vector may move its unique_ptrs but not the analyses they own; the
  // Workspaces fixture holds on to one this way.
  const Analysis& Open(const std::string& name) {
    const std::string path = PathOf(name);
    // Answers an include from the map. The path is normalised again so that it matches the key,
    // and the key itself is handed back as the file's identity, so two spellings of one path count
    // as the same file.
    auto read = [this](const std::string& included) {
      auto it = texts_.find(NormalPath(included));
      if (it == texts_.end()) return assembler::FileText{false, {}, {}, "no such file"};
      return assembler::FileText{true, it->second, it->first, {}};
    };
    // The call to at() throws for a name that was never added, so Add has to come before Open.
    open_.push_back(Analyse(name, path, texts_.at(path), read));
    return *open_.back();
  }

  // Plain pointers in the order of opening; a test below picks a document by that order. The list
  // is a snapshot that owns nothing: a document opened later is missing from it, so tests ask
  // again after each Open, and the folder must outlive it.
  Workspace Documents() const {
    Workspace documents;
    for (const auto& a : open_) documents.push_back(a.get());
    return documents;
  }

 private:
  std::map<std::string, std::string> texts_;
  // Owns the analyses, so every reference from Open and every pointer from Documents lives as long
  // as the folder.
  std::vector<std::unique_ptr<Analysis>> open_;
};

// A place as a row writes it: the document's name, or "=NAME" for a file of the folder that no
// open document stands for; its line and byte.
using Place = std::tuple<std::string, std::size_t, std::size_t>;

// Turns a location into a form that a row can spell out. A file without an open document has an
// empty Document, so it gets the last part of its path with '=' in front: "/zelk-ws/lib.zasm"
// becomes "=lib.zasm". Both kinds of slash end a folder's name, so the rows hold whichever one
// NormalPath writes.
Place PlaceOf(const Location& location) {
  std::string file = location.File.Document;
  if (file.empty()) {
    file = "=" + location.File.Path.substr(location.File.Path.find_last_of("/\\") + 1);
  }
  return {file, location.Where.Line, location.Where.Byte};
}

// Sorted, so a test does not depend on the order in which documents are visited. Duplicates are
// kept, so a place reported twice makes the comparison fail.
std::vector<Place> PlacesOf(const std::vector<Location>& locations) {
  std::vector<Place> places;
  for (const Location& location : locations) places.push_back(PlaceOf(location));
  std::sort(places.begin(), places.end());
  return places;
}

// Cuts the span out of the first entry of Lines, here the document's own text. It suits spans that
// lie in the document itself, not ones in an included file.
std::string WordAt(const Analysis& a, const Span& where) {
  return std::string(a.Lines[0].Line(where.Line).substr(where.Byte, where.Length));
}

// Names a parameterised test after its row instead of its number. GoogleTest accepts only letters,
// digits and underscores here and wants the names unique within a suite, which is why the rows are
// called things like "LabelAndItsRecord".
template <typename Case>
std::string RowName(const testing::TestParamInfo<Case>& row) {
  return row.param.Name;
}

struct HoverCase {
  const char* Name;
  const char* Source;
  const char* Word;  // the word hovered; "" for no hover
  const char* Says;  // a part of what the hover says
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
  // row would be shown as raw bytes. The other case types have one for the same reason.
  friend void PrintTo(const HoverCase& row, std::ostream* out) { *out << row.Name; }
};

class Hovers : public testing::TestWithParam<HoverCase> {};

// Checks two things: the span that the hover gives must cover exactly the expected word, wherever
// in the word the cursor stands, and the text must contain the expected part.
TEST_P(Hovers, DescribeTheWordUnderTheCursor) {
  const Marked source = Mark(GetParam().Source);
  const auto a = Analysed(source.Text);
  const std::optional<HoverResult> hover = Hover(*a, source.At);
  if (std::string_view(GetParam().Word).empty()) {
    // The message is evaluated only if the expectation fails, and then there is a hover, so the
    // dereference is valid.
    EXPECT_FALSE(hover) << hover->Markdown;
    return;
  }
  ASSERT_TRUE(hover);
  EXPECT_EQ(WordAt(*a, hover->Where), GetParam().Word);
  EXPECT_NE(hover->Markdown.find(GetParam().Says), std::string::npos) << hover->Markdown;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Hovers,
    testing::Values(
        HoverCase{"Mnemonic", "        mo|v 1, [2]", "mov", "**MOV** (0x"},
        HoverCase{"Directive", ".con|st k = 1", ".const", "`.const NAME = value`: names a value"},
        HoverCase{"SeekKeyword", "t: jne t, back|ward", "backward", "seek mode "},
        HoverCase{"LabelAndItsRecord", "start: exit 0\nloop: jmp lo|op", "loop",
                  "```zasm\nloop: jmp loop\n```\nlabel, record 1; defined on line 2"},
        HoverCase{"CellAndItsIndex", ".cell n = 10 ; a count\nadd [|n], 1", "n",
                  "```zasm\n.cell n = 10\n```\ncell name, cell index 10; defined on line 1"},
        HoverCase{"ConstAndItsValue", ".const k = 7\nexit |k", "k",
                  "constant, value 7; defined on line 1"},
        // Values are the assembly's: none when it failed.
        HoverCase{"NoValueWhenTheAssemblyFails", ".const k = 7\nexit |k\nexit nowhere", "k",
                  "constant; defined on line 1"},
        HoverCase{"Undefined", "jmp lo|po", "lopo", "`lopo`: not defined"},
        HoverCase{"MacroParameter", ".macro m x\n  exit |x\n.endm", "x", "macro parameter"},
        HoverCase{"Number", "exit 4|2", "", ""}, HoverCase{"Comment", "exit 0 ; no|te", "", ""},
        HoverCase{"Blank", "exit 0\n|", "", ""}),
    RowName<HoverCase>);

struct DefinitionCase {
  const char* Name;
  const char* Source;
  std::optional<std::pair<std::size_t, std::size_t>> Defined;  // line and byte
  friend void PrintTo(const DefinitionCase& row, std::ostream* out) { *out << row.Name; }
};

class Definitions : public testing::TestWithParam<DefinitionCase> {};

// Asks with a workspace of just this document. Whether something was found is compared first, so
// past the early return both optionals hold a value and can be dereferenced.
TEST_P(Definitions, AreWhereTheNameIsDefined) {
  const Marked source = Mark(GetParam().Source);
  const auto a = Analysed(source.Text);
  const std::optional<Location> found = Definition({a.get()}, *a, source.At);
  ASSERT_EQ(found.has_value(), GetParam().Defined.has_value());
  if (!found) return;
  EXPECT_EQ(found->File.Document, "doc");
  EXPECT_EQ(std::pair(found->Where.Line, found->Where.Byte), *GetParam().Defined);
}

// The place is that of the name, not of its line: ".cell " takes six bytes, so n is at byte 6, and
// ".macro " takes seven. A cursor on the definition itself gets that same definition back.
INSTANTIATE_TEST_SUITE_P(
    Rows, Definitions,
    testing::Values(DefinitionCase{"LabelDefinedLater", "jmp en|d\nend: exit 0", std::pair(1, 0)},
                    DefinitionCase{"Cell", ".cell n = 1\nadd [|n], 1", std::pair(0, 6)},
                    DefinitionCase{"Macro", ".macro m\n.endm\n  |m", std::pair(0, 7)},
                    DefinitionCase{"TheDefinitionItself", "lo|op: jmp loop", std::pair(0, 0)},
                    DefinitionCase{"Undefined", "jmp no|where", std::nullopt},
                    DefinitionCase{"Mnemonic", "ex|it 0", std::nullopt}),
    RowName<DefinitionCase>);

struct ReferenceCase {
  const char* Name;
  const char* Source;
  bool WithDefinitions;
  std::vector<std::pair<std::size_t, std::size_t>> Places;  // lines and bytes, in order
  friend void PrintTo(const ReferenceCase& row, std::ostream* out) { *out << row.Name; }
};

class References : public testing::TestWithParam<ReferenceCase> {};

// The places are compared unsorted, so the order of the result is tested as well, not just its
// contents.
TEST_P(References, AreEveryPlaceOfTheName) {
  const Marked source = Mark(GetParam().Source);
  const auto a = Analysed(source.Text);
  std::vector<std::pair<std::size_t, std::size_t>> places;
  // The qualifier is needed: inside the test's body the bare name References means the fixture
  // class, which hides the function.
  for (const Location& l : lsp::References({a.get()}, *a, source.At, GetParam().WithDefinitions)) {
    places.emplace_back(l.Where.Line, l.Where.Byte);
  }
  EXPECT_EQ(places, GetParam().Places);
}

using Places = std::vector<std::pair<std::size_t, std::size_t>>;

// A name without a definition still has references: both uses of "gone" are found although the
// assembly fails. A mnemonic is no name, so it gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Rows, References,
    testing::Values(ReferenceCase{"WithTheDefinition", "loop: jmp lo|op\n  jne loop, backward",
                                  true, Places{{0, 0}, {0, 10}, {1, 6}}},
                    ReferenceCase{"UsesOnly", "loop: jmp lo|op\n  jne loop, backward", false,
                                  Places{{0, 10}, {1, 6}}},
                    // A macro's parameter is its own: another macro's of the same name is another.
                    ReferenceCase{"ParameterOfItsMacro",
                                  ".macro m x\n  exit |x\n.endm\n.macro n x\n  exit x\n.endm", true,
                                  Places{{0, 9}, {1, 7}}},
                    ReferenceCase{"UndefinedName", "jmp |gone\njmp gone", true,
                                  Places{{0, 4}, {1, 4}}},
                    ReferenceCase{"NoName", "ex|it 0", true, Places{}}),
    RowName<ReferenceCase>);

struct RenameCase {
  const char* Name;
  const char* Source;
  const char* NewName;
  const char* Refused;  // "" when made
  // How many places the rename edits, the definition included: "loop: jmp loop" gives 2. A refused
  // rename must give 0, so no part of it can be applied.
  std::size_t Places;
  friend void PrintTo(const RenameCase& row, std::ostream* out) { *out << row.Name; }
};

class Renames : public testing::TestWithParam<RenameCase> {};

// Compares the exact refusal and the number of edits; where the edits lie is checked by the
// Workspaces tests.
TEST_P(Renames, AreMadeOrRefused) {
  const Marked source = Mark(GetParam().Source);
  const auto a = Analysed(source.Text);
  const RenameEdits edits = Rename({a.get()}, *a, source.At, GetParam().NewName);
  EXPECT_EQ(edits.Refused, GetParam().Refused);
  EXPECT_EQ(edits.Places.size(), GetParam().Places);
}

// Two rows near the end are no clashes, although the new name is already defined. ToItself leaves
// the same single definition, with 2 places. UndefinedToADefinedName changes one use so that it
// names the existing label; it adds no definition and is allowed, with 1 place.
INSTANTIATE_TEST_SUITE_P(
    Rows, Renames,
    testing::Values(
        RenameCase{"Label", "loop: jmp lo|op", "again", "", 2},
        RenameCase{"Undefined", "jmp lo|po\njmp lopo", "loop", "", 2},
        RenameCase{"NotAName", "loop: jmp lo|op", "1x", "'1x' cannot be a name", 0},
        RenameCase{"Empty", "loop: jmp lo|op", "", "'' cannot be a name", 0},
        RenameCase{"Mnemonic", "loop: jmp lo|op", "mov", "'mov' cannot be a name", 0},
        RenameCase{"SeekKeyword", "loop: jmp lo|op", "backward", "'backward' cannot be a name", 0},
        RenameCase{"NothingHere", "exit |0", "x", "there is no name to rename here", 0},
        // A second definition of a name is refused by the assembler: so is a rename that makes
        // one. Labels, constants and cells share their names; macros and each macro's own names
        // have theirs.
        RenameCase{"ToACell", ".cell count = 1\nloop: jmp lo|op", "count",
                   "'count' is already defined on line 1", 0},
        RenameCase{"ConstToALabel", "loop: exit 0\n.const |width = 3\nexit width", "loop",
                   "'loop' is already defined on line 1", 0},
        RenameCase{"ToAnotherMacro", ".macro one\n.endm\n.macro two\n.endm\no|ne", "two",
                   "'two' is already defined on line 3", 0},
        RenameCase{"ToAParameterOfTheSameMacro", ".macro m a, b\nmov |a, b\n.endm", "b",
                   "'b' is already defined on line 1", 0},
        RenameCase{"LabelToAMacrosName", ".macro again\n.endm\nloop: jmp lo|op", "again", "", 2},
        RenameCase{"ParameterToAGlobalName", ".const b = 1\n.macro m a\nmov |a, 0\n.endm", "b", "",
                   2},
        RenameCase{"ToItself", "loop: jmp lo|op", "loop", "", 2},
        RenameCase{"UndefinedToADefinedName", "loop: exit 0\njmp lo|po", "loop", "", 1}),
    RowName<RenameCase>);

TEST(PrepareRename, GivesTheNameAndItsPlace) {
  const Marked source = Mark(".cell count = 1\nadd [cou|nt], 1");
  const auto a = Analysed(source.Text);
  const std::optional<RenameTarget> target = PrepareRename(*a, source.At);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->Placeholder, "count");
  EXPECT_EQ(std::tuple(target->Where.Line, target->Where.Byte, target->Where.Length),
            std::tuple(1u, 5u, 5u));
  EXPECT_FALSE(PrepareRename(*a, Mark("|.cell count = 1").At));
}

// Two documents include one file; a third defines a name of the same spelling itself.
class Workspaces : public testing::Test {
 protected:
  void SetUp() override {
    folder_.Add("lib.zasm", "; shared\n.const width = 3\n");
    folder_.Add("a.zasm", ".include \"lib.zasm\"\nexit width\njmp nowhere\n");
    folder_.Add("b.zasm", ".include \"lib.zasm\"\nexit width\njmp nowhere\n");
    folder_.Add("c.zasm", ".const width = 9\nexit width\n");
    a_ = &folder_.Open("a.zasm");
    folder_.Open("b.zasm");
    folder_.Open("c.zasm");
  }

  Folder folder_;
  // Points into folder_, which owns the analysis. GoogleTest builds a new fixture for every test,
  // so what one test adds or opens does not reach another.
  const Analysis* a_ = nullptr;
};

// The cursor is inside width in a's "exit width". The rename goes from that use to the definition
// in lib and from there to b's use, though the request names neither; c's width is spelled the
// same but has another definition, so it stays.
TEST_F(Workspaces, ARenameReachesTheDocumentsThatShareTheDefinition) {
  const RenameEdits edits = Rename(folder_.Documents(), *a_, TextPoint{1, 6}, "size");
  ASSERT_EQ(edits.Refused, "");
  EXPECT_EQ(PlacesOf(edits.Places),
            (std::vector<Place>{{"=lib.zasm", 1, 7}, {"a.zasm", 1, 5}, {"b.zasm", 1, 5}}));
}

// The clash is looked for in every assembly that the rename reaches, and named where it is.
TEST_F(Workspaces, ARenameToANameThatAnotherReachedDocumentDefinesIsRefused) {
  // d includes lib too, so a rename of lib's width reaches it, and there "size" is already a cell.
  // The request comes from a, which has no such name itself; hence the refusal adds the path of
  // the file that holds the clash.
  folder_.Add("d.zasm", ".include \"lib.zasm\"\n.cell size = 1\nexit width\n");
  folder_.Open("d.zasm");
  EXPECT_EQ(Rename(folder_.Documents(), *a_, TextPoint{1, 6}, "size").Refused,
            "'size' is already defined on line 2 of " + Folder::PathOf("d.zasm"));
  // c.zasm's width is its own: its rename does not reach d.zasm.
  const Analysis& c = *folder_.Documents()[2];
  // Guards the index above: if the order of opening in SetUp changed, this would stop the test
  // before it renamed in the wrong document.
  ASSERT_EQ(c.Name, "c.zasm");
  EXPECT_EQ(Rename(folder_.Documents(), c, TextPoint{1, 6}, "size").Refused, "");
}

// A name that no document defines is each document's own slip: renaming it in one leaves the
// others as they are.
TEST_F(Workspaces, ARenameOfAnUndefinedNameStaysInItsDocument) {
  // The cursor is in "nowhere", which a and b both jump to. With no definition to tie the two uses
  // together, only a's is edited.
  const RenameEdits edits = Rename(folder_.Documents(), *a_, TextPoint{2, 5}, "somewhere");
  ASSERT_EQ(edits.Refused, "");
  EXPECT_EQ(PlacesOf(edits.Places), (std::vector<Place>{{"a.zasm", 2, 4}}));
}

// Byte 12 lies inside the quoted file name of the include, whose definition is the start of that
// file.
TEST_F(Workspaces, TheIncludedFileIsTheOpenDocumentThatStandsForIt) {
  EXPECT_EQ(PlaceOf(Definition(folder_.Documents(), *a_, TextPoint{0, 12}).value()),
            Place("=lib.zasm", 0, 0));
  // From here lib is an open document. The analysis of a is the same as before, yet its places in
  // lib now carry the document's name, so the match with open documents follows the workspace
  // handed in.
  const Analysis& lib = folder_.Open("lib.zasm");
  EXPECT_EQ(PlaceOf(Definition(folder_.Documents(), *a_, TextPoint{1, 5}).value()),
            Place("lib.zasm", 1, 7));
  // Asked from the definition in lib itself, the references still reach the documents that include
  // it. Passing false leaves the definition out, and c is missing because its width is another
  // name.
  EXPECT_EQ(PlacesOf(lsp::References(folder_.Documents(), lib, TextPoint{1, 8}, false)),
            (std::vector<Place>{{"a.zasm", 1, 5}, {"b.zasm", 1, 5}}));
}

// The capitals of "WID" still match "width". The definition in lib is known to both a and b but
// may be listed once only, while c's own width is a separate symbol: two entries in all.
TEST_F(Workspaces, SymbolsAreFoundOnceInAnyCase) {
  std::vector<Place> found;
  for (const WorkspaceSymbol& symbol : WorkspaceSymbols(folder_.Documents(), "WID")) {
    EXPECT_EQ(std::tuple(symbol.Name, symbol.Kind), std::tuple("width", NameKind::Const));
    found.push_back(PlaceOf(symbol.Where));
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<Place>{{"=lib.zasm", 1, 7}, {"c.zasm", 0, 7}}));
  EXPECT_TRUE(WorkspaceSymbols(folder_.Documents(), "nothing such").empty());
}

struct DiagnosticCase {
  const char* Name;
  const char* Source;
  std::size_t Line, Byte, Length;
  assembler::Severity Level;
  const char* Suggestion;
  friend void PrintTo(const DiagnosticCase& row, std::ostream* out) { *out << row.Name; }
};

class Diagnosed : public testing::TestWithParam<DiagnosticCase> {};

// Every row's source must give exactly one diagnostic; the assertion on the size also keeps
// found[0] valid.
TEST_P(Diagnosed, AreOnTheirTokenWithTheirSuggestion) {
  const auto a = Analysed(GetParam().Source);
  const std::vector<DocumentDiagnostic> found = Diagnostics(*a);
  ASSERT_EQ(found.size(), 1u);
  const DocumentDiagnostic& d = found[0];
  EXPECT_EQ(std::tuple(d.Where.Line, d.Where.Byte, d.Where.Length),
            std::tuple(GetParam().Line, GetParam().Byte, GetParam().Length))
      << d.Message;
  EXPECT_EQ(d.Level, GetParam().Level);
  EXPECT_EQ(d.Suggestion, GetParam().Suggestion) << d.Message;
}

constexpr assembler::Severity kError = assembler::Severity::Error;

// Spans cover the faulty word alone: in "loop: jmp lopo" that is 4 bytes from byte 10. The warning
// for "[70000]" has length 1 and so marks just the opening bracket. An empty suggestion means that
// no replacement is offered, as for a word with nothing similar to it.
INSTANTIATE_TEST_SUITE_P(
    Rows, Diagnosed,
    testing::Values(
        DiagnosticCase{"UndefinedName", "loop: jmp lopo", 0, 10, 4, kError, "loop"},
        DiagnosticCase{"Mnemonic", "\n  mvo 1, [2]", 1, 2, 3, kError, "mov"},
        DiagnosticCase{"Directive", ".strng [1], \"a\"", 0, 0, 6, kError, ".string"},
        DiagnosticCase{"SeekKeyword", "t: jne t, backwrd", 0, 10, 7, kError, "backward"},
        DiagnosticCase{"NothingNear", "exit nothing_alike", 0, 5, 13, kError, ""},
        DiagnosticCase{"ALabelWithoutItsColon", "loop mov 1, [2]", 0, 0, 4, kError, ""},
        DiagnosticCase{"Warning", "mov [70000], [1]", 0, 4, 1, assembler::Severity::Warning, ""},
        // The word in a macro's body may be the use's argument: no replacement is offered.
        DiagnosticCase{"InAMacrosBody", ".macro m\n  jmp lopo\n.endm\nloop: m", 1, 6, 4, kError,
                       ""}),
    RowName<DiagnosticCase>);

// The error lies in lib, but the span must lie in the open document, so it covers the quoted name
// in the include line: 10 bytes, quotes included, from byte 9. The real place goes into the
// message, counted from 1: "wdth" starts at byte 15, hence 1:16. The suggestion stays empty
// because a replacement would be made at the span, and so overwrite the file name.
TEST(Diagnostics, OfAnIncludedFileAreOnItsIncludeLineWithoutAFix) {
  Folder folder;
  folder.Add("lib.zasm", ".const width = wdth\n");
  folder.Add("a.zasm", "exit 0\n.include \"lib.zasm\"\n");
  const std::vector<DocumentDiagnostic> found = Diagnostics(folder.Open("a.zasm"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::tuple(found[0].Where.Line, found[0].Where.Byte, found[0].Where.Length),
            std::tuple(1u, 9u, 10u));
  EXPECT_TRUE(found[0].Message.starts_with("in ")) << found[0].Message;
  EXPECT_NE(found[0].Message.find(":1:16: error: undefined name 'wdth'; did you mean 'width'?"),
            std::string::npos)
      << found[0].Message;
  EXPECT_EQ(found[0].Suggestion, "");
}

// An empty suggestion, which the diagnostics use for "none", gives no fix at all instead of one
// that deletes the word.
TEST(QuickFix, ReplacesWithTheSuggestion) {
  EXPECT_FALSE(QuickFixOf(""));
  const std::optional<QuickFix> fix = QuickFixOf(".string");
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->Title, "Change to '.string'");
  EXPECT_EQ(fix->Replacement, ".string");
}

struct CompletionCase {
  const char* Name;
  const char* Source;
  // The bytes on the cursor's line that an accepted item replaces.
  std::size_t ReplacesFrom, ReplacesLength;
  // Labels that must be among the items, with their kinds; other items may be there too.
  std::vector<std::pair<std::string, CompletionKind>> Offered;
  std::vector<std::string> NotOffered;
  friend void PrintTo(const CompletionCase& row, std::ostream* out) { *out << row.Name; }
};

class Completed : public testing::TestWithParam<CompletionCase> {};

// Checks the replaced span first and then looks up single labels, so a row need not list every
// mnemonic and directive that is offered.
TEST_P(Completed, OfferTheWordsAndReplaceTheOneTyped) {
  const Marked source = Mark(GetParam().Source);
  const auto a = Analysed(source.Text);
  const Completions completions = Completion(*a, source.At);
  EXPECT_EQ(
      std::tuple(completions.Replaces.Line, completions.Replaces.Byte, completions.Replaces.Length),
      std::tuple(source.At.Line, GetParam().ReplacesFrom, GetParam().ReplacesLength));
  auto find = [&](const std::string& label) {
    return std::find_if(completions.Items.begin(), completions.Items.end(),
                        [&](const CompletionItem& item) { return item.Label == label; });
  };
  for (const auto& [label, kind] : GetParam().Offered) {
    auto item = find(label);
    // Must stop the test on a missing label, as the next line dereferences the iterator.
    ASSERT_NE(item, completions.Items.end()) << label;
    EXPECT_EQ(item->Kind, kind) << label;
  }
  for (const std::string& label : GetParam().NotOffered) {
    EXPECT_EQ(find(label), completions.Items.end()) << label;
  }
}

// The list is not narrowed to what is typed: "mov" is offered after "lo", and "backward" after
// ".str". The span of a directive takes in its dot, 4 bytes for ".str", so that accepting
// ".string" does not leave two dots. After a space there is no word to replace, and the span is
// empty at the cursor.
INSTANTIATE_TEST_SUITE_P(
    Rows, Completed,
    testing::Values(CompletionCase{"AName",
                                   "loop: exit 0\n  lo|",
                                   2,
                                   2,
                                   {{"loop", CompletionKind::Label},
                                    {"mov", CompletionKind::Mnemonic}},
                                   {}},
                    CompletionCase{"ADirectiveWithItsDot",
                                   "  .str|",
                                   2,
                                   4,
                                   {{".string", CompletionKind::Directive},
                                    {"backward", CompletionKind::SeekKeyword}},
                                   {}},
                    // A macro's own names are offered nowhere outside it.
                    CompletionCase{"NotAMacrosOwnNames",
                                   ".macro m x\nhere: exit x\n.endm\n.cell n = 1\n.const k = 2\n|",
                                   0,
                                   0,
                                   {{"m", CompletionKind::Macro},
                                    {"n", CompletionKind::Cell},
                                    {"k", CompletionKind::Const}},
                                   {"x", "here"}},
                    CompletionCase{"AfterASpace", "exit 0 |", 7, 0, {}, {}}),
    RowName<CompletionCase>);

// The macro's parameter x and its label in are left out; the macro itself is listed. The last
// number is the length of the whole line with its comment but without the newline: 16 for "loop:
// exit k ; c".
TEST(DocumentSymbols, AreTheDocumentsOwnNames) {
  const auto a =
      Analysed(".const k = 1\n.cell n = 2\n.macro m x\nin: exit x\n.endm\nloop: exit k ; c\n");
  std::vector<std::tuple<std::string, NameKind, std::size_t, std::size_t, std::size_t>> found;
  for (const Symbol& s : DocumentSymbols(*a)) {
    EXPECT_EQ(s.Line.Line, s.Where.Line) << s.Name;
    found.emplace_back(s.Name, s.Kind, s.Where.Line, s.Where.Byte, s.Line.Length);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found,
            (std::vector<std::tuple<std::string, NameKind, std::size_t, std::size_t, std::size_t>>{
                {"k", NameKind::Const, 0, 7, 12},
                {"loop", NameKind::Label, 5, 0, 16},
                {"m", NameKind::Macro, 2, 7, 10},
                {"n", NameKind::Cell, 1, 6, 11}}));
}

TEST(FoldingRanges, AreMacrosAndRunsOfComments) {
  const auto a = Analysed("; a\n; b\n.macro m\n  exit 0\n.endm\n; lone\nexit 0\n");
  std::vector<std::tuple<std::size_t, std::size_t, bool>> found;
  for (const Fold& fold : FoldingRanges(*a))
    found.emplace_back(fold.First, fold.Last, fold.Comment);
  EXPECT_EQ(found,
            (std::vector<std::tuple<std::size_t, std::size_t, bool>>{{0, 1, true}, {2, 4, false}}));
}

TEST(Formatting, ReplacesTheWholeTextOrNothing) {
  const auto a = Analysed("loop:exit 0\n; end");
  const std::optional<WholeEdit> edit = Formatting(*a);
  ASSERT_TRUE(edit);
  EXPECT_EQ(std::tuple(edit->End.Line, edit->End.Byte), std::tuple(1u, 5u));
  EXPECT_FALSE(Formatting(*Analysed(edit->Text))) << edit->Text;
}

}  // namespace
}  // namespace zelk::lsp
