// The report of a failed run: the comparison of a verify, and the texts it is shown in.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "download/RunReport.h"

namespace fenwo {
namespace {

// Checks how a failed run is put into words, by comparing exact strings and numbers with no device
// involved. A table of image and read-back pairs goes through CompareReadBack, and each mismatch
// found is then passed to MismatchText, so one row pins both the comparison and its wording. The
// remaining tests cover the place and address prefix of a report, and the texts for a short echo
// and for a wrong answer.
struct TCompareCase {
  const char* name;
  std::string image;
  std::string readBack;
  std::optional<TVerifyMismatch> expected;
  // Left empty in rows that expect no mismatch, because the test returns before reading it.
  const char* text;  // MismatchText of expected
};

class CompareReadBackTest : public ::testing::TestWithParam<TCompareCase> {};

TEST_P(CompareReadBackTest, CountsTheBytesThatDifferAndNamesTheFirst) {
  const TCompareCase& c = GetParam();
  const std::optional<TVerifyMismatch> got = CompareReadBack(c.image, c.readBack);
  // Has to be fatal: the lines below dereference both optionals, so a row where only one side
  // holds a mismatch must stop here.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (!got) return;
  EXPECT_EQ(got->count, c.expected->count);
  EXPECT_EQ(got->first, c.expected->first);
  EXPECT_EQ(got->last, c.expected->last);
  EXPECT_EQ(got->written, c.expected->written);
  EXPECT_EQ(got->read, c.expected->read);
  EXPECT_EQ(MismatchText(*got), c.text);
}

std::string Erased(size_t n) { return std::string(n, '\xFF'); }

// Overwrites in place, so the size stays the same as long as at + put.size() lies within bytes;
// past that the string would grow, and the two sides of a row would differ in length.
std::string WithBytes(std::string bytes, size_t at, const std::string& put) {
  bytes.replace(at, put.size(), put);
  return bytes;
}

// Literals holding a zero byte need the explicit length, since std::string would otherwise end at
// the first zero. In ScatteredInARange the read-back differs at offsets 0, 3 and 5, hence count 3,
// first 0x1f80 and last 0x1f85.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareReadBackTest,
    ::testing::Values(TCompareCase{"Equal", "\x01\x02\x03\x04", "\x01\x02\x03\x04", std::nullopt, ""},
                      TCompareCase{"EmptyImage", "", "", std::nullopt, ""},
                      TCompareCase{"OneByte", std::string("\x0e\xc0\x12\x34", 4), std::string("\x0e\xc0\x12\x35", 4),
                                   TVerifyMismatch{1, 3, 3, 0x34, 0x35},
                                   "1 byte differs at 0x0003; first at 0x0003: wrote 0x34, read 0x35"},
                      // Three bytes in a range of six: the count is of the bytes, the range of the
                      // addresses.
                      TCompareCase{"ScatteredInARange",
                                   WithBytes(Erased(0x1f90), 0x1f80, std::string("\0\0\0\0\0\0", 6)),
                                   WithBytes(Erased(0x1f90), 0x1f80, std::string("\xff\0\0\xff\0\xff", 6)),
                                   TVerifyMismatch{3, 0x1f80, 0x1f85, 0x00, 0xff},
                                   "3 bytes differ in 0x1f80..0x1f85; first at 0x1f80: wrote 0x00, read 0xff"},
                      // What the device did not give back counts as differing.
                      TCompareCase{"ReadBackShort", std::string("\x10\x20\x30", 3), std::string("\x10", 1),
                                   TVerifyMismatch{2, 1, 2, 0x20, 0xff},
                                   "2 bytes differ in 0x0001..0x0002; first at 0x0001: wrote 0x20, read 0xff"},
                      TCompareCase{"AboveSixtyFourKiB", WithBytes(Erased(0x10002), 0x10001, "\x01"), Erased(0x10002),
                                   TVerifyMismatch{1, 0x10001, 0x10001, 0x01, 0xff},
                                   "1 byte differs at 0x10001; first at 0x10001: wrote 0x01, read 0xff"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunReportText, NamesThePlaceAndTheAddressInHexadecimal) {
  TRunReport report;
  EXPECT_EQ(report.Text(), "");
  report.At(TRunPlace::LinkTest);
  report.seen = "no echo within 2050 ms";
  EXPECT_EQ(report.Text(), "link test: no echo within 2050 ms");
  // A second At replaces the place but leaves seen alone, which is why the upload text further
  // down still ends with the echo message. Where gives the place without it.
  report.At(TRunPlace::Programming, 0x0d80);
  EXPECT_EQ(report.Where(), "programming address 0x0d80");
  report.At(TRunPlace::Upload, 64);
  // Decimal 64 is 0x40, padded to four digits.
  EXPECT_EQ(report.Text(), "upload address 0x0040: no echo within 2050 ms");
}

TEST(RunReportText, ShortEchoSaysHowMuchCame) {
  // A complete echo, 24 of 24, gives an empty text; the time limit appears only when nothing came
  // at all.
  EXPECT_EQ(ShortEchoText(24, 24, 50), "");
  EXPECT_EQ(ShortEchoText(0, 24, 50), "no echo within 50 ms");
  EXPECT_EQ(ShortEchoText(12, 792, 2050), "12 of 792 echo characters");
}

TEST(RunReportText, WrongAnswerNamesTheStatusByteWhenThatDiffers) {
  constexpr uint32_t kExpected = 0x5746a5;
  constexpr uint32_t kAsSent = 0x000000;
  // The low byte, 0xa5, matches here and the difference is in the middle byte, so the whole answer
  // is quoted.
  EXPECT_EQ(WrongAnswerText(0x5747a5, kExpected, "health answer", kAsSent),
            "health answer 0x5747a5 where 0x5746a5 was expected");
  EXPECT_EQ(WrongAnswerText(0x5746ad, kExpected, "health answer", kAsSent),
            "status byte 0xad where 0xa5 was expected (answer 0x5746ad)");
  // The answer equals kAsSent, which takes precedence over the plain status byte wording.
  EXPECT_EQ(WrongAnswerText(0x000000, kExpected, "health answer", kAsSent),
            "status byte 0x00 where 0xa5 was expected: the echo came back as sent, so nothing answered");
  // With inverted answers an untouched echo decodes as all ones.
  EXPECT_EQ(WrongAnswerText(0xffffff, 0xa5, "answer", 0xffffff),
            "status byte 0xff where 0xa5 was expected: the echo came back as sent, so nothing answered");
}

}  // namespace
}  // namespace fenwo
