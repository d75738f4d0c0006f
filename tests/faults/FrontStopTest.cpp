// Stop requests while the device is written, for both fronts as processes: the command
// line and the window (on Qt's offscreen platform) against fenwo-sim, with one guard
// between them. A hang-up told twice and a single request of any kind let the run go on
// to its end; a second request of another kind ends the program at once. The window's
// run is started by --screenshot-at mid-run, whose picture, drawn when half the pages
// are written, says that the pages are going out.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "download/DownloadRun.h"
#include "tests/app/CommandLineHarness.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

constexpr int kLongRunMs = 90000;

enum class TFrontKind { CommandLine, Window };

struct TFrontStopRow {
  const char* name;
  TFrontKind front;
  std::vector<int> signals;  // sent one after the other, each once the one before was taken
  int status;                // 0: the run went on to its end; else 128 + the ending signal
};

// fenwo-sim at the line's pace (the pages take seconds), writing its flash to dump.bin
// when it ends.
class TDumpingSim : public TSimProgram {
 public:
  explicit TDumpingSim(const TTempDir& dir)
      : TSimProgram({"--dump", dir / "dump.bin", "--device", "tiny85", "--pace"}), dump_(dir / "dump.bin") {}
  std::string Dump() { return Finish() == 0 ? ReadFile(dump_) : std::string(); }

 private:
  std::string dump_;
};

// Whether signal is still pending for the process (not yet taken by its handler).
bool Pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  unsigned long long mask = 0;
  while (std::getline(status, line)) {
    if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
      mask |= std::stoull(line.substr(7), nullptr, 16);
  }
  return (mask >> (signal - 1)) & 1;
}

// Whether the process has ended (and waits to be reaped).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

bool WaitForFile(const std::string& path, pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline || Ended(pid)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class FrontStopWhileWriting : public ::testing::TestWithParam<TFrontStopRow> {};

TEST_P(FrontStopWhileWriting, RunGoesOnUnlessAskedTwice) {
  const TFrontStopRow& row = GetParam();
  TTempDir dir;
  TDumpingSim sim(dir);
  const std::string image = RandomBytes(6000, 35);
  WriteFile(dir / "flash.bin", image);
  std::unique_ptr<TProcess> p;
  if (row.front == TFrontKind::CommandLine) {
    p = std::make_unique<TProcess>(Loader({"program", "-P", sim.Path(), "-p", "nosafety32", dir / "flash.bin"}));
    ASSERT_TRUE(p->WaitForOutput(kProgrammingPrefix, kLongRunMs)) << p->out << p->err;
  } else {
#ifndef FENWO_WINDOW_BUILT
    GTEST_SKIP() << "no window in this build";
#endif
    std::filesystem::create_directories(dir / "config/fenwo-loader");
    WriteFile(dir / "config/fenwo-loader/fenwo-loader.ini",
              "[window]\nport=" + sim.Path() + "\ndeviceType=nosafety32\n");
    p = std::make_unique<TProcess>(std::vector<std::string>{
        "env", "XDG_CONFIG_HOME=" + (dir / "config"), "QT_QPA_PLATFORM=offscreen", FENWO_LOADER_PROGRAM, "--screenshot",
        dir / "mid.png", "--screenshot-at", "mid-run", dir / "flash.bin"});
    ASSERT_TRUE(WaitForFile(dir / "mid.png", p->Pid(), kLongRunMs)) << p->out << p->err;
  }
  for (size_t k = 0; k < row.signals.size(); ++k) {
    p->Signal(row.signals[k]);
    for (int tries = 0; tries < 1000 && !Ended(p->Pid()) && Pending(p->Pid(), row.signals[k]); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const int status = p->Wait(kLongRunMs);
  ASSERT_EQ(status, row.status) << p->out << p->err;
  if (status == 0) {
    EXPECT_TRUE(sim.Dump().substr(0, image.size()) == image) << "the flash is not the image";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrontStopWhileWriting,
    ::testing::Values(TFrontStopRow{"CommandLineQuit", TFrontKind::CommandLine, {SIGQUIT}, 0},
                      TFrontStopRow{"CommandLineQuitTwice", TFrontKind::CommandLine, {SIGQUIT, SIGQUIT}, 128 + SIGQUIT},
                      // The terminal and the shell both pass a hang-up on: one request, in the window too.
                      TFrontStopRow{"WindowHangUpTwice", TFrontKind::Window, {SIGHUP, SIGHUP}, 0},
                      TFrontStopRow{"WindowTerminate", TFrontKind::Window, {SIGTERM}, 0},
                      TFrontStopRow{"WindowQuit", TFrontKind::Window, {SIGQUIT}, 0},
                      TFrontStopRow{"WindowTerminateTwice", TFrontKind::Window, {SIGTERM, SIGTERM}, 128 + SIGTERM},
                      TFrontStopRow{"WindowHangUpThenInterrupt", TFrontKind::Window, {SIGHUP, SIGINT}, 128 + SIGINT}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwo
