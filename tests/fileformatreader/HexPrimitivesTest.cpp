// Fixed-width hex fields and the image that grows on demand.

#include <gtest/gtest.h>

#include <string>

#include "fileformatreader/fileformatreader.h"

namespace fenwo {
namespace {

struct TPutHexCase {
  int32_t value;
  int n;
  const char* text;
};

class PutHexTable : public ::testing::TestWithParam<TPutHexCase> {};

TEST_P(PutHexTable, WritesExactlyNUpperCaseDigits) {
  const TPutHexCase& c = GetParam();
  std::string buffer(12, '#');
  PutHex(buffer.data() + 1, c.value, c.n);
  // Nothing before, nothing after (no terminator).
  EXPECT_EQ(buffer, "#" + std::string(c.text) + std::string(11 - c.n, '#'));
}

INSTANTIATE_TEST_SUITE_P(Table, PutHexTable,
                         ::testing::Values(TPutHexCase{0, 2, "00"}, TPutHexCase{0x12, 2, "12"},
                                           TPutHexCase{0xAB, 2, "AB"}, TPutHexCase{0x1234, 2, "34"},
                                           TPutHexCase{0x1234, 4, "1234"}, TPutHexCase{0xBEEF, 4, "BEEF"},
                                           TPutHexCase{-1, 2, "FF"}, TPutHexCase{-19, 2, "ED"},
                                           TPutHexCase{-1, 8, "FFFFFFFF"}, TPutHexCase{0x5, 1, "5"},
                                           TPutHexCase{0x7FFFFFFF, 8, "7FFFFFFF"},
                                           TPutHexCase{0x1000, 4, "1000"}));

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

INSTANTIATE_TEST_SUITE_P(
    Table, HexValueTable,
    ::testing::Values(THexValueCase{"00", 2, 0}, THexValueCase{"ff", 2, 255}, THexValueCase{"Ff", 2, 255},
                      THexValueCase{"1234", 4, 0x1234}, THexValueCase{"abcdef", 6, 0xABCDEF},
                      THexValueCase{"7", 1, 7}, THexValueCase{"F", 1, 15},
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
  TouchImage(image, 9000, mark);
  EXPECT_EQ(image.size(), 16384u);
  EXPECT_EQ(mark, 9001);
}

TEST(TouchImage, GrowingAtTheEndKeepsTheBytesBelow) {
  TArrayOfByte image;
  int32_t mark = 0;
  TouchImage(image, 5, mark);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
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
  EXPECT_THROW(TouchImage(image, INT32_MAX - GrowthStep + 1, mark), std::out_of_range);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(mark, 0);
}

}  // namespace
}  // namespace fenwo
