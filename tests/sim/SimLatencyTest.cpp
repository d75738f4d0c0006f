// The adapter's receive path of fenwo-sim --latency, on its own: packets of N go when
// their last character has come, the rest when the timer runs out, and the timer starts
// again with every packet, also an empty one.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/SimLatency.h"

namespace fenwo {
namespace {

constexpr int64_t kMs = 1'000'000;

// The packets handed on by nowNs: (characters, when).
std::vector<std::pair<size_t, int64_t>> Settle(TEchoLatency& adapter, int64_t nowNs) {
  std::vector<std::pair<size_t, int64_t>> packets;
  adapter.Settle(nowNs, [&](size_t n, int64_t at) { packets.emplace_back(n, at); });
  return packets;
}

using TPackets = std::vector<std::pair<size_t, int64_t>>;

TEST(EchoLatency, FullPacketsGoAtOnceTheRestWhenTheTimerRunsOut) {
  TEchoLatency adapter(16 * kMs, 4);
  // The timer last ran out at 0; ten characters 1 ms apart from 100 ms on.
  (void)Settle(adapter, 100 * kMs);
  for (int i = 0; i < 10; ++i) adapter.Take((100 + i) * kMs);
  EXPECT_EQ(Settle(adapter, 105 * kMs), (TPackets{{4, 103 * kMs}}));
  EXPECT_EQ(adapter.Held(), 6u);
  EXPECT_EQ(adapter.NextNs(), 107 * kMs) << "the fourth of the next packet";
  // The last two wait for the timer, which started again with the second packet.
  EXPECT_EQ(Settle(adapter, 200 * kMs), (TPackets{{4, 107 * kMs}, {2, 123 * kMs}}));
  EXPECT_EQ(adapter.Held(), 0u);
  EXPECT_EQ(adapter.NextNs(), TEchoLatency::kNever);
}

TEST(EchoLatency, TheTimerKeepsRunningWhileNothingComes) {
  TEchoLatency adapter(16 * kMs, 62);
  (void)Settle(adapter, 1000 * kMs);  // timer runs out at 992, 1008, ...
  adapter.Take(1001 * kMs);
  adapter.Take(1002 * kMs);
  EXPECT_EQ(adapter.NextNs(), 1008 * kMs);
  EXPECT_TRUE(Settle(adapter, 1007 * kMs).empty());
  EXPECT_EQ(Settle(adapter, 1008 * kMs), (TPackets{{2, 1008 * kMs}}));
}

TEST(EchoLatency, ACharacterStillToComeWaitsForALaterTimer) {
  TEchoLatency adapter(4 * kMs, 62);
  (void)Settle(adapter, 0);
  adapter.Take(1 * kMs);
  adapter.Take(9 * kMs);  // paced: reaches the adapter in the future
  // At 4 only the first has come; the timer starts again empty at 8; the second goes at 12.
  EXPECT_EQ(Settle(adapter, 20 * kMs), (TPackets{{1, 4 * kMs}, {1, 12 * kMs}}));
}

TEST(EchoLatency, PacketsOfOneHoldNothing) {
  TEchoLatency adapter(16 * kMs, 1);
  for (int i = 0; i < 3; ++i) adapter.Take((10 + i) * kMs);
  EXPECT_EQ(Settle(adapter, 12 * kMs), (TPackets{{1, 10 * kMs}, {1, 11 * kMs}, {1, 12 * kMs}}));
}

}  // namespace
}  // namespace fenwo
