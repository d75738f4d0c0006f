#pragma once
// Monotonic clocks: the millisecond clock of the run and the high-resolution wait.

#include <cstdint>

namespace fenwo {

// Milliseconds on a monotonic clock, wrapping at 2^32. Differences are taken by
// subtraction and compared as signed 32-bit values.
uint32_t TimeGetTime();

}  // namespace fenwo
