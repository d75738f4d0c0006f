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
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/FaultFixture.h"
#include "tests/support/Process.h"

namespace fenwo::faults {
namespace {

using TKind = TLineTap::TKind;

constexpr const char* kDevice = "tiny85";
constexpr uint32_t kPageBytes = 64;
constexpr uint32_t kUploadLimit = 8064;

// The resident size, after handing freed memory back to the system: what the allocator
// keeps of freed blocks (more of it on a busy machine, where the threads' arenas and the
// heap's high-water marks differ from run to run) is not memory the runs kept.
long ResidentKiB() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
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
    case TRunEnd::WrongDevice: return "WrongDevice";
    case TRunEnd::FileChanged: return "FileChanged";
    case TRunEnd::VerifyError: return "VerifyError";
    case TRunEnd::Happy: return "Happy";
    case TRunEnd::SaveCancelled: return "SaveCancelled";
    case TRunEnd::SaveFailed: return "SaveFailed";
    case TRunEnd::Saved: return "Saved";
  }
  return "?";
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
    static const TKind kKinds[] = {TKind::FlipToHost,  TKind::FlipToDevice, TKind::DeviceStop,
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

  void Run(int programs, int uploads, int faultPercent, bool pace = false) {
    TTempDir dir;
    TSimOptions options;
    options.device = kDevice;
    options.bits = 5;
    options.latencyMs = latencyMs_;
    options.pace = pace;  // the echo at the line's own speed, as a real device gives it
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

      front.Forget();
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
    front.Forget();
    const int fdsAfter = OpenDescriptorCount();
    const long rssAfter = ResidentKiB();
    std::printf(
        "soak: %d runs (%d with a fault); descriptors %d before, %d after; resident %ld KiB before, %ld KiB after\n",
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
TEST(Soak, PacedFiftyProgramRunsAndFiftyUploads) { TSoak(Seed(20261222)).Run(50, 50, 4, true); }

TEST(SoakShort, FiveProgramRunsAndFiveUploads) { TSoak(Seed(7)).Run(5, 5, 20); }
TEST(SoakShort, FiveMoreWithOtherFaults) { TSoak(Seed(8)).Run(5, 5, 20); }

#if defined(FENWO_LOADER_PROGRAM) && defined(FENWO_SIM_PROGRAM)

// ---------------------------------------------------------------- stop requests at random

// fenwo-loader program and upload as processes against fenwo-sim (paced or not), with
// none, one or two stop requests (SIGINT, SIGTERM, SIGHUP) at random moments. However a
// run ends, a success must be true: a program that exits 0 leaves the image in the
// device, an upload that exits 0 leaves the device's flash in its file; no run leaves a
// temporary file, and an upload that fails leaves no file.
class TSignalSoak {
 public:
  explicit TSignalSoak(uint32_t seed) : random_(seed) {}

  void Run(int runs) {
    std::map<std::string, int> ends;
    for (int i = 0; i < runs; ++i) {
      OneRun(i, ends);
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "run " << i << ": " << description_;
        return;
      }
    }
    for (const auto& [end, n] : ends) std::printf("signal soak: %s: %d\n", end.c_str(), n);
  }

 private:
  void OneRun(int i, std::map<std::string, int>& ends) {
    TTempDir dir;
    const bool pace = random_() % 2 == 0;
    std::vector<std::string> simArgs = {FENWO_SIM_PROGRAM, "--device", kDevice, "--dump", dir / "dump.bin"};
    if (pace) simArgs.push_back("--pace");
    TProcess sim(simArgs);
    const std::string port = sim.FirstLine(5000);
    ASSERT_FALSE(port.empty()) << "fenwo-sim printed no path";

    const bool upload = random_() % 3 == 0;
    std::string image;
    std::vector<std::string> args = {FENWO_LOADER_PROGRAM, upload ? "upload" : "program", "-P", port};
    if (upload) {
      args.insert(args.end(), {"-p", kDevice, dir / "up.hex"});
    } else {
      // Up to 64 pages, so that the requests also come while pages go out.
      image = RandomBytes(1 + random_() % (64 * kPageBytes), random_());
      std::string spec = dir / "flash.bin";
      if (random_() % 2 == 0) {
        spec = dir / "flash.hex";
        ASSERT_EQ(SaveImage(spec, image), 0);
      } else {
        WriteFile(spec, image);
      }
      args.insert(args.end(), {"-p", "nosafety32", spec});
    }

    static const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    const int count = static_cast<int>(random_() % 3);
    std::vector<std::pair<int, int>> requests;  // at ms, signal
    for (int k = 0; k < count; ++k) {
      requests.push_back({static_cast<int>(random_() % 6000), kSignals[random_() % 3]});
    }
    std::sort(requests.begin(), requests.end());
    description_ =
        std::string(upload ? "upload" : "program " + std::to_string(image.size()) + " bytes") + (pace ? ", paced" : "");
    for (const auto& [at, signal] : requests)
      description_ += ", signal " + std::to_string(signal) + " at " + std::to_string(at) + " ms";

    TProcess run(args);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [at, signal] : requests) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(at));
      run.Signal(signal);
    }
    const int status = run.Wait(180000);
    ASSERT_NE(status, -1) << "the run did not end: " << description_ << "\n" << run.out << run.err;
    EXPECT_TRUE(status == 0 || status == 1 || status == 128 + SIGINT || status == 128 + SIGTERM)
        << "status " << status << "\n"
        << run.out << run.err;

    sim.Signal(SIGTERM);
    ASSERT_EQ(sim.Wait(10000), 0) << "fenwo-sim did not write its dump";
    const std::string dump = ReadFile(dir / "dump.bin");
    if (status == 0 && upload) {
      ASSERT_TRUE(std::filesystem::exists(dir / "up.hex"));
      EXPECT_EQ(LoadImage(dir / "up.hex", nullptr), dump.substr(0, kUploadLimit)) << "a false success";
    } else if (status == 0) {
      std::string padded = image;
      if (padded.size() % 2 != 0) padded.push_back('\xFF');
      EXPECT_EQ(dump.substr(0, padded.size()), padded) << "a false success";
    } else if (upload) {
      EXPECT_FALSE(std::filesystem::exists(dir / "up.hex")) << "a failed upload left a file";
    }
    for (const std::string& name : dir.Entries()) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << "a temporary file was left: " << name;
    }
    ++ends[std::string(upload ? "upload" : "program") + " exit " + std::to_string(status)];
    (void)i;
  }

  std::mt19937 random_;
  std::string description_;
};

TEST(Soak, HundredRunsUnderRandomStopRequests) { TSignalSoak(Seed(20261223)).Run(100); }
TEST(SoakShort, SixRunsUnderRandomStopRequests) { TSignalSoak(Seed(9)).Run(6); }

#endif

}  // namespace
}  // namespace fenwo::faults
