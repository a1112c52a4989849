// The run failures: a small class tree whose names the user sees, and the I/O check.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>

#include "platform/io_code.h"

namespace zelk::failures {

using platform::IOCode;

// A failure carries its class name, a fixed UTF-16 message and the place it was raised.
// Messages live in static storage or in the object itself, so copying one never allocates.
class Exception {
 public:
  explicit Exception(std::u16string_view fixedMessage) : fixed_(fixedMessage) {}
  virtual ~Exception() = default;

  virtual std::string_view ClassName() const { return "Exception"; }
  std::u16string_view Message() const {
    return fixed_.data() != nullptr ? fixed_ : std::u16string_view(own_, ownLength_);
  }

  // Where the failure was raised, for the last-resort report; null when unknown.
  const void* RaiseAddress() const { return raiseAddress_; }
  void SetRaiseAddress(const void* address) { raiseAddress_ = address; }

 protected:
  // For messages built when the failure is created.
  Exception() = default;
  // A message in static storage, kept by reference.
  void SetFixedMessage(std::u16string_view text) { fixed_ = text; }
  void SetOwnMessage(std::u16string_view text);

 private:
  std::u16string_view fixed_;
  char16_t own_[24] = {};
  std::size_t ownLength_ = 0;
  const void* raiseAddress_ = nullptr;
};

#define ZELK_FAILURE_CLASS(Name, Parent)                          \
  class Name : public Parent {                                    \
   public:                                                        \
    using Parent::Parent;                                         \
    std::string_view ClassName() const override { return #Name; } \
  }

ZELK_FAILURE_CLASS(EHeapException, Exception);
ZELK_FAILURE_CLASS(EOutOfMemory, EHeapException);
ZELK_FAILURE_CLASS(EExternal, Exception);
ZELK_FAILURE_CLASS(EIntError, EExternal);
ZELK_FAILURE_CLASS(EDivByZero, EIntError);
ZELK_FAILURE_CLASS(ERangeError, EIntError);
ZELK_FAILURE_CLASS(EAccessViolation, EExternal);

#undef ZELK_FAILURE_CLASS

class EInOutError : public Exception {
 public:
  explicit EInOutError(IOCode code);
  std::string_view ClassName() const override { return "EInOutError"; }
  IOCode ErrorCode() const { return code_; }

 private:
  IOCode code_;
};

// The fixed messages that more than one place raises.
inline constexpr std::u16string_view kFileNotFoundMessage = u"ZELK File not found!";
inline constexpr std::u16string_view kDivByZeroMessage = u"Division durch Null";
inline constexpr std::u16string_view kRangeErrorMessage = u"Fehler bei Bereichsprüfung";
inline constexpr std::u16string_view kOutOfMemoryMessage = u"Zu wenig Arbeitsspeicher";

namespace detail {
extern thread_local constinit IOCode pendingIOResult;
// Resets the pending result and raises its failure; the place is where CheckIO stands.
[[noreturn]] void RaisePendingIOResult();
}  // namespace detail

// The pending I/O result of the calling thread: None, or the code of a failed operation.
inline void SetPendingIOResult(IOCode code) { detail::pendingIOResult = code; }
inline IOCode PendingIOResult() { return detail::pendingIOResult; }

// Raises EInOutError for a pending I/O result, which it resets first. It runs after every file
// and console operation, so the question is asked in place.
inline void CheckIO() {
  if (detail::pendingIOResult != IOCode::None) [[unlikely]]
    detail::RaisePendingIOResult();
}

// Creates the one out-of-memory failure; done at process start, before anything can run short.
void CreateSharedOutOfMemory();
[[noreturn]] void RaiseOutOfMemory();

[[noreturn]] void RaiseDivByZero();
[[noreturn]] void RaiseRangeError();
[[noreturn]] void RaiseFileNotFound();

// Runs `work`, turning a refused allocation into the shared out-of-memory failure.
template <class Work>
decltype(auto) GuardMemory(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

}  // namespace zelk::failures
