// The S-record reader: record types, address widths, and the records it refuses.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/fileformatreader/RecordText.h"

namespace fenwo {
namespace {

using testing::Erased;
using testing::SRecord;
using testing::With;

struct TResult {
  bool ok;
  std::string image;
};

TResult Read(const std::string& text) {
  TMemoryStream stream(text);
  TArrayOfByte image;
  const bool ok = ReadMotorolaS(image, stream);
  return {ok, std::string(image.begin(), image.end())};
}

const std::string kHeader = "S00600004844521B";
const std::string kData16 = "S107001001020304DE";
const std::string kEnd16 = "S9030000FC";
const std::string k0x10Image = With(Erased(0x14), 0x10, {1, 2, 3, 4});

struct TGoodCase {
  const char* name;
  std::string text;
  std::string image;
};

void PrintTo(const TGoodCase& c, std::ostream* os) { *os << c.name; }


class SRecordAccepts : public ::testing::TestWithParam<TGoodCase> {};

TEST_P(SRecordAccepts, GivesTheImage) {
  const TGoodCase& c = GetParam();
  const TResult r = Read(c.text);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.image.size(), c.image.size());
  EXPECT_TRUE(r.image == c.image);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SRecordAccepts,
    ::testing::Values(
        TGoodCase{"HeaderDataEnd", kHeader + "\n" + kData16 + "\n" + kEnd16 + "\n", k0x10Image},
        TGoodCase{"CrLfAndBlanks", " " + kHeader + "\r\n\t" + kData16 + "\r\n" + kEnd16, k0x10Image},
        TGoodCase{"NoSeparator", kData16 + kEnd16, k0x10Image},
        TGoodCase{"LowerCaseDigits", "S00600004844521b\nS107001001020304de\nS9030000fc", k0x10Image},
        TGoodCase{"HeaderAnywhere", kData16 + kHeader + kEnd16, k0x10Image},
        TGoodCase{"NoHeader", kData16 + kEnd16, k0x10Image},
        TGoodCase{"OnlyEnd", kEnd16, ""},
        TGoodCase{"Address24", "S205010000AA4F\nS804000000FB", With(Erased(0x10001), 0x10000, {0xAA})},
        TGoodCase{"Address32", "S3060000010055A3\nS70500000000FA", With(Erased(0x101), 0x100, {0x55})},
        TGoodCase{"NothingAfterEndIsRead", kData16 + kEnd16 + "\ngarbage S5", k0x10Image},
        TGoodCase{"LaterRecordWins", SRecord(1, 2, 0, {1, 2, 3}) + SRecord(1, 2, 1, {9}) + kEnd16, "\x01\x09\x03"},
        TGoodCase{"AnyAddressOrder", SRecord(1, 2, 4, {4}) + SRecord(1, 2, 0, {0}) + kEnd16,
                  With(With(Erased(5), 4, {4}), 0, {0})},
        TGoodCase{"DataRecordWithoutData", SRecord(1, 2, 0x100, {}) + kEnd16, ""},
        // An end record with fewer bytes than its address needs: its bytes are only summed.
        TGoodCase{"ShortEndRecord", kData16 + SRecord(9, 0, 0, {}), k0x10Image},
        // Addresses from 0x80000000 up are refused where bytes would go, not before.
        TGoodCase{"TopAddressWithoutData", SRecord(3, 4, 0xFFFFFFFF, {}) + kEnd16, ""},
        TGoodCase{"LastIndexBelowTheBound", SRecord(3, 4, MaxImageSize - 1, {0x42}) + kEnd16,
                  With(Erased(MaxImageSize), MaxImageSize - 1, {0x42})}),
    [](const auto& info) { return std::string(info.param.name); });

struct TBadCase {
  const char* name;
  std::string text;
};

void PrintTo(const TBadCase& c, std::ostream* os) { *os << c.name; }


class SRecordRefuses : public ::testing::TestWithParam<TBadCase> {};

TEST_P(SRecordRefuses, Fails) { EXPECT_FALSE(Read(GetParam().text).ok); }

INSTANTIATE_TEST_SUITE_P(
    Table, SRecordRefuses,
    ::testing::Values(
        TBadCase{"Empty", ""}, TBadCase{"NoEndRecord", kHeader + "\n" + kData16 + "\n"},
        TBadCase{"LowerCaseMark", "s107001001020304DE\ns9030000FC"},
        TBadCase{"IntelHexText", ":00000001FF"},
        TBadCase{"RecordCount", kData16 + "\nS5030001FB\n" + kEnd16},
        TBadCase{"RecordCount24", kData16 + SRecord(6, 0, 0, {0, 0, 1}) + kEnd16},
        TBadCase{"TypeFour", kData16 + SRecord(4, 0, 0, {0, 0}) + kEnd16},
        TBadCase{"TypeA", kData16 + SRecord(0xA, 0, 0, {0, 0}) + kEnd16},
        TBadCase{"BadTypeDigit", "SX030000FC"},
        TBadCase{"BadDataChecksum", "S107001001020304DF\n" + kEnd16},
        TBadCase{"BadEndChecksum", kData16 + "S9030000FD"},
        TBadCase{"BadHeaderChecksum", "S00600004844521C" + kData16 + kEnd16},
        TBadCase{"GInData", "S10700100102G304DE\n" + kEnd16},
        TBadCase{"GInAddress", "S1070G1001020304DE\n" + kEnd16},
        TBadCase{"GInCount", "S1G7001001020304DE\n" + kEnd16},
        TBadCase{"GInEndRecord", "S903G000FC"},
        TBadCase{"TextEndsInCount", "S1"}, TBadCase{"TextEndsInRecord", "S107001001"},
        // A data record with no room for its address and checksum.
        TBadCase{"DataTooShortForAddress", "S1020000\n" + kEnd16},
        TBadCase{"Data32TooShortForAddress", "S30400000000\n" + kEnd16},
        // A count of 00 leaves no room even for the checksum.
        TBadCase{"CountZeroData", "S100" + kEnd16}, TBadCase{"CountZeroEnd", kData16 + "S900"},
        TBadCase{"CountZeroHeader", "S000" + kData16 + kEnd16},
        // Indices at or above the bound on images (16 MiB), up to the top of 32 bits.
        TBadCase{"IndexAtTheBound", SRecord(3, 4, MaxImageSize, {1}) + kEnd16},
        TBadCase{"RecordCrossingTheBound", SRecord(3, 4, MaxImageSize - 1, {1, 2}) + kEnd16},
        TBadCase{"IndexReaching2To31", SRecord(3, 4, 0x80000000u, {1}) + kEnd16},
        TBadCase{"TopAddress", SRecord(3, 4, 0xFFFFFFFFu, {1}) + kEnd16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MotorolaSReader, StartsFromAnEmptyImage) {
  TMemoryStream stream(kEnd16);
  TArrayOfByte image(10, 0);
  EXPECT_TRUE(ReadMotorolaS(image, stream));
  EXPECT_TRUE(image.empty());
}

}  // namespace
}  // namespace fenwo
