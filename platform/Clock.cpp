/*
 * Reads the steady clock, which system time changes never move, in milliseconds.
 */
#include "platform/Clock.h"

#include <chrono>

namespace fenwo {

uint32_t TimeGetTime() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace fenwo
