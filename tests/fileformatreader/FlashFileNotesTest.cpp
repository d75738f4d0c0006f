// Where a file that begins like record text stops reading as records: the first bad line
// the command line names, whatever the line breaks, and the files it leaves alone.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/FlashFileNotes.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

struct TCase {
  const char* name;
  std::string text;
  std::optional<size_t> line;  // nullopt: no note; 0: every line reads, no end record
  const char* shown;           // the line as the note shows it
};

TEST(FindBrokenRecords, NamesTheFirstLineThatDoesNotRead) {
  const std::string good = ":0400100001020304E2";
  const std::string bad = ":04001000010203G4E2";
  const std::vector<TCase> cases = {
      {"first line bad", bad + "\n" + good + "\n:00000001FF\n", 1, ":04001000010203G4E2"},
      {"CR LF", good + "\r\n" + good + "\r\n" + bad + "\r\n:00000001FF\r\n", 3, nullptr},
      {"CR alone", good + "\r" + bad + "\r:00000001FF\r", 2, nullptr},
      {"blank lines count", good + "\n\n\n" + bad + "\n:00000001FF\n", 4, nullptr},
      {"last line cut short, no break", good + "\n:0400100001", 2, ":0400100001"},
      {"record spread over two lines", ":04001000\n01020304E2\n:00000001FF\n", 1, nullptr},
      {"no end record", good + "\n" + good + "\n", 0, nullptr},
      {"S-record checksum", "S107001001020304DE\nS107001001020304DF\nS9030000FC\n", 2, "S107001001020304DF"},
      {"S-record cut short", "S107001001020304DE\nS10700100102\n", 2, nullptr},
      {"S-record without end", "S107001001020304DE\n", 0, nullptr},
      {"long line shortened", ":20000000" + std::string(64, 'Z') + "00\n:00000001FF\n", 1,
       ":20000000ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ..."},
      {"binary shown safely", std::string(":0400\x01\x02\n", 8), 1, ":0400??"},
      // Left alone: records that read, and files that only share a first character.
      {"good Intel HEX", good + "\n:00000001FF\n", std::nullopt, nullptr},
      {"checksum error only", ":0400100001020304E3\n:00000001FF\n", std::nullopt, nullptr},
      {"good S-records", "S107001001020304DE\nS9030000FC\n", std::nullopt, nullptr},
      {"binary with a colon", std::string(":\x01\x94\x00\xFF", 5), std::nullopt, nullptr},
      {"binary with an S", "Sx12", std::nullopt, nullptr},
      {"text", "SQL dump\n", std::nullopt, nullptr},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "file", c.text);
    const std::optional<TBrokenRecords> broken = FindBrokenRecords(dir / "file");
    ASSERT_EQ(broken.has_value(), c.line.has_value());
    if (!broken) continue;
    EXPECT_EQ(broken->line, *c.line);
    if (c.shown != nullptr) {
      EXPECT_EQ(broken->text, c.shown);
    }
  }
}

TEST(FindBrokenRecords, LeavesFillFormsAndMissingFilesAlone) {
  TTempDir dir;
  EXPECT_FALSE(FindBrokenRecords("$FILLBYTE 16 $FF"));
  EXPECT_FALSE(FindBrokenRecords(dir / "missing.hex"));
  WriteFile(dir / "bad.hex", ":04001000010203G4E2\n");
  EXPECT_TRUE(FindBrokenRecords("$ABSOLUTE " + (dir / "bad.hex")));
}

}  // namespace
}  // namespace fenwo
