// Exchanges over a pseudo-terminal with a small echoing loader on its master side: the
// pipelining rule, the single exchange, the pump inside a batch, short echoes.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "line/Line.h"
#include "line/LoaderConstants.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RecordingFront.h"

namespace fenwo {
namespace {

// Plays the device on the master side: echoes every character, takes the host's bit
// from data bit 0, frames a word every 24 characters from the first one, and answers
// each word during the next slot by clearing data bit 1 of the echo for a 1 bit.
class TEchoLoader {
 public:
  TEchoLoader(int master, std::function<uint32_t(uint32_t)> answer, uint32_t firstAnswer, size_t echoLimit = SIZE_MAX)
      : master_(master), answer_(std::move(answer)), current_(firstAnswer), echoLimit_(echoLimit) {
    thread_ = std::thread([this] { Run(); });
  }
  ~TEchoLoader() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    char in[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = ::read(master_, in, sizeof in);
      if (n <= 0) continue;
      std::string out;
      for (ssize_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        const size_t bit = position_ % SlotLength;
        const bool one = (current_ >> (SlotLength - 1 - bit)) & 1;
        word_ = (word_ << 1) | (c & 1u);
        if (bit == SlotLength - 1) {
          current_ = answer_(word_ & 0xFFFFFF);
          word_ = 0;
        }
        if (position_ < echoLimit_) out += static_cast<char>(one ? (c & ~2u) : c);
        ++position_;
      }
      size_t done = 0;
      while (done < out.size()) {
        const ssize_t w = ::write(master_, out.data() + done, out.size() - done);
        if (w > 0)
          done += static_cast<size_t>(w);
        else if (stop_)
          return;
      }
    }
  }

  int master_;
  std::function<uint32_t(uint32_t)> answer_;
  uint32_t current_;
  size_t echoLimit_;
  size_t position_ = 0;
  uint32_t word_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A different answer for every word, with the ready status.
uint32_t AnswerTo(uint32_t word) { return (((word >> 8) ^ 0x5A5A) & 0xFFFF) << 8 | ReadyStatus; }

constexpr uint32_t kFirstAnswer = 0x0BEEF0;

class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    front.settings[TSetting::comdevice] = pty.SlavePath();
    line.ReadMasks();
    ASSERT_TRUE(line.OpenPort()) << line.FPort.LastError();
  }

  std::string Batch(const std::vector<uint32_t>& words) const {
    std::string b;
    for (uint32_t w : words) b += line.EncodeWord(static_cast<int32_t>(w));
    return b;
  }

  uint32_t SlotAnswer(const std::string& batch, size_t k) const {
    return line.DecodeWord(std::string_view(batch).substr(k * SlotLength, SlotLength));
  }

  TPseudoTerminal pty;
  TRecordingFront front;
  TLoaderLine line{front};
};

TEST_F(ExchangeTest, AnswerToWordKOfABatchComesInSlotKPlusOne) {
  TEchoLoader device(pty.Master(), AnswerTo, kFirstAnswer);
  line.SetReadTimeout(5000);
  const uint32_t before = 0xABCD00;
  line.ExchangeWord(static_cast<int32_t>(before));

  std::vector<uint32_t> words;
  for (uint32_t k = 0; k < 33; ++k) words.push_back((0x40 + 2 * k) << 8 | cmdRead);
  std::string batch = Batch(words);
  const auto counters = line.Counters();
  ASSERT_EQ(line.ExchangeChars(batch), 33 * SlotLength);

  EXPECT_EQ(SlotAnswer(batch, 0), AnswerTo(before)) << "slot 0 answers the word before the batch";
  for (size_t k = 0; k < 32; ++k) {
    EXPECT_EQ(SlotAnswer(batch, k + 1), AnswerTo(words[k])) << "word " << k;
    const uint32_t a = AnswerTo(words[k]);
    const std::string bytes = line.AnswerBytes(std::string_view(batch).substr((k + 1) * SlotLength, SlotLength));
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), (a >> 8) & 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), (a >> 16) & 0xFF);
  }
  // The answer to the last word is still to come: it rides on the next slot.
  EXPECT_EQ(line.ExchangeWord(0), AnswerTo(words[32]));

  EXPECT_EQ(line.Counters().writes, counters.writes + 2) << "one write per exchange, never per word";
  EXPECT_EQ(line.Counters().reads, counters.reads + 2);
  EXPECT_EQ(line.Counters().charactersWritten, counters.charactersWritten + 34 * SlotLength);
  EXPECT_EQ(line.Counters().charactersRead, counters.charactersRead + 34 * SlotLength);
}

// The next batch goes out before the echo of this one is read: the echoes come back
// in order, each batch's slots answer as they would one batch at a time, and slot 0 of
// a batch answers the last word of the batch before it.
TEST_F(ExchangeTest, BatchesSentAheadAreAnsweredAsOneAtATime) {
  TEchoLoader device(pty.Master(), AnswerTo, kFirstAnswer);
  line.SetReadTimeout(5000);
  const uint32_t before = 0xABCD00;
  line.ExchangeWord(static_cast<int32_t>(before));

  std::vector<std::vector<uint32_t>> words(3);
  for (uint32_t b = 0; b < 3; ++b) {
    for (uint32_t k = 0; k < 33; ++k) words[b].push_back((0x1000 * (b + 1) + 2 * k) << 8 | cmdRead);
  }
  line.SendChars(Batch(words[0]));
  line.SendChars(Batch(words[1]));
  EXPECT_EQ(line.EchoesOwed(), 2u);
  std::vector<TEcho> echoes;
  echoes.push_back(line.TakeEcho());
  line.SendChars(Batch(words[2]));
  echoes.push_back(line.TakeEcho());
  echoes.push_back(line.TakeEcho());
  EXPECT_EQ(line.EchoesOwed(), 0u);
  EXPECT_EQ(front.pumps, 3) << "one pump per batch, between its write and its read";

  uint32_t previous = before;
  for (size_t b = 0; b < 3; ++b) {
    ASSERT_EQ(echoes[b].received, 33 * SlotLength) << "batch " << b;
    EXPECT_EQ(SlotAnswer(echoes[b].chars, 0), AnswerTo(previous)) << "slot 0 of batch " << b;
    for (size_t k = 0; k < 32; ++k) {
      EXPECT_EQ(SlotAnswer(echoes[b].chars, k + 1), AnswerTo(words[b][k])) << b << "/" << k;
    }
    previous = words[b][32];
  }
  EXPECT_EQ(line.ExchangeWord(0), AnswerTo(previous));
  EXPECT_EQ(line.Counters().charactersRead, line.Counters().charactersWritten);
}

TEST_F(ExchangeTest, SingleExchangeAnswersTheWordSentBeforeAndNeverPumps) {
  TEchoLoader device(pty.Master(), AnswerTo, kFirstAnswer);
  line.SetReadTimeout(5000);
  EXPECT_EQ(line.ExchangeWord(0xFFFE00), kFirstAnswer);
  EXPECT_EQ(line.ExchangeWord(0x000000), AnswerTo(0xFFFE00));
  EXPECT_EQ(line.ExchangeWord(0xC35A69), AnswerTo(0x000000));
  EXPECT_EQ(line.ExchangeWord(-512), AnswerTo(0xC35A69));  // bits above 23 never go out
  EXPECT_EQ(line.ExchangeWord(0), AnswerTo(0xFFFE00));
  EXPECT_EQ(line.Counters().writes, 5u);
  EXPECT_EQ(line.Counters().reads, 5u);
  EXPECT_EQ(front.pumps, 0);
}

TEST_F(ExchangeTest, BatchPumpsOnceBetweenItsWriteAndItsRead) {
  TEchoLoader device(pty.Master(), AnswerTo, kFirstAnswer);
  line.SetReadTimeout(5000);
  std::vector<std::pair<uint64_t, uint64_t>> atPump;
  front.onPump = [&] { atPump.emplace_back(line.Counters().writes, line.Counters().reads); };
  std::string batch = Batch(std::vector<uint32_t>(20, 0xFFFE00));
  line.ExchangeChars(batch);
  ASSERT_EQ(front.pumps, 1);
  EXPECT_EQ(atPump[0], std::make_pair(uint64_t{1}, uint64_t{0}));
  for (size_t k = 2; k < 20; ++k) EXPECT_EQ(SlotAnswer(batch, k), AnswerTo(0xFFFE00)) << k;
}

TEST_F(ExchangeTest, PositionsTheEchoDidNotReachKeepWhatWasSent) {
  const size_t echoed = 2 * SlotLength + 7;
  TEchoLoader device(pty.Master(), AnswerTo, kFirstAnswer, echoed);
  line.SetReadTimeout(100);
  const std::string sent = Batch({0x000100, 0x000200, 0x000300, 0x000400});
  std::string batch = sent;
  EXPECT_EQ(line.ExchangeChars(batch), echoed);
  EXPECT_EQ(batch.substr(echoed), sent.substr(echoed));
  EXPECT_EQ(SlotAnswer(batch, 1), AnswerTo(0x000100));
  // With the default drive characters and mask, what was sent decodes as 0 bits.
  EXPECT_EQ(SlotAnswer(batch, 3), 0u);
  EXPECT_EQ(SlotAnswer(batch, 2) & 0x1FFFF, 0u) << "the unreached 17 positions of slot 2";
}

TEST_F(ExchangeTest, SilentLineDecodesFromTheCharactersSent) {
  // Nobody on the master side: every read ends at its limit with nothing.
  EXPECT_EQ(line.ExchangeWord(0xFFFE00), 0u);
  std::string batch = Batch({0xFFFE00, 0xFFFE00});
  EXPECT_EQ(line.ExchangeChars(batch), 0u);
  EXPECT_EQ(SlotAnswer(batch, 1), 0u);
  line.FInvertMask = 0xFFFFFF;
  EXPECT_EQ(line.ExchangeWord(0xFFFE00), 0xFFFFFFu);
  EXPECT_EQ(line.Counters().charactersRead, 0u);
  EXPECT_EQ(line.Counters().charactersWritten, 4 * SlotLength);
}

TEST_F(ExchangeTest, ExchangesOnAClosedPortDoNotRaise) {
  line.ClosePort();
  EXPECT_EQ(line.ExchangeWord(0xFFFE00), 0u);
  std::string batch = Batch({0x000000});
  EXPECT_EQ(line.ExchangeChars(batch), 0u);
  EXPECT_EQ(front.pumps, 1);
}

}  // namespace
}  // namespace fenwo
