// Files made by the tools of the field load to the bytes those tools give, and the
// tools read our files back to the same bytes: srec_cat (srecord), and avr-objcopy on
// an avr-gcc program. Skipped where a tool is missing.

#include <gtest/gtest.h>

#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/support/Process.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

// Random bytes with a run of erased flash (0xFF) in them.
std::string RandomWithErasedRun(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  for (size_t i = n / 4; i < n / 4 + n / 16; ++i) s[i] = '\xFF';
  return s;
}

class Interop : public ::testing::Test {
 protected:
  void Need(const std::string& tool) {
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  void Tool(const std::vector<std::string>& argv) {
    std::string err;
    ASSERT_EQ(RunCommand(argv, nullptr, &err), 0) << argv[0] << " failed: " << err;
  }
  // Loads a file the way the flash field does, answering a checksum prompt with Cancel
  // (none may come up: the tools write correct checksums).
  std::string Load(const std::string& name) {
    return LoadImage(name, [&](int) {
      ADD_FAILURE() << "checksum prompt for " << name;
      return false;
    });
  }
  TTempDir dir_;
};

struct TSrecCatCase {
  const char* name;
  std::vector<std::string> format;  // srec_cat's output format and options
  size_t length;
};

void PrintTo(const TSrecCatCase& c, std::ostream* os) { *os << c.name; }

class FromSrecCat : public Interop, public ::testing::WithParamInterface<TSrecCatCase> {};

TEST_P(FromSrecCat, LoadsToTheSameBytes) {
  Need("srec_cat");
  const TSrecCatCase& c = GetParam();
  const std::string image = RandomWithErasedRun(c.length, static_cast<unsigned>(c.length));
  WriteFile(dir_ / "in.bin", image);
  std::vector<std::string> argv = {"srec_cat", dir_ / "in.bin", "-binary", "-o", dir_ / "made"};
  argv.insert(argv.end(), c.format.begin(), c.format.end());
  Tool(argv);
  const std::string loaded = Load(dir_ / "made");
  EXPECT_EQ(loaded.size(), image.size());
  EXPECT_TRUE(loaded == image);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FromSrecCat,
    ::testing::Values(
        TSrecCatCase{"IntelSmall", {"-intel"}, 8192},
        // i32hex: extended linear address records, and a start linear address (type 05).
        TSrecCatCase{"IntelLinear", {"-intel", "-execution-start-address=0x1234"}, 0x30000},
        // i16hex: extended segment address records, and a start segment address (type 03).
        TSrecCatCase{"IntelSegment", {"-intel", "-address-length=3", "-execution-start-address=0x1234"}, 0x30000},
        TSrecCatCase{"IntelLongRecords", {"-intel", "-output-block-size=255"}, 0x11000},
        // srec_cat's defaults: S-records with a count record last and no end record.
        TSrecCatCase{"SRecordDefaults", {}, 8192},
        TSrecCatCase{"SRecordDefaultsCount24", {"-output-block-size=16"}, 0x120000},
        TSrecCatCase{"SRecordCountAndEnd", {"-motorola", "-execution-start-address=0"}, 8192},
        TSrecCatCase{"SRecord16", {"-motorola", "-disable=data-count", "-execution-start-address=0"}, 8192},
        TSrecCatCase{"SRecord24", {"-motorola", "-disable=data-count", "-execution-start-address=0"}, 0x30000},
        TSrecCatCase{"SRecord32",
                     {"-motorola", "-address-length=4", "-disable=data-count", "-execution-start-address=0"},
                     0x12000}),
    [](const auto& info) { return std::string(info.param.name); });

// Sparse data: the gaps are erased bytes, as srec_cat fills them on request.
TEST_F(Interop, SparseIntelHexFromSrecCat) {
  Need("srec_cat");
  WriteFile(dir_ / "a.bin", RandomWithErasedRun(100, 1));
  WriteFile(dir_ / "b.bin", RandomWithErasedRun(300, 2));
  Tool({"srec_cat", dir_ / "a.bin", "-binary", "-offset", "0x100", dir_ / "b.bin", "-binary", "-offset", "0x1F000",
        "-o", dir_ / "sparse.hex", "-intel"});
  Tool({"srec_cat", dir_ / "sparse.hex", "-intel", "-fill", "0xFF", "0", "0x1F12C", "-o", dir_ / "sparse.bin",
        "-binary"});
  const std::string loaded = Load(dir_ / "sparse.hex");
  EXPECT_EQ(loaded.size(), 0x1F12Cu);
  EXPECT_TRUE(loaded == ReadFile(dir_ / "sparse.bin"));
}

// A C program built for the ATtiny85, with code, a table in flash and initialised data.
const char* kProgram = R"(
#include <avr/io.h>
#include <avr/pgmspace.h>
static const uint8_t table[] PROGMEM = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
volatile uint8_t counter = 42;
uint16_t words[4] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
int main(void) {
  DDRB = 1;
  for (;;) {
    PORTB = pgm_read_byte(&table[counter & 15]) + words[counter & 3];
    counter++;
  }
}
)";

TEST_F(Interop, AvrGccProgramThroughAvrObjcopy) {
  Need("avr-gcc");
  Need("avr-objcopy");
  WriteFile(dir_ / "app.c", kProgram);
  Tool({"avr-gcc", "-mmcu=attiny85", "-Os", "-o", dir_ / "app.elf", dir_ / "app.c"});
  const std::vector<std::string> sections = {"-j", ".text", "-j", ".data"};
  for (const char* format : {"ihex", "srec", "binary"}) {
    std::vector<std::string> argv = {"avr-objcopy"};
    argv.insert(argv.end(), sections.begin(), sections.end());
    argv.insert(argv.end(),
                {"-O", format, "--gap-fill", "0xFF", dir_ / "app.elf", dir_ / ("app." + std::string(format))});
    Tool(argv);
  }
  const std::string binary = ReadFile(dir_ / "app.binary");
  ASSERT_GT(binary.size(), 100u);
  EXPECT_EQ(Load(dir_ / "app.ihex"), binary);
  EXPECT_EQ(Load(dir_ / "app.srec"), binary);
}

// avr-objcopy placing data above 64 KiB writes address records of its own choosing.
TEST_F(Interop, AvrObjcopyAbove64K) {
  Need("avr-objcopy");
  const std::string data = RandomWithErasedRun(5000, 3);
  WriteFile(dir_ / "data.bin", data);
  for (const char* format : {"ihex", "srec"})
    Tool({"avr-objcopy", "-I", "binary", "-O", format, "--change-addresses", "0x1F000", dir_ / "data.bin",
          dir_ / ("far." + std::string(format))});
  const std::string expected = std::string(0x1F000, '\xFF') + data;
  EXPECT_TRUE(Load(dir_ / "far.ihex") == expected);
  EXPECT_TRUE(Load(dir_ / "far.srec") == expected);
}

class BackThroughSrecCat : public Interop, public ::testing::WithParamInterface<size_t> {};

TEST_P(BackThroughSrecCat, ReadsOurFileToTheSameBytes) {
  Need("srec_cat");
  const size_t length = GetParam();
  const std::string image = RandomWithErasedRun(length, static_cast<unsigned>(length) + 7);
  ASSERT_EQ(SaveImage(dir_ / "ours.hex", image), 0);
  Tool({"srec_cat", dir_ / "ours.hex", "-intel", "-o", dir_ / "back.bin", "-binary"});
  const std::string back = ReadFile(dir_ / "back.bin");
  EXPECT_EQ(back.size(), image.size());
  EXPECT_TRUE(back == image);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BackThroughSrecCat,
                         ::testing::Values(size_t{1}, size_t{33}, size_t{8192}, size_t{0x10001}, size_t{0x30000},
                                           size_t{0x100000 + 100}));

}  // namespace
}  // namespace fenwo
