// Failure messages, the pending I/O result and the raising helpers.
#include "host/failures.h"

#include <exception>

#include "platform/process.h"

namespace zelk {
namespace {

// Keeps one I/O code per thread, 0 meaning none, until CheckIO turns it into an exception, and
// raises the other failures through a template that stamps the raising helper's return address.
// Out of memory goes its own way: one exception object is built ahead and rethrown.
thread_local std::int32_t pendingIOResult = 0;

// Held for the whole process so that raising it never creates an object.
std::exception_ptr sharedOutOfMemory;

template <class Failure>
[[noreturn]] void Raise(Failure failure, const void* address) {
  // Set before the throw, which copies the object: handlers see the copy.
  failure.SetRaiseAddress(address);
  throw failure;
}

}  // namespace

void Exception::SetOwnMessage(std::u16string_view text) {
  // Text longer than the array is cut to fit; ownLength_ is what was copied, and no terminator is
  // added.
  ownLength_ = text.copy(own_, std::size(own_));
}

EInOutError::EInOutError(std::int32_t code) : code_(code) {
  switch (code) {
    case 2:
      SetFixedMessage(u"Datei nicht gefunden");
      return;
    case 3:
      // Table messages are never formatted: the placeholder stays as it is.
      SetFixedMessage(u"Ungültiger Dateiname - %s");
      return;
    case 4:
      SetFixedMessage(u"Zu viele geöffnete Dateien");
      return;
    case 5:
      SetFixedMessage(u"Dateizugriff verweigert");
      return;
    case 100:
      SetFixedMessage(u"Versuch hinter dem Dateiende zu lesen");
      return;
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
  // Negated as unsigned, so even the lowest 32-bit value has a magnitude. The longest text is 11 +
  // 1 + 10 = 22 units, within the 24.
  std::uint32_t magnitude = code < 0 ? 0u - static_cast<std::uint32_t>(code) : static_cast<std::uint32_t>(code);
  if (code < 0) text[length++] = u'-';
  char16_t digits[10];
  std::size_t count = 0;
  do {
    // Digits come out last first, 207 as 7, 0, 2, and are then copied backwards.
    digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) text[length++] = digits[--count];
  SetOwnMessage(std::u16string_view(text, length));
}

void SetPendingIOResult(std::int32_t code) { pendingIOResult = code; }
std::int32_t PendingIOResult() { return pendingIOResult; }

ZELK_NOINLINE void CheckIO() {
  const std::int32_t code = pendingIOResult;
  if (code == 0) return;
  // Cleared before raising, or the next CheckIO, such as one while this failure is being reported,
  // would raise it again.
  pendingIOResult = 0;
  Raise(EInOutError(code), ZELK_RETURN_ADDRESS());
}

void CreateSharedOutOfMemory() {
  if (sharedOutOfMemory) return;
  EOutOfMemory failure(kOutOfMemoryMessage);
  // A shared object has no single raising place, so it carries this function's address.
  failure.SetRaiseAddress(reinterpret_cast<const void*>(&CreateSharedOutOfMemory));
  sharedOutOfMemory = std::make_exception_ptr(failure);
}

void RaiseOutOfMemory() {
  // The same instance every time; rethrowing it does not copy it.
  CreateSharedOutOfMemory();
  std::rethrow_exception(sharedOutOfMemory);
}

ZELK_NOINLINE void RaiseDivByZero() {
  Raise(EDivByZero(kDivByZeroMessage), ZELK_RETURN_ADDRESS());
}

ZELK_NOINLINE void RaiseRangeError() {
  Raise(ERangeError(kRangeErrorMessage), ZELK_RETURN_ADDRESS());
}

ZELK_NOINLINE void RaiseFileNotFound() {
  Raise(Exception(kFileNotFoundMessage), ZELK_RETURN_ADDRESS());
}

}  // namespace zelk
