// The fault matrix of the command line: fenwo-loader against fenwo-sim, each in a process
// of its own, with the flash file changed under the run, stop requests (Ctrl-C, kill, a
// terminal that hangs up) at the moments that matter, read limits of an hour and options
// given twice. docs/fault-matrix.md tabulates the rows. No time is measured: a wait that
// does not react shows by the run not ending within the test's own time limit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "download/DownloadRun.h"
#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/download/CommandLineHarness.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

// The rows' own bound on a run, above the harness's kRunMs.
constexpr int kLongRunMs = 90000;
constexpr const char* kWritingNote =
    "fenwo-loader: the device is being written; the run goes on to its end (a second signal stops it at "
    "once)";

// fenwo-sim on a terminal of its own, writing its flash to dump.bin in dir when it ends.
class TSim : public TSimProgram {
 public:
  TSim(const TTempDir& dir, std::vector<std::string> args)
      : TSimProgram(WithDump(dir / "dump.bin", std::move(args))), dump_(dir / "dump.bin") {}
  // The device's whole flash, once it has stopped.
  std::string Dump() { return Finish() == 0 ? ReadFile(dump_) : std::string(); }

 private:
  static std::vector<std::string> WithDump(const std::string& dump, std::vector<std::string> args) {
    args.insert(args.begin(), {"--dump", dump});
    return args;
  }

  std::string dump_;
};

// The file replaced whole, as a build does, never seen half written.
void Replace(const TTempDir& dir, const std::string& name, const std::string& bytes) {
  WriteFile(dir / (name + ".new"), bytes);
  std::filesystem::rename(dir / (name + ".new"), dir / name);
}

std::string HexWithChecksumError(const std::string& image) {
  TMemoryStream out;
  WriteIntelHex(out, 8, TArrayOfByte(image.begin(), image.end()));
  std::string text = out.Data();
  char& sum = text[text.find("\r\n") - 1];
  sum = sum == '0' ? '1' : '0';
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------- the flash file changes

struct TChangeRow {
  const char* name;
  std::function<void(const TTempDir&, const std::string& image)> change;  // at "Sync received.."
  int status;
  const char* lastLine;
  bool programmed;  // the image reached the device
};

class CommandLineFileChange : public ::testing::TestWithParam<TChangeRow> {};

// The command line reads the flash file before the wait and programs those bytes; a file
// that changed by the time the run programs ends it, with nothing written.
TEST_P(CommandLineFileChange, OnlyTheCheckedBytesAreProgrammed) {
  TTempDir dir;
  const std::string initial = RandomBytes(900, 31);
  WriteFile(dir / "initial.bin", initial);
  TSim sim(dir, {"--device", "tiny13", "--flash", dir / "initial.bin"});
  const std::string image = RandomBytes(200, 32);
  WriteFile(dir / "flash.bin", image);
  TProcess p(Loader({"program", "-P", sim.Path(), "-p", "nosafety16", dir / "flash.bin"}));
  ASSERT_TRUE(p.WaitForOutput(kSyncText, kLongRunMs)) << p.out << p.err;
  GetParam().change(dir, image);
  ASSERT_EQ(p.Wait(kLongRunMs), GetParam().status) << p.out << p.err;
  ASSERT_FALSE(p.OutLines().empty());
  EXPECT_EQ(p.OutLines().back(), GetParam().lastLine);
  const std::string dump = sim.Dump();
  ASSERT_GE(dump.size(), 200u);
  EXPECT_EQ(dump.substr(0, 200), GetParam().programmed ? image : initial.substr(0, 200))
      << (GetParam().programmed ? "the checked image is not in the device" : "the device was written");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineFileChange,
    ::testing::Values(
        TChangeRow{"Replaced",
                   [](const TTempDir& d, const std::string&) { Replace(d, "flash.bin", RandomBytes(200, 33)); }, 1,
                   kFileChangedText, false},
        TChangeRow{"Removed", [](const TTempDir& d, const std::string&) { std::filesystem::remove(d / "flash.bin"); },
                   1, kFileChangedText, false},
        // The same bytes as records with a checksum error, which the check never saw.
        TChangeRow{
            "RecordsWithAChecksumError",
            [](const TTempDir& d, const std::string& image) { Replace(d, "flash.bin", HexWithChecksumError(image)); },
            1, kFileChangedText, false},
        TChangeRow{"SameBytesWrittenAgain",
                   [](const TTempDir& d, const std::string& image) { Replace(d, "flash.bin", image); }, 0, kHappyText,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- read limits of an hour

TEST(CommandLineLongReadLimit, WaitBoundEndsTheWait) {
  TTempDir dir;
  TSim sim(dir, {"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "--timeout", "3600000", "--wait", "1", "$FILLBYTE 2 0"}));
  ASSERT_EQ(p.Wait(kLongRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kAbortedText);
  EXPECT_NE(p.err.find("no answer from the loader within 1 s (--wait)"), std::string::npos) << p.err;
}

class CommandLineLongReadLimitStop : public ::testing::TestWithParam<int> {};

TEST_P(CommandLineLongReadLimitStop, FirstRequestEndsTheWait) {
  TTempDir dir;
  TSim sim(dir, {"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "--timeout", "3600000", "$FILLBYTE 2 0"}));
  ASSERT_TRUE(p.WaitForOutput(kWaitingText, kLongRunMs)) << p.err;
  p.Signal(GetParam());
  ASSERT_EQ(p.Wait(kLongRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kAbortedText);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CommandLineLongReadLimitStop, ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
      return std::string(info.param == SIGINT ? "Interrupt" : info.param == SIGTERM ? "Terminate" : "HangUp");
    });

TEST(CommandLineLongReadLimit, AboveAnHourIsRefused) {
  TProcess p(Loader({"upload", "--simulate", "tiny13", "--timeout", "3600001", "out.hex"}));
  ASSERT_EQ(p.Wait(kLongRunMs), 2) << p.out << p.err;
  EXPECT_EQ(p.out, "") << "nothing was waited for";
  EXPECT_NE(p.err.find("at most 3600000 milliseconds (one hour), not '3600001'"), std::string::npos) << p.err;
}

// ---------------------------------------------------------------- stop requests while writing

struct TStopRow {
  const char* name;
  std::vector<int> signals;  // sent one after the other, each once the one before was taken
  int status;                // 0: the run went on to its end; else 128 + the ending signal
};

class CommandLineStopWhileWriting : public ::testing::TestWithParam<TStopRow> {};

TEST_P(CommandLineStopWhileWriting, RunGoesOnUnlessAskedTwice) {
  TTempDir dir;
  TSim sim(dir, {"--device", "tiny85"});
  const std::string image = RandomBytes(6000, 34);
  WriteFile(dir / "flash.bin", image);
  TProcess p(Loader({"program", "-P", sim.Path(), "-p", "nosafety32", dir / "flash.bin"}));
  ASSERT_TRUE(p.WaitForOutput(kProgrammingPrefix, kLongRunMs)) << p.out << p.err;
  const std::vector<int>& signals = GetParam().signals;
  for (size_t k = 0; k < signals.size(); ++k) {
    p.Signal(signals[k]);
    if (k == 0 && signals.size() > 1) {
      ASSERT_TRUE(p.WaitForError(kWritingNote, kLongRunMs)) << "the first request was not taken\n" << p.err;
    }
  }
  const int status = p.Wait(kLongRunMs);
  ASSERT_EQ(status, GetParam().status) << p.out << p.err;
  if (status == 0) {
    EXPECT_EQ(p.OutLines().back(), kHappyText);
    EXPECT_EQ(Count(p.err, kWritingNote), 1u) << p.err;
    EXPECT_EQ(sim.Dump().substr(0, image.size()), image);
  } else {
    // Its last line says where it stopped and what that left.
    EXPECT_TRUE(std::regex_search(p.err, std::regex("\nfenwo-loader: stopped at programming address [0-9]+ of 6000: "
                                                    "the flash is incomplete; run program again\n$")))
        << p.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLineStopWhileWriting,
                         ::testing::Values(TStopRow{"Interrupt", {SIGINT}, 0}, TStopRow{"Terminate", {SIGTERM}, 0},
                                           TStopRow{"HangUp", {SIGHUP}, 0},
                                           // The terminal and the shell both pass a hang-up on: one request.
                                           TStopRow{"HangUpTwice", {SIGHUP, SIGHUP}, 0},
                                           TStopRow{"InterruptTwice", {SIGINT, SIGINT}, 128 + SIGINT},
                                           TStopRow{"TerminateThenInterrupt", {SIGTERM, SIGINT}, 128 + SIGINT},
                                           TStopRow{"HangUpThenTerminate", {SIGHUP, SIGTERM}, 128 + SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the terminal hangs up

// The program in a session of its own whose controlling terminal (standard output and
// error) is a pseudo-terminal held here; closing it is the terminal going away.
class TOnTerminal {
 public:
  explicit TOnTerminal(const std::vector<std::string>& argv) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    const std::string slave = ptsname(master_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      dup2(tty, STDOUT_FILENO);
      dup2(tty, STDERR_FILENO);
      ExecOrExit(argv);
    }
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~TOnTerminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    HangUp();
  }

  bool WaitForOutput(const std::string& text, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || master_ < 0) return false;
      pollfd pfd{master_, POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(left.count()));
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) out.append(buffer, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return out.find(text) != std::string::npos;
    }
    return true;
  }
  void HangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  // The exit status (128 + the signal), or -1 when the program did not end within ms.
  int Wait(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      usleep(10000);
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out;

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Closing the terminal while the device is written: the run goes on to its end, and the
// output that now has nowhere to go (EIO) does not stop it.
TEST(CommandLineHangUp, WhileProgrammingTheRunGoesOnToItsEnd) {
  TTempDir dir;
  TSim sim(dir, {"--device", "tiny85"});
  const std::string image = RandomBytes(6000, 35);
  WriteFile(dir / "flash.bin", image);
  TOnTerminal p(Loader({"program", "-P", sim.Path(), "-p", "nosafety32", dir / "flash.bin"}));
  ASSERT_TRUE(p.WaitForOutput("programming", kLongRunMs)) << p.out;
  p.HangUp();
  ASSERT_EQ(p.Wait(kLongRunMs), 0) << p.out;
  EXPECT_EQ(sim.Dump().substr(0, image.size()), image);
}

TEST(CommandLineHangUp, WhileWaitingTheRunIsAborted) {
  TTempDir dir;
  TSim sim(dir, {"--fault", "absent"});
  TOnTerminal p(Loader({"program", "-P", sim.Path(), "--timeout", "3600000", "$FILLBYTE 2 0"}));
  ASSERT_TRUE(p.WaitForOutput(kWaitingText, kLongRunMs)) << p.out;
  p.HangUp();
  EXPECT_EQ(p.Wait(kLongRunMs), 1);
}

// ---------------------------------------------------------------- options given twice

TEST(CommandLineOptions, GivenTwiceWithTwoValuesIsAUsageError) {
  TProcess p(Loader({"program", "-p", "tiny13", "-p", "nosafety64", "b.bin"}));
  ASSERT_EQ(p.Wait(kLongRunMs), 2) << p.out << p.err;
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err.substr(0, p.err.find('\n')), "fenwo-loader program: -p given twice (tiny13, nosafety64)");
}

TEST(CommandLineOptions, GivenTwiceWithTheSameValueIsTakenOnce) {
  TTempDir dir;
  TProcess p(Loader({"upload", "-q", "--simulate", "tiny13", "-p", "tiny13", "--device=tiny13", dir / "out.hex"}));
  ASSERT_EQ(p.Wait(kLongRunMs), 0) << p.out << p.err;
  EXPECT_EQ(LoadImage(dir / "out.hex", nullptr).size(), 928u);
}

}  // namespace
}  // namespace fenwo
