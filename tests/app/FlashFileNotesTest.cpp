// Where a file that looks like record text stops reading as records, found by the one
// read of the file: the first bad line the command line names and why, whatever the
// line breaks, records behind other text, and the files it leaves alone. Then what the
// command line says about data beyond flash in a record file.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/FlashFileNotes.h"
#include "fileformatreader/fileformatreader.h"
#include "tests/fileformatreader/RecordText.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

// One row is a file's whole text and the outcome expected of it. When line is empty, what is
// nullptr, so what may be read only after the loop has skipped such rows.
struct TCase {
  const char* name;
  std::string text;
  std::optional<int64_t> line;  // nullopt: reads, or not record text; the line named
  const char* what;             // what the note says after the file's name, in part
};

TEST(BrokenRecords, NameTheFirstLineThatDoesNotReadAndWhy) {
  // Four data bytes at address 0x0010. The bytes before the checksum add up to 0x1E, and E2 brings
  // the sum to 0x100, so the record reads.
  const std::string good = ":0400100001020304E2";
  // The same record with one digit replaced by G, so the character is its first fault and the
  // reason the note must give.
  const std::string bad = ":04001000010203G4E2";
  const std::string bom = "\xEF\xBB\xBF";
  // Rows that aim at one fault keep the rest of the record valid: S5030002FA has a correct
  // checksum but counts two data records where one stands before it. A wrong checksum is expected
  // to be reported for S-records, while the Intel HEX row with E3 in place of E2 expects no note.
  // Binary texts pass an explicit length to std::string where a zero byte would otherwise end them
  // early.
  const std::vector<TCase> cases = {
      {"first line bad", bad + "\n" + good + "\n:00000001FF\n", 1,
       "begins like Intel HEX text, but its line 1 does not read as an Intel HEX record (\":04001000010203G4E2\"): it "
       "holds a character that is not a hex digit"},
      {"CR LF", good + "\r\n" + good + "\r\n" + bad + "\r\n:00000001FF\r\n", 3, "its line 3 does not read"},
      {"CR alone", good + "\r" + bad + "\r:00000001FF\r", 2, "its line 2 does not read"},
      {"blank lines count", good + "\n\n\n" + bad + "\n:00000001FF\n", 4, "its line 4 does not read"},
      {"last line cut short, no break", good + "\n:0400100001", 2,
       "its line 2 does not read as an Intel HEX record (\":0400100001\"): it is shorter than its length says"},
      {"record spread over two lines", ":04001000\n01020304E2\n:00000001FF\n", 1,
       "(\":04001000\"): it is shorter than its length says"},
      {"no end record", good + "\n" + good + "\n", 2,
       "begins like Intel HEX text, but it ends after line 2 without an end record (:00000001FF)"},
      {"no end record, no last break", good + "\n" + good, 2, "it ends after line 2 without an end record"},
      {"address record too short", ":0100000200FD\n:00000001FF\n", 1, "has a length that does not suit its type"},
      {"S-record checksum", "S107001001020304DE\nS107001001020304DF\nS9030000FC\n", 2,
       "its line 2 does not read as an S-record (\"S107001001020304DF\"): it has a checksum error"},
      {"S-record cut short", "S107001001020304DE\nS10700100102\n", 2, "it is shorter than its length says"},
      {"S-record without end", "S107001001020304DE\n", 1, "it ends after line 1 without an end record (S7, S8 or S9)"},
      {"S-record of no type", "S107001001020304DE\nS4030000FC\nS9030000FC\n", 2,
       "it has a record type that no file uses"},
      {"S-record count", "S107001001020304DE\nS5030002FA\nS9030000FC\n", 2,
       "it counts another number of data records than stand before it"},
      {"long line shortened", ":20000000" + std::string(64, 'Z') + "00\n:00000001FF\n", 1,
       "(\":20000000ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ...\")"},
      {"binary shown safely", std::string(":0400\x01\x02\n", 8), 1, "(\":0400??\")"},
      // A byte-order mark is skipped; the records behind it must read.
      {"byte-order mark, bad record", bom + good + "\n" + bad + "\n:00000001FF\n", 2, "its line 2 does not read"},
      {"byte-order mark, first line bad", bom + bad + "\n:00000001FF\n", 1, "(\":04001000010203G4E2\")"},
      // Records behind other text: the first line that is not one is named.
      {"comment line", "; made by a tool\n" + good + "\n:00000001FF\n", 1,
       "holds Intel HEX records from its line 2, but its line 1 is not an Intel HEX record (\"; made by a tool\")"},
      {"blank and comment lines", "\n\n# a heading\r\n" + good + "\r\n:00000001FF\r\n", 3,
       "holds Intel HEX records from its line 4, but its line 3 is not"},
      {"text before S-records", "srec file\nS107001001020304DE\nS9030000FC\n", 1,
       "holds S-record records from its line 2, but its line 1 is not an S-record (\"srec file\")"},
      {"byte-order mark and a comment", bom + "// flash\n" + good + "\n:00000001FF\n", 1,
       "holds Intel HEX records from its line 2"},
      // Left alone: records that read, and files that only share a character or a word.
      {"good Intel HEX", good + "\n:00000001FF\n", std::nullopt, nullptr},
      {"checksum error only", ":0400100001020304E3\n:00000001FF\n", std::nullopt, nullptr},
      {"good S-records", "S107001001020304DE\nS9030000FC\n", std::nullopt, nullptr},
      {"byte-order mark, good records", bom + good + "\n:00000001FF\n", std::nullopt, nullptr},
      {"binary with a colon", std::string(":\x01\x94\x00\xFF", 5), std::nullopt, nullptr},
      {"binary with an S", "Sx12", std::nullopt, nullptr},
      {"text", "SQL dump\n", std::nullopt, nullptr},
      {"text with a record-like word", "notes\nS100 is a bus\n:10 o'clock\n", std::nullopt, nullptr},
      {"binary before a record line", std::string("\x0C\x94\x00\x00\n", 5) + good + "\n", std::nullopt, nullptr},
      {"UTF-8 text alone", bom + "hello\n", std::nullopt, nullptr},
  };
  // One directory serves all rows. Each row writes its text over the same file, whose name gives
  // no hint of a format, so the text has to decide.
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "file", c.text);
    const TFlashFile file = ReadFlashFile(dir / "file", [](int) { return true; });
    // This must be an ASSERT: if a note appeared for a row that expects none, the lines below
    // would dereference an empty line and search for a null what.
    ASSERT_EQ(file.broken.has_value(), c.line.has_value());
    // Rows without a note end here, so their format and image are not checked by this test.
    if (!file.broken) continue;
    EXPECT_EQ(file.format, TFileFormat::Raw);
    // Records that read before the bad line must not be decoded into the image. The comparison
    // covers the whole text, including a byte-order mark, zero bytes and line breaks.
    EXPECT_EQ(file.image, c.text) << "taken byte for byte";
    EXPECT_EQ(file.broken->read.line, *c.line);
    const std::string what = BrokenRecordsText(*file.broken);
    // A search for a part lets the rows leave out the file's name, which depends on the temporary
    // directory.
    EXPECT_NE(what.find(c.what), std::string::npos) << what;
  }
}

TEST(BrokenRecords, FillFormsAndMissingFilesHaveNone) {
  TTempDir dir;
  // A fill form names no file to read, so there is no line that could be reported.
  EXPECT_FALSE(ReadFlashFile("$FILLBYTE 16 $FF", {}).broken);
  EXPECT_FALSE(ReadFlashFile(dir / "missing.hex", {}).broken);
  WriteFile(dir / "bad.hex", ":04001000010203G4E2\n");
  // The prefix before the path must not keep the file's text from being checked. This call also
  // shows that the two absent notes above are not simply what an empty callback yields.
  EXPECT_TRUE(ReadFlashFile("$ABSOLUTE " + (dir / "bad.hex"), {}).broken);
}

// A byte-order mark in front of records that read: the records are the image.
TEST(ByteOrderMark, IsSkippedBeforeRecords) {
  TTempDir dir;
  WriteFile(dir / "bom.hex", "\xEF\xBB\xBF:0400100001020304E2\r\n:00000001FF\r\n");
  // The \xBF escape ends at S because S is not a hex digit. Text starting with a digit or A to F
  // would be drawn into the escape.
  WriteFile(dir / "bom.srec", "\xEF\xBB\xBFS107001001020304DE\nS9030000FC\n");
  for (const char* name : {"bom.hex", "bom.srec"}) {
    const TFlashFile file = ReadFlashFile(dir / name, {});
    EXPECT_TRUE(file.byteOrderMark) << name;
    EXPECT_FALSE(file.broken) << name;
    // Both files place their four bytes at 0x0010, so the image starts with 16 bytes of 0xFF and
    // is 20 bytes long.
    EXPECT_EQ(file.image, std::string(16, '\xFF') + "\x01\x02\x03\x04") << name;
  }
}

// avr-objcopy -O ihex without -R keeps every section: the data beyond flash are named,
// with the options that leave them out.
TEST(BeyondFlash, NamesWhatTheDataAreAndTheOptionsThatLeaveThemOut) {
  using testing::IntelRecord;
  // Gives a type 04 record with the upper 16 address bits, high byte first, then a data record at
  // offset 0. For 0x81 the address bytes are 00 81, which puts the data at 0x810000. The upper
  // bits hold for the records that follow, so flash data has to come before these parts in a text.
  const auto at = [](unsigned upper, std::vector<uint8_t> data) {
    return IntelRecord(0, 0x04, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)}) + "\n" +
           IntelRecord(0, 0x00, data) + "\n";
  };
  const std::string flash = IntelRecord(0, 0x00, {1, 2, 3, 4}) + "\n";
  const std::string end = ":00000001FF\n";
  struct TBeyondCase {
    const char* name;
    std::string text;
    const char* said;  // empty: nothing said
  };
  // The second row sets the upper bits to 0x7F and the offset to 0xFFFF, so its byte lies at
  // 0x7FFFFF, the last address before 0x800000, and nothing may be said. The rows with one part
  // and with four also check the change from "is" and "it" to "are" and "them". Data at 0x8A0000
  // has no section name, so its row expects the address without an -R option.
  const std::vector<TBeyondCase> cases = {
      {"flash only", flash + end, ""},
      {"flash up to its end", IntelRecord(0, 0x04, {0, 0x7F}) + "\n" + IntelRecord(0xFFFF, 0, {1}) + "\n" + end, ""},
      {"EEPROM", flash + at(0x81, {1, 2, 3, 4}) + end,
       "holds EEPROM at 0x810000, which is not flash; make the file with avr-objcopy -O ihex -R .eeprom, which leaves "
       "it out"},
      {"every part",
       flash + at(0x81, {1}) + at(0x82, {0xE2, 0xDF, 0xFF}) + at(0x83, {0xFC}) + at(0x84, {0x1E, 0x93, 0x0B}) + end,
       "holds EEPROM at 0x810000, fuses at 0x820000, lock bits at 0x830000, signature at 0x840000, which are not "
       "flash; make the file with avr-objcopy -O ihex -R .eeprom -R .fuse -R .lock -R .signature, which leaves them "
       "out"},
      {"S-record fuses", testing::SRecord(3, 4, 0x820000, {0xE2, 0xDF}) + "\nS70500000000FA\n",
       "holds fuses at 0x820000, which is not flash; make the file with avr-objcopy -O ihex -R .fuse"},
      {"no name for it", flash + at(0x8A, {1}) + end,
       "holds data at 0x8A0000, beyond flash (0x800000 and up is the AVR's data space)"},
  };
  TTempDir dir;
  for (const TBeyondCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "file", c.text);
    const TFlashFile file = ReadFlashFile(dir / "file", {});
    // Guards the rows that expect silence: if the records had not been read, an empty answer could
    // pass without testing anything.
    ASSERT_NE(file.format, TFileFormat::Raw) << "the records read";
    const std::string said = BeyondFlashText(file);
    // Silence needs an exact comparison, because find with an empty string succeeds at position 0
    // in whatever text was returned.
    if (std::string(c.said).empty()) {
      EXPECT_EQ(said, "");
      continue;
    }
    // With start position 0, rfind can match only at the beginning, so this checks that the
    // message opens with the quoted file name.
    EXPECT_EQ(said.rfind("\"" + (dir / "file") + "\" ", 0), 0u) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace fenwo
