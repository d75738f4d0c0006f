#pragma once
// The receive path of a USB-serial adapter, as fenwo-sim's --latency models it: the
// adapter holds the characters it receives and hands them on in packets, when `packet`
// of them have gathered or when its latency timer runs out; the timer starts again with
// every packet, also an empty one (as an FTDI chip's does).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>

namespace fenwo {

class TEchoLatency {
 public:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  // latencyNs > 0, packet > 0.
  TEchoLatency(int64_t latencyNs, size_t packet) : latencyNs_(latencyNs), packet_(packet) {}

  // A character that reaches the adapter at arrivalNs, never before the one before it.
  void Take(int64_t arrivalNs) { held_.push_back(arrivalNs); }

  // Hands on every packet that has gone by nowNs, oldest first: release(n, atNs) for
  // the n oldest characters held, before they are dropped from Held().
  template <class TRelease>
  void Settle(int64_t nowNs, TRelease&& release);

  // When the next packet can go at the earliest (kNever while nothing is held).
  int64_t NextNs() const;

  size_t Held() const { return held_.size(); }
  void Clear() { held_.clear(); }

 private:
  const int64_t latencyNs_;
  const size_t packet_;
  std::deque<int64_t> held_;  // arrival times of the characters held
  int64_t timerNs_ = 0;       // when the timer last started
};

template <class TRelease>
void TEchoLatency::Settle(int64_t nowNs, TRelease&& release) {
  for (;;) {
    const int64_t tick = timerNs_ + latencyNs_;
    if (held_.empty()) {
      // The timer keeps running out and starting again with empty packets.
      if (nowNs >= tick) timerNs_ += (nowNs - timerNs_) / latencyNs_ * latencyNs_;
      return;
    }
    const int64_t full = held_.size() >= packet_ ? held_[packet_ - 1] : kNever;
    if (full <= tick && full <= nowNs) {
      release(packet_, full);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(packet_));
      timerNs_ = full;
      continue;
    }
    if (tick > nowNs) return;
    // The timer ran out: what has come by then goes, perhaps nothing.
    size_t n = 0;
    while (n < held_.size() && held_[n] <= tick) ++n;
    if (n > 0) {
      release(n, tick);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    timerNs_ = tick;
  }
}

inline int64_t TEchoLatency::NextNs() const {
  if (held_.empty()) return kNever;
  const int64_t tick = timerNs_ + latencyNs_;
  return held_.size() >= packet_ ? std::min(tick, held_[packet_ - 1]) : tick;
}

// The adapter of fenwo-sim's --latency MS and --packet N; none for a latency of 0.
inline std::unique_ptr<TEchoLatency> MakeEchoLatency(uint32_t latencyMs, uint32_t packet) {
  if (latencyMs == 0) return nullptr;
  return std::make_unique<TEchoLatency>(int64_t{latencyMs} * 1'000'000, packet);
}

}  // namespace fenwo
