// Failure messages, the pending I/O result and the raising helpers.
#include "failures/failures.h"

#include <exception>

#include "platform/return_address.h"

namespace zelk::failures {
namespace {

// Held for the whole process so that raising it never creates an object.
std::exception_ptr sharedOutOfMemory;

template <class Failure>
[[noreturn]] void Raise(Failure failure, const void* address) {
  failure.SetRaiseAddress(address);
  throw failure;
}

}  // namespace

void Exception::SetOwnMessage(std::u16string_view text) {
  ownLength_ = text.copy(own_, std::size(own_));
}

EInOutError::EInOutError(IOCode code) : code_(code) {
  switch (platform::Number(code)) {
    case platform::Number(IOCode::FileNotFound):
      SetFixedMessage(u"Datei nicht gefunden");
      return;
    case platform::Number(IOCode::PathNotFound):
      // Table messages are never formatted: the placeholder stays as it is.
      SetFixedMessage(u"Ungültiger Dateiname - %s");
      return;
    case platform::Number(IOCode::TooManyOpenFiles):
      SetFixedMessage(u"Zu viele geöffnete Dateien");
      return;
    case platform::Number(IOCode::AccessDenied):
      SetFixedMessage(u"Dateizugriff verweigert");
      return;
    case platform::Number(IOCode::ShortRecord):
      SetFixedMessage(u"Versuch hinter dem Dateiende zu lesen");
      return;
    // The table's two rows for codes that nothing in the system produces.
    case 101:
      SetFixedMessage(u"Zu wenig Speicherplatz");
      return;
    case 106:
      SetFixedMessage(u"Ungültige numerische Eingabe");
      return;
    default:
      break;
  }
  char16_t text[24] = u"E/A-Fehler ";
  std::size_t length = 11;
  const std::int32_t number = platform::Number(code);
  std::uint32_t magnitude =
      number < 0 ? 0u - static_cast<std::uint32_t>(number) : static_cast<std::uint32_t>(number);
  if (number < 0) text[length++] = u'-';
  char16_t digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) text[length++] = digits[--count];
  SetOwnMessage(std::u16string_view(text, length));
}

thread_local constinit IOCode detail::pendingIOResult = IOCode::None;

ZELK_NOINLINE void detail::RaisePendingIOResult() {
  const IOCode code = pendingIOResult;
  pendingIOResult = IOCode::None;
  Raise(EInOutError(code), ZELK_RETURN_ADDRESS());
}

void CreateSharedOutOfMemory() {
  if (sharedOutOfMemory) return;
  EOutOfMemory failure(kOutOfMemoryMessage);
  failure.SetRaiseAddress(reinterpret_cast<const void*>(&CreateSharedOutOfMemory));
  sharedOutOfMemory = std::make_exception_ptr(failure);
}

void RaiseOutOfMemory() {
  // The same instance every time; rethrowing it does not copy it.
  CreateSharedOutOfMemory();
  std::rethrow_exception(sharedOutOfMemory);
}

ZELK_NOINLINE void RaiseDivByZero() { Raise(EDivByZero(kDivByZeroMessage), ZELK_RETURN_ADDRESS()); }

ZELK_NOINLINE void RaiseRangeError() {
  Raise(ERangeError(kRangeErrorMessage), ZELK_RETURN_ADDRESS());
}

ZELK_NOINLINE void RaiseFileNotFound() {
  Raise(Exception(kFileNotFoundMessage), ZELK_RETURN_ADDRESS());
}

}  // namespace zelk::failures
