// Line reading and buffered writing of the console channel against a scripted device.
#include "host/console_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "failures/failures.h"
#include "test_fakes.h"

namespace zelk::host {
namespace {

using fakes::Chunk;
using platform::IOCode;
using ScriptedDevice = fakes::ScriptedConsoleDevice;
using failures::PendingIOResult;
using failures::SetPendingIOResult;

// A device kind answer that stands for a terminal. Tests put it in device.Kind, or queue it in
// device.Kinds when the answer has to change between queries.
constexpr platform::Result<platform::OutputKind> kConsole{platform::OutputKind::CharacterDevice};

class ConsoleChannelTest : public ::testing::Test {
 protected:
  // The pending result is set through free functions and lives outside the channel, so a code left
  // by one test would show up in the next test's checks. It is cleared on both sides of every test
  // here.
  void SetUp() override { SetPendingIOResult(IOCode::None); }
  void TearDown() override { SetPendingIOResult(IOCode::None); }

  // Splits bytes into device reads of at most 128 bytes.
  static std::deque<Chunk> InReads(const std::string& bytes, std::size_t size = ConsoleBufferSize) {
    // With reads of 128 bytes, 300 bytes become 128, 128 and 44. Empty input gives no reads at
    // all, which the device script treats as end of data rather than as an empty read.
    std::deque<Chunk> reads;
    for (std::size_t at = 0; at < bytes.size(); at += size)
      reads.push_back({bytes.substr(at, size)});
    return reads;
  }

  // The device is declared before the channel because members are built in declaration order and
  // the channel is constructed from it.
  ScriptedDevice device;
  ConsoleChannel channel{device};
};

using namespace std::string_literals;

struct LineCase {
  const char* Name;
  std::vector<std::string> Reads;  // what successive device reads deliver
  std::vector<std::string> Lines;  // what successive ReadConsoleLine calls give
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be shown as
// the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.Name; }

// Each row runs as its own test, so it starts with an unused device and an empty channel buffer.
class ReadLineCases : public ConsoleChannelTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineCases, GivesTheLines) {
  for (const std::string& r : GetParam().Reads) device.Reads.push_back({r});
  for (const std::string& expected : GetParam().Lines) {
    EXPECT_EQ(channel.ReadConsoleLine(), expected);
    // End marks, dropped CRs and end of data are ordinary outcomes of a read; none of them may
    // leave a pending code.
    EXPECT_EQ(PendingIOResult(), IOCode::None);
  }
}

// A final empty line in a row shows that a read after the last data gives empty text. Literals are
// split after \x1a because a hex escape would swallow following letters such as d, e and f, and
// the s suffix keeps text beyond an embedded NUL. EndMarkAlone, traced: the first read consumes
// one mark and its skip stops at the second; the second read consumes that mark and skips "a\n";
// the third gives "b".
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineCases,
    ::testing::Values(
        LineCase{"LoneCrDropped", {"a\rb\r\n"}, {"ab", ""}},
        LineCase{"LfAloneLikeCrLf", {"one\ntwo\r\nthree"}, {"one", "two", "three", ""}},
        LineCase{"CrLfSplitAcrossReads", {"abc\r", "\nxyz\r\n"}, {"abc", "xyz", ""}},
        LineCase{"CrThenOtherByteInNextRead", {"abc\r", "x\n"}, {"abcx", ""}},
        LineCase{"CrCrLf", {"a\r\r\nb\n"}, {"a", "b"}},
        LineCase{"CrAtEndOfData", {"abc\r"}, {"abc", ""}},
        LineCase{"EmptyLines", {"\r\n\n\r\nz\n"}, {"", "", "", "z", ""}},
        LineCase{"NulIsOrdinary", {"a\0b\0\n"s}, {"a\0b\0"s, ""}},
        // Byte 26 in the text ends it and is consumed; the rest of that line is skipped.
        LineCase{"EndMarkInText",
                 {"abc\x1a"
                  "def\r\nxyz\r\n"},
                 {"abc", "xyz", ""}},
        // Byte 26 in the skip phase stays, so the next read gives empty text and then skips.
        LineCase{"EndMarkInSkip",
                 {"abc\x1a"
                  "def\x1a"
                  "ghi\nnext\n"},
                 {"abc", "", "next", ""}},
        LineCase{"EndMarkAlone",
                 {"\x1a\x1a"
                  "a\nb\n"},
                 {"", "", "b"}},
        LineCase{"EndMarkSplitFromText", {"abc", "\x1a", "\nq\n"}, {"abc", "q"}},
        LineCase{"NoFinalLineEnd", {"last"}, {"last", "", ""}},
        LineCase{"ManyLinesInOneRead", {"a\nb\nc\n", "d\n"}, {"a", "b", "c", "d", ""}},
        // The channel takes runs of bytes out of its buffer: line ends and marks at the edges
        // of a full device read, and inside a run.
        LineCase{"LfIsTheLastByteOfAFullRead",
                 {std::string(127, 'a') + "\n", "b\n"},
                 {std::string(127, 'a'), "b", ""}},
        LineCase{"CrEndsOneFullReadLfStartsTheNext",
                 {std::string(127, 'a') + "\r", "\nb\n"},
                 {std::string(127, 'a'), "b", ""}},
        LineCase{"LoneCrEndsAFullRead",
                 {std::string(127, 'a') + "\r", "bc\n"},
                 {std::string(127, 'a') + "bc", ""}},
        LineCase{"EndMarkInsideARunAfterADroppedCr",
                 {"a\rb\x1a"
                  "c\r\nd\n"},
                 {"ab", "d", ""}},
        LineCase{"EndMarkIsTheLastByteOfAFullRead",
                 {std::string(127, 'a') + "\x1a", "rest\nnext\n"},
                 {std::string(127, 'a'), "next", ""}},
        LineCase{"EndMarkStartsTheLineAfterALineEnd",
                 {"ab\n\x1a"
                  "cd\nef\n"},
                 {"ab", "", "ef", ""}},
        LineCase{"SkipStopsAtAMarkInALaterRead",
                 {"ab\x1a"
                  "cd",
                  "ef\x1a"
                  "g\nh\n"},
                 {"ab", "", "h", ""}}),
    [](const auto& c) { return std::string(c.param.Name); });

TEST_F(ConsoleChannelTest, LinesOfAnyLengthAcrossManyReads) {
  // The lengths surround one and two full buffers. At 127 the CR is the last byte of the first
  // device read and the LF begins the second; at 128 the text alone fills a read.
  for (std::size_t length : {127u, 128u, 255u, 256u, 300u, 1000u, 70000u}) {
    std::string line;
    for (std::size_t i = 0; i < length; ++i) line.push_back(static_cast<char>('A' + i % 26));
    device.Reads = InReads(line + "\r\nafter\r\n");
    EXPECT_EQ(channel.ReadConsoleLine(), line) << length;
    // The second line proves that the first read consumed its line end and nothing beyond it. It
    // also empties the channel, which the next length needs because the same channel is used
    // again.
    EXPECT_EQ(channel.ReadConsoleLine(), "after") << length;
  }
}

// The channel's rules one byte at a time, as the device reads deliver them: the oracle for the
// runs the channel takes out of its buffer.
struct ByteModel {
  std::deque<std::string> Reads;
  std::string Buffer;
  std::size_t At = 0;
  int ReadCalls = 0;

  // Returns the next byte without consuming it, or -1 when there is none; the caller advances At.
  // The flag belongs to one ReadLine call: once the device has delivered nothing, the rest of that
  // call does not ask again, but the next call starts with a new flag and does.
  int Peek(bool& ended) {
    if (At == Buffer.size()) {
      if (ended) return -1;
      // Set before the device is asked and cleared only when bytes arrive, so both ways of getting
      // nothing, no read left and an empty read, leave it set.
      ended = true;
      ++ReadCalls;
      if (Reads.empty()) return -1;
      Buffer = Reads.front();
      Reads.pop_front();
      At = 0;
      if (Buffer.empty()) return -1;
      ended = false;
    }
    // The cast keeps byte 0xFF at 255; where char is signed it would otherwise equal the -1 that
    // means no data.
    return static_cast<unsigned char>(Buffer[At]);
  }

  std::string ReadLine() {
    std::string text;
    bool ended = false;
    // The text phase stops in front of a line feed and leaves it for the skip phase, which is what
    // consumes it.
    for (int c; (c = Peek(ended)) != -1 && c != '\n';) {
      ++At;
      // At has already moved past the mark here, so the skip phase begins after it. A mark met in
      // the skip phase is not consumed, and the next call then finds it first and returns empty
      // text.
      if (c == 26) break;
      if (c != '\r') text.push_back(static_cast<char>(c));
    }
    // After text ended by a line feed this consumes that one byte; after an end mark it discards
    // the remainder of the line.
    for (int c; (c = Peek(ended)) != -1 && c != 26;) {
      ++At;
      if (c == '\n') break;
    }
    return text;
  }
};

TEST_F(ConsoleChannelTest, RandomInputSplitAtRandomReadsLikeTheByteRules) {
  // Few kinds of bytes, so that line ends, lone CRs and marks meet at every place of a run and
  // of a device read; long stretches without any, so that lines span many reads.
  std::mt19937 random(17);
  for (int round = 0; round < 400; ++round) {
    std::string input;
    const int size = static_cast<int>(random() % 2000);
    // In every fourth round only 4 picks in 400 are special bytes, so a line end comes about every
    // 400 bytes and lines cross several reads. In the others 4 picks in 12 are special.
    const bool longLines = round % 4 == 0;
    for (int i = 0; i < size; ++i) {
      const auto pick = static_cast<unsigned>(random() % (longLines ? 400 : 12));
      const char byte = pick == 0   ? '\n'
                        : pick == 1 ? '\r'
                        : pick == 2 ? '\x1a'
                        : pick == 3 ? '\0'
                                    : static_cast<char>('a' + pick % 26);
      input.push_back(byte);
    }
    std::deque<std::string> reads;
    for (std::size_t at = 0; at < input.size();) {
      // Pieces have 1 to 128 bytes. A piece of no bytes would count as end of data, and 128 is the
      // most one device read delivers.
      const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + random() % 128);
      reads.push_back(input.substr(at, n));
      at += n;
    }
    ByteModel model;
    model.Reads = reads;
    device.Reads.clear();
    for (const std::string& r : reads) device.Reads.push_back({r});
    // The device is shared by all rounds, so its count restarts here to match the new model's
    // zero.
    device.ReadCalls = 0;
    ConsoleChannel fresh(device);
    // Runs until the model has used up its input, and for at least two lines, so that even empty
    // input tests repeated reads at end of data. Each ReadLine with data left consumes at least
    // one byte, so the loop ends.
    for (int line = 0; !model.Reads.empty() || model.At < model.Buffer.size() || line < 2; ++line) {
      ASSERT_EQ(fresh.ReadConsoleLine(), model.ReadLine()) << "round " << round << " line " << line;
      // Equal text is not enough: a channel that asked the device once too often could leave a
      // user at a terminal waiting for input that is not needed.
      ASSERT_EQ(device.ReadCalls, model.ReadCalls) << "round " << round << " line " << line;
    }
  }
}

TEST_F(ConsoleChannelTest, BytesReadAheadServeTheNextReadWithoutAskingTheDevice) {
  device.Reads = {{"first\nsecond\n"}};
  EXPECT_EQ(channel.ReadConsoleLine(), "first");
  EXPECT_EQ(device.ReadCalls, 1);
  EXPECT_EQ(channel.ReadConsoleLine(), "second");
  EXPECT_EQ(device.ReadCalls, 1);
}

TEST_F(ConsoleChannelTest, EndOfDataRepeatedlyGivesEmptyTextAndAsksTheDeviceAgain) {
  device.Reads = {{"a\n"}};
  EXPECT_EQ(channel.ReadConsoleLine(), "a");
  for (int i = 0; i < 3; ++i) {
    // The check requires that the device is asked again, not how many times one read may ask.
    const int before = device.ReadCalls;
    EXPECT_EQ(channel.ReadConsoleLine(), "");
    EXPECT_EQ(PendingIOResult(), IOCode::None);
    EXPECT_GT(device.ReadCalls, before) << "a read after end of data asks the device again";
  }
  // A terminal can deliver more after its end-of-input key.
  device.Reads = {{"more\n"}};
  // End of data is therefore not remembered from one read to the next.
  EXPECT_EQ(channel.ReadConsoleLine(), "more");
}

TEST_F(ConsoleChannelTest, ReadErrorEndsTheTextAndBecomesThePendingResult) {
  // The error must end the skip phase along with the text. If the first read asked the device
  // again to look for its line end, it would swallow "cd\n" and the second read would give empty
  // text.
  device.Reads = {{"ab"}, {"", IOCode{21}}, {"cd\n"}};
  EXPECT_EQ(channel.ReadConsoleLine(), "ab");
  EXPECT_EQ(PendingIOResult(), IOCode{21});
  SetPendingIOResult(IOCode::None);
  // The failed read consumed nothing; the device is asked again next time.
  EXPECT_EQ(channel.ReadConsoleLine(), "cd");
  EXPECT_EQ(PendingIOResult(), IOCode::None);
}

TEST_F(ConsoleChannelTest, ReadErrorInTheSkipPhaseIsPendingToo) {
  // The text is complete at the mark, so the error arrives while the rest of the line is being
  // skipped; the text is still returned.
  device.Reads = {{"ab\x1a"}, {"", IOCode::AccessDenied}};
  EXPECT_EQ(channel.ReadConsoleLine(), "ab");
  // Comparing with the number also pins the value of IOCode::AccessDenied.
  EXPECT_EQ(PendingIOResult(), IOCode{5});
}

TEST_F(ConsoleChannelTest, InputThatCannotBeOpenedGives104OnEveryRead) {
  // The queued line must stay unread: a failed open is reported by each read, without a device
  // read.
  device.Input = false;
  device.Reads = {{"never\n"}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(channel.ReadConsoleLine(), "");
    EXPECT_EQ(PendingIOResult(), IOCode{104});
    SetPendingIOResult(IOCode::None);
  }
  EXPECT_EQ(device.ReadCalls, 0);
}

TEST_F(ConsoleChannelTest, FileOrPipeOutputIsPassedOnExactlyWhenTheBufferFills) {
  // One byte short of a full buffer, so nothing goes out. The next byte fills it and is passed on
  // by that same write, not by the one after.
  channel.WriteConsoleText(std::string(127, 'a'));
  EXPECT_EQ(device.WriteCalls, 0);
  channel.WriteConsoleText("b");
  ASSERT_EQ(device.Writes.size(), 1u);
  EXPECT_EQ(device.Writes[0], std::string(127, 'a') + "b");

  // A line whose CR LF fills the buffer exactly is passed on with it.
  channel.WriteConsoleLine(std::string(126, 'c'));
  ASSERT_EQ(device.Writes.size(), 2u);
  EXPECT_EQ(device.Writes[1], std::string(126, 'c') + "\r\n");

  // A long text goes out in whole buffers; the rest waits for the end of the process.
  channel.WriteConsoleText(std::string(300, 'd'));
  ASSERT_EQ(device.Writes.size(), 4u);
  EXPECT_EQ(device.Writes[2].size(), 128u);
  EXPECT_EQ(device.Writes[3].size(), 128u);
  channel.Flush();
  ASSERT_EQ(device.Writes.size(), 5u);
  EXPECT_EQ(device.Writes[4], std::string(44, 'd'));
  EXPECT_EQ(PendingIOResult(), IOCode::None);
  EXPECT_EQ(device.KindQueries, 1) << "the kind is fixed at first use";
}

TEST_F(ConsoleChannelTest, LineEndSplitByTheBufferBoundary) {
  // 127 characters and the CR fill the 128 bytes, so the LF waits alone in the buffer until Flush.
  channel.WriteConsoleLine(std::string(127, 'x'));
  ASSERT_EQ(device.Writes.size(), 1u);
  EXPECT_EQ(device.Writes[0], std::string(127, 'x') + "\r");
  channel.Flush();
  EXPECT_EQ(device.Written(), std::string(127, 'x') + "\r\n");
}

TEST_F(ConsoleChannelTest, CharacterDeviceIsFlushedAtTheEndOfEveryWrite) {
  device.Kind = kConsole;
  channel.WriteConsoleText("Enter: ");
  ASSERT_EQ(device.Writes.size(), 1u);
  EXPECT_EQ(device.Writes[0], "Enter: ");
  channel.WriteConsoleLine("");
  ASSERT_EQ(device.Writes.size(), 2u);
  EXPECT_EQ(device.Writes[1], "\r\n");
  channel.WriteConsoleText("");
  EXPECT_EQ(device.WriteCalls, 2) << "nothing to pass on";
  // A terminal still gets blocks of at most 128 bytes: 130 go out as 128, and the flush at the end
  // of the write sends the other 2.
  channel.WriteConsoleText(std::string(130, 'z'));
  ASSERT_EQ(device.Writes.size(), 4u);
  EXPECT_EQ(device.Writes[2].size(), 128u);
  EXPECT_EQ(device.Writes[3], "zz");
}

TEST_F(ConsoleChannelTest, ReadingDoesNotFlushOutput) {
  device.Reads = {{"name\n"}};
  // The default device is not a terminal, so the prompt stays in the buffer. On a character device
  // the write itself would have passed it on before the read.
  channel.WriteConsoleText("prompt: ");
  EXPECT_EQ(channel.ReadConsoleLine(), "name");
  EXPECT_EQ(device.WriteCalls, 0);
  channel.Flush();
  EXPECT_EQ(device.Written(), "prompt: ");
}

TEST_F(ConsoleChannelTest, RefusedWriteDiscardsTheBufferAndTheRestOfThatWrite) {
  channel.WriteConsoleText(std::string(100, 'a'));
  device.WriteErrors = {IOCode{28}};
  // The first 28 of these bytes fill the buffer behind the 100 waiting ones, and that block is
  // refused. All 128 buffered bytes and the other 172 of this text are dropped, so later output
  // starts from an empty buffer.
  channel.WriteConsoleText(std::string(200, 'b'));
  EXPECT_EQ(PendingIOResult(), IOCode{28});
  EXPECT_EQ(device.WriteCalls, 1) << "the rest of the text is not tried";
  SetPendingIOResult(IOCode::None);
  channel.WriteConsoleText("after");
  channel.Flush();
  EXPECT_EQ(device.Written(), "after");
  EXPECT_EQ(PendingIOResult(), IOCode::None);
}

TEST_F(ConsoleChannelTest, RefusedWriteAtTheEndIsPendingLikeAnyOther) {
  channel.WriteConsoleLine("the whole output");
  // The 18 bytes of the line are still buffered, so the refusal can only appear at Flush.
  device.WriteErrors = {IOCode{32}};
  channel.Flush();
  EXPECT_EQ(PendingIOResult(), IOCode{32});
  EXPECT_EQ(device.Written(), "");
}

TEST_F(ConsoleChannelTest, RefusedConditionalFlushOnACharacterDevice) {
  device.Kind = kConsole;
  device.WriteErrors = {IOCode{32}};
  channel.WriteConsoleLine("lost");
  EXPECT_EQ(PendingIOResult(), IOCode{32});
  SetPendingIOResult(IOCode::None);
  // A refusal loses the bytes it concerns but does not disable the channel; the next write goes
  // through without the lost text.
  channel.WriteConsoleLine("kept");
  EXPECT_EQ(device.Written(), "kept\r\n");
}

TEST_F(ConsoleChannelTest, OutputThatCannotBeOpenedGives105AndIsRetriedOnEveryWrite) {
  device.Output = false;
  for (int i = 0; i < 2; ++i) {
    channel.WriteConsoleText("x");
    EXPECT_EQ(PendingIOResult(), IOCode{105});
    // Clearing the code after each write proves that the next 105 is a new report and not the
    // earlier one still pending.
    SetPendingIOResult(IOCode::None);
    channel.WriteConsoleLine("y");
    EXPECT_EQ(PendingIOResult(), IOCode{105});
    SetPendingIOResult(IOCode::None);
  }
  channel.Flush();
  EXPECT_EQ(device.WriteCalls, 0);
}

TEST_F(ConsoleChannelTest, OutputOfUnknownKindIsNotOpenedUntilTheKindCanBeTold) {
  // The first query fails with code 9 and the second answers terminal. The writer sees 105, not 9,
  // and the failed answer is not kept, unlike a successful one, which is asked for only once.
  device.Kinds = {{platform::OutputKind::FileOrPipe, IOCode{9}}, kConsole};
  channel.WriteConsoleText("dropped");
  EXPECT_EQ(PendingIOResult(), IOCode{105});
  EXPECT_EQ(device.WriteCalls, 0);
  SetPendingIOResult(IOCode::None);
  channel.WriteConsoleText("shown");
  EXPECT_EQ(PendingIOResult(), IOCode::None);
  EXPECT_EQ(device.KindQueries, 2);
  // No Flush is needed because the kind is now a terminal, and the dropped text does not reappear.
  EXPECT_EQ(device.Written(), "shown");
}

// The cells' text written straight into the buffer goes out exactly as the text built first and
// written whole: the same blocks, the same refusals. Random texts of ASCII, characters beyond it,
// cells whose upper bits are set, and a 0 that ends them, from any fill of the buffer.
TEST_F(ConsoleChannelTest, CellsGoOutAsTheirTextDoes) {
  std::mt19937 random(17);
  const auto draw = [&](std::uint32_t below) {
    return static_cast<std::uint32_t>(random() % below);
  };
  // 0x7F and 0x80 lie on either side of the end of ASCII. 0x10041 and 0x80000041 share their low
  // bits with 'A', and 0x10000 has sixteen zero low bits without being a zero cell. The test
  // requires only that both ways treat them alike, not what text they give.
  const std::uint32_t kOthers[] = {0x80,    0xE9,    0x20AC, 0xD800,     0xFFFF,
                                   0x10041, 0x10000, 0x7F,   0x80000041, 0xFFFFFFFF};
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint32_t> cells(draw(300));
    for (std::uint32_t& cell : cells) {
      // Of 40 picks one gives a 0, three give a value from kOthers and 36 give 1 to 127. The 0
      // ends many texts long before the last cell.
      const std::uint32_t pick = draw(40);
      cell = pick == 0  ? 0
             : pick < 4 ? kOthers[draw(static_cast<std::uint32_t>(std::size(kOthers)))]
                        : 1 + draw(127);
    }
    // From 0 to 139 bytes: below 128 they all wait in a file's buffer, from 128 on one block has
    // already gone out and at most 11 bytes remain.
    const std::size_t fill = draw(140);
    const bool lineEnd = draw(2) != 0;
    const bool console = draw(4) == 0;
    const std::size_t refused = draw(6);  // the write refused, if it comes

    ScriptedDevice direct;
    ScriptedDevice built;
    IOCode pending[2];
    int index = 0;
    for (ScriptedDevice* target : {&direct, &built}) {
      if (console) target->Kind = kConsole;
      // This many writes succeed before the one refused with 28, so the refusal can fall in the
      // filling text, in the cells or in the final flush.
      target->WriteErrors.assign(refused, IOCode::None);
      target->WriteErrors.push_back(IOCode{28});
      ConsoleChannel out(*target);
      out.WriteConsoleText(std::string(fill, '.'));
      // The filling text may itself have been refused; clearing the code leaves only what the
      // cells' write reports.
      SetPendingIOResult(IOCode::None);
      if (target == &direct) {
        out.WriteConsoleCells(cells.data(), cells.size(), lineEnd);
      } else {
        // The qualified name selects the ConsolePort version on a channel of the same type. A
        // plain call would compare the channel's own version with itself.
        out.machine::ConsolePort::WriteConsoleCells(cells.data(), cells.size(), lineEnd);
      }
      pending[index++] = PendingIOResult();
      SetPendingIOResult(IOCode::None);
      // Sends what is still buffered, so that the comparison below covers the tail as well.
      out.Flush();
      SetPendingIOResult(IOCode::None);
    }
    // Comparing the lists of writes checks where the blocks are divided as well as their joined
    // text. The call count adds attempts that were refused.
    ASSERT_EQ(direct.Writes, built.Writes) << "round " << round;
    ASSERT_EQ(direct.WriteCalls, built.WriteCalls) << "round " << round;
    ASSERT_EQ(pending[0], pending[1]) << "round " << round;
  }
}

}  // namespace
}  // namespace zelk::host
