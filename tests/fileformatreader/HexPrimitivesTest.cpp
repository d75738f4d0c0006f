// Fixed-width hex fields, the sum behind record checksums, and the image that grows on
// demand.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "fileformatreader/HexText.h"
#include "fileformatreader/fileformatreader.h"

namespace fenwo {
namespace {

// Checks the lowest layer of the record code: digits written and read at a fixed width, the
// running sum that yields a record's checksum, and the byte image that TouchImage enlarges. The
// digit and checksum tests are driven by tables, so a new case is a new row and the test bodies
// stay as they are. The TouchImage tests each start from an empty image and a mark of 0, which the
// calls then change together. The last test feeds one sum object step by step, so its expectations
// depend on the order of the calls.
struct TPutHexCase {
  int32_t value;
  int n;
  const char* text;
};

class PutHexTable : public ::testing::TestWithParam<TPutHexCase> {};

TEST_P(PutHexTable, WritesExactlyNUpperCaseDigits) {
  const TPutHexCase& c = GetParam();
  // Twelve characters leave one guard before the digits and at least three after the widest case,
  // n = 8, so a stray write on either side shows.
  std::string buffer(12, '#');
  PutHex(buffer.data() + 1, c.value, c.n);
  // Nothing before, nothing after (no terminator).
  EXPECT_EQ(buffer, "#" + std::string(c.text) + std::string(11 - c.n, '#'));
}

// A value wider than n loses its high digits: 0x1234 at n = 2 gives "34". Negative values appear
// as two's complement, so -19 at n = 2 is 256 - 19 = 237, "ED".
INSTANTIATE_TEST_SUITE_P(Table, PutHexTable,
                         ::testing::Values(TPutHexCase{0, 2, "00"}, TPutHexCase{0x12, 2, "12"},
                                           TPutHexCase{0xAB, 2, "AB"}, TPutHexCase{0x1234, 2, "34"},
                                           TPutHexCase{0x1234, 4, "1234"}, TPutHexCase{0xBEEF, 4, "BEEF"},
                                           TPutHexCase{-1, 2, "FF"}, TPutHexCase{-19, 2, "ED"},
                                           TPutHexCase{-1, 8, "FFFFFFFF"}, TPutHexCase{0x5, 1, "5"},
                                           TPutHexCase{0x7FFFFFFF, 8, "7FFFFFFF"}, TPutHexCase{0x1000, 4, "1000"}));

struct THexValueCase {
  const char* text;
  int n;
  int32_t value;
};

class HexValueTable : public ::testing::TestWithParam<THexValueCase> {};

TEST_P(HexValueTable, ReadsNCharacters) {
  const THexValueCase& c = GetParam();
  EXPECT_EQ(HexValue(c.text, c.n), c.value) << c.text << " n=" << c.n;
}

// The single-character refusals sit right beside the accepted ranges in ASCII: "/" and ":" around
// the decimal digits, "@" before "A", "`" before "a". With eight digits a result of -1 is
// ambiguous, since "FFFFFFFF" gives it too; for shorter fields it can only mean a bad character.
INSTANTIATE_TEST_SUITE_P(
    Table, HexValueTable,
    ::testing::Values(THexValueCase{"00", 2, 0}, THexValueCase{"ff", 2, 255}, THexValueCase{"Ff", 2, 255},
                      THexValueCase{"1234", 4, 0x1234}, THexValueCase{"abcdef", 6, 0xABCDEF}, THexValueCase{"7", 1, 7},
                      THexValueCase{"F", 1, 15},
                      // Only n characters are looked at: what follows may be anything.
                      THexValueCase{"12ZZ", 2, 0x12}, THexValueCase{"1G", 1, 1},
                      // A bad character anywhere gives -1.
                      THexValueCase{"G0", 2, -1}, THexValueCase{"0g", 2, -1}, THexValueCase{" 1", 2, -1},
                      THexValueCase{":0", 2, -1}, THexValueCase{"12 4", 4, -1}, THexValueCase{"@", 1, -1},
                      THexValueCase{"`", 1, -1}, THexValueCase{"/", 1, -1},
                      // Eight digits fill 32 bits: from 80000000 up the value is negative.
                      THexValueCase{"7FFFFFFF", 8, 0x7FFFFFFF}, THexValueCase{"80000000", 8, INT32_MIN},
                      THexValueCase{"FFFFFFFF", 8, -1}, THexValueCase{"FFFFFFFE", 8, -2}));

TEST(TouchImage, FirstIndexGrowsByTheStepAndFillsErased) {
  TArrayOfByte image;
  int32_t mark = 0;
  TouchImage(image, 0, mark);
  EXPECT_EQ(image.size(), 16384u);
  EXPECT_EQ(mark, 1);
  for (uint8_t b : image) ASSERT_EQ(b, 0xFF);
}

TEST(TouchImage, LowerIndexInsideTheImageChangesNothing) {
  TArrayOfByte image;
  int32_t mark = 0;
  // Growth goes to the index plus the step, not to a multiple of it: 5 + 16384 = 16389. The mark
  // is the highest index touched plus one, here 6.
  TouchImage(image, 5, mark);
  EXPECT_EQ(image.size(), 16389u);
  EXPECT_EQ(mark, 6);
  TouchImage(image, 2, mark);
  EXPECT_EQ(image.size(), 16389u);
  EXPECT_EQ(mark, 6);
}

TEST(TouchImage, MarkRisesInsideTheImageToo) {
  TArrayOfByte image;
  int32_t mark = 0;
  TouchImage(image, 0, mark);
  // 9000 is already inside the 16384 bytes, so the size stays and only the mark moves.
  TouchImage(image, 9000, mark);
  EXPECT_EQ(image.size(), 16384u);
  EXPECT_EQ(mark, 9001);
}

TEST(TouchImage, GrowingAtTheEndKeepsTheBytesBelow) {
  TArrayOfByte image;
  int32_t mark = 0;
  TouchImage(image, 5, mark);
  // A pattern that differs from the 0xFF fill at nearly every position makes lost or shifted bytes
  // visible after the growth.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  // 16389 is the first index outside the image, the smallest one that forces growth; the new size
  // is 16389 + 16384 = 32773.
  TouchImage(image, 16389, mark);
  ASSERT_EQ(image.size(), 32773u);
  EXPECT_EQ(mark, 16390);
  for (size_t i = 0; i < 16389; ++i) ASSERT_EQ(image[i], static_cast<uint8_t>(i * 7)) << i;
  for (size_t i = 16389; i < 32773; ++i) ASSERT_EQ(image[i], 0xFF) << i;
}

TEST(TouchImage, RefusesIndicesWhoseGrowthWouldOverflow) {
  TArrayOfByte image;
  int32_t mark = 0;
  EXPECT_THROW(TouchImage(image, -1, mark), std::out_of_range);
  // This index plus GrowthStep is 2^31, one more than an int32_t holds, so it is the lowest index
  // to be refused. Both refusals must come before the image or the mark is changed.
  EXPECT_THROW(TouchImage(image, INT32_MAX - GrowthStep + 1, mark), std::out_of_range);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(mark, 0);
}

// Records as files of the field hold them (the shipped sample among them), with their
// checksum last.
struct TRecordSumCase {
  const char* name;
  const char* record;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; failures then show the case's name.
void PrintTo(const TRecordSumCase& c, std::ostream* os) { *os << c.name; }

class RecordSumTable : public ::testing::TestWithParam<TRecordSumCase> {};

// Every byte but the checksum, taken from the text or put into it, gives the record's own
// checksum: the two's complement of the sum for Intel HEX, the one's complement for an
// S-record (which also leaves its type digit out).
TEST_P(RecordSumTable, GivesTheRecordsOwnChecksum) {
  const std::string record = GetParam().record;
  const bool intel = record[0] == ':';
  // Skips the colon, or the "S" and the type digit. For "S9030000FC" the sum is 3 and its one's
  // complement FC; for ":00000001FF" the sum is 1 and its two's complement FF.
  const size_t first = intel ? 1 : 2;
  const size_t checksumAt = record.size() - 2;
  hextext::TRecordSum taken;
  hextext::TRecordSum put;
  std::string text = record.substr(0, first);
  for (size_t at = first; at < checksumAt; at += 2) {
    const int byte = taken.Take(record.data() + at);
    // Stops at a bad digit, because Take then returns -1, which must not go on into Put.
    ASSERT_GE(byte, 0) << at;
    char digits[2];
    put.Put(digits, byte);
    text.append(digits, 2);
  }
  const int checksum = hextext::Byte(record.data() + checksumAt);
  EXPECT_EQ(intel ? taken.IntelHexChecksum() : taken.SRecordChecksum(), checksum);
  EXPECT_EQ(intel ? put.IntelHexChecksum() : put.SRecordChecksum(), checksum);
  // The text rebuilt by Put must match digit for digit, which also holds it to upper case.
  EXPECT_EQ(text, record.substr(0, checksumAt));
}

// IntelSumOfZero adds up to 0x100, so its checksum has to come out as 00 and not as 0x100.
// IntelWordData has a count of 1 but two data bytes, and both are summed: 0x100 - 0x01 - 0x12 -
// 0x34 = 0xB9.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordSumTable,
    ::testing::Values(
        TRecordSumCase{"IntelData", ":10010000214601360121470136007EFE09D2190140"},
        TRecordSumCase{"IntelDataText", ":10246200464C5549442050524F46494C4500464C33"},
        TRecordSumCase{"IntelSampleFirst", ":10000000BFCFB89AB09A22E080E090E00197F1F774"},
        TRecordSumCase{"IntelSampleShort", ":060010002A95D1F7F7CF9D"},
        TRecordSumCase{"IntelSampleBelowTheLoader", ":021F7E0041C060"},
        TRecordSumCase{"IntelWordData", ":010000001234B9"}, TRecordSumCase{"IntelSumOfZero", ":0300000001FC0000"},
        TRecordSumCase{"IntelEndOfFile", ":00000001FF"}, TRecordSumCase{"IntelSegment", ":020000021200EA"},
        TRecordSumCase{"IntelStartSegment", ":0400000300003800C1"}, TRecordSumCase{"IntelLinear", ":020000040800F2"},
        TRecordSumCase{"IntelStartLinear", ":04000005000000CD2A"},
        TRecordSumCase{"SHeader", "S00F000068656C6C6F202020202000003C"},
        TRecordSumCase{"SSampleHeader", "S00F0000626C696E6B2D74696E79383582"},
        TRecordSumCase{"SData", "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026"},
        TRecordSumCase{"SSampleData", "S1190000BFCFB89AB09A22E080E090E00197F1F72A95D1F7F7CF1D"},
        TRecordSumCase{"SCount", "S5030003F9"}, TRecordSumCase{"SEnd", "S9030000FC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordSum, TakesWordsAsTwoBytesAndLeavesBadDigitsOut) {
  hextext::TRecordSum sum;
  EXPECT_EQ(sum.TakeWord("1234"), 0x1234);
  EXPECT_EQ(sum.Take("1G"), -1);
  // The good half "56" must not stay in the sum when the other half is bad; otherwise the checksum
  // below would be 0x56 lower.
  EXPECT_EQ(sum.TakeWord("56G8"), -1);
  EXPECT_EQ(sum.TakeWord("G678"), -1);
  EXPECT_EQ(sum.IntelHexChecksum(), 0x100 - 0x12 - 0x34);
  char text[4];
  sum.PutWord(text, 0xABCD);
  EXPECT_EQ(std::string(text, 4), "ABCD");
  // Put words add to the same sum as taken ones: 0x12 + 0x34 + 0xAB + 0xCD = 0x1BE, and 0x300 -
  // 0x1BE = 0x142, cut to 0x42. The 0x300 only keeps the difference positive.
  EXPECT_EQ(sum.IntelHexChecksum(), (0x300 - 0x12 - 0x34 - 0xAB - 0xCD) & 0xFF);
}

}  // namespace
}  // namespace fenwo
