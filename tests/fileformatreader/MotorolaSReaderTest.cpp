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
    ::testing::Values(TGoodCase{"HeaderDataEnd", kHeader + "\n" + kData16 + "\n" + kEnd16 + "\n", k0x10Image},
                      TGoodCase{"CrLfAndBlanks", " " + kHeader + "\r\n\t" + kData16 + "\r\n" + kEnd16, k0x10Image},
                      TGoodCase{"NoSeparator", kData16 + kEnd16, k0x10Image},
                      TGoodCase{"LowerCaseDigits", "S00600004844521b\nS107001001020304de\nS9030000fc", k0x10Image},
                      TGoodCase{"HeaderAnywhere", kData16 + kHeader + kEnd16, k0x10Image},
                      TGoodCase{"NoHeader", kData16 + kEnd16, k0x10Image}, TGoodCase{"OnlyEnd", kEnd16, ""},
                      TGoodCase{"Address24", "S205010000AA4F\nS804000000FB", With(Erased(0x10001), 0x10000, {0xAA})},
                      TGoodCase{"Address32", "S3060000010055A3\nS70500000000FA", With(Erased(0x101), 0x100, {0x55})},
                      TGoodCase{"NothingAfterEndIsRead", kData16 + kEnd16 + "\ngarbage S5", k0x10Image},
                      TGoodCase{"LaterRecordWins", SRecord(1, 2, 0, {1, 2, 3}) + SRecord(1, 2, 1, {9}) + kEnd16,
                                "\x01\x09\x03"},
                      TGoodCase{"AnyAddressOrder", SRecord(1, 2, 4, {4}) + SRecord(1, 2, 0, {0}) + kEnd16,
                                With(With(Erased(5), 4, {4}), 0, {0})},
                      TGoodCase{"DataRecordWithoutData", SRecord(1, 2, 0x100, {}) + kEnd16, ""},
                      // An end record with fewer bytes than its address needs: its bytes are only summed.
                      TGoodCase{"ShortEndRecord", kData16 + SRecord(9, 0, 0, {}), k0x10Image},
                      // Addresses from 0x80000000 up are refused where bytes would go, not before.
                      TGoodCase{"TopAddressWithoutData", SRecord(3, 4, 0xFFFFFFFF, {}) + kEnd16, ""},
                      TGoodCase{"LastIndexBelowTheBound", SRecord(3, 4, MaxImageSize - 1, {0x42}) + kEnd16,
                                With(Erased(MaxImageSize), MaxImageSize - 1, {0x42})},
                      // Record counts (S5: 16 bits, S6: 24 bits) of the data records before them, as
                      // srec_cat writes one by default.
                      TGoodCase{"CountRecord", kHeader + "\n" + kData16 + "\nS5030001FB\n" + kEnd16, k0x10Image},
                      TGoodCase{"CountRecord24", kData16 + SRecord(6, 3, 1, {}) + kEnd16, k0x10Image},
                      TGoodCase{"CountOfNoneBeforeData", SRecord(5, 2, 0, {}) + kData16 + kEnd16, k0x10Image},
                      TGoodCase{"CountAfterEachRecord",
                                kData16 + SRecord(5, 2, 1, {}) + SRecord(1, 2, 0, {7}) + SRecord(5, 2, 2, {}) + kEnd16,
                                With(k0x10Image, 0, {7})},
                      // srec_cat writes no end record for a file without a start address: its count
                      // record, last in the text, shows the file whole.
                      TGoodCase{"CountRecordEndsTheText", kHeader + "\n" + kData16 + "\nS5030001FB\r\n", k0x10Image},
                      TGoodCase{"Count24EndsTheText", kData16 + SRecord(6, 3, 1, {}), k0x10Image},
                      // Every data record counts, of any address width and with no data at all.
                      TGoodCase{"CountOfEveryDataRecord",
                                SRecord(1, 2, 0x100, {}) + SRecord(2, 3, 0, {7}) + SRecord(3, 4, 1, {8}) +
                                    SRecord(5, 2, 3, {}) + kEnd16,
                                "\x07\x08"}),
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
        TBadCase{"LowerCaseMark", "s107001001020304DE\ns9030000FC"}, TBadCase{"IntelHexText", ":00000001FF"},
        // A count that differs from the data records before it, a damaged count record,
        // and count records of another length than their count.
        TBadCase{"CountTooHigh", kData16 + "\nS5030002FA\n" + kEnd16},
        TBadCase{"CountTooLow", kData16 + kData16 + SRecord(5, 2, 1, {}) + kEnd16},
        TBadCase{"CountTooHigh24", kData16 + SRecord(6, 3, 2, {}) + kEnd16},
        TBadCase{"CountCountsOnlyRecordsBeforeIt", SRecord(5, 2, 1, {}) + kData16 + kEnd16},
        TBadCase{"CountBadChecksum", kData16 + "\nS5030001FC\n" + kEnd16},
        TBadCase{"CountGInCount", kData16 + "\nS5030G01FB\n" + kEnd16},
        TBadCase{"WrongCountEndingTheText", kData16 + "\nS5030002FA\n"},
        TBadCase{"DataAfterTheCountWithoutEnd", kData16 + SRecord(5, 2, 1, {}) + kData16},
        TBadCase{"GarbageAfterTheCountWithoutEnd", kData16 + SRecord(5, 2, 1, {}) + "\nx"},
        TBadCase{"CountWithAByteMore", kData16 + SRecord(5, 2, 1, {0}) + kEnd16},
        TBadCase{"CountWithAByteLess", kData16 + SRecord(5, 1, 1, {}) + kEnd16},
        TBadCase{"Count24OfTwoBytes", kData16 + SRecord(6, 2, 1, {}) + kEnd16},
        TBadCase{"TypeFour", kData16 + SRecord(4, 0, 0, {0, 0}) + kEnd16},
        TBadCase{"TypeA", kData16 + SRecord(0xA, 0, 0, {0, 0}) + kEnd16}, TBadCase{"BadTypeDigit", "SX030000FC"},
        TBadCase{"BadDataChecksum", "S107001001020304DF\n" + kEnd16},
        TBadCase{"BadEndChecksum", kData16 + "S9030000FD"},
        TBadCase{"BadHeaderChecksum", "S00600004844521C" + kData16 + kEnd16},
        TBadCase{"GInData", "S10700100102G304DE\n" + kEnd16}, TBadCase{"GInAddress", "S1070G1001020304DE\n" + kEnd16},
        TBadCase{"GInCount", "S1G7001001020304DE\n" + kEnd16}, TBadCase{"GInEndRecord", "S903G000FC"},
        TBadCase{"TextEndsInCount", "S1"}, TBadCase{"TextEndsInRecord", "S107001001"},
        // A data record with no room for its address and checksum.
        TBadCase{"DataTooShortForAddress", "S1020000\n" + kEnd16},
        TBadCase{"Data32TooShortForAddress", "S30400000000\n" + kEnd16},
        // A count of 00 leaves no room even for the checksum.
        TBadCase{"CountZeroData", "S100" + kEnd16}, TBadCase{"CountZeroEnd", kData16 + "S900"},
        TBadCase{"CountZeroHeader", "S000" + kData16 + kEnd16},
        // Data beyond the largest image in a file that does not read to its end: not an
        // S-record file, so nothing is raised about its addresses.
        TBadCase{"BeyondTheBoundWithoutEnd", SRecord(3, 4, MaxImageSize, {1})},
        TBadCase{"BeyondTheBoundWithABadChecksum", "S3060100000001F8" + kEnd16}),
    [](const auto& info) { return std::string(info.param.name); });

struct TBeyondCase {
  const char* name;
  std::string text;
  const char* address;  // as the error names it
};

void PrintTo(const TBeyondCase& c, std::ostream* os) { *os << c.name; }

class SRecordBeyondTheBound : public ::testing::TestWithParam<TBeyondCase> {};

// A complete file that puts data at or above the largest image (16 MiB) is refused with
// an error that names the first such address.
TEST_P(SRecordBeyondTheBound, RaisesAnErrorNamingTheAddress) {
  try {
    Read(GetParam().text);
    ADD_FAILURE() << "no error";
  } catch (const EImageTooLarge& e) {
    EXPECT_EQ(std::string(e.what()), std::string("data at address ") + GetParam().address +
                                         " lies beyond the largest image (16777216 bytes, up to 0xFFFFFF)");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SRecordBeyondTheBound,
    ::testing::Values(
        TBeyondCase{"IndexAtTheBound", SRecord(3, 4, MaxImageSize, {1}) + kEnd16, "0x1000000"},
        TBeyondCase{"RecordCrossingTheBound", SRecord(3, 4, MaxImageSize - 1, {1, 2}) + kEnd16, "0x1000000"},
        TBeyondCase{"IndexReaching2To31", SRecord(3, 4, 0x80000000u, {1}) + kEnd16, "0x80000000"},
        TBeyondCase{"TopAddress", SRecord(3, 4, 0xFFFFFFFFu, {1}) + kEnd16, "0xFFFFFFFF"},
        TBeyondCase{"FirstOfSeveral", kData16 + SRecord(3, 4, 0x1000020, {1}) + SRecord(3, 4, 0x1000010, {1}) + kEnd16,
                    "0x1000020"},
        // The records beyond count as data records for a count record after them.
        TBeyondCase{"CountedToo", SRecord(3, 4, MaxImageSize, {1}) + SRecord(5, 2, 1, {}) + kEnd16, "0x1000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MotorolaSReader, StartsFromAnEmptyImage) {
  TMemoryStream stream(kEnd16);
  TArrayOfByte image(10, 0);
  EXPECT_TRUE(ReadMotorolaS(image, stream));
  EXPECT_TRUE(image.empty());
}

}  // namespace
}  // namespace fenwo
