// Private to the failure library: the code address a raising helper returns to, which the
// last-resort report shows. Used only inside functions that are never inlined.
#pragma once

#if defined(_MSC_VER)
#include <intrin.h>
#define ZELK_RETURN_ADDRESS() _ReturnAddress()
#define ZELK_NOINLINE __declspec(noinline)
#else
#define ZELK_RETURN_ADDRESS() __builtin_extract_return_addr(__builtin_return_address(0))
#define ZELK_NOINLINE __attribute__((noinline))
#endif
