// fenwo-simavr with the tool end to end, at the tool's defaults but for a longer read limit: the plain example
// application programmed with `fenwo-loader program -P PORT blink.hex` and nothing else
// (the chip detected, the application prepared as `image --for` prepares it), read back
// with `fenwo-loader upload`, then the chip reset with no host: the loader times out and
// the application blinks. A device given that the loader contradicts. Also the harness's
// own options and errors.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download/PrepareApp.h"
#include "fileformatreader/fileformatreader.h"
#include "line/LoaderConstants.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo::fwtest {
namespace {

constexpr int kRunMs = 120000;  // the most one run of the tool may take
// The read limit of every run. The simulation of the chip runs behind the wall clock when
// the machine is busy, and an echo that comes after the default 50 ms spoils an
// exchange; these runs check what the loader does, not how soon it answers.
constexpr const char* kReadLimitMs = "500";

std::string FirmwareFile(const std::string& name) { return std::string(FENWO_FIRMWARE_DIR) + "/" + name; }

std::string Load(const std::string& path) { return LoadImage("$ABSOLUTE " + path, {}); }

class EndToEnd : public ::testing::TestWithParam<std::string> {
 protected:
  const std::string device = GetParam();
  const TDeviceProfile& layout = *FindDevice(device);
  TTempDir dir;
};

TEST_P(EndToEnd, ProgramUploadAndTheApplicationRuns) {
  // What the example becomes, prepared for the loader by the tool.
  const std::string prepared = dir / "blink-prepared.hex";
  std::string out, err;
  ASSERT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "image", FirmwareFile("blink-" + device + ".hex"), "--for", device, "-o",
                        prepared},
                       &out, &err),
            0)
      << err;
  EXPECT_EQ(out, std::to_string(layout.LoaderStart()) + " bytes flash used\n");

  const std::string dump = dir / "flash.bin";
  TProcess sim({FENWO_SIMAVR_PROGRAM, "--device", device, "--watch", "PB4", "--dump", dump});
  const std::string port = sim.FirstLine(10000);
  ASSERT_FALSE(port.empty()) << sim.err;

  // The plain example, with no device named: the real loader's answers tell the chip.
  ASSERT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "program", "-P", port, "--timeout", kReadLimitMs, "--wait", "20",
                        FirmwareFile("blink-" + device + ".hex")},
                       &out, &err, kRunMs),
            0)
      << out << err;
  EXPECT_NE(out.find("deliriously happy!"), std::string::npos) << out;
  EXPECT_NE(err.find("device: AT" + device + " ("), std::string::npos) << err;
  EXPECT_NE(err.find("prepared for the loader"), std::string::npos) << err;

  const std::string uploaded = dir / "upload.hex";
  ASSERT_EQ(
      RunCommand({FENWO_LOADER_PROGRAM, "upload", "-P", port, "--timeout", kReadLimitMs, "--wait", "20", uploaded},
                 &out, &err, kRunMs),
      0)
      << out << err;
  EXPECT_NE(err.find("device: AT" + device + " ("), std::string::npos) << err;

  // No host, a reset: the loader waits about a second, then the application blinks.
  EXPECT_EQ(sim.out.find("pin PB4"), std::string::npos) << "the application ran before the reset";
  sim.Signal(SIGUSR1);
  ASSERT_TRUE(sim.WaitForOutput("pin PB4", 10000)) << sim.out << sim.err;
  EXPECT_TRUE(sim.WaitForLines(5, 5000)) << sim.out;  // the path, then the pin's changes

  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.Wait(10000), 0) << sim.err;

  const std::string flash = ReadFile(dump);
  ASSERT_EQ(flash.size(), layout.flashBytes);
  const std::string image = Load(prepared);
  ASSERT_EQ(image.size(), layout.LoaderStart());
  EXPECT_EQ(flash.substr(0, image.size()), image) << "the flash is not the image";
  EXPECT_EQ(Load(uploaded), flash.substr(0, layout.LoaderStart())) << "the upload is not the flash";
  EXPECT_EQ(flash.substr(layout.LoaderStart()),
            Load(FirmwareFile("fenwo-loader-" + device + ".hex")).substr(layout.LoaderStart()))
      << "the loader's bytes changed";
}

// Another chip named with -p: the run ends after the health check, the flash untouched.
TEST_P(EndToEnd, ADeviceTheLoaderContradictsIsRefused) {
  const std::string other = device == "tiny85" ? "tiny13" : "tiny85";
  const std::string dump = dir / "flash.bin";
  TProcess sim({FENWO_SIMAVR_PROGRAM, "--device", device, "--dump", dump});
  const std::string port = sim.FirstLine(10000);
  ASSERT_FALSE(port.empty()) << sim.err;
  std::string out, err;
  EXPECT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "upload", "-P", port, "-p", other, "--wait", "20", dir / "up.hex"}, &out,
                       &err, kRunMs),
            1)
      << out << err;
  EXPECT_NE(err.find("-p " + other + " given, but the loader answers as an AT" + device), std::string::npos) << err;
  EXPECT_EQ(out.find("testing link"), std::string::npos) << out;
  sim.Signal(SIGTERM);
  ASSERT_EQ(sim.Wait(10000), 0) << sim.err;
  EXPECT_EQ(ReadFile(dump), Load(FirmwareFile("fenwo-loader-" + device + ".hex")));
}

TEST_P(EndToEnd, AHostWithTheWrongSyncKeyGetsNoAnswer) {
  TProcess sim({FENWO_SIMAVR_PROGRAM, "--device", device});
  const std::string port = sim.FirstLine(10000);
  ASSERT_FALSE(port.empty()) << sim.err;
  std::string out, err;
  EXPECT_NE(RunCommand({FENWO_LOADER_PROGRAM, "upload", "-P", port, "-p", device, "--timeout", kReadLimitMs,
                        "--sync-key", "123456", "--wait", "1", dir / "never.hex"},
                       &out, &err, kRunMs),
            0);
  EXPECT_EQ(out.find("Sync received.."), std::string::npos) << out;
  EXPECT_NE(err.find("no answer from the loader"), std::string::npos) << err;
  // The chip is still there for the right key.
  EXPECT_EQ(RunCommand({FENWO_LOADER_PROGRAM, "upload", "-P", port, "-p", device, "--timeout", kReadLimitMs, "--wait",
                        "20", dir / "up.hex"},
                       &out, &err, kRunMs),
            0)
      << out << err;
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Devices, EndToEnd, ::testing::Values("tiny13", "tiny25", "tiny45", "tiny85"));

TEST(SimAvrProgram, RefusesWhatItCannotRun) {
  TTempDir dir;
  const std::string overlapping = dir / "overlap.bin";
  WriteFile(overlapping, std::string(1024, '\x00'));  // into the tiny13's loader
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--device", "tiny2313"}, "unknown device"},
      {{"--loader", dir / "missing.hex"}, "cannot read"},
      {{"--device", "tiny13", "--app", overlapping}, "reaches into the loader's area"},
      {{"--bits", "9"}, "--bits must be"},
      {{"--watch", "PC1"}, "--watch takes a pin"},
      {{"--clock"}, "needs a value"},
      {{"--dump", dir.Path().string()}, "cannot write the dump file"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {FENWO_SIMAVR_PROGRAM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out, err;
    EXPECT_EQ(RunCommand(argv, &out, &err, 10000), 2) << c.args.front();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
  }
}

TEST(SimAvrProgram, DumpsTheFlashItWasGivenOnTheStopSignal) {
  TTempDir dir;
  const std::string dump = dir / "flash.bin";
  TProcess sim({FENWO_SIMAVR_PROGRAM, "--device", "tiny45", "--dump", dump});
  const std::string port = sim.FirstLine(10000);
  ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port << sim.err;
  struct stat st {};
  EXPECT_EQ(stat(port.c_str(), &st), 0);
  sim.Signal(SIGINT);
  ASSERT_EQ(sim.Wait(10000), 0) << sim.err;
  EXPECT_EQ(ReadFile(dump), Load(FirmwareFile("fenwo-loader-tiny45.hex")));
}

// A dump through a symbolic link writes the file it leads to, creating it the first time;
// the link stays a link.
TEST(SimAvrProgram, DumpThroughALinkKeepsTheLink) {
  TTempDir dir;
  const std::string real = dir / "flash.bin";
  const std::string link = dir / "link.bin";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  for (int run = 0; run < 2; ++run) {
    TProcess sim({FENWO_SIMAVR_PROGRAM, "--device", "tiny13", "--dump", link});
    ASSERT_EQ(sim.FirstLine(10000).rfind("/dev/pts/", 0), 0u) << sim.err;
    sim.Signal(SIGTERM);
    ASSERT_EQ(sim.Wait(10000), 0) << sim.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "run " << run;
    EXPECT_EQ(ReadFile(real), Load(FirmwareFile("fenwo-loader-tiny13.hex"))) << "run " << run;
  }
}

// Every program takes the device table's names and avrdude's, case aside, and refuses a
// name that is none of them with the same text.
TEST(DeviceNames, EveryProgramTakesTheSameNamesAndRefusesAnUnknownOneAlike) {
  TTempDir dir;
  WriteFile(dir / "app.bin", std::string(64, '\xFF'));
  const auto commands = [&dir](const std::string& device) -> std::vector<std::vector<std::string>> {
    return {
        {FENWO_LOADER_PROGRAM, "--simulate", device},
        {FENWO_LOADER_PROGRAM, "upload", "--simulate", device, dir / "out.hex"},
        {FENWO_LOADER_PROGRAM, "program", "-p", device, "-P", "/dev/null", dir / "app.bin"},
        {FENWO_LOADER_PROGRAM, "image", dir / "app.bin", "--for", device, "--bin", dir / "out.bin"},
        {FENWO_SIM_PROGRAM, "--device", device},
        {FENWO_SIMAVR_PROGRAM, "--device", device},
    };
  };
  for (const std::vector<std::string>& argv : commands("tiny2313")) {
    SCOPED_TRACE(argv[0] + " " + argv[1]);
    std::string out, err;
    EXPECT_EQ(RunCommand(argv, &out, &err, 10000), 2);
    EXPECT_NE(err.find(UnknownDeviceText("tiny2313")), std::string::npos) << err;
  }
  // With T85 the simulators serve on a terminal; the commands go on past the name and
  // end for their own reasons (no serial port, no rjmp to prepare) or succeed. The window
  // is left out: it would open where there is a display.
  const std::vector<std::vector<std::string>> taking = commands("T85");
  for (const std::vector<std::string>& argv : std::vector(taking.begin() + 1, taking.end())) {
    SCOPED_TRACE(argv[0] + " " + argv[1]);
    if (argv[0] == FENWO_SIM_PROGRAM || argv[0] == FENWO_SIMAVR_PROGRAM) {
      TProcess sim(argv);
      EXPECT_EQ(sim.FirstLine(10000).rfind("/dev/", 0), 0u);
      sim.Signal(SIGINT);
      EXPECT_EQ(sim.Wait(10000), 0);
      continue;
    }
    std::string out, err;
    RunCommand(argv, &out, &err, 60000);
    EXPECT_EQ(err.find("unknown device"), std::string::npos) << err;
  }
  // A device without a safety limit is no chip to prepare an application for, nor one
  // that simavr runs.
  for (const std::vector<std::string>& argv : {commands("nosafety16")[3], commands("nosafety16")[5]}) {
    std::string out, err;
    EXPECT_EQ(RunCommand(argv, &out, &err, 10000), 2) << argv[0];
    EXPECT_NE(err.find(NoChipText(*FindDevice("nosafety16"))), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace fenwo::fwtest
