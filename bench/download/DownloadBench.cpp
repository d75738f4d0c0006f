// Whole download runs against the simulated device in pace mode (the echo comes back
// at the line's real speed), at 115200 baud with 5-bit characters, side by side with the
// least time the line protocol allows for what the run sends:
//
//   - waiting: two passes (the key that frames the loader, the key it answers), each
//     a drain read that waits out the 50 ms read limit on a quiet line, plus its slot;
//   - the link test: the fewest whole 20-word batches that pass its length (1900 ms);
//   - every other character written on the wire at 7 bits (start, 5 data, stop) per
//     character;
//   - 2 x 8000 us per programmed page.
//
// The ratio wall / minimum shows what the host (and the adapter) add on top of the line;
// cpu_s is the process's processor time in the run (the simulated device's thread too).
//
// Rows: a full ATtiny85 image, programmed and verified, behind a USB-serial adapter's
// receive path of 0, 1, 4 and 16 ms latency (packets of 62 characters); an upload of it,
// each word read twice, and with --single-read; and the edit-compile-flash loop: the
// 82-byte example blink, prepared for the loader and detected as the command line does
// (its own pages and the jump word's page), with the 1900 ms link test and with 200 ms.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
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
#include "download/PrepareApp.h"
#include "fileformatreader/fileformatreader.h"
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
  bool prepare = false;  // detect the chip and prepare a plain application, as the command line does
  int32_t linkTestMs = LinkTestMs;
  TDownloadRun* run = nullptr;

  TLineCounters atSync{};
  TLineCounters atLinkTest{};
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
  int DeviceIndex() override { return prepare ? -1 : deviceIndex; }
  bool DetectDevice() override { return prepare; }
  int32_t LinkTestLength() override { return linkTestMs; }
  void Phase(TPhase phase) override {
    if (phase == TPhase::HealthCheck) atSync = run->Line().Counters();
    if (phase == TPhase::LinkTest) atLinkTest = run->Line().Counters();
  }
  void PrepareImage(std::string& image, int index, std::vector<TImageSpan>& spans) override {
    if (!prepare) return;
    image = PrepareForLoader(image, DeviceTable.at(static_cast<size_t>(index)), &spans);
  }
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
  double cpu = 0;
  double minimum = 0;
  uint32_t pages = 0;
  uint64_t characters = 0;
  std::string status;
};

struct TRun {
  std::string device = "tiny85";
  int deviceIndex = 3;
  bool upload = false;
  bool singleRead = false;
  uint32_t latencyMs = 0;
  std::string image;      // written as a raw file, its first word the device's own
  std::string flashSpec;  // or a flash file as it is (prepared for the loader)
  int32_t linkTestMs = LinkTestMs;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TResult RunOnce(const TRun& how) {
  const std::string& device = how.device;
  const std::string& image = how.image;
  const uint32_t latencyMs = how.latencyMs;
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
  front.deviceIndex = how.deviceIndex;
  front.upload = how.upload;
  front.singleRead = how.singleRead;
  front.prepare = !how.flashSpec.empty();
  front.flashSpec = how.flashSpec;
  front.linkTestMs = how.linkTestMs;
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

  const double cpuStart = CpuSeconds();
  const Clock::time_point start = Clock::now();
  run.Button1Click();
  const double cpu = CpuSeconds() - cpuStart;
  std::filesystem::remove_all(dir);

  TResult r;
  r.wall = std::chrono::duration<double>(front.end - start).count();
  r.cpu = cpu;
  r.status = front.lastStatus;
  r.pages = front.pages;
  const TLineCounters total = run.Line().Counters();
  r.characters = total.charactersWritten;

  // Every character written counts at its line time, but for the waiting (two keys,
  // whatever more the run sent before the loader answered) and the link test (its fewest
  // batches, whatever more it sent).
  const double passSeconds = LinkTestWords * SlotLength * kCharacterSeconds;
  const int linkPasses = static_cast<int>(how.linkTestMs / 1000.0 / passSeconds) + 1;
  const uint64_t keys = kSyncPasses * SlotLength;
  const uint64_t healthAndDetection = front.atLinkTest.charactersWritten - front.atSync.charactersWritten;
  const uint64_t afterLink = total.charactersWritten - front.atReliable.charactersWritten;
  r.minimum = kSyncPasses * kReadLimitSeconds +
              static_cast<double>(keys + healthAndDetection + afterLink) * kCharacterSeconds +
              linkPasses * passSeconds + r.pages * 2 * PageWaitUs / 1e6;
  return r;
}

void Report(benchmark::State& state, const TResult& r, const char* expected) {
  state.SetIterationTime(r.wall);
  state.counters["latency_ms"] = static_cast<double>(state.range(0));
  state.counters["wall_s"] = r.wall;
  state.counters["minimum_s"] = r.minimum;
  state.counters["ratio"] = r.wall / r.minimum;
  state.counters["cpu_s"] = r.cpu;
  state.counters["pages"] = r.pages;
  state.counters["chars"] = static_cast<double>(r.characters);
  if (r.status.rfind(expected, 0) != 0) state.SkipWithError(("the run ended \"" + r.status + "\"").c_str());
}

uint32_t Latency(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

// A full ATtiny85 image (8064 bytes, 126 pages), programmed and verified.
void BM_ProgramTiny85(benchmark::State& state) {
  std::mt19937 random(85);
  TRun how;
  how.image.assign(8064, '\0');
  for (char& c : how.image) c = static_cast<char>(random() & 0xFF);
  how.latencyMs = Latency(state);
  for (auto _ : state) Report(state, RunOnce(how), kHappyText);
}

// The ATtiny85 read back up to its byte limit (126 blocks), each word read twice.
void BM_UploadTiny85(benchmark::State& state) {
  TRun how;
  how.upload = true;
  how.latencyMs = Latency(state);
  for (auto _ : state) Report(state, RunOnce(how), "uploaded 8064 bytes");
}

// The same with --single-read: each word once.
void BM_UploadTiny85SingleRead(benchmark::State& state) {
  TRun how;
  how.upload = true;
  how.singleRead = true;
  how.latencyMs = Latency(state);
  for (auto _ : state) Report(state, RunOnce(how), "uploaded 8064 bytes");
}

#ifdef FENWO_BLINK_TINY85
// make flash of the example blink (82 bytes) on an ATtiny85: detected, prepared, its
// two pages and the jump word's page programmed and verified. Argument: the link test's
// length in ms (1900, the default; 200, --link-test 200).
void BM_FlashBlinkTiny85(benchmark::State& state) {
  TRun how;
  how.flashSpec = FENWO_BLINK_TINY85;
  how.linkTestMs = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    Report(state, RunOnce(how), kHappyText);
    state.counters["link_test_ms"] = static_cast<double>(how.linkTestMs);
    state.counters.erase("latency_ms");
  }
}
BENCHMARK(BM_FlashBlinkTiny85)
    ->ArgName("link_test_ms")
    ->Arg(1900)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
#endif

#define FENWO_LATENCIES ->ArgName("latency")->Arg(0)->Arg(1)->Arg(4)->Arg(16)
BENCHMARK(BM_ProgramTiny85) FENWO_LATENCIES->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadTiny85) FENWO_LATENCIES->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_UploadTiny85SingleRead) FENWO_LATENCIES->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace fenwo

BENCHMARK_MAIN();
