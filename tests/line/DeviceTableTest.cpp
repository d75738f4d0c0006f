// The device table: every row's facts, the names every program takes, and the rjmp
// that preparing an application and the loader's checks rely on.

#include "line/DeviceTable.h"

#include <gtest/gtest.h>

#include <string>

namespace fenwo {
namespace {

// The device table's names and avrdude's, case aside.
TEST(DeviceIndexOf, TakesTheTablesNamesAndAvrdudes) {
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"tiny13", 0},     {"t13", 0},        {"attiny13", 0},   {"ATtiny13", 0},      {"T13", 0},
      {"tiny25", 1},     {"t25", 1},        {"attiny25", 1},   {"tiny45", 2},        {"t45", 2},
      {"attiny45", 2},   {"tiny85", 3},     {"t85", 3},        {"ATTINY85", 3},      {"Tiny85", 3},
      {"nosafety16", 4}, {"NoSafety32", 5}, {"nosafety64", 6}, {"t2313", -1},        {"attiny2313", -1},
      {"tiny", -1},      {"t", -1},         {"at", -1},        {"atnosafety16", -1}, {"tnosafety16", -1},
      {"t8", -1},        {"m328p", -1},     {"", -1},          {"auto", -1},         {" tiny85", -1},
      {"tiny85 ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceIndexOf(c.name), c.index) << "\"" << c.name << "\"";
}

// The rows as the window lists them, with the byte limit and page size each gives a run.
TEST(DeviceTable, RowsGiveTheirByteLimitAndPageSize) {
  const struct {
    const char* item;
    const char* name;
    uint32_t byteLimit, pageSize, flashBytes, loaderStart;
    bool chip;
  } rows[] = {
      {"1K-96   Tiny13", "tiny13", 928, 16, 1024, 928, true},
      {"2K-96   Tiny25", "tiny25", 1952, 16, 2048, 1952, true},
      {"4K-128  Tiny45", "tiny45", 3968, 32, 4096, 3968, true},
      {"8K-128  Tiny85", "tiny85", 8064, 32, 8192, 8064, true},
      {"no safey, 16 word page", "nosafety16", 65536, 16, 65536, 65408, false},
      {"no safey, 32 word page", "nosafety32", 65536, 32, 65536, 65408, false},
      {"no safety, 64 word page", "nosafety64", 65536, 64, 65536, 65408, false},
  };
  ASSERT_EQ(DeviceTable.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TDeviceProfile& row = DeviceTable[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(row.itemText, rows[i].item);
    EXPECT_STREQ(row.name, rows[i].name);
    EXPECT_EQ(row.byteLimit, rows[i].byteLimit);
    EXPECT_EQ(row.pageSize, rows[i].pageSize);
    EXPECT_EQ(row.flashBytes, rows[i].flashBytes);
    EXPECT_EQ(row.LoaderStart(), rows[i].loaderStart);
    EXPECT_EQ(row.JumpWord(), rows[i].loaderStart - 2);
    EXPECT_EQ(row.IsChip(), rows[i].chip);
  }
  EXPECT_EQ(kChips.size(), 4u);
  EXPECT_EQ(&kChips.back(), &DeviceTable[3]);
}

TEST(DeviceTable, UnknownNameTextNamesEveryDevice) {
  const std::string text = UnknownDeviceText("tiny2313");
  EXPECT_EQ(text.rfind("unknown device 'tiny2313' (devices: ", 0), 0u) << text;
  for (const TDeviceProfile& row : DeviceTable) EXPECT_NE(text.find(row.name), std::string::npos) << row.name;
  EXPECT_NE(text.find("t13 attiny13 ... t85 attiny85"), std::string::npos) << text;
  EXPECT_EQ(NoChipText(DeviceTable[4]),
            "the nosafety16 is no chip with the loader (chips: tiny13 tiny25 tiny45 tiny85)");
}

// The words the assembler writes for the loader's two jumps, and every word round the
// flash leads back where it was aimed.
TEST(RelativeJump, EncodesAsTheAssemblerAndLeadsWhereItAims) {
  EXPECT_EQ(RelativeJump(*FindDevice("tiny13"), 0, 0x3A0), 0xC1CF);
  EXPECT_EQ(RelativeJump(*FindDevice("tiny25"), 0, 0x7A0), 0xC3CF);
  EXPECT_EQ(RelativeJump(*FindDevice("tiny45"), 0, 0xF80), 0xC7BF);
  EXPECT_EQ(RelativeJump(*FindDevice("tiny85"), 0, 0x1F80), 0xCFBF);  // backwards round the 8 KiB
  EXPECT_EQ(RelativeJump(*FindDevice("tiny85"), 0x1F7E, 0x1E), 0xC04F);
  for (const TDeviceProfile& row : DeviceTable) {
    SCOPED_TRACE(row.name);
    for (const uint32_t from : {0u, row.JumpWord()}) {
      for (const uint32_t to : {0u, 2u, 0x1Eu, row.JumpWord(), row.LoaderStart(), row.flashBytes - 2}) {
        const uint16_t word = RelativeJump(row, from, to);
        ASSERT_TRUE(IsRelativeJump(word));
        // 12 bits reach 4096 words either way round: all of a chip's flash.
        if (row.IsChip()) {
          EXPECT_EQ(JumpTarget(row, from, word), to) << from << " to " << to;
        }
      }
    }
  }
  EXPECT_FALSE(IsRelativeJump(0x940C));  // jmp
  EXPECT_FALSE(IsRelativeJump(0xFFFF));
}

}  // namespace
}  // namespace fenwo
