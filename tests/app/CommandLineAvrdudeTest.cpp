// avrdude's habits end to end, and what goes with them: -U with and without a command,
// the format letter against the file, verify (which writes nothing), and an upload
// whose name gives its format. The built program against fenwo-sim or its own
// --simulate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/DownloadRun.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/app/CommandLineHarness.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

// An ordinary avr-gcc application: word 0 an rjmp to its start at byte 0x1E.
std::string PlainApplication(uint32_t seed) { return std::string("\x0E\xC0", 2) + RandomBytes(98, seed); }

std::vector<std::string> WithDir(std::vector<std::string> args, const TTempDir& dir) {
  for (std::string& a : args) {
    const size_t at = a.find("{dir}");
    if (at != std::string::npos) a.replace(at, 5, dir.Path().string());
  }
  return Loader(args);
}

// Programmed in avrdude's form without a command, the chip then holds the build: verify
// and -U flash:v say so; a build it does not hold is a verify error, and the flash is
// left as it was.
TEST(AvrdudeForm, ProgramThenVerifyWithoutWriting) {
  TTempDir dir;
  ASSERT_EQ(SaveImage(dir / "app.hex", PlainApplication(31)), 0);
  ASSERT_EQ(SaveImage(dir / "other.hex", PlainApplication(32)), 0);
  TSimProgram sim({"--device", "tiny85", "--dump", dir / "dump.bin"});

  TProcess program(Loader({"-p", "t85", "-P", sim.Path(), "-q", "-Uflash:w:" + (dir / "app.hex") + ":i"}));
  ASSERT_EQ(program.Wait(kRunMs), 0) << program.out << program.err;

  TProcess verify(Loader({"verify", "-P", sim.Path(), dir / "app.hex"}));
  ASSERT_EQ(verify.Wait(kRunMs), 0) << verify.out << verify.err;
  EXPECT_EQ(verify.OutLines().back(), kHappyText);
  EXPECT_EQ(verify.out.find(kProgrammingDoneText), std::string::npos) << verify.out;
  // The application's 100 bytes and its moved reset jump: the pages programming wrote.
  EXPECT_NE(verify.err.find("102 bytes in 3 pages verified in "), std::string::npos) << verify.err;

  TProcess asAvrdude(Loader({"-P", sim.Path(), "-U", "flash:v:" + (dir / "app.hex")}));
  ASSERT_EQ(asAvrdude.Wait(kRunMs), 0) << asAvrdude.out << asAvrdude.err;
  EXPECT_EQ(asAvrdude.OutLines().back(), kHappyText);

  TProcess other(Loader({"verify", "-P", sim.Path(), dir / "other.hex"}));
  ASSERT_EQ(other.Wait(kRunMs), 1) << other.out << other.err;
  EXPECT_EQ(other.OutLines().back(), kVerifyErrorText);
  EXPECT_NE(other.err.find(": the image has 0x"), std::string::npos) << other.err;

  ASSERT_EQ(sim.Finish(), 0);
  TProcess image(Loader({"image", dir / "app.hex", "--for", "tiny85", "--bin", dir / "prepared.bin"}));
  ASSERT_EQ(image.Wait(kRunMs), 0) << image.err;
  EXPECT_EQ(ReadFile(dir / "dump.bin").substr(0, 8064), ReadFile(dir / "prepared.bin"));
}

struct TRefusal {
  const char* name;
  std::vector<std::string> args;  // "{dir}" stands for the test's folder
  const char* error;
};

class RefusedBeforeTheWait : public ::testing::TestWithParam<TRefusal> {};

// A format letter that the file does not read as, and avrdude's options, are refused at
// once: exit status 2, nothing opened, no window.
TEST_P(RefusedBeforeTheWait, SaysWhy) {
  TTempDir dir;
  ASSERT_EQ(SaveImage(dir / "app.hex", PlainApplication(33)), 0);
  WriteFile(dir / "app.bin", PlainApplication(33));
  TProcess p(WithDir(GetParam().args, dir));
  ASSERT_EQ(p.Wait(kRunMs), 2) << p.out << p.err;
  EXPECT_EQ(p.out, "") << "the run began";
  std::string error = GetParam().error;
  if (const size_t at = error.find("{dir}"); at != std::string::npos) error.replace(at, 5, dir.Path().string());
  EXPECT_NE(p.err.find(error), std::string::npos) << p.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedBeforeTheWait,
    ::testing::Values(
        TRefusal{"SRecordLetterOnIntelHex",
                 {"--simulate", "tiny85", "-U", "flash:w:{dir}/app.hex:s"},
                 "\"{dir}/app.hex\" is not S-record (:s): it reads as Intel HEX; nothing was programmed"},
        TRefusal{"ElfLetterOnIntelHex",
                 {"--simulate", "tiny85", "-U", "flash:w:{dir}/app.hex:e"},
                 "\"{dir}/app.hex\" is not ELF (:e): it reads as Intel HEX"},
        TRefusal{"IntelHexLetterOnRawBytes",
                 {"verify", "--simulate", "tiny85", "-U", "flash:v:{dir}/app.bin:i"},
                 "\"{dir}/app.bin\" is not Intel HEX (:i): it reads as raw binary; nothing was verified"},
        TRefusal{"RawLetterOnRecords",
                 {"--simulate", "tiny85", "-U", "flash:w:{dir}/app.hex:r"},
                 "\"{dir}/app.hex\" reads as Intel HEX, and :r would take its text byte for byte; nothing was "
                 "programmed (:a or :i reads it as Intel HEX)"},
        TRefusal{"AvrdudeProgrammerWithoutACommand",
                 {"-c", "arduino", "-p", "t85", "-U", "flash:w:{dir}/app.hex:i"},
                 "-c: there is no programmer to choose"},
        TRefusal{"FuseWithoutACommand", {"-U", "lfuse:w:0xE2:m"}, "the device loader reaches the flash only"},
        TRefusal{"MistypedCommand", {"verfy", "{dir}/app.hex"}, "unknown command 'verfy' (did you mean verify?)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The letters that match the file make a run.
TEST(AvrdudeForm, MatchingLettersProgram) {
  TTempDir dir;
  WriteFile(dir / "app.bin", PlainApplication(34));
  ASSERT_EQ(SaveImage(dir / "app.hex", PlainApplication(34)), 0);
  for (const std::string& operation : {"flash:w:" + (dir / "app.bin") + ":r", "flash:w:" + (dir / "app.hex") + ":a"}) {
    TProcess p(Loader({"--simulate", "tiny85", "-q", "-U", operation}));
    EXPECT_EQ(p.Wait(kRunMs), 0) << operation << "\n" << p.err;
  }
}

struct TUploadCase {
  const char* name;
  const char* file;
  std::vector<std::string> options;  // "{file}" stands for the file's path
  bool raw;
  const char* note;  // a part of standard error, or null for none
};

class UploadFormat : public ::testing::TestWithParam<TUploadCase> {};

// The upload's file holds raw bytes or Intel HEX as its name, --format or -U's letter
// says; both hold the same flash.
TEST_P(UploadFormat, FollowsTheName) {
  TTempDir dir;
  const std::string file = dir / GetParam().file;
  std::vector<std::string> args;
  for (std::string option : GetParam().options) {
    if (const size_t at = option.find("{file}"); at != std::string::npos) option.replace(at, 6, file);
    args.push_back(option);
  }
  for (const char* option : {"--simulate", "tiny13", "-p", "tiny13"}) args.push_back(option);
  TProcess p(Loader(args));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.out << p.err;
  const std::string saved = ReadFile(file);
  if (GetParam().raw) {
    ASSERT_EQ(saved.size(), 928u);
    EXPECT_NE(saved.substr(0, 2), "\xFF\xFF") << "word 0 is the jump into the loader";
  } else {
    EXPECT_EQ(saved.substr(0, 1), ":");
    const std::string image = LoadImage(file, nullptr);
    ASSERT_EQ(image.size(), 928u);
    EXPECT_NE(image.substr(0, 2), "\xFF\xFF");
  }
  if (GetParam().note == nullptr) {
    EXPECT_EQ(p.err.find("note:"), std::string::npos) << p.err;
  } else {
    EXPECT_NE(p.err.find(GetParam().note), std::string::npos) << p.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, UploadFormat,
    ::testing::Values(TUploadCase{"Bin", "backup.bin", {"upload", "{file}"}, true, nullptr},
                      TUploadCase{"BinInCapitals", "BACKUP.BIN", {"upload", "{file}"}, true, nullptr},
                      TUploadCase{"Hex", "backup.hex", {"upload", "{file}"}, false, nullptr},
                      TUploadCase{"Ihx", "backup.ihx", {"upload", "{file}"}, false, nullptr},
                      TUploadCase{"Eep", "backup.eep", {"upload", "{file}"}, false, nullptr},
                      TUploadCase{"NoSuffix", "backup", {"upload", "{file}"}, false, nullptr},
                      TUploadCase{
                          "OtherSuffix",
                          "backup.txt",
                          {"upload", "{file}"},
                          false,
                          "note: \"",  // the file's name, then
                      },
                      TUploadCase{"FormatRaw", "backup.hex", {"upload", "--format", "raw", "{file}"}, true, nullptr},
                      TUploadCase{"FormatIhex", "backup.bin", {"upload", "--format=ihex", "{file}"}, false, nullptr},
                      TUploadCase{"LetterRaw", "backup.dat", {"-U", "flash:r:{file}:r"}, true, nullptr},
                      TUploadCase{"LetterIntelHex", "backup.bin", {"-U", "flash:r:{file}:i"}, false, nullptr},
                      TUploadCase{"OperationByName", "backup.bin", {"-Uflash:r:{file}"}, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadFormat, AnotherSuffixIsNamedInTheNote) {
  TTempDir dir;
  TProcess p(Loader({"upload", "--simulate", "tiny13", "-q", dir / "backup.txt"}));
  ASSERT_EQ(p.Wait(kRunMs), 0) << p.err;
  EXPECT_NE(p.err.find("note: \"" + (dir / "backup.txt") +
                       "\" is written as Intel HEX (.txt names no format; a .bin file, or --format raw, gets the "
                       "raw bytes)"),
            std::string::npos)
      << p.err;
}

}  // namespace
}  // namespace fenwo
