// fenwo-loader at low baud rates with its default settings, against fenwo-sim at the
// line's real pace: every read limit must cover the line time of what it waits for (a
// slot at 2400 baud outlasts the default 50 ms; an upload block at 4800 baud the raised
// limit of 2050 ms). Slow by nature (label slow).

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileformatreader/fileformatreader.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

constexpr int kRunMs = 150000;

std::string ReadBytes(const std::string& path) { return LoadImage("$ABSOLUTE " + path, {}); }

class LowBaud : public ::testing::TestWithParam<const char*> {};

// One page, with no first-instruction test (a device without a safety limit).
TEST_P(LowBaud, ProgramsAndVerifies) {
  TTempDir dir;
  TProcess sim({FENWO_SIM_PROGRAM, "--device", "tiny13", "--pace", "--dump", (dir / "flash.bin")});
  const std::string port = sim.FirstLine(10000);
  ASSERT_FALSE(port.empty()) << sim.err;
  std::string out, err;
  EXPECT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "program", "-P", port, "-b", GetParam(), "-p", "nosafety16", "--wait",
                        "20", "$FILLBYTE 32 $A5"},
                       &out, &err, kRunMs),
            0)
      << out << err;
  EXPECT_NE(out.find("deliriously happy!"), std::string::npos) << out;
  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.Wait(10000), 0) << sim.err;
  EXPECT_EQ(ReadBytes((dir / "flash.bin")).substr(0, 32), std::string(32, '\xA5'));
}

INSTANTIATE_TEST_SUITE_P(Baud, LowBaud, ::testing::Values("2400", "1200"),
                         [](const auto& info) { return std::string(info.param); });

// Each upload block is 65 words, 2.3 s on the line at 4800 baud.
TEST(LowBaudUpload, At4800ReadsTheWholeDevice) {
  TTempDir dir;
  TProcess sim({FENWO_SIM_PROGRAM, "--device", "tiny13", "--pace", "--bits", "5", "--dump", (dir / "flash.bin")});
  const std::string port = sim.FirstLine(10000);
  ASSERT_FALSE(port.empty()) << sim.err;
  std::string out, err;
  EXPECT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "upload", "-P", port, "-b", "4800", "-p", "tiny13", "--wait", "20",
                        (dir / "up.hex")},
                       &out, &err, kRunMs),
            0)
      << out << err;
  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.Wait(10000), 0) << sim.err;
  EXPECT_EQ(LoadImage((dir / "up.hex"), nullptr), ReadBytes((dir / "flash.bin")).substr(0, 928));
}

}  // namespace
}  // namespace fenwo
