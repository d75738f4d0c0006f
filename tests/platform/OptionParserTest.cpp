// The programs' one option parser: what it takes, what it refuses and in which words,
// and the decimal values of the simulators' options.

#include "platform/OptionParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenwo {
namespace {

TOptionParser SimLikeOptions() {
  TOptionParser parser;
  parser.Flag({"--help", "-h"}).Flag({"--pace"}).Option({"--device"}).Option({"-o", "--output"});
  parser.Repeated({"--fault"});
  return parser;
}

struct TParseCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;  // nullptr: the parse succeeds
};

class OptionParse : public ::testing::TestWithParam<TParseCase> {};

TEST_P(OptionParse, RefusesWhatItCannotTakeInOneWording) {
  TOptionParser parser = SimLikeOptions();
  std::string error;
  const bool ok = parser.Parse(GetParam().args, error);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(ok) << error;
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OptionParse,
    ::testing::Values(TParseCase{"Unknown", {"--frobnicate"}, "unknown option '--frobnicate'"},
                      TParseCase{"UnknownWithValue", {"--frobnicate=1"}, "unknown option '--frobnicate'"},
                      TParseCase{"MissingValue", {"--pace", "--device"}, "option '--device' needs a value"},
                      TParseCase{"FlagWithValue", {"--pace=yes"}, "option '--pace' takes no value"},
                      TParseCase{"TwoValues", {"--device", "t13", "--device=t85"}, "--device given twice (t13, t85)"},
                      TParseCase{"TwoSpellings", {"-o", "a", "--output", "b"}, "-o and --output both given (a, b)"},
                      TParseCase{"SameValueTwice", {"--device", "t13", "--device=t13"}, nullptr},
                      TParseCase{"RepeatedTakesEach", {"--fault", "stop:5", "--fault=absent"}, nullptr},
                      TParseCase{"ValueThatLooksLikeAnOption", {"--device", "--pace"}, nullptr},
                      TParseCase{"AfterTheEnd", {"--", "--frobnicate"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionParse, KeepsValuesInOrderAndThePositionalArguments) {
  TOptionParser parser = SimLikeOptions();
  std::string error;
  ASSERT_TRUE(parser.Parse({"a", "--fault", "stop:5", "-", "--device=", "--fault=absent", "-h", "--", "-o"}, error))
      << error;
  EXPECT_EQ(parser.All("--fault"), (std::vector<std::string>{"stop:5", "absent"}));
  EXPECT_EQ(parser.Get("--fault").value_or(""), "absent");
  EXPECT_EQ(parser.Get("--device").value_or("(none)"), "");  // given, empty
  EXPECT_TRUE(parser.Has("--help"));
  EXPECT_FALSE(parser.Has("--pace"));
  EXPECT_FALSE(parser.Get("-o").has_value());
  EXPECT_TRUE(parser.All("-o").empty());
  EXPECT_EQ(parser.Positional(), (std::vector<std::string>{"a", "-", "-o"}));
  // A parse starts afresh.
  ASSERT_TRUE(parser.Parse({"--pace"}, error)) << error;
  EXPECT_FALSE(parser.Has("--help"));
  EXPECT_TRUE(parser.All("--fault").empty());
  EXPECT_TRUE(parser.Positional().empty());
}

TEST(ParseDecimal, TakesDigitsWithinTheRangeOnly) {
  const struct {
    const char* text;
    uint32_t low, high;
    std::optional<uint32_t> value;
  } cases[] = {
      {"5", 5, 8, 5},
      {"8", 5, 8, 8},
      {"9", 5, 8, std::nullopt},
      {"4", 5, 8, std::nullopt},
      {"", 0, 9, std::nullopt},
      {"+5", 0, 9, std::nullopt},
      {"-1", 0, 9, std::nullopt},
      {" 5", 0, 9, std::nullopt},
      {"5ms", 0, 9, std::nullopt},
      {"0x10", 0, 99, std::nullopt},
      {"00016", 0, 60000, 16},
      {"4294967295", 0, 4294967295u, 4294967295u},
      {"4294967296", 0, 4294967295u, std::nullopt},
      {"99999999999", 0, 4294967295u, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.low, c.high), c.value) << "\"" << c.text << "\"";
}

}  // namespace
}  // namespace fenwo
