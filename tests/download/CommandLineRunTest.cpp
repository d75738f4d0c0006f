// fenwo-loader program / upload / devices end to end: the built program against the
// built fenwo-sim (or its own --simulate), with exit statuses, output and files.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "download/RunFixture.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {
namespace {

// A child process with its standard output and error collected; standard error can be
// a terminal, to see the progress bar.
class TProcess {
 public:
  explicit TProcess(const std::vector<std::string>& argv, bool errOnTerminal = false) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int errSlave = -1;
    if (errOnTerminal) {
      if (openpty(&err[0], &errSlave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
      fcntl(err[0], F_SETFD, FD_CLOEXEC);
      fcntl(errSlave, F_SETFD, FD_CLOEXEC);
      err[1] = errSlave;
    } else if (pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
  }
  ~TProcess() {
    if (pid_ > 0 && status_ == kRunning) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Collects output until text has appeared on standard output, or ms have passed.
  bool WaitForOutput(const std::string& text, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (out.find(text) == std::string::npos) {
      if (Clock::now() >= deadline || !Collect(deadline)) return out.find(text) != std::string::npos;
    }
    return true;
  }

  // The exit status, once the process has ended within ms (else it is killed: -1).
  int Wait(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Collect(deadline)) {
    }
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
        return -1;
      }
      usleep(10000);
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  void Signal(int signal) { kill(pid_, signal); }

  // The reader of standard output goes away, as "| head" does.
  void CloseOutput() {
    close(out_);
    out_ = -1;
    outDone_ = true;
  }

  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string out;
  std::string err;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kRunning = -2;

  // Reads what is there, waiting until the deadline for more; false once both streams
  // have ended or the deadline has passed.
  bool Collect(Clock::time_point deadline) {
    if (outDone_ && errDone_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fds[2] = {{outDone_ ? -1 : out_, POLLIN, 0}, {errDone_ ? -1 : err_, POLLIN, 0}};
    poll(fds, 2, static_cast<int>(left));
    char buffer[4096];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t n = read(k == 0 ? out_ : err_, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? out : err).append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        (k == 0 ? outDone_ : errDone_) = true;  // a terminal ends with EIO
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool outDone_ = false;
  bool errDone_ = false;
  int status_ = kRunning;
};

constexpr int kRunMs = 60000;

std::vector<std::string> Loader(std::vector<std::string> args) {
  args.insert(args.begin(), FENWO_LOADER_PROGRAM);
  return args;
}

// fenwo-sim on a terminal of its own, until the test ends (or Finish).
class TSimProgram {
 public:
  explicit TSimProgram(std::vector<std::string> args) {
    args.insert(args.begin(), FENWO_SIM_PROGRAM);
    process_ = std::make_unique<TProcess>(args);
    if (!process_->WaitForOutput("\n", 5000)) throw std::runtime_error("fenwo-sim printed no path");
    path_ = process_->out.substr(0, process_->out.find('\n'));
  }
  const std::string& Path() const { return path_; }
  // Stops the device as Ctrl-C does; it then writes its --dump.
  int Finish() {
    process_->Signal(SIGTERM);
    return process_->Wait(10000);
  }

 private:
  std::unique_ptr<TProcess> process_;
  std::string path_;
};

size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return lines.size();
}

// Starts the built loader as a child process with one argument list after another and judges it
// from outside, by its exit status, its two output streams and the files it leaves. Loader() makes
// the command, TProcess runs it, and Wait() gives the status that the checks on output and files
// build on. The device is either simulated inside the program or is a separate TSimProgram, whose
// Path() goes in as the port and whose dump is read after Finish(). Across the tests 0 means a
// finished run, 1 a run that failed or was aborted, and 2 arguments, files or images that were
// refused.
TEST(CommandLine, DevicesPrintsTheTable) {
  TProcess p(Loader({"devices"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  for (const TDeviceProfile& profile : DeviceTable) {
    EXPECT_NE(p.out.find(profile.name), std::string::npos) << profile.name;
    EXPECT_NE(p.out.find(profile.itemText), std::string::npos) << profile.itemText;
  }
  // 8064 is the ATtiny85's room for an application: 8192 bytes of flash less the 128 that the
  // loader takes at the top.
  EXPECT_NE(p.out.find("8064"), std::string::npos);
}

// The README's first command.
TEST(CommandLine, ProgramsTheSampleIntoASimulatedTiny85) {
  const std::string sample = std::string(FENWO_SOURCE_DIR) + "/samples/blink-tiny85.hex";
  if (access(sample.c_str(), R_OK) != 0) GTEST_SKIP() << "no sample " << sample;
  TProcess p(Loader({"program", "--simulate", "tiny85", sample}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  const std::vector<std::string> lines = p.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kWaitingText);
  EXPECT_EQ(lines.back(), kHappyText);
  const std::vector<std::string> order = {kSyncText, kHealthyText, kReliableText, kProgrammingDoneText,
                                          kUploadingPrefix + std::string("0")};
  size_t last = 0;
  for (const std::string& text : order) {
    const size_t at = IndexOf(lines, text);
    ASSERT_LT(at, lines.size()) << "no line \"" << text << "\"\n" << p.out;
    EXPECT_GT(at, last) << text;
    last = at;
  }
  EXPECT_EQ(p.err, "");
}

TEST(CommandLine, ProgramAndUploadRoundTripThroughFenwoSim) {
  TTempDir dir;
  TSimProgram sim({"--device", "tiny13", "--dump", dir / "dump.bin"});

  // The device's first word, from an upload, goes in front of the new image.
  TProcess first(Loader({"upload", "-P", sim.Path(), "-p", "tiny13", dir / "before.hex"}));
  ASSERT_EQ(first.Wait(kRunMs), 0) << first.out << first.err;
  EXPECT_EQ(first.OutLines().back(), "saved " + (dir / "before.hex"));
  const std::string before = LoadImage(dir / "before.hex", nullptr);
  ASSERT_EQ(before.size(), 928u);
  EXPECT_NE(IndexOf(first.OutLines(), "uploaded 960 bytes"), first.OutLines().size());

  const std::string image = before.substr(0, 2) + RandomBytes(500, 11);
  WriteFile(dir / "image.bin", image);
  TProcess program(Loader({"program", "--port", sim.Path(), "--device=tiny13", dir / "image.bin"}));
  ASSERT_EQ(program.Wait(kRunMs), 0) << program.out << program.err;
  EXPECT_EQ(program.OutLines().back(), kHappyText);
  // 16 pages in about a quarter of a second: printed a few times a second at most.
  size_t pageLines = 0;
  for (const std::string& line : program.OutLines())
    if (line.rfind(kProgrammingPrefix, 0) == 0) ++pageLines;
  EXPECT_GE(pageLines, 1u);
  EXPECT_LT(pageLines, 16u);

  TProcess after(Loader({"upload", "-P", sim.Path(), "-p", "tiny13", "-q", dir / "after.hex"}));
  ASSERT_EQ(after.Wait(kRunMs), 0) << after.out << after.err;
  EXPECT_EQ(after.out, "") << "quiet";
  const std::string uploaded = LoadImage(dir / "after.hex", nullptr);
  EXPECT_EQ(uploaded.substr(0, 502), image);
  EXPECT_EQ(uploaded.substr(502), before.substr(502));

  ASSERT_EQ(sim.Finish(), 0);
  const std::string dump = ReadFileBytes(dir / "dump.bin");
  ASSERT_EQ(dump.size(), 1024u);
  EXPECT_EQ(dump.substr(0, 928), uploaded);
}

// One row of the table of complete command lines. A null lastLine or error leaves that check out,
// which the quiet runs and the runs refused before any output need for lastLine.
struct TCliCase {
  // Becomes the end of the test's name, so it must be unique within the table and keep to the
  // letters, digits and underscores that GoogleTest accepts.
  const char* name;
  std::vector<std::string> args;  // "{dir}" stands for the test's folder
  int status;
  const char* lastLine;  // the last line on standard output, or null
  const char* error;     // a part of standard error, or null
};

class CommandLineEnd : public ::testing::TestWithParam<TCliCase> {};

// Runs the row's command in a fresh folder. The status is asserted first, since the texts of a run
// that ended differently would only mislead.
TEST_P(CommandLineEnd, ExitStatusAndMessages) {
  // In bad.hex the first record's bytes add up to 0x0E (04 + 01 + 02 + 03 + 04), so its checksum
  // should read F2, the two's complement, and not F0. The record is otherwise well formed, which
  // is why --ignore-checksum can accept it while the plain run ends with 2.
  TTempDir dir;
  // An Intel HEX file with a checksum error, for the rows that name it.
  WriteFile(dir / "bad.hex", ":0400000001020304F0\r\n:00000001FF\r\n");
  std::vector<std::string> args;
  // The argument is copied because the row is shared and constant. Only the first "{dir}" in an
  // argument is replaced, so a row must not use it twice in one argument.
  for (std::string a : GetParam().args) {
    const size_t at = a.find("{dir}");
    if (at != std::string::npos) a.replace(at, 5, dir.Path().string());
    args.push_back(a);
  }
  TProcess p(Loader(args));
  ASSERT_EQ(p.Wait(kRunMs), GetParam().status) << p.out << p.err;
  if (GetParam().lastLine != nullptr) {
    ASSERT_FALSE(p.OutLines().empty()) << p.err;
    EXPECT_EQ(p.OutLines().back(), GetParam().lastLine) << p.out;
  }
  if (GetParam().error != nullptr) {
    EXPECT_NE(p.err.find(GetParam().error), std::string::npos) << p.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineEnd,
    ::testing::Values(
        // Failure statuses: 1.
        TCliCase{"FirstInstruction", {"program", "--simulate", "tiny13", "$FILLBYTE 10 0"}, 1, kFirstInstructionText,
                 nullptr},
        TCliCase{"QuietTooBig", {"program", "-q", "--simulate", "tiny13", "$FILLBYTE 2000 0"}, 1, nullptr,
                 kTooBigText},
        // Success on a device without a safety limit, with a file whose records are kept.
        TCliCase{"IgnoredChecksum",
                 {"program", "--simulate", "tiny13", "-p", "nosafety16", "--ignore-checksum", "{dir}/bad.hex"},
                 0,
                 kHappyText,
                 "checksum errors in its Intel HEX records were ignored"},
        // Usage and setup errors: 2.
        TCliCase{"CheckedChecksum", {"program", "--simulate", "tiny13", "{dir}/bad.hex"}, 2, nullptr,
                 "checksum error"},
        TCliCase{"BaudDoesNotConvert", {"program", "--simulate", "tiny13", "--baud", "abc", "$FILLBYTE 2 0"}, 2,
                 nullptr, kBadParamsText},
        TCliCase{"PortDoesNotOpen", {"program", "-P", "{dir}/no-such-port", "$FILLBYTE 2 0"}, 2, nullptr,
                 kCannotOpenText},
        TCliCase{"SyncKeyDoesNotConvert", {"program", "--simulate", "tiny13", "--sync-key", "zz", "$FILLBYTE 2 0"}, 2,
                 kWaitingText, "'$zz' is not a valid integer value"},
        TCliCase{"TimeoutZero", {"upload", "--simulate", "tiny13", "--timeout", "0", "{dir}/out.hex"}, 2, nullptr,
                 "positive number"},
        TCliCase{"FlashFileMissing", {"program", "--simulate", "tiny13", "{dir}/missing.hex"}, 2, nullptr,
                 "cannot read the flash file"},
        TCliCase{"FillCountDoesNotConvert", {"program", "--simulate", "tiny13", "$FILLBYTE 10"}, 2, nullptr,
                 "'' is not a valid integer value"},
        TCliCase{"OutputFolderMissing", {"upload", "--simulate", "tiny13", "{dir}/missing/out.hex"}, 2, nullptr,
                 "cannot write"},
        TCliCase{"UnknownOption", {"program", "--frobnicate", "x"}, 2, nullptr, "unknown option '--frobnicate'"},
        TCliCase{"UnknownDevice", {"upload", "--simulate", "tiny99", "{dir}/out.hex"}, 2, nullptr,
                 "unknown device 'tiny99'"},
        TCliCase{"PortAndSimulate", {"upload", "--simulate", "tiny13", "-P", "/dev/null", "{dir}/out.hex"}, 2,
                 nullptr, "exclude each other"},
        TCliCase{"NoOutputName", {"upload"}, 2, nullptr, "needs OUT.hex"},
        TCliCase{"WaitNotANumber", {"program", "--wait", "soon", "$FILLBYTE 2 0"}, 2, nullptr, "--wait"},
        TCliCase{"SingleReadIsForUpload", {"program", "--single-read", "--simulate", "tiny13", "$FILLBYTE 2 0"}, 2,
                 nullptr, "--single-read is for upload"},
        TCliCase{"SimLatencyNeedsSimulate", {"upload", "--sim-latency", "16", "{dir}/out.hex"}, 2, nullptr,
                 "--sim-latency needs --simulate"},
        TCliCase{"SimLatencyNotANumber", {"upload", "--simulate", "tiny13", "--sim-latency", "16ms", "{dir}/out.hex"},
                 2, nullptr, "--sim-latency takes milliseconds"},
        // Behind a simulated adapter that holds the echo for 16 ms.
        TCliCase{"ProgramBehindAnAdapter",
                 {"program", "--simulate", "tiny13", "--sim-latency", "16", "-p", "nosafety16", "$FILLBYTE 100 $5A"},
                 0,
                 kHappyText,
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// One read per word brings the same file as two; both judge every answer's status.
TEST(CommandLine, SingleReadUploadSavesTheSameFlash) {
  TTempDir dir;
  // The 900 filled bytes end 28 short of the 928 that an upload saves. The fill is therefore
  // compared over 900 bytes below, and the two files over their full length.
  TSimProgram sim({"--device", "tiny13", "--flash", "$FILLBYTE 900 $C3"});
  TProcess twice(Loader({"upload", "-q", "-P", sim.Path(), dir / "twice.hex"}));
  ASSERT_EQ(twice.Wait(kRunMs), 0) << twice.err;
  // This run is meant to be refused, as the latency belongs to the built-in simulation and a port
  // is given instead. The once.hex compared below comes from the run after it.
  TProcess once(Loader({"upload", "-q", "--single-read", "-P", sim.Path(), "--sim-latency", "4", dir / "once.hex"}));
  EXPECT_EQ(once.Wait(kRunMs), 2) << "--sim-latency is for --simulate";
  TProcess single(Loader({"upload", "-q", "--single-read", "-P", sim.Path(), dir / "once.hex"}));
  ASSERT_EQ(single.Wait(kRunMs), 0) << single.err;
  const std::string saved = LoadImage(dir / "once.hex", nullptr);
  EXPECT_EQ(saved, LoadImage(dir / "twice.hex", nullptr));
  EXPECT_EQ(saved.substr(0, 900), std::string(900, '\xC3'));
}

// The port opens but nothing behind it answers. The limit of 0.3 s ends the wait with the same
// last line and status as Ctrl-C, so the message on standard error is what tells the two apart.
TEST(CommandLine, WaitGivesUpOnADeviceThatNeverAnswers) {
  TSimProgram sim({"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "--wait", "0.3", "$FILLBYTE 2 0"}));
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kAbortedText);
  EXPECT_NE(p.err.find("no answer from the loader within 0.3 s"), std::string::npos) << p.err;
}

// Without --wait the program goes on waiting, so the signal is what ends this run. It is sent only
// after the waiting text has appeared: a process that has not yet set up its handling of SIGINT
// would be killed by it and give no orderly status 1.
TEST(CommandLine, InterruptWhileWaitingAborts) {
  TSimProgram sim({"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "$FILLBYTE 2 0"}));
  ASSERT_TRUE(p.WaitForOutput(kWaitingText, kRunMs)) << p.err;
  p.Signal(SIGINT);
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kAbortedText);
}

TEST(CommandLine, InterruptAfterSyncIsNotedAndTheRunGoesOn) {
  TTempDir dir;
  TProcess p(Loader({"upload", "--simulate", "tiny13", dir / "out.hex"}));
  ASSERT_TRUE(p.WaitForOutput(kSyncText, kRunMs)) << p.err;
  p.Signal(SIGINT);
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  EXPECT_NE(p.err.find("cancel noted"), std::string::npos) << p.err;
  EXPECT_EQ(LoadImage(dir / "out.hex", nullptr).size(), 928u);
}

// With a read limit of a minute a waiting pass can take a minute, so the first Ctrl-C may
// be seen only then; the second ends the program at once. (Where the first one cuts the
// read short, the run ends "aborted" before the second comes: also within moments.)
TEST(CommandLine, SecondInterruptEndsTheProgramAtOnce) {
  TSimProgram sim({"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "--timeout", "60000", "$FILLBYTE 2 0"}));
  ASSERT_TRUE(p.WaitForOutput(kWaitingText, kRunMs)) << p.err;
  p.Signal(SIGINT);
  usleep(200000);
  p.Signal(SIGINT);
  const int status = p.Wait(5000);
  EXPECT_TRUE(status == 128 + SIGINT || (status == 1 && p.OutLines().back() == kAbortedText))
      << status << "\n" << p.out << p.err;
}

TEST(CommandLine, OutputReaderThatGoesAwayDoesNotCutTheRunShort) {
  TTempDir dir;
  TProcess p(Loader({"upload", "--simulate", "tiny13", dir / "out.hex"}));
  ASSERT_TRUE(p.WaitForOutput(kSyncText, kRunMs)) << p.err;
  // From here on nobody reads the program's standard output. A write to such a pipe raises
  // SIGPIPE, which by default would kill the program in mid-upload; it has to go on, save all 928
  // bytes and end with 0.
  p.CloseOutput();
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  EXPECT_EQ(LoadImage(dir / "out.hex", nullptr).size(), 928u);
}

// A write-protected OUT.hex shows at once, before the wait and the link test.
TEST(CommandLine, WriteProtectedOutputIsRefusedBeforeTheRun) {
  TTempDir dir;
  WriteFile(dir / "out.hex", "precious");
  chmod((dir / "out.hex").c_str(), 0444);
  if (access((dir / "out.hex").c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that write anywhere";
  TProcess p(Loader({"upload", "--simulate", "tiny13", dir / "out.hex"}));
  ASSERT_EQ(p.Wait(kRunMs), 2) << p.out << p.err;
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.err.find("cannot write"), std::string::npos) << p.err;
  EXPECT_EQ(ReadFileBytes(dir / "out.hex"), "precious");
}

// Uploading onto a device writes into it; the device stays where it was.
TEST(CommandLine, UploadOntoADeviceKeepsTheDevice) {
  TTempDir dir;
  const std::string node = dir / "null";
  // Major 1, minor 3 is the null device on Linux, so the uploaded text may vanish into it. Making
  // a node needs a privilege that ordinary users lack, hence the skip.
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no right to make a device node";
  TProcess p(Loader({"upload", "-q", "--simulate", "tiny13", node}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  struct stat st {};
  ASSERT_EQ(lstat(node.c_str(), &st), 0);
  // Saving through a temporary file that is renamed over the target would leave a regular file
  // here. The check with lstat() makes sure that the node itself is still a character device.
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Started with standard output closed (prog >&-): the port must not take its place, or
// the status texts would go out on the line in the middle of the loader's words.
TEST(CommandLine, ClosedStandardOutputStaysOffTheLine) {
  TProcess p({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", FENWO_LOADER_PROGRAM, "program", "--simulate", "tiny13",
              "-p", "nosafety16", "$FILLBYTE 900 $A5"});
  EXPECT_EQ(p.Wait(kRunMs), 0) << p.err;
  EXPECT_EQ(p.err, "");
}

TEST(CommandLine, ProgressBarOnATerminal) {
  TProcess p(Loader({"program", "--simulate", "tiny13", "-p", "nosafety16", "$FILLBYTE 900 $A5"}), true);
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kHappyText);
  EXPECT_EQ(p.out.find(kProgrammingPrefix), std::string::npos) << "folded into the bar";
  EXPECT_EQ(p.out.find(kLinkTestPrefix), std::string::npos) << "folded into the bar";
  for (const char* part : {"\r", "programming", "/900 bytes", "KiB/s", "left", "link test"})
    EXPECT_NE(p.err.find(part), std::string::npos) << part << "\n" << p.err;
}

}  // namespace
}  // namespace fenwo
