// The image command: what it prints, what it writes, and how it ends.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fileformatreader/fileformatreader.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

struct TRunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class ImageCommand : public ::testing::Test {
 protected:
  TRunResult Image(std::vector<std::string> args) {
    args.insert(args.begin(), FENWO_IMAGE_COMMAND);
    TRunResult r;
    r.status = RunCommand(args, &r.out, &r.err);
    return r;
  }
  bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  TTempDir dir_;
  const std::string sample_ = std::string(FENWO_SAMPLES_DIR) + "/blink-tiny85.hex";
};

TEST_F(ImageCommand, SamplePrintsTheLengthLabel) {
  const TRunResult r = Image({sample_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "8064 bytes flash used\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ImageCommand, FillForm) {
  const TRunResult r = Image({"$FILLBYTE 16 $FF", "--bin", dir_ / "fill.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "16 bytes flash used\n");
  EXPECT_EQ(ReadFile(dir_ / "fill.bin"), std::string(16, '\xFF'));
}

TEST_F(ImageCommand, FillNumberThatDoesNotParse) {
  const TRunResult r = Image({"$FILLBYTE 10 FF", "-o", dir_ / "out.hex"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "'FF' is not a valid integer value")) << r.err;
  EXPECT_TRUE(dir_.Entries().empty());
}

TEST_F(ImageCommand, FillLargerThanAnyImage) {
  const TRunResult r = Image({"$FILLBYTE 2000000000 0"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "larger than the largest image")) << r.err;
}

TEST_F(ImageCommand, WritesIntelHexAndBinary) {
  const TRunResult r = Image({sample_, "-o", dir_ / "out.hex", "--bin=" + (dir_ / "out.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string image = LoadImage(sample_, {});
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), image);
  EXPECT_EQ(LoadImage(dir_ / "out.hex", {}), image);
  EXPECT_EQ(ReadFile(dir_ / "out.hex").substr(0, 9), ":20000000");
}

TEST_F(ImageCommand, ChecksumErrorIsTakenAsRawBinaryUnlessIgnored) {
  const std::string text = ":0400100001020304E3\r\n:00000001FF\r\n";
  WriteFile(dir_ / "bad.hex", text);
  const TRunResult cancel = Image({dir_ / "bad.hex"});
  EXPECT_EQ(cancel.status, 0);
  EXPECT_EQ(cancel.out, std::to_string(text.size()) + " bytes flash used\n");
  EXPECT_TRUE(Has(cancel.err, "raw binary")) << cancel.err;
  EXPECT_TRUE(Has(cancel.err, "--ignore-checksum")) << cancel.err;

  const TRunResult ok = Image({dir_ / "bad.hex", "--ignore-checksum"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "20 bytes flash used\n");
  EXPECT_FALSE(Has(ok.err, "raw binary")) << ok.err;
}

TEST_F(ImageCommand, RawBinaryWithoutAPromptSaysNothing) {
  WriteFile(dir_ / "plain.bin", "\x01\x02\x03");
  const TRunResult r = Image({dir_ / "plain.bin"});
  EXPECT_EQ(r.out, "3 bytes flash used\n");
  EXPECT_EQ(r.err, "");
}

// A name that does not open is a typing error: the command ends with the reason and
// writes nothing (a Makefile must not go on with an empty image).
TEST_F(ImageCommand, FileThatDoesNotOpenEndsTheCommandAndWritesNothing) {
  struct TCase {
    std::string specification;
    std::string reason;
  };
  const std::vector<TCase> cases = {
      {dir_ / "nosuch.hex", "cannot read the flash file \"" + (dir_ / "nosuch.hex") + "\": No such file or directory"},
      {"$ABSOLUTE", "the flash file specification names no file"},
      {dir_.Path().string(), "cannot read the flash file \"" + dir_.Path().string() + "\": Is a directory"},
  };
  for (const TCase& c : cases) {
    const TRunResult r = Image({c.specification, "-o", dir_ / "out.hex", "--bin", dir_ / "out.bin"});
    EXPECT_EQ(r.status, 2) << c.specification;
    EXPECT_EQ(r.out, "") << c.specification;
    EXPECT_EQ(r.err, "fenwo-loader: " + c.reason + "\n");
    EXPECT_TRUE(dir_.Entries().empty()) << c.specification;
  }
}

// An empty file is an empty image, said on standard error, and written as such.
TEST_F(ImageCommand, EmptyFileGivesAnEmptyImage) {
  WriteFile(dir_ / "empty.bin", "");
  const TRunResult r = Image({dir_ / "empty.bin", "-o", dir_ / "out.hex"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 bytes flash used\n");
  EXPECT_EQ(r.err, "note: \"" + (dir_ / "empty.bin") + "\" is empty\n");
  EXPECT_EQ(ReadFile(dir_ / "out.hex"), ":00000001FF\r\n");
}

// Files the image cannot take end the command with the reason and exit 2, writing
// nothing: a raw file above the largest image (refused by its size), record files with
// data beyond it, and an ELF file that is not an AVR program.
TEST_F(ImageCommand, FilesBeyondTheImageOrNotAvrAreRefused) {
  struct TCase {
    const char* name;
    std::string text;
    int64_t size;  // the file is extended to this size (sparse), 0 for as it is
    std::string reason;
  };
  const std::vector<TCase> cases = {
      {"big.bin", "", int64_t{100} << 20,
       "104857600 bytes of raw binary are more than the largest image (16777216 bytes); such a file is not read"},
      {"high.hex", ":020000040100F9\n:0100000001FE\n:00000001FF\n", 0,
       "data at address 0x1000000 lies beyond the largest image (16777216 bytes, up to 0xFFFFFF)"},
      {"high.srec", "S3060100000001F7\nS70500000000FA\n", 0,
       "data at address 0x1000000 lies beyond the largest image (16777216 bytes, up to 0xFFFFFF)"},
      {"arm.elf",
       std::string("\x7F"
                   "ELF\x01\x01\x01",
                   7) +
           std::string(9, '\0') + std::string("\x02\x00\x28\x00", 4) + std::string(48, '\0'),
       0, "an ELF file for machine 40, not for the AVR (83)"},
  };
  for (const TCase& c : cases) {
    const std::string name = dir_ / c.name;
    WriteFile(name, c.text);
    if (c.size > 0) {
      ASSERT_EQ(::truncate(name.c_str(), c.size), 0);
    }
    const TRunResult r = Image({name, "-o", dir_ / "out.hex"});
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "fenwo-loader: \"" + name + "\": " + c.reason + "\n");
    std::filesystem::remove(name);
    EXPECT_TRUE(dir_.Entries().empty()) << c.name;
  }
}

// An avr-gcc program as it comes: its flash as avr-objcopy gives it, and a note for each
// part beyond flash.
TEST_F(ImageCommand, AvrGccElfFile) {
  for (const char* tool : {"avr-gcc", "avr-objcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  WriteFile(dir_ / "app.c",
            "#include <avr/eeprom.h>\n#include <avr/io.h>\nuint8_t e[3] EEMEM = {1, 2, 3};\n"
            "int main(void) { for (;;) PORTB = eeprom_read_byte(&e[1]); }\n");
  ASSERT_EQ(RunCommand({"avr-gcc", "-mmcu=attiny85", "-Os", "-o", dir_ / "app.elf", dir_ / "app.c"}), 0);
  ASSERT_EQ(RunCommand({"avr-objcopy", "-O", "ihex", "-R", ".eeprom", dir_ / "app.elf", dir_ / "objcopy.hex"}), 0);
  const std::string expected = LoadImage(dir_ / "objcopy.hex", {});
  const TRunResult r = Image({dir_ / "app.elf", "-o", dir_ / "out.hex"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(expected.size()) + " bytes flash used\n");
  EXPECT_EQ(r.err, "note: \"" + (dir_ / "app.elf") + "\": left out 3 bytes of EEPROM at 0x810000 (not flash)\n");
  EXPECT_EQ(LoadImage(dir_ / "out.hex", {}), expected);
}

TEST_F(ImageCommand, FileThatCannotBeWritten) {
  WriteFile(dir_ / "keep.hex", "precious");
  const TRunResult r = Image({sample_, "-o", dir_ / "missing-folder/out.hex"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "8064 bytes flash used\n");
  EXPECT_TRUE(Has(r.err, "Cannot create file \"" + (dir_ / "missing-folder/out.hex") + "\". No such file or directory"))
      << r.err;
  const TRunResult folder = Image({sample_, "--bin", dir_.Path()});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(ReadFile(dir_ / "keep.hex"), "precious");
}

struct TUsageCase {
  const char* name;
  std::vector<std::string> args;
  int status;
};

void PrintTo(const TUsageCase& c, std::ostream* os) { *os << c.name; }

class ImageCommandUsage : public ImageCommand, public ::testing::WithParamInterface<TUsageCase> {};

TEST_P(ImageCommandUsage, EndsWithTheUsage) {
  const TRunResult r = Image(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_TRUE(Has(r.status == 0 ? r.out : r.err, "usage: fenwo-loader image FLASHSPEC")) << r.out << r.err;
  if (r.status != 0) {
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ImageCommandUsage,
                         ::testing::Values(TUsageCase{"Help", {"--help"}, 0}, TUsageCase{"NoSpecification", {}, 2},
                                           TUsageCase{"UnknownOption", {"x.hex", "--frobnicate"}, 2},
                                           TUsageCase{"MissingValue", {"x.hex", "-o"}, 2},
                                           TUsageCase{"FlagWithValue", {"x.hex", "--ignore-checksum=yes"}, 2},
                                           TUsageCase{"TwoSpecifications", {"$FILLBYTE", "16", "$FF"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that looks like records but reads as none is refused, naming its line: its
// text is never taken as the image without --raw, which takes it byte for byte with a
// warning. Files that read as records, and binaries, are taken without a word.
TEST_F(ImageCommand, RecordTextThatDoesNotReadIsRefusedUnlessRaw) {
  struct TCase {
    const char* name;
    std::string text;
    const char* refusal;  // nullptr: taken as it reads
  };
  const std::vector<TCase> cases = {
      {"no-eof.hex", ":0400100001020304E2\r\n",
       "begins like Intel HEX text, but it ends after line 1 without an end record (:00000001FF)"},
      {"bad-record.hex", ":04001000010203G4E2\r\n:00000001FF\r\n",
       "begins like Intel HEX text, but its line 1 does not read as an Intel HEX record"},
      {"count-wrong.srec", "S107001001020304DE\nS5030002FA\nS9030000FC\n", "its line 2 does not read as an S-record"},
      {"no-end.srec", "S107001001020304DE\n", "it ends after line 1 without an end record (S7, S8 or S9)"},
      {"comment.hex", "; blink\r\n:0400100001020304E2\r\n:00000001FF\r\n",
       "holds Intel HEX records from its line 2, but its line 1 is not an Intel HEX record (\"; blink\")"},
      {"bom-bad.hex", "\xEF\xBB\xBF:04001000010203G4E2\r\n:00000001FF\r\n", "its line 1 does not read"},
      {"count-right.srec", "S107001001020304DE\nS5030001FB\n", nullptr},
      {"good.hex", ":0400100001020304E2\n:00000001FF\n", nullptr},
      {"checksum.hex", ":0400100001020304E3\n:00000001FF\n", nullptr},  // the checksum warning instead
      {"good.srec", "S107001001020304DE\nS9030000FC\n", nullptr},
      {"plain.bin", std::string("\x0C\x94\x00\x00", 4), nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir_ / c.name;
    WriteFile(name, c.text);
    const TRunResult r = Image({name, "--bin", dir_ / "out.bin"});
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("raw binary, its text"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("fenwo-loader: \"" + name + "\" ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written (--raw takes the file byte for byte)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));

    const TRunResult raw = Image({name, "--raw", "--bin", dir_ / "out.bin"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, std::to_string(c.text.size()) + " bytes flash used\n");
    EXPECT_NE(raw.err.find("warning: \"" + name + "\" "), std::string::npos) << raw.err;
    EXPECT_NE(raw.err.find("; it was taken as raw binary, its text as the image"), std::string::npos) << raw.err;
    EXPECT_EQ(ReadFile(dir_ / "out.bin"), c.text);
    std::filesystem::remove(dir_ / "out.bin");
  }
}

// A byte-order mark in front of the sample's records: the same image as without it.
TEST_F(ImageCommand, ByteOrderMarkBeforeTheRecordsIsSkipped) {
  WriteFile(dir_ / "bom.hex", "\xEF\xBB\xBF" + ReadFile(sample_));
  const TRunResult r = Image({dir_ / "bom.hex", "--bin", dir_ / "out.bin"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "8064 bytes flash used\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), LoadImage(sample_, {}));
}

// With an output on standard output, the data stand there alone: the length label goes
// to standard error.
TEST_F(ImageCommand, OutputOnStandardOutputHoldsTheDataAlone) {
  const std::string image = LoadImage(sample_, {});
  struct TCase {
    std::vector<std::string> args;
    std::string data;
  };
  const std::vector<TCase> cases = {
      {{sample_, "-o", "/dev/stdout"}, ReadFile(sample_)},
      {{sample_, "--bin", "/dev/stdout"}, image},
      {{sample_, "-o", "$ABSOLUTE /dev/stdout"}, ReadFile(sample_)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.args[2]);
    const TRunResult r = Image(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "8064 bytes flash used\n");
    if (c.args[1] == "-o") {
      WriteFile(dir_ / "out.hex", r.out);
      EXPECT_EQ(LoadImage(dir_ / "out.hex", {}), image);
      EXPECT_EQ(r.out.rfind(":20000000", 0), 0u);
    } else {
      EXPECT_EQ(r.out, c.data);
    }
  }
  // Another file: the label stays on standard output.
  const TRunResult file = Image({sample_, "--bin", dir_ / "out.bin"});
  EXPECT_EQ(file.out, "8064 bytes flash used\n");
}

// Intel HEX made from an avr-gcc program without -R keeps its EEPROM and fuses: image
// says so and what leaves them out; prepared for a device, such a file is refused.
TEST_F(ImageCommand, DataBeyondFlashIsNamedAndRefusedForADevice) {
  const std::string text = ReadFile(sample_);
  // The sample's records, then EEPROM at 0x810000 and fuses at 0x820000, then its end.
  const size_t end = text.find(":00000001FF");
  ASSERT_NE(end, std::string::npos);
  WriteFile(dir_ / "all.hex", text.substr(0, end) + ":02000004008179\r\n:0400000001020304F2\r\n" +
                                  ":02000004008278\r\n:03000000E2DFFF3D\r\n:00000001FF\r\n");
  const std::string said = "\"" + (dir_ / "all.hex") +
                           "\" holds EEPROM at 0x810000, fuses at 0x820000, which are not flash; make the file with "
                           "avr-objcopy -O ihex -R .eeprom -R .fuse, which leaves them out";
  const TRunResult plain = Image({dir_ / "all.hex"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "warning: " + said + "\n");
  const TRunResult prepared = Image({dir_ / "all.hex", "--for", "tiny85", "--bin", dir_ / "out.bin"});
  EXPECT_EQ(prepared.status, 2);
  EXPECT_EQ(prepared.err, "fenwo-loader: " + said + "; nothing was written\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
}

// avr-gcc records the device in the program: prepared for another one, it is refused.
TEST_F(ImageCommand, ElfBuiltForAnotherChipIsRefusedForIt) {
  if (!HaveTool("avr-gcc")) GTEST_SKIP() << "avr-gcc is not installed";
  const std::string blink = std::string(FENWO_SOURCE_DIR) + "/firmware/examples/Blink.c";
  ASSERT_EQ(RunCommand({"avr-gcc", "-mmcu=attiny85", "-Os", "-o", dir_ / "app.elf", blink}), 0);
  const TRunResult other = Image({dir_ / "app.elf", "--for", "tiny45", "--bin", dir_ / "out.bin"});
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err, "fenwo-loader: " + (dir_ / "app.elf") +
                           " was built for the ATtiny85, not for the ATtiny45 that --for tiny45 names; nothing was "
                           "written\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin"));
  const TRunResult same = Image({dir_ / "app.elf", "--for", "tiny85"});
  EXPECT_EQ(same.status, 0) << same.err;
}

}  // namespace
}  // namespace fenwo
