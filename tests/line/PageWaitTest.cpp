// The line's timing on a fake port and clock: the waits after a page's erase and write
// words never end before the word has surely left the line plus the wait, whatever the
// adapter does with the echo; the echo that comes meanwhile is kept; and every read
// limit covers the line time of what it waits for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "line/Line.h"
#include "platform/Clock.h"
#include "sim/SimLatency.h"
#include "tests/support/RecordingFront.h"

namespace fenwo {
namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int64_t PageWaitNsForTest = 8 * kMs;  // the wait after a page's erase and write

// A line and an adapter in fake time. The host's characters go on the wire one after
// another at wireCharNs each, from startDelayNs after their write at the soonest; each
// echo reaches the adapter when its character ends and is handed on as the adapter's
// receive path has it, usbDelayNs later. The device only echoes (or, when silent after
// `echoes` characters, nothing more).
class TFakeLine final : public TLineIo {
 public:
  struct TConfig {
    int64_t wireCharNs;
    int64_t latencyNs = 0;  // 0: every echo is handed on at once
    size_t packet = 62;
    int64_t startDelayNs = 0;
    int64_t usbDelayNs = 0;
    size_t echoes = SIZE_MAX;  // how many characters the device echoes at all
  };
  explicit TFakeLine(const TConfig& config) : config_(config) {
    if (config.latencyNs > 0) adapter_ = std::make_unique<TEchoLatency>(config.latencyNs, config.packet);
  }

  struct TWrite {
    int64_t atNs;
    size_t first;  // index of its first character on the wire
    size_t n;
  };
  struct TRead {
    int64_t atNs;
    int64_t deadlineNs;
  };
  std::vector<TWrite> writes;
  std::vector<TRead> reads;
  std::vector<int64_t> endNs;  // when each character written ends on the wire

  int64_t NowNs() override { return now_; }

  bool Write(const char* data, size_t n, size_t& count) override {
    writes.push_back({now_, sent_.size(), n});
    int64_t start = std::max(now_ + config_.startDelayNs, wireFreeNs_);
    for (size_t i = 0; i < n; ++i) {
      start += config_.wireCharNs;
      endNs.push_back(start);
      sent_.push_back(data[i]);
      if (sent_.size() > config_.echoes) continue;
      // The echo reaches the adapter as the character ends.
      if (adapter_) {
        adapter_->Take(start);
        deliverNs_.push_back(TEchoLatency::kNever);
      } else {
        deliverNs_.push_back(start + config_.usbDelayNs);
      }
    }
    wireFreeNs_ = start;
    count = n;
    return true;
  }

  bool Read(char* data, size_t n, size_t& count, int64_t deadlineNs, bool some) override {
    reads.push_back({now_, deadlineNs});
    count = 0;
    // Returns when enough has been handed on, or at the deadline. Nothing is written
    // while the host reads, so what is on the line now decides.
    const int64_t enough = DeliveryNs(taken_ + (some ? 1 : n) - 1);
    now_ = std::max(now_, std::min(deadlineNs, enough));
    Settle(now_);
    while (count < n && taken_ < deliverNs_.size() && deliverNs_[taken_] <= now_) {
      data[count++] = sent_[taken_++];
    }
    return true;
  }

  void WaitUntil(int64_t deadlineNs) override { now_ = std::max(now_, deadlineNs); }

 private:
  // When echo i is handed to the host, with what has been written so far.
  int64_t DeliveryNs(size_t i) const {
    if (i >= deliverNs_.size()) return TEchoLatency::kNever;
    if (deliverNs_[i] != TEchoLatency::kNever) return deliverNs_[i];
    TEchoLatency copy = *adapter_;
    size_t first = deliverNs_.size() - copy.Held();
    int64_t result = TEchoLatency::kNever;
    while (result == TEchoLatency::kNever && copy.Held() > 0) {
      copy.Settle(copy.NextNs(), [&](size_t k, int64_t atNs) {
        if (i >= first && i < first + k) result = atNs + config_.usbDelayNs;
        first += k;
      });
    }
    return result;
  }

  // Hands on what the adapter has handed on by nowNs.
  void Settle(int64_t nowNs) {
    if (!adapter_) return;
    adapter_->Settle(nowNs, [&](size_t k, int64_t atNs) {
      const size_t first = deliverNs_.size() - adapter_->Held();
      for (size_t i = 0; i < k; ++i) deliverNs_[first + i] = atNs + config_.usbDelayNs;
    });
  }

  TConfig config_;
  std::unique_ptr<TEchoLatency> adapter_;
  int64_t now_ = 1000 * kMs;
  int64_t wireFreeNs_ = 0;
  std::string sent_;
  std::vector<int64_t> deliverNs_;  // when each echo is handed to the host (kNever: held)
  size_t taken_ = 0;
};

struct TWaitCase {
  const char* name;
  uint32_t baud;
  TFakeLine::TConfig config;  // wireCharNs 0: the line's own character time
};

class PageWait : public ::testing::TestWithParam<TWaitCase> {};

// Four pages as the run sends them: fill batch (36 words, erase last), wait, write batch
// (2 words), wait. No batch may be written before the previous one's last character
// has ended on the wire plus 8000 us.
TEST_P(PageWait, NeverEndsBeforeTheLastCharacterHasLeftPlusTheWait) {
  TRecordingFront front;
  TLoaderLine line(front);
  line.SetLineTiming(GetParam().baud, 5);
  line.SetReadTimeout(50);
  TFakeLine::TConfig config = GetParam().config;
  if (config.wireCharNs == 0) config.wireCharNs = line.CharacterNs();
  TFakeLine fake(config);
  line.SetIo(&fake);

  for (int page = 0; page < 4; ++page) {
    line.SendChars(std::string(36 * SlotLength, static_cast<char>(0xFE + (page & 1))));
    line.WaitAfterLastCharacter(8000);
    while (line.EchoesOwed() > 1) (void)line.TakeEcho();
    line.SendChars(std::string(2 * SlotLength, static_cast<char>(0xFF)));
    line.WaitAfterLastCharacter(8000);
    while (line.EchoesOwed() > 1) (void)line.TakeEcho();
  }
  line.SendChars(std::string(33 * SlotLength, static_cast<char>(0xFE)));  // the first verify block

  ASSERT_EQ(fake.writes.size(), 9u);
  for (size_t k = 1; k < fake.writes.size(); ++k) {
    const TFakeLine::TWrite& before = fake.writes[k - 1];
    const int64_t lastEnd = fake.endNs[before.first + before.n - 1];
    EXPECT_GE(fake.writes[k].atNs, lastEnd + 8 * kMs) << "write " << k << " came too soon";
    if (config.echoes == SIZE_MAX) {
      // Timed from the echo, not from some long limit: no later than the adapter's
      // timer, a packet's worth of characters and the delays allow.
      const int64_t slack = config.latencyNs + int64_t{static_cast<int64_t>(config.packet)} * line.CharacterNs() +
                            config.startDelayNs + config.usbDelayNs + kMs;
      EXPECT_LE(fake.writes[k].atNs, lastEnd + 8 * kMs + slack) << "write " << k;
    }
  }
  if (config.echoes == SIZE_MAX) {
    // Every echo character taken into its batch, none dropped.
    while (line.EchoesOwed() > 1) {
      const TEcho echo = line.TakeEcho();
      EXPECT_EQ(echo.received, echo.chars.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Adapters, PageWait,
    ::testing::Values(TWaitCase{"EchoAtOnce", 115200, {0}}, TWaitCase{"Ftdi16ms", 115200, {0, 16 * kMs, 62}},
                      TWaitCase{"Ftdi1ms", 115200, {0, 1 * kMs, 62}},
                      TWaitCase{"Packets32Timer4ms", 115200, {0, 4 * kMs, 32}},
                      TWaitCase{"SlowUsbBothWays", 115200, {0, 16 * kMs, 62, 3 * kMs, 2 * kMs}},
                      // A line that carries fewer data bits than the port was told: faster than the
                      // line time the host reckons with.
                      TWaitCase{"FasterLine", 115200, {60'000, 16 * kMs, 62}},
                      TWaitCase{"Slow2400Baud", 2400, {0, 16 * kMs, 62}},
                      // The device falls silent in the second page's fill batch: the waits run from
                      // the end of each read limit.
                      TWaitCase{"EchoStops", 115200, {0, 16 * kMs, 62, 0, 0, 36 * SlotLength + 48 + 300}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every read limit is the typed one beyond the line time of the characters it waits
// for, also when a batch's echo is read while the next batch is on the line.
TEST(ReadLimit, CoversTheLineTimeOfWhatIsOwed) {
  for (const uint32_t baud : {115200u, 4800u, 1200u}) {
    TRecordingFront front;
    TLoaderLine line(front);
    line.SetLineTiming(baud, 5);
    line.SetReadTimeout(2050);
    TFakeLine fake({line.CharacterNs()});
    line.SetIo(&fake);
    const int64_t c = line.CharacterNs();

    (void)line.ExchangeWord(0xFFFE00);
    ASSERT_EQ(fake.reads.size(), 1u);
    EXPECT_GE(fake.reads[0].deadlineNs - fake.reads[0].atNs, 2050 * kMs + 24 * c) << baud;

    const size_t upload = 65 * SlotLength;
    line.SendChars(std::string(upload, static_cast<char>(0xFE)));
    line.SendChars(std::string(upload, static_cast<char>(0xFE)));
    const TEcho first = line.TakeEcho();
    EXPECT_EQ(first.received, upload);
    EXPECT_GE(fake.reads.back().deadlineNs - fake.reads.back().atNs, 2050 * kMs + int64_t{upload} * c) << baud;
    const TEcho second = line.TakeEcho();
    EXPECT_EQ(second.received, upload);
    EXPECT_GE(fake.reads.back().deadlineNs - fake.reads.back().atNs, 2050 * kMs + int64_t{upload} * c) << baud;
  }
}

// The wait on the real clock, which sleeps for most of a page wait and spins its end:
// it never returns before its deadline, however long (shorter than the spun stretch,
// about that long, a page wait, or already past).
TEST(PageWaitOnTheClock, NeverEndsBeforeItsDeadline) {
  for (const int64_t waitNs : {int64_t{-1000}, int64_t{0}, int64_t{50'000}, kSpunTailNs, kSpunTailNs + 1,
                               int64_t{PageWaitNsForTest}, int64_t{20 * kMs}}) {
    for (int i = 0; i < 20; ++i) {
      const int64_t deadline = SteadyNs() + waitNs;
      WaitUntilNs(deadline);
      const int64_t end = SteadyNs();
      ASSERT_GE(end, deadline) << waitNs << " ns, pass " << i;
    }
  }
}

}  // namespace
}  // namespace fenwo
