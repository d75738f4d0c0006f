#pragma once
// A download run against a simulated device, with a front that records everything and
// notes the line's transfer counters at every status text.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "sim/SimDevice.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {

class TRunFront : public TRecordingFront {
 public:
  struct TSnapshot {
    std::string text;
    TLineCounters counters;
  };

  TDownloadRun* run = nullptr;
  std::vector<TSnapshot> snapshots;
  // Called after every status text is recorded (change settings, hurt the device...).
  std::function<void(const std::string&)> onStatus;
  bool portOpenAtSaveDialog = true;

  void SetStatusText(const std::string& text) override {
    TRecordingFront::SetStatusText(text);
    if (run != nullptr) snapshots.push_back({text, run->Line().Counters()});
    if (onStatus) onStatus(text);
  }
  bool AskSaveFileName(std::string& fileName) override {
    if (run != nullptr) portOpenAtSaveDialog = run->Line().FPort.IsOpen();
    return TRecordingFront::AskSaveFileName(fileName);
  }

  // The counters as they stood when text was first shown.
  const TLineCounters& At(const std::string& text) const {
    for (const TSnapshot& s : snapshots)
      if (s.text == text) return s.counters;
    ADD_FAILURE() << "no status text \"" << text << "\"";
    static const TLineCounters none;
    return none;
  }
  size_t ShownStartingWith(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& t : statusTexts)
      if (t.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

// One simulated device, one front, one run.
struct TRunFixture {
  // pace: the echo comes at the line's real speed.
  explicit TRunFixture(const std::string& device, std::vector<TSimFault> faults = {},
                       const std::string& flashContents = std::string(), bool pace = false) {
    TSimOptions options;
    options.device = device;
    options.pace = pace;
    options.faults = std::move(faults);
    if (!flashContents.empty()) {
      // The device's flash before the run, beyond its loader.
      WriteFile(dir / "initial.bin", flashContents);
      options.flashSpec = dir / "initial.bin";
    }
    // The suite runs once against the device on a pseudo-terminal and once against the
    // same device inside the process (the one Windows has), with the same expectations.
#ifdef FENWO_TEST_SIM_IN_PROCESS
    sim = TSimDevice::StartInProcess(options);
#else
    sim = TSimDevice::Start(options);
#endif
    front.settings[TSetting::comdevice] = sim->SlavePath();
    front.run = &run;
    initialFlash = sim->Flash();
  }

  // Runs and checks the common end: Arm enabled, port closed, no descriptor left.
  void Run() {
    const int before = OpenDescriptorCount();
    run.Button1Click();
    EXPECT_TRUE(front.armEnabled);
    EXPECT_FALSE(run.Line().FPort.IsOpen());
    // A device that was unplugged has closed its own side as well.
    if (deviceUnplugged) {
      EXPECT_LE(OpenDescriptorCount(), before);
    } else {
      EXPECT_EQ(OpenDescriptorCount(), before);
    }
  }
  bool deviceUnplugged = false;

  std::string FlashBytes(size_t from, size_t n) const {
    const std::vector<uint8_t> flash = sim->Flash();
    return std::string(flash.begin() + static_cast<std::ptrdiff_t>(from),
                       flash.begin() + static_cast<std::ptrdiff_t>(from + n));
  }
  // The device's first flash word as bytes 0 and 1 of an image.
  std::string FirstWord() const { return std::string(initialFlash.begin(), initialFlash.begin() + 2); }

  TTempDir dir;
  std::unique_ptr<TSimDevice> sim;
  std::vector<uint8_t> initialFlash;
  TRunFront front;
  TDownloadRun run{front};
};

inline TSimFault Fault(const std::string& spec) { return ParseSimFault(spec); }

}  // namespace fenwo
