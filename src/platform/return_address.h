// The code address a raising helper returns to, which the last-resort report shows. Used only
// inside functions that are never inlined. WebAssembly code has no addresses to take (the
// compiler's intrinsic aborts there), so that platform records none and reports place 0.
#pragma once

#if defined(_MSC_VER)
#include <intrin.h>
#define ZELK_RETURN_ADDRESS() _ReturnAddress()
#define ZELK_NOINLINE __declspec(noinline)
#elif defined(__EMSCRIPTEN__)
#define ZELK_RETURN_ADDRESS() nullptr
#define ZELK_NOINLINE __attribute__((noinline))
#define ZELK_NO_CODE_ADDRESSES 1
#else
#define ZELK_RETURN_ADDRESS() __builtin_extract_return_addr(__builtin_return_address(0))
#define ZELK_NOINLINE __attribute__((noinline))
#endif

namespace zelk::platform {

// Whether a raise records where it happened.
#if defined(ZELK_NO_CODE_ADDRESSES)
inline constexpr bool kRaiseSitesKnown = false;
#else
inline constexpr bool kRaiseSitesKnown = true;
#endif

}  // namespace zelk::platform
