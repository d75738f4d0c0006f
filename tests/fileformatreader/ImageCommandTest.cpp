// The image command: what it prints, what it writes, and how it ends.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fileformatreader/fileformatreader.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

// Runs the image command with given arguments and checks its exit status, its two output streams
// and the files it leaves. Every test goes through Image(), which hands back status and streams
// together, and the fixture's scratch folder holds inputs and outputs. Written files are read
// back, one of them through LoadImage, so the command and the library must agree on the image. An
// empty image, or record text taken as raw, still ends with 0; bad usage, a refused specification
// or an unwritable output ends with 2.
struct TRunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class ImageCommand : public ::testing::Test {
 protected:
  // Takes the arguments by value because the program's own path is inserted in front of them.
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
  // The sample's image is 0x1F80 bytes long: 31 x 256 + 128 = 8064.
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
  // Without a leading $ the token is not read as hexadecimal, so FF does not convert.
  const TRunResult r = Image({"$FILLBYTE 10 FF", "-o", dir_ / "out.hex"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "'FF' is not a valid integer value")) << r.err;
  // The output named by -o must not be created, not even empty, when the specification fails.
  EXPECT_TRUE(dir_.Entries().empty());
}

TEST_F(ImageCommand, FillLargerThanAnyImage) {
  // 2000000000 is below 2^31 - 1, so the count itself parses and the size is what gets refused.
  const TRunResult r = Image({"$FILLBYTE 2000000000 0"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Has(r.err, "larger than the largest image")) << r.err;
}

TEST_F(ImageCommand, WritesIntelHexAndBinary) {
  // Covers both spellings of an option's value: as the next argument and after an equals sign.
  const TRunResult r = Image({sample_, "-o", dir_ / "out.hex", "--bin=" + (dir_ / "out.bin")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string image = LoadImage(sample_, {});
  EXPECT_EQ(ReadFile(dir_ / "out.bin"), image);
  EXPECT_EQ(LoadImage(dir_ / "out.hex", {}), image);
  // A colon, length 0x20 (32 data bytes), address 0000 and type 00, which is data.
  EXPECT_EQ(ReadFile(dir_ / "out.hex").substr(0, 9), ":20000000");
}

TEST_F(ImageCommand, ChecksumErrorIsTakenAsRawBinaryUnlessIgnored) {
  // The first record's bytes sum to 0x1E, so the right checksum is 0xE2; E3 is off by one.
  const std::string text = ":0400100001020304E3\r\n:00000001FF\r\n";
  WriteFile(dir_ / "bad.hex", text);
  const TRunResult cancel = Image({dir_ / "bad.hex"});
  EXPECT_EQ(cancel.status, 0);
  EXPECT_EQ(cancel.out, std::to_string(text.size()) + " bytes flash used\n");
  EXPECT_TRUE(Has(cancel.err, "raw binary")) << cancel.err;
  EXPECT_TRUE(Has(cancel.err, "--ignore-checksum")) << cancel.err;

  const TRunResult ok = Image({dir_ / "bad.hex", "--ignore-checksum"});
  EXPECT_EQ(ok.status, 0);
  // Four bytes stored at 0x10 make an image of 0x10 + 4 = 20 bytes, the gap below them included.
  EXPECT_EQ(ok.out, "20 bytes flash used\n");
  EXPECT_FALSE(Has(ok.err, "raw binary")) << ok.err;
}

TEST_F(ImageCommand, RawBinaryWithoutAPromptSaysNothing) {
  WriteFile(dir_ / "plain.bin", "\x01\x02\x03");
  const TRunResult r = Image({dir_ / "plain.bin"});
  EXPECT_EQ(r.out, "3 bytes flash used\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ImageCommand, NoSuchFileGivesAnEmptyImageAndANote) {
  const TRunResult r = Image({dir_ / "missing.hex"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0 bytes flash used\n");
  EXPECT_TRUE(Has(r.err, "no such file")) << r.err;
  // Nothing follows the directive, so the name is empty and the note differs from the one for a
  // missing file.
  const TRunResult absolute = Image({"$ABSOLUTE"});
  EXPECT_EQ(absolute.out, "0 bytes flash used\n");
  EXPECT_TRUE(Has(absolute.err, "names no file")) << absolute.err;
}

TEST_F(ImageCommand, FileThatCannotBeWritten) {
  WriteFile(dir_ / "keep.hex", "precious");
  const TRunResult r = Image({sample_, "-o", dir_ / "missing-folder/out.hex"});
  EXPECT_EQ(r.status, 2);
  // The length is printed although the write fails, so output on stdout does not mean success.
  EXPECT_EQ(r.out, "8064 bytes flash used\n");
  EXPECT_TRUE(Has(r.err, "Cannot create file \"" + (dir_ / "missing-folder/out.hex") + "\". No such file or directory"))
      << r.err;
  const TRunResult folder = Image({sample_, "--bin", dir_.Path()});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(ReadFile(dir_ / "keep.hex"), "precious");
}

struct TUsageCase {
  // Becomes part of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;
  int status;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages.
void PrintTo(const TUsageCase& c, std::ostream* os) { *os << c.name; }


// ImageCommand already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class ImageCommandUsage : public ImageCommand, public ::testing::WithParamInterface<TUsageCase> {};

TEST_P(ImageCommandUsage, EndsWithTheUsage) {
  const TRunResult r = Image(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  // Requested help goes to stdout, while a usage error puts the same text on stderr.
  EXPECT_TRUE(Has(r.status == 0 ? r.out : r.err, "usage: fenwo-loader image FLASHSPEC")) << r.out << r.err;
  if (r.status != 0) {
    EXPECT_EQ(r.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageCommandUsage,
    ::testing::Values(TUsageCase{"Help", {"--help"}, 0}, TUsageCase{"NoSpecification", {}, 2},
                      TUsageCase{"UnknownOption", {"x.hex", "--frobnicate"}, 2},
                      TUsageCase{"MissingValue", {"x.hex", "-o"}, 2},
                      TUsageCase{"FlagWithValue", {"x.hex", "--ignore-checksum=yes"}, 2},
                      TUsageCase{"TwoSpecifications", {"$FILLBYTE", "16", "$FF"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that begins like records but reads as none is taken byte for byte, its text
// as the image; the command says so. Files that read as records, and binaries, do not
// get the warning.
TEST_F(ImageCommand, RecordTextTakenAsRawIsWarnedAbout) {
  struct TCase {
    const char* name;
    std::string text;
    bool warned;
  };
  // plain.bin needs its explicit length 4, since a string built from the bare literal would stop
  // at the first zero byte.
  const std::vector<TCase> cases = {
      {"no-eof.hex", ":0400100001020304E2\r\n", true},
      {"bad-record.hex", ":04001000010203G4E2\r\n:00000001FF\r\n", true},
      {"count-record.srec", "S107001001020304DE\nS5030001FB\nS9030000FC\n", true},
      {"no-end.srec", "S107001001020304DE\n", true},
      {"good.hex", ":0400100001020304E2\n:00000001FF\n", false},
      {"checksum.hex", ":0400100001020304E3\n:00000001FF\n", false},  // the checksum warning instead
      {"good.srec", "S107001001020304DE\nS9030000FC\n", false},
      {"plain.bin", std::string("\x0C\x94\x00\x00", 4), false},
  };
  for (const TCase& c : cases) {
    WriteFile(dir_ / c.name, c.text);
    const TRunResult r = Image({dir_ / c.name});
    EXPECT_EQ(r.status, 0) << c.name;
    // The long phrase matters: the checksum warning also contains "raw binary", so a shorter
    // search would match checksum.hex.
    EXPECT_EQ(Has(r.err, "was taken as raw binary, its text as the image"), c.warned) << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace fenwo
