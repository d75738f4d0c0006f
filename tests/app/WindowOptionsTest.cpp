// The window's own options (fenwo-loader with no command): parsed by the commands' option
// parser, so that every form the commands take works here too.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/WindowOptions.h"

namespace fenwo {
namespace {

// One row of the table. With a status other than 0 the parsed field is left as {} and is not
// compared, since no window would open; the message is then what tells one refusal from another.
struct TWindowCase {
  const char* name;
  std::vector<std::string> args;
  int status;             // what ParseWindowOptions returns
  TWindowOptions parsed;  // the options, where status is 0
  const char* message;    // a part of standard error (status 2) or output (-1), or null
};

// Builds the expected options from values given in place. The first three parameters are strings
// in a row, so a swapped pair still compiles: the order is device, screenshot file, flash file.
// The last two have defaults because few rows use them.
TWindowOptions Parsed(std::string simulate, std::string screenshot, std::string flashSpec, std::string fault = {},
                      TScreenshotAt at = TScreenshotAt::Start) {
  TWindowOptions options;
  options.simulate = std::move(simulate);
  options.screenshot = std::move(screenshot);
  options.flashSpec = std::move(flashSpec);
  options.fault = std::move(fault);
  options.screenshotAt = at;
  return options;
}

// The fixture has no state of its own; it exists to carry the row, and GoogleTest makes a new one
// for each.
class WindowOptions : public ::testing::TestWithParam<TWindowCase> {};

TEST_P(WindowOptions, ParseAsTheCommandsDo) {
  const TWindowCase& c = GetParam();
  TWindowOptions options;
  // Both streams are captured before the call and taken back right after it, ahead of the first
  // assertion. A failure's message would otherwise land in the capture, and a capture left open
  // would clash with the next row's.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = ParseWindowOptions(c.args, options);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  // ASSERT and not EXPECT: the checks below depend on the status, so with a wrong one they would
  // report only misleading failures. The captured errors are printed to show why the parser
  // refused.
  ASSERT_EQ(status, c.status) << err;
  if (status == 0) {
    // Compared field by field, so a failure names the option that differs.
    EXPECT_EQ(options.simulate, c.parsed.simulate);
    EXPECT_EQ(options.screenshot, c.parsed.screenshot);
    EXPECT_EQ(options.flashSpec, c.parsed.flashSpec);
    EXPECT_EQ(options.fault, c.parsed.fault);
    EXPECT_EQ(options.screenshotAt, c.parsed.screenshotAt);
    EXPECT_EQ(out + err, "") << "a window that opens says nothing first";
  }
  if (c.message != nullptr) {
    // Help (-1) is an answer the user asked for and goes to standard output; a refusal (2) goes to
    // standard error.
    const std::string& where = status == -1 ? out : err;
    EXPECT_NE(where.find(c.message), std::string::npos) << where;
  }
  if (status == 2) {
    // rfind with position 0 can match only at the very start, so this reads as "begins with the
    // program's name".
    EXPECT_EQ(err.rfind("fenwo-loader: ", 0), 0u) << err;
    EXPECT_NE(err.find("--help"), std::string::npos) << "points at the usage";
  }
}

// Each row becomes a test of its own, named by the lambda at the end, so the names must be unique
// and made of letters, digits or underscores. The rows pair up spellings that must mean the same:
// "--simulate tiny85" and "--simulate=tiny85" expect equal options, as do a flash file before and
// after them. After "--" a word is a file even if it starts with a dash, as "-odd.hex" does. In
// the UTF-8 rows the hex escapes end where they should because the next characters, "." and "n",
// are no hex digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, WindowOptions,
    ::testing::Values(
        TWindowCase{"None", {}, 0, {}, nullptr},
        TWindowCase{"SimulateApart", {"--simulate", "tiny85"}, 0, Parsed("tiny85", "", ""), nullptr},
        TWindowCase{"SimulateInline", {"--simulate=tiny85"}, 0, Parsed("tiny85", "", ""), nullptr},
        TWindowCase{
            "ScreenshotInline", {"--simulate=tiny13", "--screenshot=w.png"}, 0, Parsed("tiny13", "w.png", ""), nullptr},
        TWindowCase{"FlashSpec", {"--simulate", "tiny45", "blink.hex"}, 0, Parsed("tiny45", "", "blink.hex"), nullptr},
        // A file first, as main hands it over when the first word is a file.
        TWindowCase{
            "FlashSpecFirst", {"blink.hex", "--simulate", "tiny45"}, 0, Parsed("tiny45", "", "blink.hex"), nullptr},
        TWindowCase{"FlashSpecWithBlanks", {"--", "$FILLBYTE 16 $FF"}, 0, Parsed("", "", "$FILLBYTE 16 $FF"), nullptr},
        TWindowCase{"FlashSpecLikeAnOption", {"--", "-odd.hex"}, 0, Parsed("", "", "-odd.hex"), nullptr},
        TWindowCase{"ScreenshotOfARun",
                    {"--simulate", "tiny85", "--fault", "flip-read:4", "--screenshot", "w.png", "--screenshot-at",
                     "end", "a.hex"},
                    0,
                    Parsed("tiny85", "w.png", "a.hex", "flip-read:4", TScreenshotAt::End),
                    nullptr},
        TWindowCase{"ScreenshotMidRun",
                    {"--simulate=tiny85", "--screenshot=w.png", "--screenshot-at=mid-run"},
                    0,
                    Parsed("tiny85", "w.png", "", "", TScreenshotAt::MidRun),
                    nullptr},
        TWindowCase{"ScreenshotAtWithoutScreenshot",
                    {"--screenshot-at", "end"},
                    2,
                    {},
                    "--screenshot-at goes with --screenshot FILE"},
        TWindowCase{"ScreenshotAtUnknown",
                    {"--screenshot", "w.png", "--screenshot-at", "later"},
                    2,
                    {},
                    "--screenshot-at takes start, mid-run or end, not 'later'"},
        TWindowCase{"FaultWithoutSimulate", {"--fault", "absent"}, 2, {}, "--fault is a fault of the device"},
        TWindowCase{
            "FaultThatDoesNotParse", {"--simulate", "tiny85", "--fault", "flip:x"}, 2, {}, "bad fault \"flip:x\""},
        TWindowCase{"Help", {"--help"}, -1, {}, "usage:"},
        TWindowCase{"HelpShort", {"--simulate", "tiny85", "-h"}, -1, {}, "usage:"},
        TWindowCase{"UnknownDevice", {"--simulate=tiny99"}, 2, {}, "unknown device 'tiny99' (devices: tiny13"},
        TWindowCase{"SimulateWithoutDevice", {"--simulate"}, 2, {}, "option '--simulate' needs a value"},
        TWindowCase{"UnknownOption", {"--frobnicate"}, 2, {}, "unknown option '--frobnicate'"},
        // The commands' options without a command: avrdude's line without -U.
        TWindowCase{"LineOptionsWithoutACommand",
                    {"-p", "t85", "-P", "/dev/ttyUSB0", "app.hex"},
                    2,
                    {},
                    "unknown option '-p': the window takes only --simulate and a flash file; the line options go with "
                    "a command: fenwo-loader program -p t85 -P /dev/ttyUSB0 app.hex"},
        TWindowCase{"AvrdudeProgrammerWithoutACommand",
                    {"-c", "arduino", "-P", "/dev/ttyUSB0", "app.hex"},
                    2,
                    {},
                    "-c: there is no programmer to choose"},
        TWindowCase{"HelpTakesNoValue", {"--help=yes"}, 2, {}, "takes no value"},
        TWindowCase{"ScreenshotWithoutName", {"--screenshot="}, 2, {}, "--screenshot needs a file name"},
        // A name that is no UTF-8 (a file made under a Latin-1 locale) would reach the
        // field with U+FFFD in place of its odd bytes, and name another file.
        TWindowCase{"FlashNameNotUtf8", {"app\xE9.hex"}, 2, {}, "'app\\xE9.hex' is not valid UTF-8"},
        TWindowCase{"FlashNameInUtf8", {"gr\xC3\xBCn.hex"}, 0, Parsed("", "", "gr\xC3\xBCn.hex"), nullptr},
        TWindowCase{"TwoFlashSpecs", {"--simulate", "tiny85", "a.hex", "b.hex"}, 2, {}, "one FLASHSPEC, not 2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fenwo
