// Whole download runs against the simulated device in pace mode (the echo comes back
// at the line's real speed), at 115200 baud with 5-bit characters, behind a USB-serial
// adapter's receive path of 0, 1, 4 and 16 ms latency (packets of 62 characters), side
// by side with the least time the line protocol allows for what the run reads:
//
//   - waiting: two passes (the key that frames the loader, the key it answers), each
//     a drain read that waits out the 50 ms read limit on a quiet line, plus its slot;
//   - the link test: the fewest whole 20-word batches that pass 1900 ms;
//   - every other character on the wire at 7 bits (start, 5 data, stop) per character;
//   - 2 x 8000 us per programmed page.
//
// The ratio wall / minimum shows what the host (and the adapter) add on top of the line.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "line/LoaderConstants.h"
#include "sim/SimDevice.h"

namespace fenwo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBaud = 115200;
constexpr double kBitsPerCharacter = 7;  // start, 5 data bits, stop
constexpr double kCharacterSeconds = kBitsPerCharacter / kBaud;
constexpr double kReadLimitSeconds = 0.050;
constexpr int kSyncPasses = 2;

class TBenchFront final : public TFront {
 public:
  std::string flashSpec;
  std::string saveName;
  int deviceIndex = 0;
  bool upload = false;
  bool singleRead = false;
  TDownloadRun* run = nullptr;

  TLineCounters atReliable{};
  uint32_t pages = 0;
  std::string lastStatus;
  Clock::time_point end{};

  std::string SettingText(TSetting setting) override {
    switch (setting) {
      case TSetting::Edit1: return flashSpec;
      case TSetting::comdevice: return port;
      case TSetting::combaud: return "115200";
      case TSetting::combits: return "5";
      case TSetting::drivemask0: return "FE";
      case TSetting::drivemask1: return "FF";
      case TSetting::receivebitno: return "02";
      case TSetting::timeoutv: return "50";
      case TSetting::Edit3: {
        char key[8];
        std::snprintf(key, sizeof key, "%06X", static_cast<unsigned>(DefaultSyncKey));
        return key;
      }
    }
    return std::string();
  }
  int DeviceIndex() override { return deviceIndex; }
  bool UploadChecked() override { return upload; }
  bool SingleRead() override { return singleRead; }
  void SetStatusText(const std::string& text) override {
    lastStatus = text;
    if (text == kReliableText) atReliable = run->Line().Counters();
    if (text.rfind(kProgrammingPrefix, 0) == 0) ++pages;
  }
  void SetStatusColour(TColor) override {}
  void SetArmEnabled(bool enabled) override {
    if (enabled) end = Clock::now();  // the common end: the save that follows is not timed
  }
  void ProcessMessages() override {}
  void MessageBox(const std::string& text, const std::string&, TIcon) override {
    throw std::runtime_error("message box: " + text);
  }
  void ShowException(const std::exception& error) override { std::fprintf(stderr, "error: %s\n", error.what()); }
  bool ChecksumPrompt(int) override { return false; }
  bool AskSaveFileName(std::string& fileName) override {
    fileName = saveName;
    return true;
  }

  std::string port;
};

struct TResult {
  double wall = 0;
  double minimum = 0;
  uint32_t pages = 0;
  uint64_t characters = 0;
  std::string status;
};

TResult RunOnce(const std::string& device, int deviceIndex, bool upload, bool singleRead, uint32_t latencyMs,
                const std::string& image) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("fenwo-dl-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  TSimOptions options;
  options.device = device;
  options.pace = true;
  // A pseudo-terminal always carries 8-bit bytes; the device is told the line's
  // character size, as a real one is built for it.
  options.bits = 5;
  options.latencyMs = latencyMs;
  std::unique_ptr<TSimDevice> sim = TSimDevice::Start(options);

  TBenchFront front;
  front.port = sim->SlavePath();
  front.deviceIndex = deviceIndex;
  front.upload = upload;
  front.singleRead = singleRead;
  front.saveName = (dir / "upload.hex").string();
  if (!image.empty()) {
    // The device's own first word, so that the first-instruction test passes.
    const std::vector<uint8_t> flash = sim->Flash();
    std::string bytes = image;
    bytes[0] = static_cast<char>(flash[0]);
    bytes[1] = static_cast<char>(flash[1]);
    std::ofstream((dir / "image.bin").string(), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    front.flashSpec = (dir / "image.bin").string();
  }
  TDownloadRun run(front);
  front.run = &run;

  const Clock::time_point start = Clock::now();
  run.Button1Click();
  std::filesystem::remove_all(dir);

  TResult r;
  r.wall = std::chrono::duration<double>(front.end - start).count();
  r.status = front.lastStatus;
  r.pages = front.pages;
  const TLineCounters total = run.Line().Counters();
  r.characters = total.charactersWritten;

  const double passSeconds = LinkTestWords * SlotLength * kCharacterSeconds;
  const int linkPasses = static_cast<int>(LinkTestMs / 1000.0 / passSeconds) + 1;
  const uint64_t waitingAndHealth = (kSyncPasses + 3) * SlotLength;  // the keys, the health check
  const uint64_t afterLink = total.charactersWritten - front.atReliable.charactersWritten;
  r.minimum = kSyncPasses * kReadLimitSeconds + static_cast<double>(waitingAndHealth) * kCharacterSeconds +
              linkPasses * passSeconds + static_cast<double>(afterLink) * kCharacterSeconds +
              r.pages * 2 * PageWaitUs / 1e6;
  return r;
}

void Report(benchmark::State& state, const TResult& r, const char* expected) {
  state.SetIterationTime(r.wall);
  state.counters["latency_ms"] = static_cast<double>(state.range(0));
  state.counters["wall_s"] = r.wall;
  state.counters["minimum_s"] = r.minimum;
  state.counters["ratio"] = r.wall / r.minimum;
  state.counters["pages"] = r.pages;
  state.counters["chars"] = static_cast<double>(r.characters);
  if (r.status.rfind(expected, 0) != 0) state.SkipWithError(("the run ended \"" + r.status + "\"").c_str());
}

uint32_t Latency(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

// A full ATtiny85 image (8064 bytes, 126 pages), programmed and verified.
void BM_ProgramTiny85(benchmark::State& state) {
  std::mt19937 random(85);
  std::string image(8064, '\0');
  for (char& c : image) c = static_cast<char>(random() & 0xFF);
  for (auto _ : state) Report(state, RunOnce("tiny85", 3, false, false, Latency(state), image), kHappyText);
}

// The ATtiny85 read back up to its byte limit (126 blocks), each word read twice.
void BM_UploadTiny85(benchmark::State& state) {
  for (auto _ : state) {
    Report(state, RunOnce("tiny85", 3, true, false, Latency(state), std::string()), "uploaded 8064 bytes");
  }
}

// The same with --single-read: each word once.
void BM_UploadTiny85SingleRead(benchmark::State& state) {
  for (auto _ : state) {
    Report(state, RunOnce("tiny85", 3, true, true, Latency(state), std::string()), "uploaded 8064 bytes");
  }
}

#define FENWO_LATENCIES ->ArgName("latency")->Arg(0)->Arg(1)->Arg(4)->Arg(16)
BENCHMARK(BM_ProgramTiny85) FENWO_LATENCIES->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadTiny85) FENWO_LATENCIES->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadTiny85SingleRead) FENWO_LATENCIES->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace fenwo

BENCHMARK_MAIN();
