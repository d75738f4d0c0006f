#pragma once
// Monotonic clocks: the millisecond clock of the run and the high-resolution wait.

#include <cstdint>

namespace fenwo {

// Milliseconds on a monotonic clock, wrapping at 2^32. Differences are taken by
// subtraction and compared as signed 32-bit values.
uint32_t TimeGetTime();

// Nanoseconds on the high-resolution monotonic clock.
int64_t SteadyNs();

// Returns at deadlineNs on that clock, never before: a long wait sleeps for most of its
// time and spins only its last stretch (kSpunTailNs), which a sleep that wakes a little
// late would otherwise make longer. Where a sleep may take a whole timer tick (Windows)
// the wait is spun throughout.
void WaitUntilNs(int64_t deadlineNs);
constexpr int64_t kSpunTailNs = 1'000'000;

}  // namespace fenwo
