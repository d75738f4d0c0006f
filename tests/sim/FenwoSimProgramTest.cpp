// The fenwo-sim program: its first line, serving a host, the dump on SIGTERM, and its
// refusal of bad options.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "line/LoaderConstants.h"
#include "tests/sim/RawHost.h"

#ifndef FENWO_SIM_PROGRAM
#error "FENWO_SIM_PROGRAM must name the fenwo-sim program"
#endif

namespace fenwo {
namespace {

using namespace simtest;

// fenwo-sim as a child process with its standard output and error on pipes.
class TSimProcess {
 public:
  explicit TSimProcess(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(FENWO_SIM_PROGRAM));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~TSimProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // The first line of standard output, without its newline; empty at the time limit.
  std::string FirstLine(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return {};
  }

  // The exit status, or -1 when the program has not ended within the limit.
  int Wait(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  void Signal(int signal) { kill(pid_, signal); }

  static std::string Drain(int fd) {
    std::string text;
    char buffer[1024];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  std::string Out() { return Drain(out_); }
  std::string Err() { return Drain(err_); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
};

class FenwoSimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fenwo-sim-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  static std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

TEST_F(FenwoSimProgram, ServesAHostAndDumpsTheFlashOnSigterm) {
  const std::string dump = dir_ + "/flash.bin";
  std::ofstream(dump) << "an older dump";
  const std::string image = dir_ + "/image.bin";
  std::ofstream(image, std::ios::binary) << std::string("\x21\x43\x65\x87", 4);
  TSimProcess sim({"--device", "tiny13", "--flash", image, "--dump", dump, "--fault", "flip:1000"});
  const std::string path = sim.FirstLine();
  ASSERT_FALSE(path.empty()) << sim.Err();
  {
    TRawHost host(path);
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Sync());
    host.Word(kHealthWord);
    EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
    EXPECT_EQ(host.Word(ReadWord(0)) >> 8, 0x4321u);
    host.ProgramPage(0x0040, std::vector<uint16_t>(16, 0xA55A));
  }
  EXPECT_EQ(ReadFile(dump), "an older dump") << "replaced only at the end";
  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.Wait(), 0) << sim.Err();
  const std::string flash = ReadFile(dump);
  ASSERT_EQ(flash.size(), 1024u);
  EXPECT_EQ(flash.substr(0, 4), std::string("\x21\x43\x65\x87", 4));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(flash.substr(0x40 + 2 * i, 2), "\x5A\xA5") << i;
  EXPECT_EQ(flash.substr(0x60, 2), "\xFF\xFF");
  EXPECT_EQ(flash.substr(1022), "FW");
  // No temporary file is left beside the dump.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"flash.bin", "image.bin"}));
}

// --dump through a symbolic link writes the file it points to; --dump onto a device
// (/dev/null) writes into the device. Neither is replaced by a plain file.
TEST_F(FenwoSimProgram, DumpKeepsALinkAndADevice) {
  const std::string real = dir_ + "/real.bin";
  const std::string link = dir_ + "/link.bin";
  const std::string node = dir_ + "/null";
  std::ofstream(real) << "an older dump";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  std::vector<std::string> dumps = {link};
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) dumps.push_back(node);
  for (const std::string& dump : dumps) {
    TSimProcess sim({"--device", "tiny13", "--dump", dump});
    ASSERT_FALSE(sim.FirstLine().empty()) << sim.Err();
    sim.Signal(SIGTERM);
    ASSERT_EQ(sim.Wait(), 0) << sim.Err();
  }
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real).size(), 1024u);
  if (dumps.size() > 1) {
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST_F(FenwoSimProgram, StopsOnSigintWithoutADump) {
  TSimProcess sim({"--pace", "--device=nosafety64"});
  ASSERT_EQ(sim.FirstLine().rfind("/dev/", 0), 0u);
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(), 0);
}

TEST_F(FenwoSimProgram, RefusesBadOptionsWithAMessage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--device", "tiny2313"},
      {"--device"},
      {"--fault", "flip:0"},
      {"--fault", "sideways"},
      {"--bits", "9"},
      {"--bits", "five"},
      {"--pace=yes"},
      {"--latency", "16ms"},
      {"--latency", "-1"},
      {"--latency"},
      {"--packet", "0"},
      {"--frobnicate"},
      {"extra"},
      {"--flash", "/nonexistent/fenwo/image.hex"},
      {"--dump", "/nonexistent/fenwo/flash.bin"},
      {"--dump", "/"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    TSimProcess sim(args);
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_EQ(sim.Out(), "") << "no terminal was offered";
    const std::string err = sim.Err();
    EXPECT_EQ(err.rfind("fenwo-sim: ", 0), 0u) << err;
  }
}

TEST_F(FenwoSimProgram, HelpListsTheOptions) {
  TSimProcess sim({"--help"});
  EXPECT_EQ(sim.Wait(), 0);
  const std::string out = sim.Out();
  for (const char* option : {"--device", "--flash", "--dump", "--pace", "--latency", "--packet", "--fault", "--bits"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace fenwo
