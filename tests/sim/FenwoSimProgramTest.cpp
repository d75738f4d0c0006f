// The fenwo-sim program: its first line, serving a host, the dump on SIGTERM, and its
// refusal of bad options.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "line/LoaderConstants.h"
#include "tests/sim/RawHost.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

#ifndef FENWO_SIM_PROGRAM
#error "FENWO_SIM_PROGRAM must name the fenwo-sim program"
#endif

namespace fenwo {
namespace {

using namespace simtest;

constexpr int kWaitMs = 5000;  // the most fenwo-sim may take to start or to end

// fenwo-sim's command line with these options.
std::vector<std::string> Sim(std::vector<std::string> args) {
  // The program's own path goes in front of the options, and since args is taken by value the
  // caller's list stays as it was.
  args.insert(args.begin(), FENWO_SIM_PROGRAM);
  return args;
}

// Googletest builds a new fixture object for each test, so no test sees another's files and the
// exact directory listing checked below can hold.
class FenwoSimProgram : public ::testing::Test {
 protected:
  TTempDir dir_;
};

TEST_F(FenwoSimProgram, ServesAHostAndDumpsTheFlashOnSigterm) {
  const std::string dump = dir_ / "flash.bin";
  WriteFile(dump, "an older dump");
  const std::string image = dir_ / "image.bin";
  WriteFile(image, std::string("\x21\x43\x65\x87", 4));
  TProcess sim(Sim({"--device", "tiny13", "--flash", image, "--dump", dump, "--fault", "flip:1000"}));
  // The first line of output names the terminal to open, so waiting for it also makes sure the
  // simulator is up before the host connects.
  const std::string path = sim.FirstLine(kWaitMs);
  ASSERT_FALSE(path.empty()) << sim.err;
  {
    TRawHost host(path);
    ASSERT_TRUE(host.IsOpen());
    ASSERT_TRUE(host.Sync());
    host.Word(kHealthWord);
    // Each answer comes back one exchange late: this word collects the answer to kHealthWord, and
    // the same read sent again below collects the answer to this one.
    EXPECT_EQ(host.Word(ReadWord(0)), uint32_t{FENWO_HEALTH_ANSWER});
    // Shifting out the low 8 bits leaves the flash word. The image starts with bytes 21 43, low
    // byte first, which makes 0x4321.
    EXPECT_EQ(host.Word(ReadWord(0)) >> 8, 0x4321u);
    // Sixteen words are 32 bytes, so the page covers bytes 0x40 to 0x5F of the dump and 0x60 is
    // the first byte past it.
    host.ProgramPage(0x0040, std::vector<uint16_t>(16, 0xA55A));
  }
  EXPECT_EQ(ReadFile(dump), "an older dump") << "replaced only at the end";
  sim.Signal(SIGTERM);
  // The dump is read only after the process has ended, because it is written on the way out.
  ASSERT_EQ(sim.Wait(kWaitMs), 0) << sim.err;
  const std::string flash = ReadFile(dump);
  ASSERT_EQ(flash.size(), 1024u);
  EXPECT_EQ(flash.substr(0, 4), std::string("\x21\x43\x65\x87", 4));
  // The word 0xA55A lies in the dump low byte first, as 5A A5.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(flash.substr(0x40 + 2 * i, 2), "\x5A\xA5") << i;
  EXPECT_EQ(flash.substr(0x60, 2), "\xFF\xFF");
  EXPECT_EQ(flash.substr(1022), "FW");
  // No temporary file is left beside the dump.
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"flash.bin", "image.bin"}));
}

// --dump through a symbolic link writes the file it points to; --dump onto a device
// (/dev/null) writes into the device. Neither is replaced by a plain file.
TEST_F(FenwoSimProgram, DumpKeepsALinkAndADevice) {
  const std::string real = dir_ / "real.bin";
  const std::string link = dir_ / "link.bin";
  const std::string node = dir_ / "null";
  WriteFile(real, "an older dump");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  std::vector<std::string> dumps = {link};
  // Making a device node needs privileges. Where mknod fails, the list holds the link alone and
  // the device check at the end is skipped.
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) dumps.push_back(node);
  for (const std::string& dump : dumps) {
    TProcess sim(Sim({"--device", "tiny13", "--dump", dump}));
    ASSERT_FALSE(sim.FirstLine(kWaitMs).empty()) << sim.err;
    sim.Signal(SIGTERM);
    ASSERT_EQ(sim.Wait(kWaitMs), 0) << sim.err;
  }
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report a plain file even if the link
  // had survived.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The 13 characters written above have given way to the whole 1024-byte flash, so the dump did
  // go through the link.
  EXPECT_EQ(ReadFile(real).size(), 1024u);
  if (dumps.size() > 1) {
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

TEST_F(FenwoSimProgram, StopsOnSigintWithoutADump) {
  TProcess sim(Sim({"--pace", "--device=nosafety64"}));
  // rfind with position 0 matches only at the start, so this is a prefix test.
  ASSERT_EQ(sim.FirstLine(kWaitMs).rfind("/dev/", 0), 0u);
  sim.Signal(SIGINT);
  EXPECT_EQ(sim.Wait(kWaitMs), 0);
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
    TProcess sim(Sim(args));
    // A refusal ends the program by itself with status 2, whereas a run stopped by a signal ends
    // with 0.
    EXPECT_EQ(sim.Wait(kWaitMs), 2);
    EXPECT_EQ(sim.out, "") << "no terminal was offered";
    const std::string err = sim.err;
    EXPECT_EQ(err.rfind("fenwo-sim: ", 0), 0u) << err;
  }
}

TEST_F(FenwoSimProgram, HelpListsTheOptions) {
  TProcess sim(Sim({"--help"}));
  // No signal is sent here: help has to end the program without serving a host.
  EXPECT_EQ(sim.Wait(kWaitMs), 0);
  const std::string out = sim.out;
  for (const char* option : {"--device", "--flash", "--dump", "--pace", "--latency", "--packet", "--fault", "--bits"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace fenwo
