// The word codec and the line settings read from the front: no port needed.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "line/Line.h"
#include "tests/support/RecordingFront.h"

namespace fenwo {
namespace {

// A slot written as 24 '0'/'1' characters, bit 23 first, with the given characters.
std::string Slot(const std::string& bits, char zero, char one) {
  std::string s;
  for (char b : bits) s += b == '1' ? one : zero;
  return s;
}

// Two digits and a space for each byte, so "\xFE\x00" becomes "FE 00 ". Comparing this text keeps
// a failure message readable when slots hold zero or high characters.
std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string h;
  // Read as unsigned: a plain char of 0xFE may be negative, and its shifted value would then index
  // before the start of digits.
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
    h += ' ';
  }
  return h;
}

// GoogleTest builds a new fixture for each test, so masks set in one test do not reach the next.
// The front stands before the line because members are built in that order and the line is built
// from it.
class CodecTest : public ::testing::Test {
 protected:
  TRecordingFront front;
  TLoaderLine line{front};
};

struct EncodeCase {
  uint32_t drive0, drive1;
  int32_t word;
  const char* bits;  // bit 23 first
  char zero, one;    // the characters expected for 0 and 1
};

TEST_F(CodecTest, EncodeWordSendsBit23FirstAndNothingAbove) {
  const std::vector<EncodeCase> cases = {
      {0xFE, 0xFF, 0xFFFE00, "111111111111111000000000", '\xFE', '\xFF'},
      {0xFE, 0xFF, 0, "000000000000000000000000", '\xFE', '\xFF'},
      {0xFE, 0xFF, -512, "111111111111111000000000", '\xFE', '\xFF'},  // address word for -2
      {0xFE, 0xFF, 0x800001, "100000000000000000000001", '\xFE', '\xFF'},
      {0xFE, 0xFF, 0x7F123456, "000100100011010001010110", '\xFE', '\xFF'},  // bits 31..24 dropped
      {0xFE, 0xFF, static_cast<int32_t>(0xFFFFFFFF), "111111111111111111111111", '\xFE', '\xFF'},
      {0x1FE, 0x3FF, 0xA50000, "101001010000000000000000", '\xFE', '\xFF'},  // low bytes only
      {0x00, 0x80, 0x00C35A, "000000001100001101011010", '\x00', '\x80'},
  };
  // The word is sent as its low 24 bits: -512 is 0xFFFFFE00, so it gives the same slot as 0xFFFE00
  // in the first row. A drive likewise counts by its low byte, 0x3FF sending '\xFF'.
  for (const EncodeCase& c : cases) {
    line.FDrive0 = c.drive0;
    line.FDrive1 = c.drive1;
    EXPECT_EQ(Hex(line.EncodeWord(c.word)), Hex(Slot(c.bits, c.zero, c.one)))
        << std::hex << "word 0x" << c.word << " drives 0x" << c.drive0 << "/0x" << c.drive1;
  }
}

struct DecodeCase {
  int32_t mask, invert;
  std::string slot;
  uint32_t answer;
};

// A position reads as 1 when its character has no bit in common with the mask: 0xFD & 0x02 is 0
// and gives 1, 0xFF & 0x02 is 2 and gives 0. The invert mask then flips the result, which turns
// 0x4A1234 into 0xB5EDCB.
TEST_F(CodecTest, DecodeWordReadsHeldCharactersAsOnes) {
  const std::string ff(24, '\xFF'), fd(24, '\xFD');
  const std::vector<DecodeCase> cases = {
      {0x02, 0, ff, 0},  // the plain echo of 1 bits: nothing held
      {0x02, 0xFFFFFF, ff, 0xFFFFFF},
      {0x02, 0, fd, 0xFFFFFF},  // data bit 1 held low in every character
      {0x02, 0xFFFFFF, fd, 0},
      {0x02, 0, std::string(24, '\xFE'), 0},  // the echo of 0 bits, nothing held
      {0x02, 0, Slot("100000000000000000000001", '\xFF', '\xFD'), 0x800001},
      {0x02, 0, Slot("010010100001001000110100", '\xFE', '\xFC'), 0x4A1234},
      {0x02, 0xFFFFFF, Slot("010010100001001000110100", '\xFE', '\xFC'), 0xB5EDCB},
      {0x00, 0, ff, 0xFFFFFF},                     // a mask that sees nothing reads every position as held
      {-1, 0, std::string(24, '\x00'), 0xFFFFFF},  // mask FFFFFFFF: only a zero character counts
      {-1, 0, std::string(24, '\x01'), 0},
      {0x80, 0, std::string(24, '\x7F'), 0xFFFFFF},
  };
  for (const DecodeCase& c : cases) {
    line.FReceiveMask = c.mask;
    line.FInvertMask = c.invert;
    EXPECT_EQ(line.DecodeWord(c.slot), c.answer)
        << std::hex << "mask 0x" << c.mask << " invert 0x" << c.invert << " slot " << Hex(c.slot);
  }
}

TEST_F(CodecTest, DecodeUndoesEncodeWhenTheOneCharacterIsHeld) {
  // Drive characters chosen so that a 1 bit is sent as the echo of a held bit.
  line.FDrive0 = 0xFF;
  // With mask 0x02 a sent 0xFD has no masked bit and reads as 1, while 0xFF reads as 0. The invert
  // mask is not set here, so the round trip also needs a new line to start with it at zero.
  line.FDrive1 = 0xFD;
  line.FReceiveMask = 0x02;
  for (int32_t w : {0, 1, 0x123456, 0xFFFE00, 0xC35A69, -1, -512, 0x55AA55}) {
    // The answer is unsigned and 24 bits wide, so a negative word comes back cut: -1 as 0xFFFFFF
    // and -512 as 0xFFFE00.
    EXPECT_EQ(line.DecodeWord(line.EncodeWord(w)), static_cast<uint32_t>(w) & 0xFFFFFF) << w;
  }
}

TEST_F(CodecTest, DecodeWordTakesTheFirst24CharactersAndRefusesFewer) {
  line.FReceiveMask = 0x02;
  // The two halves decode to opposite answers, so taking the last 24 characters instead of the
  // first would give 0.
  EXPECT_EQ(line.DecodeWord(std::string(24, '\xFD') + std::string(24, '\xFF')), 0xFFFFFFu);
  EXPECT_THROW(line.DecodeWord(std::string(23, '\xFD')), std::invalid_argument);
  EXPECT_THROW(line.DecodeWord(""), std::invalid_argument);
}

// The low eight bits of the answer are dropped, then bits 15..8 come before bits 23..16: 0x3412A5
// gives 0x12, 0x34, and the A5 appears nowhere.
TEST_F(CodecTest, AnswerBytesGiveTheEvenByteFirst) {
  line.FReceiveMask = 0x02;
  struct {
    uint32_t answer;
    // The rows build this with an explicit length of 2, because a plain literal would end at its
    // first zero byte.
    std::string bytes;
  } cases[] = {
      {0x3412A5, std::string("\x12\x34", 2)},
      {0xFFFE00, std::string("\xFE\xFF", 2)},
      {0x0000A5, std::string("\x00\x00", 2)},
  };
  for (const auto& c : cases) {
    // The slot that decodes to the answer: held characters for its 1 bits.
    std::string slot(24, '\xFF');
    // Character 0 stands for bit 23, so the tested bit moves down from 0x800000 as i grows.
    for (int i = 0; i < 24; ++i)
      if (c.answer & (0x800000u >> i)) slot[i] = '\xFD';
    EXPECT_EQ(Hex(line.AnswerBytes(slot)), Hex(c.bytes)) << std::hex << c.answer;
  }
}

struct MaskCase {
  const char* text;
  int32_t mask;
  int32_t invert;
};

// A value above 255 is shifted down by eight bits and sets the invert mask to all 24 bits: "0200"
// is 512 and gives 0x02. The low byte is lost in the shift, so "100" and "1FF" both give 0x01. The
// value decides and not the number of digits, so "0000FF" stays 0xFF without inversion.
TEST_F(CodecTest, ReceiveMaskAboveOneByteMovesDownAndInverts) {
  const std::vector<MaskCase> cases = {
      {"02", 0x02, 0},
      {"FF", 0xFF, 0},
      {"ff", 0xFF, 0},
      {"0200", 0x02, 0xFFFFFF},
      {"100", 0x01, 0xFFFFFF},
      {"1FF", 0x01, 0xFFFFFF},
      {"0000FF", 0xFF, 0},
      {"7FFFFFFF", 0x7FFFFF, 0xFFFFFF},
      // From 80000000 on the value is negative: not above 255, used as it is.
      {"FFFFFFFF", -1, 0},
      {"80000000", static_cast<int32_t>(0x80000000), 0},
  };
  for (const MaskCase& c : cases) {
    // One line serves every row, so a small value that follows a large one also shows that
    // ReadMasks sets the invert mask back to zero.
    front.settings[TSetting::receivebitno] = c.text;
    line.ReadMasks();
    EXPECT_EQ(line.FReceiveMask, c.mask) << c.text;
    EXPECT_EQ(line.FInvertMask, c.invert) << c.text;
  }
}

TEST_F(CodecTest, DriveMasksKeepTheirValueButSendTheLowByte) {
  front.settings[TSetting::drivemask0] = "1FE";
  front.settings[TSetting::drivemask1] = "ff";
  line.ReadMasks();
  EXPECT_EQ(line.FDrive0, 0x1FEu);
  EXPECT_EQ(line.FDrive1, 0xFFu);
  EXPECT_EQ(line.EncodeWord(0), std::string(24, '\xFE'));
  EXPECT_TRUE(front.events.empty()) << "ReadMasks reports nothing itself";
}

// The text is converted with a '$' put in front, and the message quotes that joined form, so a
// typed "$FF" is reported as '$$FF'. "100000000" has valid digits but needs 33 bits.
TEST_F(CodecTest, FieldThatDoesNotConvertRaisesAndChangesNothing) {
  struct {
    TSetting field;
    const char* text;
    const char* message;
  } cases[] = {
      {TSetting::drivemask0, " FE", "'$ FE' is not a valid integer value"},
      {TSetting::drivemask0, "", "'$' is not a valid integer value"},
      {TSetting::drivemask1, "$FF", "'$$FF' is not a valid integer value"},
      {TSetting::drivemask1, "FF ", "'$FF ' is not a valid integer value"},
      {TSetting::receivebitno, "-2", "'$-2' is not a valid integer value"},
      {TSetting::receivebitno, "0x02", "'$0x02' is not a valid integer value"},
      {TSetting::receivebitno, "100000000", "'$100000000' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    // A new front and line for each row, so that one bad field is the only change from the front's
    // initial settings.
    TRecordingFront f;
    f.settings[c.field] = c.text;
    TLoaderLine l(f);
    // Four different values show which member was touched. When receivebitno fails, the drive
    // masks must still be 1 and 2, so nothing may be stored until all three fields have converted.
    l.FDrive0 = 1;
    l.FDrive1 = 2;
    l.FReceiveMask = 3;
    l.FInvertMask = 4;
    // Caught by hand because the exact message is compared; a read that raises nothing is reported
    // by ADD_FAILURE.
    try {
      l.ReadMasks();
      ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(l.FDrive0, 1u);
    EXPECT_EQ(l.FDrive1, 2u);
    EXPECT_EQ(l.FReceiveMask, 3);
    EXPECT_EQ(l.FInvertMask, 4);
    EXPECT_TRUE(f.events.empty()) << "no box, Arm untouched";
    EXPECT_FALSE(l.FPort.IsOpen());
  }
}

}  // namespace
}  // namespace fenwo
