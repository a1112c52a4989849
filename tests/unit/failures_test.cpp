// The failure classes, the I/O-code messages and the I/O check.
#include "failures/failures.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "platform/return_address.h"
#include "test_fakes.h"

namespace zelk::failures {
namespace {

using platform::IOCode;

// Checks the class name, message and code that failures carry, and the way a pending I/O result is
// turned into one. A table of codes drives the message test, while the class tests look at the
// objects through their common base. The pending result lives outside the tests, so the fixture
// clears it before and after its own. The last tests call the raising functions and inspect what
// arrives in the handler; for memory, the shared failure is created before GuardMemory has to
// raise it.
struct CodeCase {
  std::int32_t Code;
  std::u16string Message;
};

// GoogleTest finds this by the namespace of its argument, so it has to stay beside CodeCase; a
// failing row is then reported as, say, "code 106".
void PrintTo(const CodeCase& c, std::ostream* os) { *os << "code " << c.Code; }

class IOCodeMessages : public ::testing::TestWithParam<CodeCase> {};

TEST_P(IOCodeMessages, ChosenByTheCode) {
  const EInOutError failure(IOCode{GetParam().Code});
  EXPECT_EQ(platform::Number(failure.ErrorCode()), GetParam().Code);
  EXPECT_EQ(std::u16string(failure.Message()), GetParam().Message);
  EXPECT_EQ(failure.ClassName(), "EInOutError");
}

// A code without a text of its own gives "E/A-Fehler " and the signed decimal number. INT32_MIN
// makes the longest such message: 11 characters of text and 11 of number, 22 in all.
INSTANTIATE_TEST_SUITE_P(
    Table, IOCodeMessages,
    ::testing::Values(CodeCase{2, u"Datei nicht gefunden"},
                      // Table messages are never formatted: the placeholder stays.
                      CodeCase{3, u"Ungültiger Dateiname - %s"},
                      CodeCase{4, u"Zu viele geöffnete Dateien"},
                      CodeCase{5, u"Dateizugriff verweigert"},
                      CodeCase{100, u"Versuch hinter dem Dateiende zu lesen"},
                      CodeCase{101, u"Zu wenig Speicherplatz"},
                      CodeCase{106, u"Ungültige numerische Eingabe"}, CodeCase{0, u"E/A-Fehler 0"},
                      CodeCase{1, u"E/A-Fehler 1"}, CodeCase{7, u"E/A-Fehler 7"},
                      CodeCase{21, u"E/A-Fehler 21"}, CodeCase{28, u"E/A-Fehler 28"},
                      CodeCase{32, u"E/A-Fehler 32"}, CodeCase{104, u"E/A-Fehler 104"},
                      CodeCase{105, u"E/A-Fehler 105"}, CodeCase{131, u"E/A-Fehler 131"},
                      CodeCase{1117, u"E/A-Fehler 1117"}, CodeCase{-1, u"E/A-Fehler -1"},
                      CodeCase{INT32_MAX, u"E/A-Fehler 2147483647"},
                      CodeCase{INT32_MIN, u"E/A-Fehler -2147483648"}));

TEST(FailureClasses, NamesAreTheMostDerivedClassAndTheTreeHoldsThemAll) {
  const Exception base(u"m");
  const EHeapException heap(u"m");
  const EOutOfMemory memory(u"m");
  const EInOutError io(IOCode::FileNotFound);
  const EExternal external(u"m");
  const EIntError integer(u"m");
  const EDivByZero div(u"m");
  const ERangeError range(u"m");
  const EAccessViolation access(u"m");
  // The pointers are to the base, so the name must come from the object and not from the type it
  // is seen through.
  const std::pair<const Exception*, const char*> cases[] = {
      {&base, "Exception"}, {&heap, "EHeapException"}, {&memory, "EOutOfMemory"},
      {&io, "EInOutError"}, {&external, "EExternal"},  {&integer, "EIntError"},
      {&div, "EDivByZero"}, {&range, "ERangeError"},   {&access, "EAccessViolation"}};
  for (const auto& [failure, name] : cases) EXPECT_EQ(failure->ClassName(), name);

  EXPECT_NE(dynamic_cast<const EHeapException*>(&memory), nullptr);
  EXPECT_NE(dynamic_cast<const EIntError*>(&div), nullptr);
  EXPECT_NE(dynamic_cast<const EIntError*>(&range), nullptr);
  EXPECT_NE(dynamic_cast<const EExternal*>(&range), nullptr);
  EXPECT_NE(dynamic_cast<const EExternal*>(&access), nullptr);
  // The negative casts start from base pointers, which leaves the answer to the run-time type: an
  // access violation is external but no integer error, and an I/O error is not external.
  const Exception* accessBase = &access;
  const Exception* ioBase = &io;
  EXPECT_EQ(dynamic_cast<const EIntError*>(accessBase), nullptr);
  EXPECT_EQ(dynamic_cast<const EExternal*>(ioBase), nullptr);
}

TEST(FailureClasses, CopiesKeepClassNameAndMessage) {
  // Failures travel by copy through the throw; the built message lives in the object itself.
  const EInOutError original(IOCode{-2147483647 - 1});
  const EInOutError copy = original;
  // INT32_MIN gives the longest numbered message, so a copy that cut the text short would show
  // here.
  EXPECT_EQ(std::u16string(copy.Message()), u"E/A-Fehler -2147483648");
  EXPECT_EQ(copy.ErrorCode(), original.ErrorCode());
}

class CheckIOTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPendingIOResult(IOCode::None); }
  void TearDown() override { SetPendingIOResult(IOCode::None); }
};

TEST_F(CheckIOTest, NothingPendingRaisesNothing) {
  EXPECT_NO_THROW(CheckIO());
  EXPECT_EQ(PendingIOResult(), IOCode::None);
}

TEST_F(CheckIOTest, RaisesThePendingCodeAndResetsItFirst) {
  for (const IOCode code : {IOCode::AccessDenied, IOCode{32}, IOCode::InputNotOpen, IOCode{-1}}) {
    SetPendingIOResult(code);
    try {
      CheckIO();
      ADD_FAILURE() << "no failure for " << platform::Number(code);
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.ClassName(), "EInOutError");
      const auto* io = dynamic_cast<const EInOutError*>(&failure);
      // The ASSERT leaves the test on a null pointer, which keeps the next line from reading
      // through it.
      ASSERT_NE(io, nullptr);
      EXPECT_EQ(io->ErrorCode(), code);
      EXPECT_EQ(PendingIOResult(), IOCode::None) << "reset before the raise";
      EXPECT_EQ(failure.RaiseAddress() != nullptr, platform::kRaiseSitesKnown);
    }
    // The first call consumed the code, so a second one finds nothing to raise.
    EXPECT_NO_THROW(CheckIO());
  }
}

// Catching by base reference lets one helper serve every class. An exception outside this tree
// passes through to GoogleTest, which reports it as a failure.
template <class Raise>
void ExpectFailure(Raise raise, const char* className, std::u16string_view message) {
  try {
    raise();
    ADD_FAILURE() << "nothing raised";
  } catch (const Exception& failure) {
    EXPECT_EQ(failure.ClassName(), className);
    EXPECT_EQ(failure.Message(), message);
  }
}

TEST(RaisedFailures, CarryTheirFixedMessages) {
  // This is a plain Exception with its own text, unlike the EInOutError with "Datei nicht
  // gefunden" that code 2 gives.
  ExpectFailure(RaiseFileNotFound, "Exception", u"ZELK File not found!");
  ExpectFailure(RaiseDivByZero, "EDivByZero", u"Division durch Null");
  ExpectFailure(RaiseRangeError, "ERangeError", u"Fehler bei Bereichsprüfung");
}

TEST(RaisedFailures, OutOfMemoryIsOneSharedInstance) {
  CreateSharedOutOfMemory();
  const Exception* first = nullptr;
  for (int i = 0; i < 3; ++i) {
    try {
      GuardMemory([]() -> int { throw std::bad_alloc(); });
      ADD_FAILURE() << "nothing raised";
    } catch (const Exception& failure) {
      EXPECT_EQ(failure.ClassName(), "EOutOfMemory");
      EXPECT_EQ(failure.Message(), u"Zu wenig Arbeitsspeicher");
      // The address outlives the handler but is merely compared with later ones, not read through.
      if (first == nullptr) first = &failure;
      EXPECT_EQ(&failure, first) << "every raise is the same object";
    }
  }
}

}  // namespace
}  // namespace zelk::failures
