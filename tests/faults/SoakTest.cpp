// The soak: program-and-verify runs and uploads, taking turns, one after another
// against one simulated ATtiny85 through one window's run, with a random image of a few
// pages each time; in a few percent of the runs a random fault (of the device, or of
// the line through the tap) is injected on a device of its own. Every run must take
// the common end and succeed only rightly; across all of them no descriptor may be
// left and the memory must not grow (run it in the sanitizer build for the leak
// check proper).
//
// Soak.* is the long one (label soak, not in the default test command); SoakShort.* is
// its cheap variant in the default suite. FENWO_SOAK_SEED chooses another random seed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/faults/FaultFixture.h"

namespace fenwo::faults {
namespace {

using TKind = TLineTap::TKind;

constexpr const char* kDevice = "tiny85";
constexpr uint32_t kPageBytes = 64;
constexpr uint32_t kUploadLimit = 8064;

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

const char* EndName(TRunEnd end) {
  switch (end) {
    case TRunEnd::None: return "None";
    case TRunEnd::SetupError: return "SetupError";
    case TRunEnd::Error: return "Error";
    case TRunEnd::Aborted: return "Aborted";
    case TRunEnd::LostPort: return "LostPort";
    case TRunEnd::LineNotQuiet: return "LineNotQuiet";
    case TRunEnd::BadResponse: return "BadResponse";
    case TRunEnd::TooBig: return "TooBig";
    case TRunEnd::FirstInstruction: return "FirstInstruction";
    case TRunEnd::VerifyError: return "VerifyError";
    case TRunEnd::Happy: return "Happy";
    case TRunEnd::SaveCancelled: return "SaveCancelled";
    case TRunEnd::SaveFailed: return "SaveFailed";
    case TRunEnd::Saved: return "Saved";
  }
  return "?";
}

void Forget(TRecordingFront& front) {
  front.statusTexts.clear();
  front.statusColours.clear();
  front.armStates.clear();
  front.boxes.clear();
  front.exceptions.clear();
  front.checksumPrompts.clear();
  front.progress.clear();
  front.events.clear();
  front.pumps = 0;
  front.saveDialogs = 0;
}

class TSoak {
 public:
  // latencyMs: every device's echo comes through an adapter with that latency timer.
  explicit TSoak(uint32_t seed, uint32_t latencyMs = 0) : random_(seed), latencyMs_(latencyMs) {}

  // A random image of up to four pages (odd lengths too) that keeps the device's first
  // word, as a raw binary or an Intel HEX file.
  std::string WriteImage(const std::string& firstWord, const std::string& path, std::string& spec) {
    const size_t length = 2 + random_() % (4 * kPageBytes - 1);
    std::string image = firstWord + RandomBytes(length - 2, random_());
    if (random_() % 2 == 0) {
      spec = path + ".hex";
      EXPECT_EQ(SaveImage(spec, image), 0);
    } else {
      spec = path + ".bin";
      WriteFile(spec, image);
    }
    return image;
  }

  // One run with a random fault on a device of its own: one of the device's own faults
  // (they count words from sync, so they fall between sync and the link test), or a
  // fault of the line (or the device going away) at a word after the link test.
  TRunEnd FaultedRun(bool upload) {
    std::vector<std::string> simFaults;
    if (random_() % 3 == 0) {
      static const char* kForms[] = {"flip", "stop", "reset", "unplug"};
      const std::string form = kForms[random_() % 4];
      std::string fault = form + ":" + std::to_string(1 + random_() % 60);
      if (form == "flip") fault += ":" + std::to_string(random_() % 24);
      if (random_() % 8 == 0) fault = random_() % 2 == 0 ? "wrong-health" : "busy:9000";
      simFaults.push_back(fault);
      description_ = fault;
    }
    TFaultRun f(kDevice, simFaults, RandomBytes(4000, random_()), latencyMs_);
    std::string spec;
    f.image = WriteImage(f.FirstWord(), f.dir / "flash", spec);
    f.front.settings[TSetting::Edit1] = spec;
    if (upload) f.SetUpload();
    if (simFaults.empty()) PlaceOnTheLine(f, upload);
    f.Run();
    return f.run.LastEnd();
  }

  void PlaceOnTheLine(TFaultRun& f, bool upload) {
    const uint32_t length = static_cast<uint32_t>(f.image.size() + 1) / 2 * 2;
    std::string anchor;
    uint64_t slots;
    if (upload) {
      anchor = kUploadingPrefix + std::to_string(random_() % (kUploadLimit / 64) * 64);
      slots = 65;
    } else if (random_() % 2 == 0) {
      anchor = kProgrammingPrefix + std::to_string(random_() % ((length + kPageBytes - 1) / kPageBytes) * kPageBytes);
      slots = kPageBytes / 2 + 6;
    } else {
      anchor = kUploadingPrefix + std::to_string(random_() % ((length + 63) / 64) * 64);
      slots = 33;
    }
    static const TKind kKinds[] = {TKind::FlipToHost, TKind::FlipToDevice, TKind::DeviceStop,
                                   TKind::DeviceReset, TKind::Unplug,       TKind::UnplugWriting};
    static const char* kNames[] = {"flip to host", "flip to device", "device stops", "device resets",
                                   "unplug",       "unplug writing", "device gone"};
    const size_t which = random_() % 7;
    const uint64_t offset = random_() % slots;
    const int bit = static_cast<int>(random_() % 24);
    description_ = std::string(kNames[which]) + " at \"" + anchor + "\" + " + std::to_string(offset) + " slots, bit " +
                   std::to_string(bit);
    if (which == 6) {
      f.At(anchor, [&f] { f.sim->Stop(); });
    } else {
      f.ArmAt(anchor, kKinds[which], offset, bit);
    }
  }

  void Run(int programs, int uploads, int faultPercent) {
    TTempDir dir;
    TSimOptions options;
    options.device = kDevice;
    options.bits = 5;
    options.latencyMs = latencyMs_;
    auto sim = TSimDevice::Start(options);
    const std::vector<uint8_t> fresh = sim->Flash();
    const std::string firstWord(fresh.begin(), fresh.begin() + 2);

    TFaultFront front;
    front.settings[TSetting::comdevice] = sim->SlavePath();
    front.settings[TSetting::timeoutv] = TFaultRun::kReadLimitMs;
    front.deviceIndex = DeviceIndexOf(kDevice);
    TDownloadRun run(front);

    const int total = programs + uploads;
    std::map<std::string, int> faultedEnds;
    int faulted = 0;
    int fdsBefore = -1;
    long rssBefore = 0;
    std::string lastImage;
    for (int i = 0; i < total; ++i) {
      const bool upload = (i % 2 == 1 && uploads > 0) || programs == 0;
      (upload ? uploads : programs)--;
      if (i == 1) {
        // After one run of each kind, so that what is made once stays out of the count.
        fdsBefore = OpenDescriptorCount();
        rssBefore = ResidentKiB();
      }
      if ((i * faultPercent) / 100 != ((i + 1) * faultPercent) / 100) {
        ++faulted;
        const TRunEnd end = FaultedRun(upload);
        ++faultedEnds[std::string(upload ? "upload " : "program ") + EndName(end)];
        if (::testing::Test::HasFailure()) {
          ADD_FAILURE() << "run " << i << ", fault " << description_;
          return;
        }
        continue;
      }

      Forget(front);
      std::string spec;
      if (upload) {
        front.upload = true;
        front.saveConfirmed = true;
        front.saveFileName = dir / "up.hex";
      } else {
        front.upload = false;
        lastImage = WriteImage(firstWord, dir / "flash", spec);
        front.settings[TSetting::Edit1] = spec;
      }
      const int fds = OpenDescriptorCount();
      run.Button1Click();
      ASSERT_TRUE(front.armEnabled) << "run " << i;
      ASSERT_FALSE(run.Line().FPort.IsOpen()) << "run " << i;
      ASSERT_EQ(OpenDescriptorCount(), fds) << "run " << i;
      if (upload) {
        ASSERT_EQ(run.LastEnd(), TRunEnd::Saved) << "run " << i << ": " << front.statusTexts.back();
        const std::vector<uint8_t> flash = sim->Flash();
        const std::string saved = LoadImage(front.saveFileName, nullptr);
        ASSERT_EQ(saved, std::string(flash.begin(), flash.begin() + kUploadLimit)) << "run " << i;
        if (!lastImage.empty()) {
          std::string padded = lastImage;
          if (padded.size() % 2 != 0) padded.push_back('\xFF');
          ASSERT_EQ(saved.substr(0, padded.size()), padded) << "run " << i << ": the upload is not what was programmed";
        }
        std::filesystem::remove(front.saveFileName);
      } else {
        ASSERT_EQ(run.LastEnd(), TRunEnd::Happy) << "run " << i << ": " << front.statusTexts.back();
        std::string padded = lastImage;
        if (padded.size() % 2 != 0) padded.push_back('\xFF');
        const std::vector<uint8_t> flash = sim->Flash();
        ASSERT_EQ(std::string(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(padded.size())), padded)
            << "run " << i;
      }
    }
    Forget(front);
    const int fdsAfter = OpenDescriptorCount();
    const long rssAfter = ResidentKiB();
    std::printf("soak: %d runs (%d with a fault); descriptors %d before, %d after; resident %ld KiB before, %ld KiB after\n",
                total, faulted, fdsBefore, fdsAfter, rssBefore, rssAfter);
    for (const auto& [end, n] : faultedEnds) std::printf("soak: faulted %s: %d\n", end.c_str(), n);
    EXPECT_EQ(fdsAfter, fdsBefore) << "descriptors were left open";
#if !defined(__SANITIZE_ADDRESS__)
    // The runs keep nothing; the allocator may hold on to a little. (Under
    // AddressSanitizer freed memory is held back on purpose, and the leak check at the
    // end of the process takes this one's place.)
    EXPECT_LT(rssAfter - rssBefore, 16 * 1024) << "the memory grew from run to run";
#endif
  }

 private:
  std::mt19937 random_;
  const uint32_t latencyMs_;
  std::string description_;
};

uint32_t Seed(uint32_t fallback) {
  const char* text = std::getenv("FENWO_SOAK_SEED");
  const uint32_t seed = text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
  std::printf("soak: seed %u\n", seed);
  return seed;
}

TEST(Soak, TwoHundredProgramRunsAndTwoHundredUploads) { TSoak(Seed(20261221)).Run(200, 200, 4); }
// Behind an FTDI-like adapter (16 ms latency timer, 62-character packets), at the line's
// pace: the batches overlap their echoes and the page waits are timed from the echo.
// FENWO_SOAK_RUNS shortens it (that many runs of each kind).
TEST(Soak, ProgramRunsAndUploadsBehindA16msAdapter) {
  const char* runs = std::getenv("FENWO_SOAK_RUNS");
  const int n = runs != nullptr ? std::atoi(runs) : 50;
  TSoak(Seed(20261222), 16).Run(n, n, 4);
}

TEST(SoakShort, FiveProgramRunsAndFiveUploads) { TSoak(Seed(7)).Run(5, 5, 20); }
TEST(SoakShort, FiveMoreWithOtherFaults) { TSoak(Seed(8)).Run(5, 5, 20); }

}  // namespace
}  // namespace fenwo::faults
