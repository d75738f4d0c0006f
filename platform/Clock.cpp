#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace fenwo {

uint32_t TimeGetTime() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t SteadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

void WaitUntilNs(int64_t deadlineNs) {
#ifndef _WIN32
  const int64_t sleepNs = deadlineNs - kSpunTailNs - SteadyNs();
  if (sleepNs > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(sleepNs));
#endif
  while (SteadyNs() < deadlineNs) {}
}

}  // namespace fenwo
