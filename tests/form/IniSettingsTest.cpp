// The window's settings file: values written so that they read back as they were, the
// forms Qt's INI files write read as Qt means them, other groups kept, damaged lines
// left out with a note.

#include <gtest/gtest.h>

#include <string>

#include "form/IniSettings.h"
#include "tests/support/ScratchFiles.h"

namespace fenwo {
namespace {

class IniValue : public ::testing::TestWithParam<std::string> {};

TEST_P(IniValue, ReadsBackAsWritten) {
  const std::string& value = GetParam();
  TIniSettings written = TIniSettings::FromText("");
  written.SetValue("flash", value);
  const TIniSettings read = TIniSettings::FromText(written.Text());
  EXPECT_TRUE(read.LoadNote().empty()) << read.LoadNote();
  EXPECT_EQ(read.Value("flash"), value) << written.Text();
}

INSTANTIATE_TEST_SUITE_P(Values, IniValue,
                         ::testing::Values("", "plain", "$FILLBYTE 16 $FF", " leading", "trailing ", "a;b", "a,b",
                                           "a=b", "quote \" inside", "back\\slash", "C:\\avr\\app.hex", "@at",
                                           "@at;quoted", "tab\tinside", "line\nbreak", "\x01", "grün.hex"));

struct TQtForm {
  const char* line;  // as Qt writes or reads it
  const char* value;
};

class QtIniForm : public ::testing::TestWithParam<TQtForm> {};

TEST_P(QtIniForm, ReadsAsQtMeansIt) {
  const TIniSettings read = TIniSettings::FromText(std::string("[window]\nflash=") + GetParam().line + "\n");
  EXPECT_TRUE(read.LoadNote().empty()) << read.LoadNote();
  EXPECT_EQ(read.Value("flash"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Forms, QtIniForm,
                         ::testing::Values(TQtForm{"\"a;b\"", "a;b"}, TQtForm{"\"a, b\"", "a, b"},
                                           TQtForm{"a ; a comment", "a"}, TQtForm{"  padded  ", "padded"},
                                           TQtForm{"\"C:\\\\avr\\\\app.hex\"", "C:\\avr\\app.hex"},
                                           TQtForm{"@@at", "@at"}, TQtForm{"@ByteArray(bytes)", "bytes"},
                                           TQtForm{"caf\\x00e9", "caf\xC3\xA9"}, TQtForm{"true", "true"}));

TEST(IniSettings, DamagedLinesAreLeftOutWithOneNote) {
  const TIniSettings read = TIniSettings::FromText(
      "[window]\nbaud=9600\nno equals sign\nflash=\"open quote\nbits=6\n@Invalid=\nport=@Variant(\\0)\n");
  EXPECT_EQ(read.Value("baud"), "9600");
  EXPECT_EQ(read.Value("bits"), "6");
  EXPECT_FALSE(read.Value("flash"));
  EXPECT_FALSE(read.Value("port"));
  EXPECT_NE(read.LoadNote().find("3 lines from line 3 on"), std::string::npos) << read.LoadNote();
}

TEST(IniSettings, AFileThatIsNoTextGivesNothing) {
  for (const std::string& text :
       {std::string("[window]\nbaud=9600\n\0\0", 21), std::string("[window]\nbaud=96\xFF\n")}) {
    const TIniSettings read = TIniSettings::FromText(text);
    EXPECT_FALSE(read.Value("baud"));
    EXPECT_NE(read.LoadNote().find("not text"), std::string::npos) << read.LoadNote();
  }
}

TEST(IniSettings, OtherGroupsAreKept) {
  TTempDir dir;
  const std::string path = dir / "fenwo-loader.ini";
  WriteFile(path, "\xEF\xBB\xBF[General]\nlanguage=de\n\n[window]\nbaud=9600\n[later]\nx=1\n");
  TIniSettings settings(path);
  EXPECT_EQ(settings.Value("baud"), "9600");
  settings.SetValue("baud", "4800");
  std::string error;
  ASSERT_TRUE(settings.Save(error)) << error;
  EXPECT_EQ(ReadFile(path), "[General]\nlanguage=de\n[later]\nx=1\n\n[window]\nbaud=4800\n");
}

TEST(IniSettings, AMissingFileIsNoFault) {
  TTempDir dir;
  const TIniSettings settings(dir / "none.ini");
  EXPECT_TRUE(settings.LoadNote().empty());
  EXPECT_FALSE(settings.Value("baud"));
}

}  // namespace
}  // namespace fenwo
