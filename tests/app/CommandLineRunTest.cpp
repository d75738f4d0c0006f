// fenwo-loader program / upload / devices end to end: the built program against the
// built fenwo-sim (or its own --simulate), with exit statuses, output and files.

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/app/CommandLineHarness.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

TEST(CommandLine, DevicesPrintsTheTable) {
  TProcess p(Loader({"devices"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  for (const TDeviceProfile& profile : DeviceTable) {
    EXPECT_NE(p.out.find(profile.name), std::string::npos) << profile.name;
    EXPECT_NE(p.out.find(profile.itemText), std::string::npos) << profile.itemText;
  }
  EXPECT_NE(p.out.find("8064"), std::string::npos);
}

// The usage shows the defaults the window opens with, in its two columns.
TEST(CommandLine, HelpShowsTheWindowsDefaults) {
  TProcess p(Loader({"--help"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  const std::vector<std::string> lines = p.OutLines();
  for (const char* line : {
           "  -P, --port PATH        serial device (default /dev/ttyUSB0)",
           "  -p, --device NAME      auto (the default: detected from the loader) tiny13 tiny25",
           "                         tiny45 tiny85 nosafety16 nosafety32 nosafety64; avrdude's t13",
           "  -b, --baud N           115200        --bits N          5",
           "  --drive0 HEX           FE            --drive1 HEX      FF",
           "  --receive-mask HEX     02            --timeout MS      50",
           "  --sync-key HEX         C35A69",
       }) {
    EXPECT_LT(IndexOf(lines, line), lines.size()) << "no line \"" << line << "\"\n" << p.out;
  }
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
  // The device is detected (the sample is prepared for the loader already), and the
  // run ends with the one summary line.
  std::vector<std::string> err;
  std::istringstream in(p.err);
  for (std::string line; std::getline(in, line);) err.push_back(line);
  ASSERT_EQ(err.size(), 2u) << p.err;
  EXPECT_EQ(err[0], "device: ATtiny85 (8 KiB flash, 8064 bytes below the loader)");
  const std::string summary = "8064 bytes programmed and verified in ";
  EXPECT_EQ(err[1].rfind(summary, 0), 0u) << p.err;
  EXPECT_GT(err[1].size(), summary.size() + 23);
  EXPECT_EQ(err[1].substr(err[1].size() - 23), " s (simulated ATtiny85)") << p.err;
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
  const std::string dump = ReadFile(dir / "dump.bin");
  ASSERT_EQ(dump.size(), 1024u);
  EXPECT_EQ(dump.substr(0, 928), uploaded);
}

struct TCliCase {
  const char* name;
  std::vector<std::string> args;  // "{dir}" stands for the test's folder
  int status;
  const char* lastLine;  // the last line on standard output, or null
  const char* error;     // a part of standard error, or null
};

class CommandLineEnd : public ::testing::TestWithParam<TCliCase> {};

TEST_P(CommandLineEnd, ExitStatusAndMessages) {
  TTempDir dir;
  // An Intel HEX file with a checksum error, for the rows that name it.
  WriteFile(dir / "bad.hex", ":0400000001020304F0\r\n:00000001FF\r\n");
  std::vector<std::string> args;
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
        TCliCase{"FirstInstruction",
                 {"program", "--simulate", "tiny13", "$FILLBYTE 10 0"},
                 1,
                 kFirstInstructionText,
                 nullptr},
        TCliCase{"ContradictingDevice",
                 {"program", "--simulate", "tiny85", "-p", "t13", "$FILLBYTE 2 0"},
                 1,
                 kWrongDeviceText,
                 "-p tiny13 given, but the loader answers as an ATtiny85"},
        TCliCase{"QuietContradictingDevice",
                 {"upload", "-q", "--simulate", "tiny13", "-p", "tiny45", "{dir}/o.hex"},
                 1,
                 nullptr,
                 "-p tiny45 given, but the loader answers as an ATtiny13"},
        TCliCase{"NoChipAnswers",
                 {"upload", "--simulate", "nosafety32", "-p", "auto", "{dir}/o.hex"},
                 1,
                 kUnknownDeviceText,
                 "as none of the ATtiny13, ATtiny25, ATtiny45 and ATtiny85"},
        TCliCase{"NoChipAnswersNamesTheOption",
                 {"upload", "--simulate", "nosafety32", "-p", "auto", "{dir}/o.hex"},
                 1,
                 kUnknownDeviceText,
                 "Name the device with -p"},
        // The image against the detected device, before the link test: 2.
        TCliCase{"QuietTooBigForTheDetectedDevice",
                 {"program", "-q", "--simulate", "tiny13", "$FILLBYTE 2000 0"},
                 2,
                 nullptr,
                 "2000 bytes do not fit the tiny13's 928 (the loader answers as an ATtiny13)"},
        // Success on a device without a safety limit, with a file whose records are kept.
        TCliCase{"IgnoredChecksum",
                 {"program", "--simulate", "tiny13", "-p", "nosafety16", "--ignore-checksum", "{dir}/bad.hex"},
                 0,
                 kHappyText,
                 "checksum errors in its Intel HEX records were ignored"},
        // Usage and setup errors: 2.
        TCliCase{"CheckedChecksum", {"program", "--simulate", "tiny13", "{dir}/bad.hex"}, 2, nullptr, "checksum error"},
        TCliCase{"BaudDoesNotConvert",
                 {"program", "--simulate", "tiny13", "--baud", "abc", "$FILLBYTE 2 0"},
                 2,
                 nullptr,
                 "--baud: 'abc' is not a baud rate"},
        TCliCase{
            "PortDoesNotOpen", {"program", "-P", "{dir}/no-such-port", "$FILLBYTE 2 0"}, 2, nullptr, kCannotOpenText},
        TCliCase{"PortDoesNotOpenSaysWhy",
                 {"program", "-P", "{dir}/no-such-port", "$FILLBYTE 2 0"},
                 2,
                 nullptr,
                 "no-such-port: No such file or directory"},
        TCliCase{"SyncKeyDoesNotConvert",
                 {"program", "--simulate", "tiny13", "--sync-key", "zz", "$FILLBYTE 2 0"},
                 2,
                 nullptr,
                 "--sync-key: 'zz' is not a hexadecimal value (six digits, e.g. C35A69)"},
        TCliCase{"TimeoutZero",
                 {"upload", "--simulate", "tiny13", "--timeout", "0", "{dir}/out.hex"},
                 2,
                 nullptr,
                 "positive number"},
        TCliCase{"FlashFileMissing",
                 {"program", "--simulate", "tiny13", "{dir}/missing.hex"},
                 2,
                 nullptr,
                 "missing.hex\": No such file or directory"},
        TCliCase{"FlashFileIsAFolder",
                 {"program", "--simulate", "tiny13", "{dir}"},
                 2,
                 nullptr,
                 "cannot read the flash file"},
        TCliCase{"FillCountDoesNotConvert",
                 {"program", "--simulate", "tiny13", "$FILLBYTE 10"},
                 2,
                 nullptr,
                 "'' is not a valid integer value"},
        TCliCase{"OutputFolderMissing",
                 {"upload", "--simulate", "tiny13", "{dir}/missing/out.hex"},
                 2,
                 nullptr,
                 "cannot write"},
        TCliCase{"UnknownOption", {"program", "--frobnicate", "x"}, 2, nullptr, "unknown option '--frobnicate'"},
        TCliCase{"UnknownDevice",
                 {"upload", "--simulate", "tiny99", "{dir}/out.hex"},
                 2,
                 nullptr,
                 "unknown device 'tiny99'"},
        TCliCase{"UnknownDeviceType",
                 {"upload", "-p", "t2313", "{dir}/out.hex"},
                 2,
                 nullptr,
                 "unknown device 't2313' (devices: tiny13"},
        TCliCase{"AsIsForAnUpload", {"upload", "--as-is", "{dir}/out.hex"}, 2, nullptr, "program and verify only"},
        TCliCase{"PortAndSimulate",
                 {"upload", "--simulate", "tiny13", "-P", "/dev/null", "{dir}/out.hex"},
                 2,
                 nullptr,
                 "exclude each other"},
        TCliCase{"NoOutputName", {"upload"}, 2, nullptr, "needs OUT.hex"},
        TCliCase{"WaitNotANumber", {"program", "--wait", "soon", "$FILLBYTE 2 0"}, 2, nullptr, "--wait"},
        TCliCase{"SingleReadIsForUpload",
                 {"program", "--single-read", "--simulate", "tiny13", "$FILLBYTE 2 0"},
                 2,
                 nullptr,
                 "--single-read is for upload"},
        TCliCase{"SimLatencyNeedsSimulate",
                 {"upload", "--sim-latency", "16", "{dir}/out.hex"},
                 2,
                 nullptr,
                 "--sim-latency needs --simulate"},
        TCliCase{"SimLatencyNotANumber",
                 {"upload", "--simulate", "tiny13", "--sim-latency", "16ms", "{dir}/out.hex"},
                 2,
                 nullptr,
                 "--sim-latency takes milliseconds"},
        TCliCase{"LinkTestNotANumber",
                 {"program", "--simulate", "tiny13", "--link-test", "2s", "$FILLBYTE 2 0"},
                 2,
                 nullptr,
                 "--link-test takes milliseconds, 0 to 600000, not '2s'"},
        TCliCase{"LinkTestTooLong",
                 {"program", "--simulate", "tiny13", "--link-test", "600001", "$FILLBYTE 2 0"},
                 2,
                 nullptr,
                 "--link-test takes milliseconds"},
        TCliCase{"ResetOnAnUnknownLine",
                 {"program", "--simulate", "tiny13", "--reset", "cts", "$FILLBYTE 2 0"},
                 2,
                 nullptr,
                 "--reset takes dtr, rts or none, not 'cts'"},
        // A short link test, and DTR pulsed on a terminal that has no modem lines: said,
        // and the run goes on.
        TCliCase{"ShortLinkTestAndNoResetLine",
                 {"program", "--simulate", "tiny13", "--link-test", "200", "--reset", "DTR", "-p", "nosafety16",
                  "$FILLBYTE 100 $5A"},
                 0,
                 kHappyText,
                 "The chip cannot be reset through dtr: the port has no DTR line"},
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
  TSimProgram sim({"--device", "tiny13", "--flash", "$FILLBYTE 900 $C3"});
  TProcess twice(Loader({"upload", "-q", "-P", sim.Path(), dir / "twice.hex"}));
  ASSERT_EQ(twice.Wait(kRunMs), 0) << twice.err;
  TProcess once(Loader({"upload", "-q", "--single-read", "-P", sim.Path(), "--sim-latency", "4", dir / "once.hex"}));
  EXPECT_EQ(once.Wait(kRunMs), 2) << "--sim-latency is for --simulate";
  TProcess single(Loader({"upload", "-q", "--single-read", "-P", sim.Path(), dir / "once.hex"}));
  ASSERT_EQ(single.Wait(kRunMs), 0) << single.err;
  const std::string saved = LoadImage(dir / "once.hex", nullptr);
  EXPECT_EQ(saved, LoadImage(dir / "twice.hex", nullptr));
  EXPECT_EQ(saved.substr(0, 900), std::string(900, '\xC3'));
}

TEST(CommandLine, WaitGivesUpOnADeviceThatNeverAnswers) {
  TSimProgram sim({"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "--wait", "0.3", "$FILLBYTE 2 0"}));
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kAbortedText);
  EXPECT_NE(p.err.find("no answer from the loader within 0.3 s"), std::string::npos) << p.err;
}

TEST(CommandLine, InterruptWhileWaitingAborts) {
  TSimProgram sim({"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "$FILLBYTE 2 0"}));
  ASSERT_TRUE(p.WaitForOutput(kWaitingText, kRunMs)) << p.err;
  p.Signal(SIGINT);
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kAbortedText);
}

// Before anything is written (the health check, the link test), Ctrl-C ends the run.
TEST(CommandLine, InterruptInTheLinkTestAborts) {
  TTempDir dir;
  TSimProgram sim({"--device", "tiny13", "--dump", dir / "dump.bin"});
  TProcess p(Loader({"program", "-P", sim.Path(), "-p", "nosafety16", "$FILLBYTE 900 $A5"}));
  ASSERT_TRUE(p.WaitForOutput(kLinkTestPrefix, kRunMs)) << p.err;
  p.Signal(SIGINT);
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kAbortedText);
  EXPECT_EQ(p.out.find(kProgrammingPrefix), std::string::npos) << p.out;
  EXPECT_NE(p.err.find("link test: cancelled; nothing was written to the device"), std::string::npos) << p.err;
  EXPECT_EQ(p.err.find("cancel noted"), std::string::npos) << p.err;
  ASSERT_EQ(sim.Finish(), 0);
  EXPECT_EQ(ReadFile(dir / "dump.bin").find(std::string(16, '\xA5')), std::string::npos) << "nothing programmed";
}

// Once the device is being read or written the run goes on to its end.
TEST(CommandLine, InterruptWhileUploadingIsNotedAndTheRunGoesOn) {
  TTempDir dir;
  TProcess p(Loader({"upload", "--simulate", "tiny13", dir / "out.hex"}));
  ASSERT_TRUE(p.WaitForOutput(kUploadingPrefix, kRunMs)) << p.err;
  p.Signal(SIGINT);
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  EXPECT_NE(p.err.find("cancel noted"), std::string::npos) << p.err;
  EXPECT_EQ(LoadImage(dir / "out.hex", nullptr).size(), 928u);
}

// A terminal that hangs up, or a plain kill, asks the program to stop as Ctrl-C does.
class StopRequestWhileWaiting : public ::testing::TestWithParam<int> {};

TEST_P(StopRequestWhileWaiting, Aborts) {
  TSimProgram sim({"--fault", "absent"});
  TProcess p(Loader({"program", "-P", sim.Path(), "$FILLBYTE 2 0"}));
  ASSERT_TRUE(p.WaitForOutput(kWaitingText, kRunMs)) << p.err;
  p.Signal(GetParam());
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kAbortedText);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopRequestWhileWaiting, ::testing::Values(SIGHUP, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGHUP ? "Hangup" : "Terminate"); });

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
  EXPECT_TRUE(status == 128 + SIGINT || (status == 1 && p.OutLines().back() == kAbortedText)) << status << "\n"
                                                                                              << p.out << p.err;
}

TEST(CommandLine, OutputReaderThatGoesAwayDoesNotCutTheRunShort) {
  TTempDir dir;
  TProcess p(Loader({"upload", "--simulate", "tiny13", dir / "out.hex"}));
  ASSERT_TRUE(p.WaitForOutput(kSyncText, kRunMs)) << p.err;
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
  EXPECT_EQ(ReadFile(dir / "out.hex"), "precious");
}

// Uploading onto a device writes into it; the device stays where it was.
TEST(CommandLine, UploadOntoADeviceKeepsTheDevice) {
  TTempDir dir;
  const std::string node = dir / "null";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no right to make a device node";
  TProcess p(Loader({"upload", "-q", "--simulate", "tiny13", node}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  struct stat st {};
  ASSERT_EQ(lstat(node.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Uploading into a named pipe: its reader gets the Intel HEX text, and the pipe stays.
TEST(CommandLine, UploadIntoANamedPipeReachesItsReader) {
  TTempDir dir;
  const std::string fifo = dir / "outfifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TProcess p(Loader({"upload", "-q", "--simulate", "tiny13", fifo}));
  const int status = p.Wait(kRunMs);
  // The text of 928 bytes fits into the pipe: it is read once the program has ended.
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(reader);
  ASSERT_EQ(status, 0) << p.err;
  WriteFile(dir / "received.hex", text);
  EXPECT_EQ(LoadImage(dir / "received.hex", nullptr).size(), 928u);
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Started with standard output closed (prog >&-): the port must not take its place, or
// the status texts would go out on the line in the middle of the loader's words.
TEST(CommandLine, ClosedStandardOutputStaysOffTheLine) {
  TProcess p({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-", FENWO_LOADER_PROGRAM, "program", "--simulate", "tiny13", "-p",
              "nosafety16", "$FILLBYTE 900 $A5"});
  EXPECT_EQ(p.Wait(kRunMs), 0) << p.err;
  EXPECT_EQ(p.err.rfind("900 bytes programmed and verified in ", 0), 0u) << "the summary alone\n" << p.err;
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
}

// Flash files for the checks of the image against the device, in the test's folder.
// An avr-gcc program built for the ATtiny85, and one with EEPROM, fuses and lock bits
// (the fuzz seeds).
#define kElfTiny85 FENWO_SOURCE_DIR "/fuzz/corpus/elf/blink-attiny85"
#define kElfParts  FENWO_SOURCE_DIR "/fuzz/corpus/elf/parts-tiny85"

class ImageForTheDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ordinary application: word 0 an rjmp to its start at byte 0x1E.
    const std::string plain = std::string("\x0E\xC0", 2) + RandomBytes(98, 21);
    ASSERT_EQ(SaveImage(dir / "plain.hex", plain), 0);
    // One that reaches the ATtiny13's jump word (byte 0x39E).
    ASSERT_EQ(SaveImage(dir / "reaches-jump-word.hex", plain + RandomBytes(0x39E + 2 - plain.size(), 22)), 0);
    ASSERT_EQ(SaveImage(dir / "2000.hex", plain + RandomBytes(1900, 23)), 0);
    TProcess prepare(Loader({"image", dir / "plain.hex", "--for", "tiny13", "-o", dir / "prepared13.hex"}));
    ASSERT_EQ(prepare.Wait(kRunMs), 0) << prepare.err;
    WriteFile(dir / "broken.hex", ":0400100001020304E2\r\n:04001000010203G4E2\r\n:00000001FF\r\n");
    WriteFile(dir / "no-end.srec", "S107001001020304DE\nS107001401020304DA\n");
    // The sample's records behind a comment line, and with EEPROM data behind them (what
    // avr-objcopy -O ihex writes without -R .eeprom).
    const std::string sample = ReadFile(FENWO_SOURCE_DIR "/samples/blink-tiny85.hex");
    WriteFile(dir / "comment.hex", "; blink\r\n" + sample);
    const size_t end = sample.find(":00000001FF");
    ASSERT_NE(end, std::string::npos);
    WriteFile(dir / "eeprom.hex", sample.substr(0, end) + ":02000004008179\r\n:0400000001020304F2\r\n:00000001FF\r\n");
  }
  std::vector<std::string> Args(std::vector<std::string> args) {
    for (std::string& a : args) {
      const size_t at = a.find("{dir}");
      if (at != std::string::npos) a.replace(at, 5, dir.Path().string());
    }
    return Loader(args);
  }
  TTempDir dir;
};

struct TRefusal {
  const char* name;
  std::vector<std::string> args;
  const char* error;
};

class RefusedBeforeTheWait : public ImageForTheDevice, public ::testing::WithParamInterface<TRefusal> {};

// With -p given (or a file that reads wrong) the image is refused at once: nothing is
// opened, nothing is waited for, and the message says what to do ("{dir}" in it stands
// for the test's folder, as in the arguments).
TEST_P(RefusedBeforeTheWait, ExitsWithTwoAndTheFix) {
  TProcess p(Args(GetParam().args));
  ASSERT_EQ(p.Wait(kRunMs), 2) << p.out << p.err;
  EXPECT_EQ(p.out, "") << "the run began";
  std::string error = GetParam().error;
  if (const size_t at = error.find("{dir}"); at != std::string::npos) error.replace(at, 5, dir.Path().string());
  EXPECT_NE(p.err.find(error), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedBeforeTheWait,
    ::testing::Values(TRefusal{"TooBigForTheRow",
                               {"program", "--simulate", "tiny85", "-p", "tiny13",
                                FENWO_SOURCE_DIR "/samples/blink-tiny85.hex"},
                               "8064 bytes do not fit the tiny13's 928; use -p tiny85, or leave -p out to detect "
                               "the device"},
                      TRefusal{"TooBigSuggestsTheSmallestChipThatTakesIt",
                               {"program", "-P", "{dir}/no-port", "-p", "t13", "{dir}/2000.hex"},
                               "2000 bytes do not fit the tiny13's 928; use -p tiny45, or leave -p out"},
                      TRefusal{"TooBigForEveryChip",
                               {"program", "-P", "{dir}/no-port", "-p", "tiny25", "$FILLBYTE 9000 $FF"},
                               "9000 bytes do not fit the tiny25's 1952; no ATtiny takes more than the tiny85's 8064"},
                      TRefusal{"TooBigForTheLargestChip",
                               {"program", "-P", "{dir}/no-port", "-p", "tiny85", "$FILLBYTE 8066 0"},
                               "8066 bytes do not fit the tiny85's 8064"},
                      TRefusal{"OddLengthCountsItsPadding",
                               {"program", "-P", "{dir}/no-port", "-p", "tiny13", "$FILLBYTE 929 0"},
                               "930 bytes do not fit the tiny13's 928"},
                      TRefusal{"TooBigWithoutASafetyLimit",
                               {"program", "-P", "{dir}/no-port", "-p", "nosafety16", "$FILLBYTE 65538 0"},
                               "65538 bytes do not fit the nosafety16's 65536"},
                      TRefusal{"PlainApplicationIntoTheJumpWord",
                               {"program", "-P", "{dir}/no-port", "-p", "tiny13", "{dir}/reaches-jump-word.hex"},
                               "cannot prepare the application for the tiny13: the application holds data at "
                               "byte 0x039E"},
                      TRefusal{"PreparedForAnotherChip",
                               {"program", "-P", "{dir}/no-port", "-p", "tiny85", "{dir}/prepared13.hex"},
                               "the image is prepared for the tiny13's loader already"},
                      TRefusal{"BrokenIntelHex",
                               {"program", "-P", "{dir}/no-port", "{dir}/broken.hex"},
                               "\"{dir}/broken.hex\" begins like Intel HEX text, but its line 2 does not read as "
                               "an Intel "
                               "HEX record (\":04001000010203G4E2\")"},
                      TRefusal{"BrokenRecordsWithoutADevice",
                               {"program", "-P", "{dir}/no-port", "-p", "nosafety64", "{dir}/no-end.srec"},
                               "it ends after line 2 without an end record (S7, S8 or S9)"},
                      TRefusal{"BrokenRecordsNameTheWayOut",
                               {"program", "-P", "{dir}/no-port", "{dir}/broken.hex"},
                               "--raw programs the file byte for byte"},
                      TRefusal{"RecordsBehindAComment",
                               {"program", "-P", "{dir}/no-port", "-p", "nosafety64", "{dir}/comment.hex"},
                               "\"{dir}/comment.hex\" holds Intel HEX records from its line 2, but its line 1 is not "
                               "an Intel HEX record (\"; blink\"), so its text would be programmed as raw bytes"},
                      TRefusal{"EepromDataInRecords",
                               {"program", "-P", "{dir}/no-port", "{dir}/eeprom.hex"},
                               "\"{dir}/eeprom.hex\" holds EEPROM at 0x810000, which is not flash; make the file with "
                               "avr-objcopy -O ihex -R .eeprom, which leaves it out; nothing was programmed"},
                      TRefusal{"ElfBuiltForAnotherChip",
                               {"program", "-P", "{dir}/no-port", "-p", "tiny45", kElfTiny85},
                               FENWO_SOURCE_DIR "/fuzz/corpus/elf/blink-attiny85 was built for the ATtiny85, not for "
                                                "the ATtiny45 that -p tiny45 names; nothing was programmed"}),
    [](const auto& info) { return std::string(info.param.name); });

class RefusedAfterTheDetection : public ImageForTheDevice, public ::testing::WithParamInterface<TRefusal> {};

// Detected, the device's checks follow the health check; the run ends before the link
// test, with the same exit status as with -p given.
TEST_P(RefusedAfterTheDetection, EndsBeforeTheLinkTest) {
  TProcess p(Args(GetParam().args));
  ASSERT_EQ(p.Wait(kRunMs), 2) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kHealthyText) << p.out;
  EXPECT_EQ(p.out.find(kLinkTestPrefix), std::string::npos) << p.out;
  EXPECT_NE(p.err.find(GetParam().error), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedAfterTheDetection,
    ::testing::Values(TRefusal{"TooBigForTheDetectedChip",
                               {"program", "--simulate", "tiny13", FENWO_SOURCE_DIR "/samples/blink-tiny85.hex"},
                               "8064 bytes do not fit the tiny13's 928 (the loader answers as an ATtiny13)"},
                      TRefusal{"PlainApplicationIntoTheJumpWord",
                               {"program", "--simulate", "tiny13", "{dir}/reaches-jump-word.hex"},
                               "cannot prepare the application for the tiny13: the application holds data at "
                               "byte 0x039E"},
                      TRefusal{"PreparedForAnotherChip",
                               {"program", "--simulate", "tiny45", "{dir}/prepared13.hex"},
                               "the image is prepared for the tiny13's loader already"},
                      TRefusal{"ElfBuiltForAnotherChip",
                               {"program", "--simulate", "tiny45", kElfTiny85},
                               FENWO_SOURCE_DIR "/fuzz/corpus/elf/blink-attiny85 was built for the ATtiny85; the "
                                                "loader answers as an ATtiny45; nothing was written"}),
    [](const auto& info) { return std::string(info.param.name); });

// Prepared for the loader, a plain application goes out in its own pages and the page of
// its moved reset jump, and only those are read back: the pages between keep what the
// device held (an old application's bytes here), and the verify does not look at them.
TEST_F(ImageForTheDevice, APlainApplicationIsPreparedAndOnlyItsPagesGoOut) {
  TProcess image(Loader({"image", dir / "plain.hex", "--for", "tiny45", "--bin", dir / "prepared.bin"}));
  ASSERT_EQ(image.Wait(kRunMs), 0) << image.err;
  const std::string prepared = ReadFile(dir / "prepared.bin");
  ASSERT_EQ(prepared.size(), 3968u);
  // The old application: the same jump to the loader at word 0, other bytes everywhere else.
  std::string old = prepared.substr(0, 2) + RandomBytes(3966, 24);
  WriteFile(dir / "old.bin", old);

  TSimProgram sim({"--device", "tiny45", "--flash", dir / "old.bin", "--dump", dir / "dump.bin"});
  TProcess p(Loader({"program", "-P", sim.Path(), dir / "plain.hex"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  // Then the closing summary: the application's 100 bytes and the jump word, in pages 0
  // and 64 and the jump word's page at 3904.
  const std::string said =
      "device: ATtiny45 (4 KiB flash, 3968 bytes below the loader)\n"
      "prepared for the loader: the application's reset jump moved to 0x0F7E\n";
  EXPECT_EQ(p.err.substr(0, said.size()), said);
  EXPECT_EQ(p.err.substr(said.size()).rfind("102 bytes in 3 pages programmed and verified in ", 0), 0u) << p.err;
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 3) << p.err;
  ASSERT_EQ(sim.Finish(), 0);

  const std::string dump = ReadFile(dir / "dump.bin");
  ASSERT_GE(dump.size(), 3968u);
  for (uint32_t page = 0; page < 3968; page += 64) {
    const bool written = page == 0 || page == 64 || page == 3904;
    EXPECT_EQ(dump.substr(page, 64), (written ? prepared : old).substr(page, 64)) << "page " << page;
  }
}

// An image that is not prepared keeps every page of its range: the file's own bytes
// (--as-is, an image prepared already).
TEST_F(ImageForTheDevice, AnImageNotPreparedGoesOutWhole) {
  TProcess image(Loader({"image", dir / "plain.hex", "--for", "tiny45", "-o", dir / "prepared45.hex"}));
  ASSERT_EQ(image.Wait(kRunMs), 0) << image.err;
  TSimProgram sim({"--device", "tiny45"});
  TProcess p(Loader({"program", "-P", sim.Path(), "-q", dir / "prepared45.hex"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  // -q keeps the prompt to reset the device, then the summary.
  const std::string waiting = std::string(kWaitingText) + "\n";
  ASSERT_EQ(p.err.rfind(waiting, 0), 0u) << p.err;
  EXPECT_EQ(p.err.substr(waiting.size()).rfind("3968 bytes programmed and verified in ", 0), 0u) << p.err;
  ASSERT_EQ(sim.Finish(), 0);
}

// --as-is programs the image as it is: its word 0 is not the device's, so the run stops
// at the first-instruction test, after the link test.
TEST_F(ImageForTheDevice, AsIsLeavesThePlainApplicationAlone) {
  TProcess p(Loader({"program", "--simulate", "tiny85", "--as-is", dir / "plain.hex"}));
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kFirstInstructionText);
  EXPECT_EQ(p.err.find("prepared for the loader"), std::string::npos) << p.err;
}

TEST_F(ImageForTheDevice, RawProgramsABrokenRecordFileByteForByte) {
  TSimProgram sim({"--device", "tiny13", "--dump", dir / "dump.bin"});
  TProcess p(Loader({"program", "-P", sim.Path(), "-p", "nosafety16", "--raw", dir / "broken.hex"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  EXPECT_NE(p.err.find("warning: \"" + (dir / "broken.hex") + "\" begins like Intel HEX text"), std::string::npos)
      << p.err;
  ASSERT_EQ(sim.Finish(), 0);
  const std::string text = ReadFile(dir / "broken.hex");
  EXPECT_EQ(ReadFile(dir / "dump.bin").substr(0, text.size()), text);
}

// An ELF file programs as image reads it: the same notes for what it leaves out, -v names
// its format, and the chip it was built for is the chip it goes into.
TEST_F(ImageForTheDevice, ElfIsProgrammedWithTheNotesOfImage) {
  TProcess p(Args({"program", "-v", "--simulate", "tiny85", kElfParts}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kHappyText);
  for (const char* part : {"EEPROM at 0x810000", "fuses at 0x820000", "lock bits at 0x830000"}) {
    EXPECT_NE(p.err.find("note: \"" kElfParts "\": left out "), std::string::npos) << p.err;
    EXPECT_NE(p.err.find(part), std::string::npos) << part << "\n" << p.err;
  }
  EXPECT_NE(p.err.find("file:   " kElfParts ": ELF, "), std::string::npos) << p.err;
  EXPECT_EQ(p.err.find("raw binary"), std::string::npos) << p.err;
  TProcess image(Args({"image", kElfParts}));
  ASSERT_EQ(image.Wait(kRunMs), 0) << image.err;
  std::istringstream notes(image.err);
  for (std::string note; std::getline(notes, note);) EXPECT_NE(p.err.find(note), std::string::npos) << note;
}

// Uploaded to standard output, the Intel HEX text stands there alone: the status lines go
// to standard error.
TEST(CommandLine, UploadToStandardOutputHoldsTheDataAlone) {
  TTempDir dir;
  TProcess p(Loader({"upload", "--simulate", "tiny13", "/dev/stdout"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  WriteFile(dir / "out.hex", p.out);
  EXPECT_EQ(p.out.rfind(":20000000", 0), 0u) << p.out.substr(0, 200);
  EXPECT_EQ(LoadImage(dir / "out.hex", nullptr).size(), 928u);
  EXPECT_NE(p.err.find("uploaded 960 bytes"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("saved /dev/stdout"), std::string::npos) << p.err;
}

// avrdude's names for the chips, and auto, in any case.
class DeviceName : public ::testing::TestWithParam<const char*> {};

TEST_P(DeviceName, IsTakenByProgram) {
  const std::string sample = std::string(FENWO_SOURCE_DIR) + "/samples/blink-tiny85.hex";
  TProcess p(Loader({"program", "--simulate", "tiny85", "-p", GetParam(), sample}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kHappyText);
  EXPECT_NE(p.err.find("device: ATtiny85"), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(Names, DeviceName,
                         ::testing::Values("tiny85", "t85", "attiny85", "ATtiny85", "T85", "auto", "AUTO"));

TEST(CommandLine, ALoaderThatAnswersAsNoChipNamesTheOption) {
  TTempDir dir;
  TSimProgram sim({"--device", "tiny85", "--fault", "health-only", "--dump", dir / "dump.bin"});
  TProcess p(Loader({"program", "-P", sim.Path(), FENWO_SOURCE_DIR "/samples/blink-tiny85.hex"}));
  ASSERT_EQ(p.Wait(kRunMs), 1) << p.out << p.err;
  EXPECT_EQ(p.OutLines().back(), kUnknownDeviceText);
  EXPECT_NE(p.err.find("Name the device with -p"), std::string::npos) << p.err;
  ASSERT_EQ(sim.Finish(), 0);
  TSimProgram fresh({"--device", "tiny85", "--dump", dir / "fresh.bin"});
  ASSERT_EQ(fresh.Finish(), 0);
  EXPECT_EQ(ReadFile(dir / "dump.bin"), ReadFile(dir / "fresh.bin")) << "nothing was written";
}

}  // namespace
}  // namespace fenwo
