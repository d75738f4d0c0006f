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
#include <string>
#include <utility>
#include <vector>

#include "download/DownloadRun.h"
#include "download/PrepareApp.h"
#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "line/LoaderConstants.h"
#include "tests/app/CommandLineHarness.h"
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
    ASSERT_FALSE(p.err.empty());
    ASSERT_EQ(p.err.back(), '\n');
    const std::string last = p.err.substr(p.err.rfind('\n', p.err.size() - 2) + 1, std::string::npos);
    const std::string head = "fenwo-loader: stopped at programming address ";
    const std::string tail = " of 6000: the flash is incomplete; run program again";
    EXPECT_TRUE(last.rfind(head, 0) == 0 && last.size() > head.size() + tail.size() &&
                last.compare(last.size() - tail.size() - 1, tail.size() + 1, tail + "\n") == 0 &&
                last.find_first_not_of("0123456789", head.size()) == last.size() - tail.size() - 1)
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

// ---------------------------------------------------------------- refused before anything is written

// A row without a safety limit on a loader that answers as a chip: taken as it says where
// its pages are the chip's (or where the loader answers as no chip), refused where they
// are not, since each erase of the row's page would clear other words (a 16-word erase on
// an ATtiny85 clears a whole 32-word page, and with page 0 the jump into the loader).
struct TPageRow {
  const char* name;
  const char* device;  // fenwo-sim's
  const char* row;     // -p
  int status;
  const char* error;  // the line on standard error, or none
};

class CommandLineNoSafetyRow : public ::testing::TestWithParam<TPageRow> {};

TEST_P(CommandLineNoSafetyRow, IsRefusedWhereItsPagesAreNotTheChips) {
  const TPageRow& row = GetParam();
  TTempDir dir;
  const std::string image = RandomBytes(200, 41);
  WriteFile(dir / "flash.bin", image);
  TSim sim(dir, {"--device", row.device});
  TProcess p(Loader({"program", "-P", sim.Path(), "-p", row.row, dir / "flash.bin"}));
  ASSERT_EQ(p.Wait(kLongRunMs), row.status) << p.out << p.err;
  const std::string dump = sim.Dump();
  ASSERT_GE(dump.size(), image.size());
  if (row.status == 0) {
    EXPECT_EQ(p.OutLines().back(), kHappyText);
    EXPECT_EQ(dump.substr(0, image.size()), image);
    EXPECT_EQ(p.err.find("pages are"), std::string::npos) << p.err;
    return;
  }
  EXPECT_EQ(p.OutLines().back(), kWrongDeviceText);
  EXPECT_NE(p.err.find(std::string("fenwo-loader: ") + row.error + "\n"), std::string::npos) << p.err;
  EXPECT_EQ(p.out.find(kLinkTestPrefix), std::string::npos) << "refused before the link test";
  EXPECT_EQ(dump.substr(2, image.size() - 2), std::string(image.size() - 2, '\xFF')) << "the device was written";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineNoSafetyRow,
    ::testing::Values(TPageRow{"SmallerPagesOnATiny85", "tiny85", "nosafety16", 1,
                               "-p nosafety16: the loader answers as an ATtiny85, whose pages are 32 words"},
                      TPageRow{"LargerPagesOnATiny13", "tiny13", "nosafety32", 1,
                               "-p nosafety32: the loader answers as an ATtiny13, whose pages are 16 words"},
                      TPageRow{"LargerPagesOnATiny45", "tiny45", "nosafety64", 1,
                               "-p nosafety64: the loader answers as an ATtiny45, whose pages are 32 words"},
                      TPageRow{"SamePagesOnATiny85", "tiny85", "nosafety32", 0, nullptr},
                      TPageRow{"SamePagesOnATiny25", "tiny25", "nosafety16", 0, nullptr},
                      TPageRow{"NoKnownChip", "nosafety16", "nosafety16", 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A minimal AVR ELF executable whose program headers load these (address, bytes).
std::string AvrElf(const std::vector<std::pair<uint32_t, std::string>>& segments) {
  std::string file;
  const auto put = [&file](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  file = std::string(
             "\x7F"
             "ELF\x01\x01\x01",
             7) +
         std::string(9, '\0');
  put(2, 2);   // an executable
  put(83, 2);  // AVR
  put(1, 4);
  put(0, 4);                          // entry
  put(segments.empty() ? 0 : 52, 4);  // program headers
  put(0, 4);                          // no section headers
  put(0, 4);                          // flags
  put(52, 2);                         // header size
  put(32, 2);                         // program header size
  put(static_cast<uint32_t>(segments.size()), 2);
  put(40, 2);
  put(0, 2);
  put(0, 2);
  uint32_t offset = 52 + 32 * static_cast<uint32_t>(segments.size());
  for (const auto& [address, bytes] : segments) {
    for (const uint32_t value : {1u, offset, address, address, static_cast<uint32_t>(bytes.size()),
                                 static_cast<uint32_t>(bytes.size()), 6u, 1u}) {
      put(value, 4);
    }
    offset += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& segment : segments) file += segment.second;
  return file;
}

// An image with no flash bytes is refused before the wait, with the reason, on every row:
// nothing reaches standard output (not even the wait), and the device is never opened.
struct TNothingRow {
  const char* name;
  const char* file;  // written into the test's folder, or none
  std::string content;
  const char* spec;  // %s: the file's path
  const char* row;
  const char* reason;  // after the file's name in quotes, for a file
};

class CommandLineNothingToProgram : public ::testing::TestWithParam<TNothingRow> {};

TEST_P(CommandLineNothingToProgram, IsRefusedBeforeTheWait) {
  const TNothingRow& row = GetParam();
  TTempDir dir;
  std::string spec = row.spec;
  std::string said = std::string("fenwo-loader: Nothing to program: ") + row.reason + "; nothing was written\n";
  if (row.file != nullptr) {
    WriteFile(dir / row.file, row.content);
    spec.replace(spec.find("%s"), 2, dir / row.file);
    said.insert(said.find(": ", 14) + 2, "\"" + dir / row.file + "\" ");
  }
  // A port that is not there: the run would say so if it got that far.
  TProcess p(Loader({"program", "-P", dir / "no-port", "-p", row.row, spec}));
  ASSERT_EQ(p.Wait(kLongRunMs), 2) << p.out << p.err;
  EXPECT_EQ(p.out, "");
  EXPECT_NE(p.err.find(said), std::string::npos) << said << p.err;
  EXPECT_EQ(p.err.find("no-port"), std::string::npos) << "the port was looked at: " << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineNothingToProgram,
    ::testing::Values(TNothingRow{"EmptyFileNoSafety", "empty.bin", "", "%s", "nosafety16", "is an empty file"},
                      TNothingRow{"EmptyFileDetected", "empty.bin", "", "%s", "auto", "is an empty file"},
                      TNothingRow{"FillOfNothingNoSafety", nullptr, "", "$FILLBYTE 0 0", "nosafety64",
                                  "the fill form's count is not above 0"},
                      TNothingRow{"FillOfNothingOnAChip", nullptr, "", "$FILLBYTE 0 0", "tiny13",
                                  "the fill form's count is not above 0"},
                      TNothingRow{"EndRecordOnly", "end.hex", ":00000001FF\n", "%s", "nosafety32", "holds no data"},
                      TNothingRow{"ElfWithoutSegments", "none.elf", AvrElf({}), "%s", "nosafety16", "holds no data"},
                      TNothingRow{"ElfWithEepromOnly", "eeprom.elf", AvrElf({{0x810000, "\x01\x02\x03\x04"}}), "%s",
                                  "tiny85", "holds no data"}),
    [](const auto& info) { return std::string(info.param.name); });

// An ATtiny85 whose application holds the signature at the ATtiny13's last word and its
// own word 0 at 1 KiB: the ATtiny13's wrap, mimicked at that one size. The larger sizes
// do not wrap, so it is found as the ATtiny85 and its whole flash below the loader read.
TEST(CommandLineDetection, ApplicationMimickingASmallerChipsWrap) {
  TTempDir dir;
  std::string flash = RandomBytes(FindDevice("tiny85")->LoaderStart(), 43);
  flash[0x3FE] = static_cast<char>(FENWO_SIGNATURE & 0xFF);
  flash[0x3FF] = static_cast<char>(FENWO_SIGNATURE >> 8);
  flash[0x400] = flash[0];
  flash[0x401] = flash[1];
  WriteFile(dir / "flash.bin", flash);
  TSim sim(dir, {"--device", "tiny85", "--flash", dir / "flash.bin"});
  TProcess p(Loader({"upload", "-P", sim.Path(), dir / "out.hex"}));
  ASSERT_EQ(p.Wait(kLongRunMs), 0) << p.out << p.err;
  EXPECT_NE(p.err.find("device: ATtiny85"), std::string::npos) << p.err;
  EXPECT_EQ(LoadImage(dir / "out.hex", nullptr), flash);
}

// An application whose reset jump leads past its own bytes, or onto a word it leaves
// erased, would be prepared (or, prepared already, programmed) into a chip that then runs
// into erased flash: refused with the target named, before anything is written.
struct TStartRow {
  const char* name;
  std::vector<std::string> args;  // {file}: the application; {port}: the simulated device's
  bool prepared;                  // the file is prepared for the loader already
  uint32_t target;                // where the reset jump leads
  const char* text;
};

class ResetTarget : public ::testing::TestWithParam<TStartRow> {};

TEST_P(ResetTarget, OutsideTheApplicationIsRefused) {
  const TStartRow& row = GetParam();
  const TDeviceProfile& layout = *FindDevice("tiny85");
  TTempDir dir;
  std::string app = RandomBytes(64, 44);
  for (size_t i = 0x20; i < 0x30; ++i) app[i] = '\xFF';  // an erased stretch inside
  // The device's word 0, the jump to its loader, as fenwo-sim starts it.
  TSim sim(dir, {"--device", "tiny85"});
  if (row.prepared) {
    app.resize(layout.LoaderStart(), '\xFF');
    const uint16_t toLoader = RelativeJump(layout, 0, layout.LoaderStart());
    const uint16_t start = RelativeJump(layout, layout.JumpWord(), row.target);
    app[0] = static_cast<char>(toLoader & 0xFF);
    app[1] = static_cast<char>(toLoader >> 8);
    app[layout.JumpWord()] = static_cast<char>(start & 0xFF);
    app[layout.JumpWord() + 1] = static_cast<char>(start >> 8);
  } else {
    const uint16_t vector = RelativeJump(layout, 0, row.target);
    app[0] = static_cast<char>(vector & 0xFF);
    app[1] = static_cast<char>(vector >> 8);
  }
  WriteFile(dir / "app.bin", app);
  std::vector<std::string> args;
  for (std::string arg : row.args) {
    if (arg == "{file}") arg = dir / "app.bin";
    if (arg == "{port}") arg = sim.Path();
    args.push_back(arg);
  }
  TProcess p(Loader(args));
  ASSERT_EQ(p.Wait(kLongRunMs), 2) << p.out << p.err;
  EXPECT_NE(p.err.find(row.text), std::string::npos) << p.err;
  EXPECT_EQ(p.out.find(kProgrammingPrefix), std::string::npos) << p.out;
  EXPECT_EQ(p.out.find(kLinkTestPrefix), std::string::npos) << p.out;
  const std::string dump = sim.Dump();
  ASSERT_EQ(dump.size(), layout.flashBytes);
  EXPECT_EQ(dump.substr(2, 62), std::string(62, '\xFF')) << "the device was written";
}

INSTANTIATE_TEST_SUITE_P(Rows, ResetTarget,
                         ::testing::Values(TStartRow{"ImageForBeyondTheImage",
                                                     {"image", "--for", "tiny85", "{file}"},
                                                     false,
                                                     0x1000,
                                                     "reset vector leads to byte 0x1000, beyond its 64 bytes"},
                                           TStartRow{"ImageForOnAnErasedWord",
                                                     {"image", "--for", "tiny85", "{file}"},
                                                     false,
                                                     0x22,
                                                     "reset vector leads to byte 0x0022, an erased word"},
                                           TStartRow{"ProgramBeyondTheImage",
                                                     {"program", "-P", "{port}", "-p", "tiny85", "{file}"},
                                                     false,
                                                     0x1000,
                                                     "reset vector leads to byte 0x1000, beyond its 64 bytes"},
                                           TStartRow{"ProgramDetectedOnAnErasedWord",
                                                     {"program", "-P", "{port}", "{file}"},
                                                     false,
                                                     0x22,
                                                     "reset vector leads to byte 0x0022, an erased word"},
                                           TStartRow{"ProgramPreparedOnAnErasedWord",
                                                     {"program", "-P", "{port}", "-p", "tiny85", "{file}"},
                                                     true,
                                                     0x1000,
                                                     "starts the application at byte 0x1000, an erased word"},
                                           TStartRow{"ProgramPreparedAsIs",
                                                     {"program", "-P", "{port}", "--as-is", "{file}"},
                                                     true,
                                                     0x24,
                                                     "starts the application at byte 0x0024, an erased word"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwo
