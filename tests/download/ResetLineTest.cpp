// The chip's reset through a modem line while the run waits for the loader (--reset):
// through the serial port's interface on a line inside the process, which records what
// the port does with its modem lines. The device behind it runs its application (the
// line only echoes) until the wired line is turned off, which resets it into its loader,
// as a capacitor from that line to RESET does.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadRun.h"
#include "platform/InProcessLine.h"
#include "sim/SimDevice.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

struct TModemEvent {
  TModemLine line;
  bool on;
  bool operator==(const TModemEvent&) const = default;
};

// The simulated device's line, with the application in front of the loader until a reset.
class TResetWiredLine final : public TInProcessLine {
 public:
  TResetWiredLine(std::shared_ptr<TInProcessLine> device, TSimDevice& sim, TModemLine wired, bool hasModemLines)
      : device_(std::move(device)), sim_(sim), wired_(wired), hasModemLines_(hasModemLines) {}

  bool SetLine(uint32_t baudRate, uint8_t byteSize, std::string& error) override {
    return device_->SetLine(baudRate, byteSize, error);
  }
  bool Write(const uint8_t* data, size_t n, size_t& count, uint32_t limitMs, std::string& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inApplication_) return device_->Write(data, n, count, limitMs, error);
    echo_.insert(echo_.end(), data, data + n);  // the application ignores the line
    count = n;
    return true;
  }
  bool Read(uint8_t* data, size_t n, size_t& count, uint32_t limitMs, std::string& error) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!inApplication_ && echo_.empty()) {
      lock.unlock();
      return device_->Read(data, n, count, limitMs, error);
    }
    count = 0;
    while (count < n && !echo_.empty()) {
      data[count++] = echo_.front();
      echo_.pop_front();
    }
    lock.unlock();
    if (count < n) std::this_thread::sleep_for(std::chrono::milliseconds(limitMs));
    return true;
  }
  bool SetModemLine(TModemLine line, bool on, std::string& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasModemLines_) {
      error = "this adapter has no modem lines";
      return false;
    }
    events.push_back({line, on});
    if (line == wired_ && !on && inApplication_) {
      inApplication_ = false;
      sim_.Reset();  // the loader, waiting for the key
    }
    return true;
  }
  void Purge() override {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_.clear();
    device_->Purge();
  }

  std::vector<TModemEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events;
  }

 private:
  std::shared_ptr<TInProcessLine> device_;
  TSimDevice& sim_;
  const TModemLine wired_;
  const bool hasModemLines_;
  std::mutex mutex_;
  std::deque<uint8_t> echo_;
  bool inApplication_ = true;
  std::vector<TModemEvent> events;
};

struct TResetFixture {
  explicit TResetFixture(TModemLine wired, bool hasModemLines = true) {
    TSimOptions options;
    options.device = "tiny13";
    sim = TSimDevice::StartInProcess(options);
    std::string error;
    std::shared_ptr<TInProcessLine> device = TakeInProcessLine(sim->SlavePath(), error);
    line = std::make_shared<TResetWiredLine>(device, *sim, wired, hasModemLines);
    name = sim->SlavePath() + ":reset-wired";
    EXPECT_TRUE(RegisterInProcessLine(name, line));
    front.settings[TSetting::comdevice] = name;
    front.deviceIndex = 4;  // no safety limit: any first word
    front.settings[TSetting::Edit1] = "$FILLBYTE 40 $A5";
    front.linkTestMs = 100;
  }
  ~TResetFixture() {
    UnregisterInProcessLine(name);
    ReleaseInProcessLine(sim->SlavePath());
  }
  // Cancels once the run has waited ms.
  void CancelAfter(uint32_t ms) {
    front.onWaiting = [this, ms](uint32_t elapsed) {
      if (elapsed >= ms) run.FCancel = true;
    };
  }

  std::unique_ptr<TSimDevice> sim;
  std::shared_ptr<TResetWiredLine> line;
  std::string name;
  TRecordingFront front;
  TDownloadRun run{front};
};

constexpr TModemEvent kDtrOff{TModemLine::Dtr, false}, kDtrOn{TModemLine::Dtr, true};
constexpr TModemEvent kRtsOff{TModemLine::Rts, false}, kRtsOn{TModemLine::Rts, true};

// The chosen line pulses once at the start of the wait; the chip, reset, answers, and
// nothing more is pulsed.
TEST(ResetLine, APulseAtTheStartOfTheWaitResetsTheChipIntoItsLoader) {
  for (const TResetLine reset : {TResetLine::Dtr, TResetLine::Rts}) {
    const TModemLine wired = reset == TResetLine::Dtr ? TModemLine::Dtr : TModemLine::Rts;
    TResetFixture f(wired);
    f.front.resetLine = reset;
    f.CancelAfter(20000);  // a bound on a run that went wrong
    f.run.Button1Click();
    EXPECT_EQ(f.run.LastEnd(), TRunEnd::Happy) << ResetLineName(reset);
    const std::vector<TModemEvent> pulse = reset == TResetLine::Dtr ? std::vector<TModemEvent>{kDtrOff, kDtrOn}
                                                                    : std::vector<TModemEvent>{kRtsOff, kRtsOn};
    EXPECT_EQ(f.line->Events(), pulse) << ResetLineName(reset);
    EXPECT_TRUE(f.front.boxes.empty());
  }
}

// Without --reset the modem lines stay as the port set them, and a chip that runs its
// application is waited for until Cancel.
TEST(ResetLine, NoneLeavesTheModemLinesAlone) {
  TResetFixture f(TModemLine::Dtr);
  f.CancelAfter(500);
  f.run.Button1Click();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Aborted);
  EXPECT_TRUE(f.line->Events().empty());
  EXPECT_TRUE(f.front.boxes.empty());
}

// While no loader answers (here the line pulsed is not the one wired to RESET), the pulse
// comes again every few seconds, on the chosen line only.
TEST(ResetLine, ThePulseRepeatsWhileNoLoaderAnswers) {
  TResetFixture f(TModemLine::Rts);
  f.front.resetLine = TResetLine::Dtr;
  f.front.onWaiting = [&f](uint32_t) {
    if (f.line->Events().size() >= 4) f.run.FCancel = true;
  };
  f.run.Button1Click();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Aborted);
  const std::vector<TModemEvent> twice{kDtrOff, kDtrOn, kDtrOff, kDtrOn};
  EXPECT_EQ(f.line->Events(), twice);
  // No more than the repeat allows in the time waited.
  ASSERT_FALSE(f.front.waitingMs.empty());
  EXPECT_GE(f.front.waitingMs.back(), ResetRepeatMs);
}

// A port without modem lines says once that it cannot reset the chip, and the wait goes
// on for a reset by hand.
TEST(ResetLine, APortWithoutModemLinesSaysSoOnceAndTheWaitGoesOn) {
  TResetFixture f(TModemLine::Dtr, false);
  f.front.resetLine = TResetLine::Dtr;
  f.CancelAfter(ResetRepeatMs + 500);
  f.run.Button1Click();
  EXPECT_EQ(f.run.LastEnd(), TRunEnd::Aborted);
  ASSERT_EQ(f.front.boxes.size(), 1u);
  EXPECT_EQ(f.front.boxes[0].caption, kNoResetLineCaption);
  EXPECT_NE(f.front.boxes[0].text.find("dtr: this adapter has no modem lines"), std::string::npos)
      << f.front.boxes[0].text;
  EXPECT_NE(f.front.boxes[0].text.find("Reset it by hand"), std::string::npos) << f.front.boxes[0].text;
}

}  // namespace
}  // namespace fenwo
