// The Intel HEX reader: records, separators, address bases, the checksum prompt, the
// word modes, and the records it refuses.

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/fileformatreader/RecordText.h"

namespace fenwo {
namespace {

using testing::Erased;
using testing::IntelRecord;
using testing::IntelWordRecord;
using testing::With;

const std::string kEnd = ":00000001FF";

// Answers the checksum prompt and notes every time it is asked.
struct TPromptRecorder {
  bool answer = false;
  std::vector<int> modes;
  TChecksumPrompt Prompt() {
    return [this](int mode) {
      modes.push_back(mode);
      return answer;
    };
  }
};

struct TResult {
  bool ok;
  std::string image;
};

TResult Read(const std::string& text, int mode, const TChecksumPrompt& prompt = {}) {
  TMemoryStream stream(text);
  TArrayOfByte image;
  const bool ok = ReadIntelHex(image, stream, mode, prompt);
  return {ok, std::string(image.begin(), image.end())};
}

const std::string k0x10Record = ":0400100001020304E2";
const std::string k0x10Image = With(Erased(0x14), 0x10, {1, 2, 3, 4});

struct TGoodCase {
  const char* name;
  std::string text;
  int mode;
  std::string image;
};

void PrintTo(const TGoodCase& c, std::ostream* os) { *os << c.name; }

class IntelHexAccepts : public ::testing::TestWithParam<TGoodCase> {};

TEST_P(IntelHexAccepts, GivesTheImageWithoutAsking) {
  const TGoodCase& c = GetParam();
  TPromptRecorder prompt;
  const TResult r = Read(c.text, c.mode, prompt.Prompt());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.image.size(), c.image.size());
  EXPECT_TRUE(r.image == c.image);
  EXPECT_TRUE(prompt.modes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntelHexAccepts,
    ::testing::Values(
        TGoodCase{"OnlyEnd", kEnd, 8, ""}, TGoodCase{"CrLf", k0x10Record + "\r\n" + kEnd + "\r\n", 8, k0x10Image},
        TGoodCase{"Lf", k0x10Record + "\n" + kEnd + "\n", 8, k0x10Image},
        TGoodCase{"BlanksAndTabs", "  \t" + k0x10Record + " \t " + kEnd, 8, k0x10Image},
        TGoodCase{"NoSeparator", k0x10Record + kEnd, 8, k0x10Image},
        TGoodCase{"ControlCharacters", std::string("\x01\x1F") + k0x10Record + std::string(1, '\0') + kEnd, 8,
                  k0x10Image},
        TGoodCase{"LowerCase", ":0400100001020304e2\n:00000001ff", 8, k0x10Image},
        TGoodCase{"NothingAfterEndIsRead", k0x10Record + kEnd + "\ngarbage; :ZZ \xEF\xBB", 8, k0x10Image},
        TGoodCase{"SegmentBase", ":020000021000EC\n:0100000001FE\n" + kEnd, 8, With(Erased(0x10001), 0x10000, {1})},
        TGoodCase{"LinearBase", ":020000040001F9\n:0100000001FE\n" + kEnd, 8, With(Erased(0x10001), 0x10000, {1})},
        TGoodCase{"LatestBaseApplies",
                  ":020000040001F9\n:020000020010EC\n" + IntelRecord(0x0002, 0, {0xAA}) + "\n" + kEnd, 8,
                  With(Erased(0x103), 0x102, {0xAA})},
        TGoodCase{"RecordRunsPast64K", IntelRecord(0xFFF0, 0, std::vector<uint8_t>(32, 0x5A)) + "\n" + kEnd, 8,
                  With(Erased(0x10010), 0xFFF0, std::vector<uint8_t>(32, 0x5A))},
        TGoodCase{"LaterRecordWins", IntelRecord(0, 0, {1, 2, 3}) + IntelRecord(1, 0, {9}) + kEnd, 8,
                  With(Erased(3), 0, {1, 9, 3})},
        TGoodCase{"AnyAddressOrder", IntelRecord(8, 0, {8}) + IntelRecord(0, 0, {0}) + kEnd, 8,
                  With(With(Erased(9), 8, {8}), 0, {0})},
        TGoodCase{"EmptyDataRecord", IntelRecord(0x100, 0, {}) + kEnd, 8, ""},
        TGoodCase{"StartSegmentAddressStoresNothing", ":0400000300003800C1\n" + kEnd, 8, ""},
        TGoodCase{"StartLinearAddressStoresNothing", IntelRecord(0, 5, {0, 0, 0, 0xCD}) + kEnd, 8, ""},
        TGoodCase{"UnknownTypeReadPastWhole", IntelRecord(0, 0x3A, {0x3A, 0x30}) + IntelRecord(0, 0, {7}) + kEnd, 8,
                  With(Erased(1), 0, {7})},
        // A base far beyond any device is harmless while nothing is stored there.
        TGoodCase{"HighBaseWithoutData", ":0200000480007A\n" + kEnd, 8, ""},
        TGoodCase{"EmptyRecordAtAHighBase", ":0200000480007A\n" + IntelRecord(0xFFFF, 0, {}) + kEnd, 8, ""},
        // The last byte below the bound on images still loads.
        TGoodCase{"LastIndexBelowTheBound", ":0200000400FFFB\n" + IntelRecord(0xFFFF, 0, {0x42}) + kEnd, 8,
                  With(Erased(MaxImageSize), MaxImageSize - 1, {0x42})},
        TGoodCase{"Mode17KeepsTextOrder", ":010000001234B9\n" + kEnd, 17, "\x12\x34"},
        TGoodCase{"Mode16LowByteFirst", ":010000001234B9\n" + kEnd, 16, "\x34\x12"},
        TGoodCase{"WordAddress", IntelWordRecord(2, 0, {0xA1B2, 0xC3D4}) + kEnd, 17,
                  With(Erased(8), 4, {0xA1, 0xB2, 0xC3, 0xD4})},
        // In the word modes the segment base counts words: 0x1000 x 16 words.
        TGoodCase{"WordSegmentBase", IntelWordRecord(0, 2, {0x1000}) + IntelWordRecord(0, 0, {0x1234}) + kEnd, 17,
                  With(Erased(0x20002), 0x20000, {0x12, 0x34})},
        TGoodCase{"WordLinearBase", IntelWordRecord(0, 4, {0x0001}) + IntelWordRecord(1, 0, {0x1234}) + kEnd, 16,
                  With(Erased(0x20004), 0x20002, {0x34, 0x12})},
        // 254 words fill the 1024-character record buffer exactly.
        TGoodCase{"WordRecordFillingTheBuffer", IntelWordRecord(0, 0, std::vector<uint16_t>(254, 0x0102)) + kEnd, 17,
                  [] {
                    std::string s;
                    for (int k = 0; k < 254; ++k) s += "\x01\x02";
                    return s;
                  }()},
        // A start address in the word modes brings LL words, all summed into the checksum.
        TGoodCase{"WordStartAddress", IntelWordRecord(0, 3, {0x0000, 0x3800}) + kEnd, 16, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TBadCase {
  const char* name;
  std::string text;
  int mode;
};

void PrintTo(const TBadCase& c, std::ostream* os) { *os << c.name; }

class IntelHexRefuses : public ::testing::TestWithParam<TBadCase> {};

// Each of these fails quietly, so detection moves on; none of them is a checksum error,
// so the prompt, which would answer OK here, never comes up.
TEST_P(IntelHexRefuses, FailsWithoutAsking) {
  const TBadCase& c = GetParam();
  TPromptRecorder prompt;
  prompt.answer = true;
  const TResult r = Read(c.text, c.mode, prompt.Prompt());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(prompt.modes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntelHexRefuses,
    ::testing::Values(TBadCase{"Empty", "", 8}, TBadCase{"OnlyBlanks", " \r\n\t", 8},
                      TBadCase{"NoEndRecord", k0x10Record + "\r\n", 8}, TBadCase{"Semicolon", ";00000001FF", 8},
                      TBadCase{"Letter", "x" + kEnd, 8}, TBadCase{"ByteOrderMark", "\xEF\xBB\xBF" + kEnd, 8},
                      TBadCase{"GarbageBetweenRecords", k0x10Record + " x " + kEnd, 8},
                      TBadCase{"GInData", ":04001000010G0304E2\n" + kEnd, 8},
                      TBadCase{"GInChecksum", ":0400100001020304EG\n" + kEnd, 8},
                      TBadCase{"BadLength", ":G400100001020304E2\n" + kEnd, 8},
                      TBadCase{"BadAddress", ":04001X0001020304E2\n" + kEnd, 8},
                      TBadCase{"BadType", ":0400100X01020304E2\n" + kEnd, 8},
                      TBadCase{"BadEndChecksumDigit", ":00000001FX", 8}, TBadCase{"TextEndsInLength", ":0", 8},
                      TBadCase{"TextEndsInRecord", ":0400100001", 8}, TBadCase{"ModeNine", kEnd, 9},
                      TBadCase{"ModeZero", kEnd, 0},
                      // Address records too short for their value and checksum.
                      TBadCase{"SegmentWithOneByte", IntelRecord(0, 2, {0x10}) + kEnd, 8},
                      TBadCase{"LinearWithNoBytes", IntelRecord(0, 4, {}) + kEnd, 8},
                      TBadCase{"WordSegmentWithNoWords", IntelWordRecord(0, 2, {}) + kEnd, 17},
                      TBadCase{"BadDigitInSegmentValue", ":02000002G000EC\n" + kEnd, 8},
                      // 255 words are 1028 characters: more than the record buffer holds.
                      TBadCase{"WordRecordLongerThanTheBuffer",
                               IntelWordRecord(0, 0, std::vector<uint16_t>(255, 0)) + kEnd, 17},
                      // Data beyond the largest image in a file that is not complete: the file is not
                      // Intel HEX, so nothing is raised about its addresses.
                      TBadCase{"BeyondTheBoundWithoutEnd", ":020000040100F9\n" + IntelRecord(0, 0, {1}), 8},
                      TBadCase{"BeyondTheBoundThenABadDigit",
                               ":020000040100F9\n" + IntelRecord(0, 0, {1}) + ":0100000G01FE" + kEnd, 8}),
    [](const auto& info) { return std::string(info.param.name); });

struct TBeyondCase {
  const char* name;
  std::string text;
  int mode;
  int64_t address;  // the address the error names
};

void PrintTo(const TBeyondCase& c, std::ostream* os) { *os << c.name; }

class IntelHexBeyondTheBound : public ::testing::TestWithParam<TBeyondCase> {};

// A complete file that puts data at or above the largest image (16 MiB) is refused with
// an error that names the first such address, not taken for something else.
TEST_P(IntelHexBeyondTheBound, RaisesAnErrorNamingTheAddress) {
  const TBeyondCase& c = GetParam();
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "data at address 0x%llX lies beyond the largest image (16777216 bytes, up to 0xFFFFFF)",
                static_cast<unsigned long long>(c.address));
  try {
    Read(c.text, c.mode);
    ADD_FAILURE() << "no error";
  } catch (const EImageTooLarge& e) {
    EXPECT_STREQ(e.what(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntelHexBeyondTheBound,
    ::testing::Values(
        TBeyondCase{"FirstIndexAtTheBound", ":020000040100F9\n" + IntelRecord(0, 0, {1}) + kEnd, 8, 0x1000000},
        // Of a record that crosses the bound, the first byte at the bound is named.
        TBeyondCase{"RecordCrossingTheBound", ":0200000400FFFB\n" + IntelRecord(0xFFFF, 0, {1, 2}) + kEnd, 8,
                    0x1000000},
        TBeyondCase{"IndexReaching2To31", ":0200000480007A\n" + IntelRecord(0, 0, {1}) + kEnd, 8, 0x80000000},
        TBeyondCase{"TopLinearAddress", ":02000004FFFFFC\n" + IntelRecord(0xFFFF, 0, {1}) + kEnd, 8, 0xFFFFFFFF},
        TBeyondCase{"FirstOfSeveral",
                    ":020000040100F9\n" + IntelRecord(0x20, 0, {1}) + IntelRecord(0x10, 0, {1}) + kEnd, 8, 0x1000020},
        TBeyondCase{"AfterGoodData", IntelRecord(0, 0, {1, 2}) + ":020000040100F9\n" + IntelRecord(5, 0, {1}) + kEnd, 8,
                    0x1000005},
        // In the word modes the address named is the byte address: twice the word address.
        TBeyondCase{"WordIndexAtTheBound", IntelWordRecord(0, 4, {0x0080}) + IntelWordRecord(0, 0, {1}) + kEnd, 16,
                    0x1000000},
        TBeyondCase{"WordIndexReaching2To31", IntelWordRecord(0, 4, {0x4000}) + IntelWordRecord(0, 0, {1}) + kEnd, 17,
                    0x80000000}),
    [](const auto& info) { return std::string(info.param.name); });

// The record beyond the bound has a checksum error: Cancel leaves a file that is not
// Intel HEX (no error about its address); OK accepts the record, and the error follows.
TEST(IntelHexBeyondTheBound, ChecksumAnswerDecidesWhetherTheFileCounts) {
  const std::string text = ":020000040100F9\n:0100000001FF\n" + kEnd;
  TPromptRecorder cancel;
  EXPECT_FALSE(Read(text, 8, cancel.Prompt()).ok);
  EXPECT_EQ(cancel.modes.size(), 1u);
  TPromptRecorder ok;
  ok.answer = true;
  EXPECT_THROW(Read(text, 8, ok.Prompt()), EImageTooLarge);
}

// A damaged data record, then a good one, then the end record.
const std::string kBadChecksumFile = ":0400100001020304E3\n" + IntelRecord(0, 0, {0x77}) + "\n" + kEnd;

TEST(IntelHexChecksum, OkKeepsTheBadRecordsBytes) {
  TPromptRecorder prompt;
  prompt.answer = true;
  const TResult r = Read(kBadChecksumFile, 8, prompt.Prompt());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.image, With(With(Erased(0x14), 0x10, {1, 2, 3, 4}), 0, {0x77}));
  EXPECT_EQ(prompt.modes, std::vector<int>{8});
}

TEST(IntelHexChecksum, CancelFails) {
  TPromptRecorder prompt;
  EXPECT_FALSE(Read(kBadChecksumFile, 8, prompt.Prompt()).ok);
  EXPECT_EQ(prompt.modes, std::vector<int>{8});
}

TEST(IntelHexChecksum, NoPromptCountsAsCancel) { EXPECT_FALSE(Read(kBadChecksumFile, 8, {}).ok); }

TEST(IntelHexChecksum, AskedOncePerRead) {
  TPromptRecorder prompt;
  prompt.answer = true;
  const std::string twoBad = ":0100000001FF\n:0100010002FF\n:00000001FE";
  const TResult r = Read(twoBad, 8, prompt.Prompt());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.image, "\x01\x02");
  EXPECT_EQ(prompt.modes.size(), 1u);
  // A new read asks again.
  EXPECT_TRUE(Read(twoBad, 8, prompt.Prompt()).ok);
  EXPECT_EQ(prompt.modes.size(), 2u);
}

TEST(IntelHexChecksum, BadEndRecordAsksToo) {
  TPromptRecorder prompt;
  prompt.answer = true;
  EXPECT_TRUE(Read(k0x10Record + ":00000001FE", 8, prompt.Prompt()).ok);
  EXPECT_EQ(prompt.modes.size(), 1u);
}

TEST(IntelHexChecksum, OtherRecordTypesAreChecked) {
  // Start addresses and unknown types are summed, so their damage is noticed as well.
  for (const std::string& record : {std::string(":0400000300003800C2"), std::string(":0400000500000000F8")}) {
    TPromptRecorder prompt;
    EXPECT_FALSE(Read(record + kEnd, 8, prompt.Prompt()).ok) << record;
    EXPECT_EQ(prompt.modes.size(), 1u) << record;
  }
}

TEST(IntelHexChecksum, WordModesAddBothBytesOfEveryWordAndNameTheirMode) {
  TPromptRecorder prompt;
  // 1 + 0x12 + 0x34 leaves 0xB9 as the checksum; a checksum of only one byte would not.
  EXPECT_TRUE(Read(":010000001234B9" + kEnd, 16, prompt.Prompt()).ok);
  EXPECT_TRUE(prompt.modes.empty());
  EXPECT_FALSE(Read(":010000001234B8" + kEnd, 16, prompt.Prompt()).ok);
  EXPECT_EQ(prompt.modes, std::vector<int>{16});
}

TEST(IntelHexChecksum, PromptText) {
  EXPECT_STREQ(kChecksumCaption, "HEX loader");
  EXPECT_EQ(ChecksumPromptText(8),
            "A checksum error was encountered.\npress OK to ignore errors, CANCEL to stop now.\nloader mode = intel/8");
  EXPECT_EQ(ChecksumPromptText(17).substr(ChecksumPromptText(17).rfind('\n') + 1), "loader mode = intel/17");
}

TEST(IntelHexReader, StartsFromAnEmptyImageAndTheStreamsPosition) {
  TMemoryStream stream("JUNK" + IntelRecord(0, 0, {5}) + kEnd + "TAIL");
  stream.SetPosition(4);
  TArrayOfByte image(100, 0x00);
  EXPECT_TRUE(ReadIntelHex(image, stream, 8, {}));
  EXPECT_EQ(image, TArrayOfByte{5});
  // Nothing after the end record was read.
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(4 + 13 + kEnd.size()));
}

// A stream that claims more bytes than it ever delivers, as a file cut short while it
// is read does. The reader must give up, not wait for bytes that never come.
class TShrunkStream : public TStream {
 public:
  explicit TShrunkStream(std::string data) : inner_(std::move(data)) {}
  int64_t Size() override { return inner_.Size() + 100; }
  int64_t Position() override { return inner_.Position(); }
  void SetPosition(int64_t p) override { inner_.SetPosition(p); }
  int32_t Read(void* b, int32_t n) override {
    const int32_t got = inner_.Read(b, n);
    if (got == 0 && ++emptyReads_ > 1000) throw std::runtime_error("the reader keeps reading past the end");
    return got;
  }
  int32_t Write(const void*, int32_t) override { return 0; }

 private:
  TMemoryStream inner_;
  int emptyReads_ = 0;
};

TEST(IntelHexReader, StreamEndingEarlyFails) {
  TShrunkStream stream(k0x10Record + "\n");
  TArrayOfByte image;
  EXPECT_FALSE(ReadIntelHex(image, stream, 8, {}));
}

}  // namespace
}  // namespace fenwo
