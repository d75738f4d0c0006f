// The flash file specification: fill forms, file names with "$ABSOLUTE", and the order
// in which a file is tried as Intel HEX, S-record and raw binary.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fileformatreader/MemoryStream.h"
#include "fileformatreader/fileformatreader.h"
#include "platform/IntegerParser.h"
#include "tests/fileformatreader/RecordText.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

using testing::Erased;
using testing::IntelRecord;
using testing::With;

struct TResolveCase {
  std::string text;
  std::string name;
};

class ResolveFileNameTable : public ::testing::TestWithParam<TResolveCase> {};

TEST_P(ResolveFileNameTable, Resolves) { EXPECT_EQ(ResolveFileName(GetParam().text), GetParam().name); }

INSTANTIATE_TEST_SUITE_P(
    Table, ResolveFileNameTable,
    ::testing::Values(TResolveCase{"flash.hex", "flash.hex"}, TResolveCase{"", ""},
                      TResolveCase{"  spaced name.hex ", "  spaced name.hex "},
                      TResolveCase{"anything $ABSOLUTE C:\\flash.hex", "C:\\flash.hex"},
                      TResolveCase{"$ABSOLUTE /tmp/a b.hex", "/tmp/a b.hex"},
                      // The one character after the directive goes, whatever it is; nothing is trimmed.
                      TResolveCase{"$ABSOLUTEXname", "name"}, TResolveCase{"$ABSOLUTE  name ", " name "},
                      TResolveCase{"$ABSOLUTE", ""}, TResolveCase{"$ABSOLUTE ", ""},
                      TResolveCase{"$ABSOLUTE a $ABSOLUTE b", "a $ABSOLUTE b"},
                      TResolveCase{"$absolute name", "$absolute name"},
                      TResolveCase{"$ABSOLUTE " + std::string(1200, 'n'), std::string(1000, 'n')}));

struct TFillCase {
  std::string specification;
  size_t count;
  char value;
};

class FillForm : public ::testing::TestWithParam<TFillCase> {};

TEST_P(FillForm, GivesCountBytesOfTheValue) {
  const TFillCase& c = GetParam();
  EXPECT_EQ(LoadImage(c.specification, {}), std::string(c.count, c.value)) << c.specification;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FillForm,
    ::testing::Values(TFillCase{"$FILLBYTE 1024 $FF", 1024, '\xFF'}, TFillCase{"$FILLBYTE 16 255", 16, '\xFF'},
                      TFillCase{"$FILLBYTE $10 $1A5", 16, '\xA5'}, TFillCase{"$FILLBYTE 0 0", 0, 0},
                      TFillCase{"$FILLBYTE $FFFFFFFF 1", 0, 0}, TFillCase{"$FILLBYTE $80000000 1", 0, 0},
                      TFillCase{"flash $FILLBYTE 4 7", 4, 7},
                      // The character after the directive is dropped even when it is a digit.
                      TFillCase{"$FILLBYTE12 7", 2, 7}, TFillCase{"$FILLBYTE 10 $FF and more", 10, '\xFF'},
                      TFillCase{"$FILLBYTE \t 3 \t $41 ", 3, 'A'}, TFillCase{"$FILLBYTE 2 $ABSOLUTE x", 2, '\xAB'},
                      TFillCase{"$ABSOLUTE x $FILLBYTE 2 9", 2, 9}, TFillCase{"$FILLBYTE 3 $FFFFFF80", 3, '\x80'},
                      TFillCase{"$FILLBYTE 1 256", 1, 0}));

struct TFillErrorCase {
  std::string specification;
  std::string token;
};

class FillFormError : public ::testing::TestWithParam<TFillErrorCase> {};

TEST_P(FillFormError, RaisesTheParsersErrorForTheToken) {
  const TFillErrorCase& c = GetParam();
  try {
    LoadImage(c.specification, {});
    FAIL() << "no error for " << c.specification;
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + c.token + "' is not a valid integer value");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FillFormError,
                         ::testing::Values(TFillErrorCase{"$FILLBYTE 100$FF", "100$FF"},
                                           TFillErrorCase{"$FILLBYTE 10 FF", "FF"}, TFillErrorCase{"$FILLBYTE 10", ""},
                                           TFillErrorCase{"$FILLBYTE 10 ", ""}, TFillErrorCase{"$FILLBYTE", ""},
                                           TFillErrorCase{"$FILLBYTE ", ""}, TFillErrorCase{"$FILLBYTE x 1", ""},
                                           TFillErrorCase{"$FILLBYTE 10 $", "$"},
                                           TFillErrorCase{"$FILLBYTE 2147483648 1", "2147483648"},
                                           TFillErrorCase{"$FILLBYTE 1 $100000000", "$100000000"},
                                           TFillErrorCase{"$FILLBYTE 1A 1", "1A"}, TFillErrorCase{"$FILLBYTE -5 1", ""},
                                           // The count is parsed first.
                                           TFillErrorCase{"$FILLBYTE Z Z", ""}));

TEST(FillForm, TypingOneCharacterAtATime) {
  const std::string full = "$FILLBYTE 10 $FF";
  for (size_t n = 0; n < full.size(); ++n) {
    const std::string text = full.substr(0, n);
    if (text.find("$FILLBYTE") == std::string::npos) {
      // Not yet a fill form: a file name that names no file.
      EXPECT_EQ(LoadImage(text, {}), "") << text;
    } else if (text.size() < full.size() - 1) {
      // Up to "$FILLBYTE 10 $" a token is empty or does not convert.
      EXPECT_THROW(LoadImage(text, {}), EConvertError) << text;
    }
  }
  EXPECT_EQ(LoadImage(full.substr(0, full.size() - 1), {}), std::string(10, '\x0F'));  // "$F"
  EXPECT_EQ(LoadImage(full, {}), std::string(10, '\xFF'));
}

TEST(FillForm, RefusesMoreThanTheLargestImage) {
  EXPECT_EQ(LoadImage("$FILLBYTE " + std::to_string(MaxImageSize) + " 1", {}).size(),
            static_cast<size_t>(MaxImageSize));
  EXPECT_THROW(LoadImage("$FILLBYTE " + std::to_string(MaxImageSize + 1) + " 1", {}), EImageTooLarge);
  EXPECT_THROW(LoadImage("$FILLBYTE 2147483647 $FF", {}), EImageTooLarge);
}

// Files on disk, each test in its own folder.
class FlashFile : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  TTempDir dir_;
};

const std::string kHexText = ":0400100001020304E2\r\n:00000001FF\r\n";
const std::string kHexImage = With(Erased(0x14), 0x10, {1, 2, 3, 4});

TEST_F(FlashFile, IntelHex) { EXPECT_EQ(LoadImage(Put("a.hex", kHexText), {}), kHexImage); }

TEST_F(FlashFile, SRecord) {
  EXPECT_EQ(LoadImage(Put("a.srec", "S00600004844521B\nS107001001020304DE\nS9030000FC\n"), {}), kHexImage);
}

TEST_F(FlashFile, RawBinaryByteForByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 31);
  EXPECT_EQ(LoadImage(Put("a.bin", bytes), {}), bytes);
}

TEST_F(FlashFile, EmptyFileGivesEmptyImage) { EXPECT_EQ(LoadImage(Put("empty", ""), {}), ""); }

TEST_F(FlashFile, AbsoluteDirective) {
  const std::string name = Put("a b.hex", kHexText);
  EXPECT_EQ(LoadImage("whatever is here $ABSOLUTE " + name, {}), kHexImage);
  EXPECT_EQ(LoadImage("$ABSOLUTE", {}), "");
}

TEST_F(FlashFile, NoFileGivesEmptyImageSilently) {
  EXPECT_EQ(LoadImage("", {}), "");
  EXPECT_EQ(LoadImage(dir_ / "missing.hex", {}), "");
  EXPECT_EQ(LoadImage("$fillbyte 10 $FF", {}), "");
  EXPECT_EQ(LoadImage(dir_.Path(), {}), "");  // a folder is no flash file
}

TEST_F(FlashFile, UnreadableFileGivesEmptyImage) {
  const std::string name = Put("secret.hex", kHexText);
  ::chmod(name.c_str(), 0);
  if (::access(name.c_str(), R_OK) == 0) GTEST_SKIP() << "running with rights that read any file";
  EXPECT_EQ(LoadImage(name, {}), "");
}

TEST_F(FlashFile, CancelledChecksumPromptTakesTheTextAsIs) {
  const std::string text = ":0400100001020304E3\r\n:00000001FF\r\n";
  const std::string name = Put("bad.hex", text);
  int asked = 0;
  EXPECT_EQ(LoadImage(name,
                      [&](int mode) {
                        EXPECT_EQ(mode, 8);
                        ++asked;
                        return false;
                      }),
            text);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(LoadImage(name, [](int) { return true; }), kHexImage);
}

TEST_F(FlashFile, FilesThatAreNeitherAreTakenAsTheyAre) {
  const std::vector<std::string> texts = {
      ":0400100001020304E2\r\n",           // Intel HEX without its end record
      "S107001001020304DF\nS9030000FC\n",  // S-record with a wrong checksum
      "S107001001020304DE\n",              // S-record without an end record
      "  \n;comment\n:00000001FF",         // neither ':' nor 'S' after the blanks
      "\xEF\xBB\xBFplain text\r\n",        // a byte-order mark before text that is no records
  };
  for (size_t k = 0; k < texts.size(); ++k)
    EXPECT_EQ(LoadImage(Put("f" + std::to_string(k), texts[k]), {}), texts[k]) << k;
}

// Record files as the tools of the field write them, and the faults that must not pass
// as records: each file loads to its image, is taken as its text (not records), or is
// refused with an error that names the file and what is wrong.
struct TRecordFileCase {
  const char* name;
  std::string text;
  enum { Image, Text, TooLarge } outcome;
  std::string image;  // Image: the image; TooLarge: the part of the message after the name
};

void PrintTo(const TRecordFileCase& c, std::ostream* os) { *os << c.name; }

class RecordFiles : public FlashFile, public ::testing::WithParamInterface<TRecordFileCase> {};

TEST_P(RecordFiles, LoadAsTheyShould) {
  const TRecordFileCase& c = GetParam();
  const std::string name = Put(c.name, c.text);
  switch (c.outcome) {
    case TRecordFileCase::Image: EXPECT_EQ(LoadImage(name, {}), c.image); break;
    case TRecordFileCase::Text: EXPECT_EQ(LoadImage(name, {}), c.text); break;
    case TRecordFileCase::TooLarge:
      try {
        LoadImage(name, {});
        ADD_FAILURE() << "no error";
      } catch (const EImageTooLarge& e) {
        EXPECT_EQ(std::string(e.what()), "\"" + name + "\": " + c.image);
      }
      break;
  }
}

// srec_cat's header record, as it writes one by default.
const std::string kSrecCatHeader = "S0220000687474703A2F2F737265636F72642E736F75726365666F7267652E6E65742F1D\n";
const std::string kSrecData = "S107001001020304DE\n";
const std::string kBeyondText =
    "data at address 0x1000000 lies beyond the largest image (16777216 bytes, up to 0xFFFFFF)";

INSTANTIATE_TEST_SUITE_P(
    Table, RecordFiles,
    ::testing::Values(
        // srec_cat's default output: a count record and, without a start address, no end record.
        TRecordFileCase{"srec-cat-default", kSrecCatHeader + kSrecData + "S5030001FB\n", TRecordFileCase::Image,
                        kHexImage},
        TRecordFileCase{"count-and-end", kSrecCatHeader + kSrecData + "S5030001FB\nS9030000FC\n",
                        TRecordFileCase::Image, kHexImage},
        TRecordFileCase{"count-24-bits", kSrecData + "S604000001FA\nS9030000FC\n", TRecordFileCase::Image, kHexImage},
        TRecordFileCase{"count-wrong", kSrecCatHeader + kSrecData + "S5030002FA\n", TRecordFileCase::Text, ""},
        TRecordFileCase{"count-wrong-with-end", kSrecData + "S5030002FA\nS9030000FC\n", TRecordFileCase::Text, ""},
        TRecordFileCase{"count-bad-checksum", kSrecData + "S5030001FC\nS9030000FC\n", TRecordFileCase::Text, ""},
        TRecordFileCase{"hex-at-16-MiB", ":020000040100F9\n:0100000001FE\n:00000001FF\n", TRecordFileCase::TooLarge,
                        kBeyondText},
        TRecordFileCase{"srec-at-16-MiB", "S3060100000001F7\nS70500000000FA\n", TRecordFileCase::TooLarge, kBeyondText},
        TRecordFileCase{"srec-at-16-MiB-counted", "S3060100000001F7\nS5030001FB\n", TRecordFileCase::TooLarge,
                        kBeyondText}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

// A file longer than the largest image that does not begin like record text is refused
// by its size, whatever it holds, before its bytes are read: here sparse files of zeros
// (blanks to the record readers, which would otherwise scan them to their end).
TEST_F(FlashFile, RawFileAboveTheBoundIsRefusedByItsSize) {
  struct TCase {
    const char* name;
    std::string head;
    int64_t size;
  };
  const std::vector<TCase> cases = {
      {"just-above", "", int64_t{MaxImageSize} + 1},
      {"100M", "", int64_t{100} << 20},
      {"2G", "", int64_t{2} << 30},
      // Begins like Intel HEX or S-record text but is not: the record reader gives up at
      // once, and the size refuses it as raw binary.
      {"colon-2G", ":", int64_t{2} << 30},
      {"S-2G", "S1", int64_t{2} << 30},
  };
  for (const TCase& c : cases) {
    const std::string name = Put(c.name, c.head);
    ASSERT_EQ(::truncate(name.c_str(), c.size), 0) << c.name;
    try {
      LoadImage(name, {});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EImageTooLarge& e) {
      EXPECT_EQ(std::string(e.what()), "\"" + name + "\": " + std::to_string(c.size) +
                                           " bytes of raw binary are more than the largest image (16777216 bytes); "
                                           "such a file is not read");
    }
  }
}

TEST_F(FlashFile, ReadEveryTimeFromDisk) {
  const std::string name = Put("changing.hex", kHexText);
  EXPECT_EQ(LoadImage(name, {}), kHexImage);
  WriteFile(name, "raw");
  EXPECT_EQ(LoadImage(name, {}), "raw");
}

TEST(ReadImageStream, EachWayStartsWhereTheStreamStood) {
  const std::string prefix = "PREFIX";
  struct TCase {
    std::string text;
    std::string image;
  };
  const std::vector<TCase> cases = {
      {kHexText, kHexImage},
      {"S107001001020304DE\nS9030000FC\n", kHexImage},
      {"raw bytes", "raw bytes"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    TMemoryStream stream(prefix + c.text);
    stream.SetPosition(static_cast<int64_t>(prefix.size()));
    TArrayOfByte image;
    EXPECT_TRUE(ReadImageStream(image, stream, {}));
    EXPECT_EQ(std::string(image.begin(), image.end()), c.image) << c.text;
  }
}

TEST(ReadImageStream, RawFileLargerThanAnyImageIsRefused) {
  TMemoryStream stream(std::string(static_cast<size_t>(MaxImageSize) + 1, 'x'));
  TArrayOfByte image(5, 0);
  EXPECT_THROW(ReadImageStream(image, stream, {}), EImageTooLarge);
}

// A stream of a given size that hands out blanks and counts what it delivers.
class TBlankStream : public TStream {
 public:
  explicit TBlankStream(int64_t size, std::string head = {}) : size_(size), head_(std::move(head)) {}
  int64_t Size() override { return size_; }
  int64_t Position() override { return position_; }
  void SetPosition(int64_t p) override { position_ = p; }
  int32_t Read(void* b, int32_t n) override {
    const int64_t left = size_ - position_;
    const int32_t got = left <= 0 ? 0 : n < left ? n : static_cast<int32_t>(left);
    auto* out = static_cast<char*>(b);
    for (int32_t k = 0; k < got; ++k) {
      const int64_t at = position_ + k;
      out[k] = at < static_cast<int64_t>(head_.size()) ? head_[static_cast<size_t>(at)] : ' ';
    }
    position_ += got;
    delivered += got;
    return got;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t delivered = 0;

 private:
  int64_t size_;
  int64_t position_ = 0;
  std::string head_;
};

// Whatever way is tried, a stream above the bound that is not record text gives up no
// more than its first few KiB.
TEST(ReadImageStream, StreamAboveTheBoundIsNotReadThrough) {
  for (const std::string head : {"", "\x7F", "garbage", ":zz", "S1zz"}) {
    TBlankStream stream(int64_t{1} << 40, head);
    TArrayOfByte image;
    EXPECT_THROW(ReadImageStream(image, stream, {}), EImageTooLarge) << head;
    EXPECT_LE(stream.delivered, 8192) << head;
  }
}

TEST(ReadImageStream, RawReadFallingShortGivesNothing) {
  // The stream says 100 bytes remain but delivers 10.
  class TShortStream : public TStream {
   public:
    int64_t Size() override { return 100; }
    int64_t Position() override { return position_; }
    void SetPosition(int64_t p) override { position_ = p; }
    int32_t Read(void* b, int32_t n) override {
      if (position_ >= 10) return 0;
      const int32_t got = n < 10 - position_ ? n : static_cast<int32_t>(10 - position_);
      std::memset(b, 'r', static_cast<size_t>(got));
      position_ += got;
      return got;
    }
    int32_t Write(const void*, int32_t) override { return 0; }

   private:
    int64_t position_ = 0;
  } stream;
  TArrayOfByte image;
  EXPECT_FALSE(ReadImageStream(image, stream, {}));
  EXPECT_TRUE(image.empty());
}

// The shipped sample in its three forms loads to one and the same image.
TEST(Samples, HexSrecAndBinaryAgree) {
  const std::string dir = FENWO_SAMPLES_DIR;
  const std::string hex = LoadImage(dir + "/blink-tiny85.hex", {});
  ASSERT_EQ(hex.size(), 0x1F80u);
  EXPECT_EQ(LoadImage(dir + "/blink-tiny85.srec", {}), hex);
  EXPECT_EQ(LoadImage(dir + "/blink-tiny85.bin", {}), hex);
  EXPECT_EQ(ReadFile(dir + "/blink-tiny85.bin"), hex);
  // Prepared for the device loader: word 0 jumps to the loader at 0x1F80 (rjmp wraps on
  // 8 KiB), and the word below the loader jumps to the application at word 1.
  EXPECT_EQ(hex.substr(0, 2), "\xBF\xCF");
  EXPECT_EQ(hex.substr(0x1F7E, 2), "\x41\xC0");
}

}  // namespace
}  // namespace fenwo
