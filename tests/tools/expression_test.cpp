// The debugger's expressions and the undo log, in process: what an expression reads and how it
// compares, and a machine put back step by step exactly as it was.
#include "debugger/expression.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "debugger/history.h"
#include "machine/execution_loop.h"
#include "test_fakes.h"
#include "tools_test_support.h"

namespace zelk::tools_test {
namespace {

using debugger::Expression;
using debugger::MachineView;
using debugger::SourceView;

const SourceView& Source() {
  static const SourceView source("prog.zasm", [](const std::string&) {
    return assembler::FileText{.Ok = true,
                               .Text = ".cell n = 10\n.cell digit = 11\nstart: mov 1, [n]\n",
                               .Identity = "prog",
                               .Reason = {}};
  });
  return source;
}

struct EvalCase {
  const char* Text;
  std::uint32_t Expected;
};

// [10] = 3, [11] = -1 (0xFFFFFFFF), [12] = '%'; depth 2, EqualFlag 1, CompareArmed 0, $pc 7.
TEST(Expression, EvaluatesAsCWould) {
  auto cells = std::make_unique<std::array<std::uint32_t, machine::CellCount>>();
  (*cells)[10] = 3;
  (*cells)[11] = 0xFFFFFFFF;
  (*cells)[12] = '%';
  const MachineView view{cells.get(), 2, true, false, 7};
  const EvalCase cases[] = {
      {"[10]", 3},
      {"n == 3", 1},
      {"[n] != 3", 0},
      {"[digit] < 0", 1},         // cells are signed, as they are shown
      {"[digit] < 0u", 0},        // an unsigned side compares unsigned
      {"[11] == 4294967295", 1},  // the same 32 bits
      {"[11] == -1", 1},
      {"[11] > 0x7FFFFFFFu", 1},
      {"[12] == '%'", 1},
      {"'\\n' == 10", 1},
      {"$depth >= 2 && $eq", 1},
      {"$armed || !$eq", 0},
      {"!($armed || $eq)", 0},
      {"$pc == 7", 1},
      {"1 || 0 && 0", 1},  // && binds tighter than ||
      {"(1 || 0) && 0", 0},
      {"1 < 2 == 1", 1},  // < binds tighter than ==
      {"-3 < -2", 1},
      {"[digit + 1] == 37", 1},  // a cell sum in brackets
      {"3 <= 3 && 3 >= 4", 0},
      {"[10] + 1 == 4 && [10] - 4 == -1", 1},  // + binds tighter than ==
      {"[11] + 1", 0},                         // modulo 2^32, as the machine adds
      {"0 - 1 > 0", 0},
      {"0u - 1 > 0", 1},
  };
  for (const EvalCase& row : cases) {
    std::string error;
    const std::optional<Expression> e = Expression::Parse(row.Text, &Source(), error);
    ASSERT_TRUE(e) << row.Text << ": " << error;
    EXPECT_EQ(e->Evaluate(view).Bits, row.Expected) << row.Text;
  }
}

TEST(Expression, SaysWhatIsWrong) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Which expression? A cell, a number, $eq, $armed, $depth or $pc, compared."},
      {"[10] ==", "The expression ends where a value should be."},
      {"(1 == 1", "The expression ends where a ')' should be."},
      {"[10", "Expected a ']' at '[10'."},
      {"$flag", "No value '$flag': there are $eq, $armed, $depth and $pc."},
      {"start == 1", "'start' is a label, not a cell."},
      {"nn == 1", "No cell named 'nn'."},
      {"1 2", "Cannot read '2'."},
      {"[70000] == 1", "Cell 70000 is outside the cells 0 to 65535."},
      {"'ab' == 1", "Expected a closing quote at ''ab' == 1'."},
      {"12x == 1", "'12x' is no number."},
  };
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(Expression::Parse(text, &Source(), error)) << text;
    EXPECT_EQ(error, message) << text;
  }
  std::string error;
  EXPECT_FALSE(Expression::Parse("n == 1", nullptr, error));
  EXPECT_EQ(error, "No cell named 'n': names need --source.");
}

// Nesting is bounded where the parser would recurse (parentheses, ! and - in front): ten
// thousand levels once exhausted its stack, at the prompt and in an adapter's condition. A long
// flat chain is no nesting, and evaluates without recursing as deep as it is long.
TEST(Expression, BoundsItsNesting) {
  auto cells = std::make_unique<std::array<std::uint32_t, machine::CellCount>>();
  const MachineView view{cells.get(), 0, false, false, 0};
  const std::string deep = std::to_string(debugger::kDeepestExpression);
  const std::string refused =
      "The expression nests deeper than " + deep + " levels of parentheses, ! and -.";
  auto repeated = [](std::string_view part, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += part;
    return text;
  };
  const std::size_t most = debugger::kDeepestExpression;
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {repeated("(", 10000) + "1" + repeated(")", 10000), std::nullopt},
      {repeated("!", 100000) + "1", std::nullopt},
      {repeated("-", most) + "(1)", std::nullopt},
      {repeated("(", most + 1) + "1" + repeated(")", most + 1), std::nullopt},
      {repeated("(", most) + "1" + repeated(")", most), 1},
      {repeated("!", most) + "1", 1},
      {repeated("(1 + ", most - 1) + "1" + repeated(")", most - 1), most},
      {"0" + repeated(" + 1", 1000000), 1000000},
      {repeated("1 == ", 100000) + "1", 1},
  };
  for (const auto& [text, value] : cases) {
    std::string error;
    const std::optional<Expression> e = Expression::Parse(text, &Source(), error);
    EXPECT_EQ(e.has_value(), value.has_value()) << text.substr(0, 40) << ": " << error;
    if (!e) {
      EXPECT_EQ(error, refused) << text.substr(0, 40);
    } else if (value) {
      EXPECT_EQ(e->Evaluate(view).Bits, *value) << text.substr(0, 40);
    }
  }
}

// Every kind of change an instruction makes, stepped forward with the machine's own Step and
// then undone one step at a time: after each undo the machine is exactly as it was.
TEST(UndoLog, PutsTheMachineBackExactlyStepByStep) {
  const Bytes program = AssembleClean(
      "mov 5, [10]\n"
      "push [10]\n"
      "push 7\n"
      "pop [11]\n"
      "pop\n"
      "readstr [12]\n"
      "mov 13, [20]\n"
      "readint [[20]]\n"  // immediate READINT: the target is the cell [20] names
      "readint [14]\n"
      "cmp [10], [13]\n"
      "je 0, 1\n"
      "add [10], [255]\n"
      "mov 9, [255]\n"
      "exit [10]\n");
  fakes::MemoryProgramFile file(program);
  fakes::MemoryConsole console;
  console.Input = {"ab", "41", "-2"};
  debugger::ReplayingConsole replay(console);
  machine::TZELKStack stack;
  machine::MachineState s(stack);

  struct Snapshot {
    std::vector<std::uint32_t> Cells;
    std::vector<std::uint32_t> Stack;
    bool Equal, Armed;
    std::int32_t Position;
  };
  auto take = [&] {
    return Snapshot{{s.Cells->begin(), s.Cells->end()},
                    s.Stack.Values(),
                    s.EqualFlag,
                    s.CompareArmed,
                    file.Position()};
  };
  debugger::UndoLog log;
  struct Recorder {
    debugger::UndoLog& Log;
    std::uint32_t DepthCellBefore = 0;
    bool BeforeFetch(std::int32_t, const machine::MachineState&) { return true; }
    void BeforeExecute(std::int32_t record, const machine::MachineState& state,
                       const machine::TZELKInstruction& ins) {
      Log.Add(debugger::UndoLog::Before(state, record, DepthCellBefore,
                                        debugger::UndoLog::WrittenCell(ins, state)));
    }
  } recorder{log};

  std::vector<Snapshot> before;
  for (;;) {
    before.push_back(take());
    recorder.DepthCellBefore = (*s.Cells)[machine::StackDepthCell];
    const machine::StepOutcome outcome = machine::Step(file, s, replay, recorder);
    if (std::optional<std::string> line = replay.TakeRead()) log.AddLine(*line);
    if (outcome != machine::StepOutcome::Continue) break;
  }
  ASSERT_EQ(log.Size(), before.size());
  EXPECT_EQ(s.ExitValue, 5 + 2) << "5, and the depth that readstr left";

  std::vector<std::string> givenBack;
  while (!log.Empty()) {
    std::optional<std::string> line;
    const debugger::UndoStep step = log.Undo(s, line);
    if (line) givenBack.insert(givenBack.begin(), *line);
    const Snapshot& want = before[log.Size()];
    EXPECT_EQ(step.Record, want.Position);
    EXPECT_EQ(std::vector<std::uint32_t>(s.Cells->begin(), s.Cells->end()), want.Cells)
        << "after undoing record " << step.Record;
    EXPECT_EQ(s.Stack.Values(), want.Stack) << "after undoing record " << step.Record;
    EXPECT_EQ(s.EqualFlag, want.Equal);
    EXPECT_EQ(s.CompareArmed, want.Armed);
  }
  EXPECT_EQ(givenBack, (std::vector<std::string>{"ab", "41", "-2"}));
}

// The budget keeps the newest steps, with the lines they read.
TEST(UndoLog, KeepsTheNewestStepsWithinItsBudget) {
  debugger::UndoLog log;
  log.SetLimit(2);
  machine::TZELKStack stack;
  machine::MachineState s(stack);
  for (std::int32_t record = 0; record < 3; ++record) {
    log.Add(debugger::UndoLog::Before(s, record, 0, debugger::UndoStep::kNoCell));
    log.AddLine("line " + std::to_string(record));
  }
  ASSERT_EQ(log.Size(), 2u);
  EXPECT_TRUE(log.Dropped());
  std::optional<std::string> line;
  EXPECT_EQ(log.Undo(s, line).Record, 2);
  EXPECT_EQ(line, "line 2");
  EXPECT_EQ(log.Undo(s, line).Record, 1);
  EXPECT_EQ(line, "line 1");
  log.SetLimit(0);
  log.Add(debugger::UndoLog::Before(s, 5, 0, debugger::UndoStep::kNoCell));
  EXPECT_TRUE(log.Empty());
}

}  // namespace
}  // namespace zelk::tools_test
