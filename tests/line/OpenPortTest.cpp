// OpenPort on a pseudo-terminal: success with the window's settings, and every way it
// can fail, each with its box, Arm enabled again and nothing left open.

#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "line/Line.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RecordingFront.h"
#include "tests/support/TerminalState.h"

namespace fenwo {
namespace {

// Where comdevice points in a case.
enum class TPath { Pty, Missing, RegularFile, Directory, HeldPty, Console };

struct FailCase {
  // Becomes the test's name in the generated suite, so it must be unique and made of characters a
  // test name may contain.
  const char* name;
  TPath path;
  // Laid over the front's defaults after path has been applied, so a row can replace even
  // comdevice, as EmptyPath does with an empty text.
  std::map<TSetting, std::string> settings;
  const char* text;
  const char* caption;
};

// GoogleTest finds this function by its name and argument types; without it a failing row would be
// printed as raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class OpenPortFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(OpenPortFailure, ShowsItsBoxEnablesArmAndLeavesNothingOpen) {
  const FailCase& c = GetParam();
  TPseudoTerminal pty;
  TSerialPort holder;
  char file[] = "/tmp/fenwo-openport-XXXXXX";
  // Creates the file and writes its real name over the X's in place, so file has to be a writable
  // array. The descriptor is closed at once, because the RegularFile row needs just the path.
  const int fileFd = mkstemp(file);
  ASSERT_GE(fileFd, 0);
  close(fileFd);

  TRecordingFront front;
  switch (c.path) {
    case TPath::Pty: front.settings[TSetting::comdevice] = pty.SlavePath(); break;
    case TPath::Missing: front.settings[TSetting::comdevice] = "/nonexistent-fenwo/ttyUSB0"; break;
    case TPath::RegularFile: front.settings[TSetting::comdevice] = file; break;
    case TPath::Directory: front.settings[TSetting::comdevice] = "/"; break;
    case TPath::Console: front.settings[TSetting::comdevice] = "/dev/console"; break;
    case TPath::HeldPty:
      front.settings[TSetting::comdevice] = pty.SlavePath();
      // The holder stays open until the end of the test, so OpenPort meets a device in use
      // although its path and settings are good.
      ASSERT_TRUE(holder.Open(pty.SlavePath()));  // another program holds the device
      break;
  }
  for (const auto& [setting, text] : c.settings) front.settings[setting] = text;

  TLoaderLine line(front);
  line.ReadMasks();
  // Counted after the pseudo-terminal and the holder are open, so that a difference later can come
  // only from what OpenPort opened and did not close.
  const int before = OpenDescriptorCount();
  EXPECT_FALSE(line.OpenPort());

  // Fatal, because boxes[0] is read next and does not exist if no box was shown.
  ASSERT_EQ(front.boxes.size(), 1u);
  EXPECT_EQ(front.boxes[0].text, c.text);
  EXPECT_EQ(front.boxes[0].caption, c.caption);
  EXPECT_EQ(front.boxes[0].icon, TIcon::Error);
  // The box first, then Arm; the status line untouched.
  const std::vector<std::string> expected = {std::string("box:") + c.text + "|" + c.caption, "arm:1"};
  EXPECT_EQ(front.events, expected);
  EXPECT_TRUE(front.armEnabled);
  EXPECT_FALSE(line.FPort.IsOpen());
  EXPECT_EQ(OpenDescriptorCount(), before) << "a descriptor was left open";
  unlink(file);
}

// The text tells two stages apart. Settings that do not convert give kBadParamsText: "abc", an
// empty text, a trailing blank, or 99999999999, which is beyond 32 bits. Numbers that convert but
// are not accepted give kRefusedText, such as 300, whose low byte is 44. Both share one caption.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenPortFailure,
    ::testing::Values(
        FailCase{"NoSuchDevice", TPath::Missing, {}, kCannotOpenText, kCannotOpenCaption},
        FailCase{"RegularFile", TPath::RegularFile, {}, kCannotOpenText, kCannotOpenCaption},
        FailCase{"Directory", TPath::Directory, {}, kCannotOpenText, kCannotOpenCaption},
        FailCase{"EmptyPath", TPath::Pty, {{TSetting::comdevice, ""}}, kCannotOpenText, kCannotOpenCaption},
        FailCase{"HeldByAnother", TPath::HeldPty, {}, kCannotOpenText, kCannotOpenCaption},
        FailCase{"SystemConsole", TPath::Console, {}, kCannotOpenText, kCannotOpenCaption},
        FailCase{"BaudNotANumber", TPath::Pty, {{TSetting::combaud, "abc"}}, kBadParamsText, kBadParamsCaption},
        FailCase{"BaudEmpty", TPath::Pty, {{TSetting::combaud, ""}}, kBadParamsText, kBadParamsCaption},
        FailCase{"BaudTrailingBlank", TPath::Pty, {{TSetting::combaud, "115200 "}}, kBadParamsText, kBadParamsCaption},
        FailCase{"BitsNotANumber", TPath::Pty, {{TSetting::combits, "five"}}, kBadParamsText, kBadParamsCaption},
        FailCase{"BitsTooLarge", TPath::Pty, {{TSetting::combits, "99999999999"}}, kBadParamsText, kBadParamsCaption},
        FailCase{"BaudZero", TPath::Pty, {{TSetting::combaud, "0"}}, kRefusedText, kBadParamsCaption},
        FailCase{"Bits9", TPath::Pty, {{TSetting::combits, "9"}}, kRefusedText, kBadParamsCaption},
        FailCase{"Bits4", TPath::Pty, {{TSetting::combits, "4"}}, kRefusedText, kBadParamsCaption},
        FailCase{"Bits300IsByteSize44", TPath::Pty, {{TSetting::combits, "300"}}, kRefusedText, kBadParamsCaption},
        FailCase{"BitsNegative", TPath::Pty, {{TSetting::combits, "-8"}}, kRefusedText, kBadParamsCaption}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

class OpenPortTest : public ::testing::Test {
 protected:
  // Prepares the path and the masks but leaves the port closed, so each test decides when to open
  // it and can count descriptors first.
  void SetUp() override {
    front.settings[TSetting::comdevice] = pty.SlavePath();
    line.ReadMasks();
  }
  // Declared first and so destroyed last: the terminal outlives the line that has it open.
  TPseudoTerminal pty;
  TRecordingFront front;
  TLoaderLine line{front};
};

TEST_F(OpenPortTest, WindowDefaultsOpenTheDeviceQuietly) {
  const int before = OpenDescriptorCount();
  ASSERT_TRUE(line.OpenPort()) << line.FPort.LastError();
  EXPECT_TRUE(line.FPort.IsOpen());
  EXPECT_TRUE(front.events.empty()) << "success shows nothing and leaves Arm to the run";
  // The defaults give the two constants a value, while the interval and both per-character
  // multipliers stay 0.
  EXPECT_EQ(line.Timeouts().ReadIntervalTimeout, 0u);
  EXPECT_EQ(line.Timeouts().ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(line.Timeouts().ReadTotalTimeoutConstant, 50u);
  EXPECT_EQ(line.Timeouts().WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(line.Timeouts().WriteTotalTimeoutConstant, 6000u);
  line.ClosePort();
  EXPECT_EQ(OpenDescriptorCount(), before);
  // A second run opens the same device again.
  EXPECT_TRUE(line.OpenPort()) << line.FPort.LastError();
}

TEST_F(OpenPortTest, SettingsThatADeviceTakes) {
  // The byte size is the low byte of the number, so 261, which is 0x105, asks for 5 bits. "$1C200"
  // is 65536 + 49152 + 512 = 115200.
  const std::vector<std::map<TSetting, std::string>> cases = {
      {{TSetting::combits, "5"}},      {{TSetting::combits, "6"}},
      {{TSetting::combits, "7"}},      {{TSetting::combits, "8"}},
      {{TSetting::combits, "261"}},  // low byte 5
      {{TSetting::combaud, "9600"}},   {{TSetting::combaud, "+57600"}},
      {{TSetting::combaud, "$1C200"}},  // the integer conversion reads "$" as hexadecimal
      {{TSetting::combaud, "250000"}},  // an arbitrary rate: a pseudo-terminal keeps any
      {{TSetting::timeoutv, "1"}},     {{TSetting::timeoutv, "3600000"}},  // one hour, the largest
  };
  for (const auto& settings : cases) {
    TRecordingFront f;
    f.settings[TSetting::comdevice] = pty.SlavePath();
    for (const auto& [s, text] : settings) f.settings[s] = text;
    // A new line for each row, with no ClosePort in the loop: the destructor has to release the
    // device, or the next row would find it held and fail.
    TLoaderLine l(f);
    l.ReadMasks();
    // Each row holds exactly one setting, so begin() names the one that failed.
    EXPECT_TRUE(l.OpenPort()) << settings.begin()->second << ": " << l.FPort.LastError();
    EXPECT_TRUE(f.boxes.empty());
  }
}

TEST_F(OpenPortTest, ReadTimeoutOutsideOneMillisecondToAnHourRaisesWithThePortLeftToTheRun) {
  // Two checks follow each other: the text must convert to a 32-bit integer, and the number must
  // lie within 1 to 3600000. So 2147483647 converts and is refused as too long, while 2147483648
  // already fails the conversion.
  struct {
    const char* text;
    const char* message;
    bool conversion;  // a plain conversion error, or the refused value
  } cases[] = {
      {"abc", "'abc' is not a valid integer value", true},
      {"", "'' is not a valid integer value", true},
      {"50ms", "'50ms' is not a valid integer value", true},
      {"0", "The read timeout must be a positive number of milliseconds, not '0'.", false},
      {"-5", "The read timeout must be a positive number of milliseconds, not '-5'.", false},
      {"-2147483648", "The read timeout must be a positive number of milliseconds, not '-2147483648'.", false},
      {"3600001", "The read timeout must be at most 3600000 milliseconds (one hour), not '3600001'.", false},
      {"2147483647", "The read timeout must be at most 3600000 milliseconds (one hour), not '2147483647'.", false},
      {"2147483648", "'2147483648' is not a valid integer value", true},
  };
  for (const auto& c : cases) {
    TRecordingFront f;
    f.settings[TSetting::comdevice] = pty.SlavePath();
    f.settings[TSetting::timeoutv] = c.text;
    TLoaderLine l(f);
    l.ReadMasks();
    const int before = OpenDescriptorCount();
    try {
      l.OpenPort();
      ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const EReadTimeoutError& e) {
      // Both handlers check the row's flag, so an error of the wrong kind fails even if its
      // message is right.
      EXPECT_FALSE(c.conversion) << c.text;
      EXPECT_STREQ(e.what(), c.message);
    } catch (const EConvertError& e) {
      EXPECT_TRUE(c.conversion) << c.text;
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(f.events.empty()) << "the run's edge reports it, not OpenPort";
    // The timeout is checked with the device already open. Unlike a false return, which leaves
    // nothing open, an exception leaves the port for the caller to close.
    EXPECT_TRUE(l.FPort.IsOpen()) << "the common end closes the port";
    l.ClosePort();
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

// However the setup ends, the terminal is left with the settings it had before: after
// a run that closes the port, after a read timeout that does not convert once the line
// was set (the run's common end closes the port), after settings the device refuses.
TEST_F(OpenPortTest, TheTerminalIsLeftAsItWasFoundAtEveryEnd) {
  struct {
    const char* name;
    std::map<TSetting, std::string> settings;
    // What OpenPort returns when it returns at all; the two read timeout rows raise instead, and
    // their value is not compared.
    bool opens;
  } cases[] = {
      {"RunThatClosesThePort", {}, true},
      {"ArbitraryRate", {{TSetting::combaud, "250000"}}, true},
      {"ReadTimeoutNotANumber", {{TSetting::timeoutv, "abc"}}, true},
      {"ReadTimeoutZero", {{TSetting::timeoutv, "0"}}, true},
      {"BitsRefused", {{TSetting::combits, "9"}}, false},
      {"BaudNotANumber", {{TSetting::combaud, "fast"}}, false},
  };
  termios t{};
  ASSERT_EQ(tcgetattr(pty.Slave(), &t), 0);
  // Canonical input, echo, two stop bits and 9600 baud make a starting state of its own, so a
  // close that put back fixed defaults instead of the saved settings would be noticed.
  t.c_lflag |= ICANON | ECHO;
  t.c_cflag |= CSTOPB;
  cfsetspeed(&t, B9600);
  ASSERT_EQ(tcsetattr(pty.Slave(), TCSANOW, &t), 0);
  // Read back rather than taken from t, because tcsetattr reports success even when the terminal
  // took just some of the changes. Read once for all rows, so a change left by one row cannot
  // become the next row's reference.
  const TTerminalState before = ReadTerminalState(pty.Slave());
  for (const auto& c : cases) {
    TRecordingFront f;
    f.settings[TSetting::comdevice] = pty.SlavePath();
    for (const auto& [setting, text] : c.settings) f.settings[setting] = text;
    TLoaderLine l(f);
    l.ReadMasks();
    try {
      EXPECT_EQ(l.OpenPort(), c.opens) << c.name;
    } catch (const std::exception&) {
      // If the error came before the terminal was changed, the comparison after ClosePort would
      // pass without showing that anything had been restored.
      EXPECT_FALSE(ReadTerminalState(pty.Slave()) == before) << c.name << ": raised before the line was set";
    }
    // Runs for the refused rows too, where OpenPort has already closed the port, so closing a
    // second time must do no harm and must leave the restored settings alone.
    l.ClosePort();
    EXPECT_EQ(ReadTerminalState(pty.Slave()), before) << c.name;
  }
}

TEST_F(OpenPortTest, RaisedReadLimitKeepsTheOtherLimits) {
  ASSERT_TRUE(line.OpenPort());
  line.SetReadTimeout(50 + 2000);
  EXPECT_EQ(line.Timeouts().ReadTotalTimeoutConstant, 2050u);
  EXPECT_EQ(line.Timeouts().WriteTotalTimeoutConstant, 6000u);
  // Zero and negative limits raise here as they do in OpenPort, and before anything is stored: the
  // constant is still 2050 afterwards.
  EXPECT_THROW(line.SetReadTimeout(0), EReadTimeoutError);
  EXPECT_THROW(line.SetReadTimeout(-1), EReadTimeoutError);
  EXPECT_EQ(line.Timeouts().ReadTotalTimeoutConstant, 2050u);
}

}  // namespace
}  // namespace fenwo
