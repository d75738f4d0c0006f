// The option parser shared by the commands and the window: an option given twice with
// two different values is refused, whichever spelling each time; the same value twice
// and a flag twice are taken once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CliOptions.h"
#include "app/Commands.h"

namespace fenwo {
namespace {

TCliOptions LineOptions() {
  TCliOptions options;
  options.Flag({"-q", "--quiet"}).Option({"-p", "--device"}).Option({"--timeout"});
  return options;
}

struct TRepeatCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;   // nullptr: the parse succeeds
  const char* device;  // what -p holds then (nullptr: not given)
};

class RepeatedOption : public ::testing::TestWithParam<TRepeatCase> {};

TEST_P(RepeatedOption, DifferentValuesAreRefused) {
  TCliOptions options = LineOptions();
  std::string error;
  const bool ok = options.Parse(GetParam().args, error);
  if (GetParam().error != nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, GetParam().error);
    return;
  }
  ASSERT_TRUE(ok) << error;
  if (GetParam().device != nullptr) {
    EXPECT_EQ(options.Get("-p").value_or("(none)"), GetParam().device);
  }
  EXPECT_EQ(options.Positional(), std::vector<std::string>{"x"});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RepeatedOption,
    ::testing::Values(
        TRepeatCase{
            "TwoValues", {"-p", "tiny13", "-p", "nosafety64", "x"}, "-p given twice (tiny13, nosafety64)", nullptr},
        TRepeatCase{"TwoValuesLongNameInline",
                    {"--device=tiny13", "x", "--device=tiny85"},
                    "--device given twice (tiny13, tiny85)",
                    nullptr},
        TRepeatCase{"TwoSpellings",
                    {"-p", "tiny13", "--device", "nosafety64", "x"},
                    "-p and --device both given (tiny13, nosafety64)",
                    nullptr},
        TRepeatCase{
            "EmptyAndSomething", {"--timeout=", "--timeout", "50", "x"}, "--timeout given twice (, 50)", nullptr},
        TRepeatCase{"SameValueTwice", {"-p", "tiny13", "x", "--device=tiny13"}, nullptr, "tiny13"},
        TRepeatCase{"FlagTwice", {"-q", "x", "--quiet"}, nullptr, nullptr},
        TRepeatCase{"OptionsEndedBeforeTheSecond", {"-p", "tiny13", "--", "x"}, nullptr, "tiny13"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parse starts afresh: what an earlier parse took does not count as given.
TEST(RepeatedOption, ParsingAgainStartsAfresh) {
  TCliOptions options = LineOptions();
  std::string error;
  ASSERT_TRUE(options.Parse({"-p", "tiny13"}, error)) << error;
  ASSERT_TRUE(options.Parse({"-p", "tiny85"}, error)) << error;
  EXPECT_EQ(options.Get("-p").value_or(""), "tiny85");
}

// What the user sees: the command's usage error, status 2.
TEST(RepeatedOption, ProgramSaysWhichOptionAndBothValues) {
  testing::internal::CaptureStderr();
  const int status = ParseRunOptions("program", {"-p", "tiny13", "-p", "nosafety64", "b.bin"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.substr(0, err.find('\n')), "fenwo-loader program: -p given twice (tiny13, nosafety64)");
}

TEST(RepeatedOption, SameDeviceTwiceMakesARun) {
  testing::internal::CaptureStderr();
  const int status = ParseRunOptions("upload", {"-p", "tiny13", "--device=tiny13", "--timeout", "50", "out.hex"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0) << err;
}

}  // namespace
}  // namespace fenwo
