// The programs' one option parser: what it takes, what it refuses and in which words,
// the close name it offers for a mistyped one, avrdude's joined values and refused
// options, and the decimal values of the simulators' options.

#include "platform/OptionParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenwo {
namespace {

// Each test gets its own parser by value, so nothing parsed in one can leak into another. The set
// mixes flags, options that take a value, an option with two spellings, and one option that may be
// given repeatedly with different values.
TOptionParser SimLikeOptions() {
  TOptionParser parser;
  parser.Flag({"--help", "-h"}).Flag({"--pace"}).Option({"--device"}).Option({"-o", "--output"});
  parser.Repeated({"--fault"});
  return parser;
}

struct TParseCase {
  // Becomes the last part of the googletest name through the lambda at the end of the
  // instantiation, so it must be unique among the rows and made of letters and digits.
  const char* name;
  std::vector<std::string> args;
  const char* error;  // nullptr: the parse succeeds
};

class OptionParse : public ::testing::TestWithParam<TParseCase> {};

TEST_P(OptionParse, RefusesWhatItCannotTakeInOneWording) {
  TOptionParser parser = SimLikeOptions();
  std::string error;
  // The error text is compared only when the parse fails; on success it serves just as the failure
  // message.
  const bool ok = parser.Parse(GetParam().args, error);
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(ok) << error;
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, GetParam().error);
  }
}

// Giving an option twice is refused only when the values differ: t13 then t85 fails, t13 then t13
// passes. --fault may hold different values because it is declared as repeated. The messages quote
// the spelling that was typed, so -o and --output are both named although they are one option.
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
                      // Another option where the value should be: the value is missing.
                      TParseCase{"OptionWhereTheValueShouldBe",
                                 {"--device", "--pace"},
                                 "option '--device' needs a value, but the option '--pace' follows it"},
                      TParseCase{"ValueThatBeginsWithADash", {"--device", "-x"}, nullptr},
                      TParseCase{"AfterTheEnd", {"--", "--frobnicate"}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs once, without the rows above, because it looks at what the parser stores and not only at
// the verdict.
TEST(OptionParse, KeepsValuesInOrderAndThePositionalArguments) {
  TOptionParser parser = SimLikeOptions();
  std::string error;
  // One line mixes the cases: "a" and the lone "-" are positional, --fault comes once with a
  // separate value and once with an inline one, "--device=" gives an empty value, and "--" ends
  // the options, so the last "-o" is positional too.
  ASSERT_TRUE(parser.Parse({"a", "--fault", "stop:5", "-", "--device=", "--fault=absent", "-h", "--", "-o"}, error))
      << error;
  EXPECT_EQ(parser.All("--fault"), (std::vector<std::string>{"stop:5", "absent"}));
  // With several values stored, Get answers with the last one, while All keeps them in the order
  // given.
  EXPECT_EQ(parser.Get("--fault").value_or(""), "absent");
  EXPECT_EQ(parser.Get("--device").value_or("(none)"), "");  // given, empty
  // The argument was "-h"; asking by the other spelling must find it.
  EXPECT_TRUE(parser.Has("--help"));
  EXPECT_FALSE(parser.Has("--pace"));
  // The "-o" after "--" must not count as the option, neither here nor in All.
  EXPECT_FALSE(parser.Get("-o").has_value());
  EXPECT_TRUE(parser.All("-o").empty());
  EXPECT_EQ(parser.Positional(), (std::vector<std::string>{"a", "-", "-o"}));
  // A parse starts afresh.
  ASSERT_TRUE(parser.Parse({"--pace"}, error)) << error;
  // The same parser object is used again, so flags, values and positional arguments from the first
  // parse must all be gone.
  EXPECT_FALSE(parser.Has("--help"));
  EXPECT_TRUE(parser.All("--fault").empty());
  EXPECT_TRUE(parser.Positional().empty());
}

// A mistyped option is named with the known one it is close to; one close to two, or to
// none, is named alone.
struct TSuggestCase {
  const char* typed;
  const char* suggestion;  // "" for none
};

class Suggestion : public ::testing::TestWithParam<TSuggestCase> {};

TEST_P(Suggestion, NamesTheCloseOption) {
  TOptionParser options;
  options.Flag({"-v", "--verbose"})
      .Option({"-P", "--port"})
      .Option({"--wait"})
      .Option({"--simulate"})
      .Option({"--sim-latency"})
      .Option({"--timeout"})
      .Refused({"-e"}, false, "no chip erase");
  EXPECT_EQ(options.Suggestion(GetParam().typed), GetParam().suggestion) << GetParam().typed;
}

// The rows cover swapped letters (--wiat), a missing letter (--timout), a missing dash (-wait), a
// difference in case (--WAIT) and a shortened name (--sim-lat). "--sim" begins both --simulate and
// --sim-latency, so picking either would be a guess.
INSTANTIATE_TEST_SUITE_P(Rows, Suggestion,
                         ::testing::Values(TSuggestCase{"--wiat", "--wait"}, TSuggestCase{"--wai", "--wait"},
                                           TSuggestCase{"-wait", "--wait"}, TSuggestCase{"--WAIT", "--wait"},
                                           TSuggestCase{"--prot", "--port"}, TSuggestCase{"--verbos", "--verbose"},
                                           TSuggestCase{"--timout", "--timeout"},
                                           TSuggestCase{"--sim-lat", "--sim-latency"},
                                           // Close to two options: neither.
                                           TSuggestCase{"--sim", ""},
                                           // Single letters are too short to judge.
                                           TSuggestCase{"-x", ""}, TSuggestCase{"--frobnicate", ""},
                                           TSuggestCase{"--wander", ""}));

struct TJoinedCase {
  const char* name;
  std::vector<std::string> args;
  const char* error;  // nullptr: the parse succeeds
  const char* key;    // then this option holds value
  const char* value;
  // Holds the first declared spelling, not the typed one: "--port" without its value is reported
  // as "-P".
  const char* missing;  // the option whose value was missing, or ""
};

class ParseRow : public ::testing::TestWithParam<TJoinedCase> {};

// avrdude's habits: values joined to their letter, and options refused with a reason.
TEST_P(ParseRow, TakesOrRefuses) {
  TOptionParser options;
  // Joined lists the letters whose value may follow without a space. -o is left out on purpose, so
  // that a row can show the difference.
  options.Flag({"-q", "--quiet"})
      .Option({"-P", "--port"})
      .Option({"-p", "--device"})
      .Option({"-o", "--output"})
      .Option({"-U"})
      .Option({"--wait"})
      .Refused({"-c"}, true, "-c: no programmer")
      .Refused({"-D"}, false, "-D: no chip erase")
      .Joined({"-U", "-P", "-p"});
  std::string error;
  const bool ok = options.Parse(GetParam().args, error);
  // Checked before the branch on the error, so rows that succeed also prove that no missing value
  // is reported.
  EXPECT_EQ(options.MissingValue(), GetParam().missing);
  if (GetParam().error != nullptr) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, GetParam().error);
    // Failing rows leave key and value empty, so there is no option to look up.
    return;
  }
  ASSERT_TRUE(ok) << error;
  // The fallback "(none)" keeps an option that was not given apart from one given an empty value,
  // which the EmptyValue row relies on.
  EXPECT_EQ(options.Get(GetParam().key).value_or("(none)"), GetParam().value);
}

// A joined value is everything after the letter: "-pattiny85" gives -p the value "attiny85", and
// the colons after -U stay in its value. "-carduino" gets the refusal of -c although -c is not in
// the Joined list. When an option stands where a value should be, the message quotes the whole
// argument, as in '--wait=30'.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseRow,
    ::testing::Values(
        TJoinedCase{"JoinedOperation", {"-Uflash:w:app.hex:i"}, nullptr, "-U", "flash:w:app.hex:i", ""},
        TJoinedCase{"JoinedDevice", {"-pattiny85", "x"}, nullptr, "-p", "attiny85", ""},
        TJoinedCase{"JoinedPort", {"-P/dev/ttyUSB0"}, nullptr, "-P", "/dev/ttyUSB0", ""},
        // -o is not joined: "-output" is a mistyped --output, not "-o utput".
        TJoinedCase{"NotJoined", {"-output", "x"}, "unknown option '-output' (did you mean --output?)", "", "", ""},
        TJoinedCase{"RefusedWithItsValue", {"-c", "arduino", "x"}, "-c: no programmer", "", "", ""},
        TJoinedCase{"RefusedJoined", {"-carduino", "x"}, "-c: no programmer", "", "", ""},
        TJoinedCase{"RefusedFlag", {"x", "-D"}, "-D: no chip erase", "", "", ""},
        TJoinedCase{"AnOptionWhereTheValueShouldBe",
                    {"-P", "--wait", "30", "x"},
                    "option '-P' needs a value, but the option '--wait' follows it",
                    "",
                    "",
                    "-P"},
        TJoinedCase{"AnInlineOptionWhereTheValueShouldBe",
                    {"--port", "--wait=30", "x"},
                    "option '--port' needs a value, but the option '--wait=30' follows it",
                    "",
                    "",
                    "-P"},
        TJoinedCase{"NothingAfter", {"x", "-P"}, "option '-P' needs a value", "", "", "-P"},
        // A value that begins with a dash but names no option is a value.
        TJoinedCase{"DashValue", {"-o", "-", "x"}, nullptr, "-o", "-", ""},
        TJoinedCase{"EmptyValue", {"--port=", "x"}, nullptr, "-P", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both bounds belong to the range: with 5 to 8, the texts "5" and "8" pass while "4" and "9" do
// not. Signs, leading blanks and trailing letters are refused, though strtoul would accept them.
// Leading zeros do not mean octal: "00016" is 16, not 14.
TEST(ParseDecimal, TakesDigitsWithinTheRangeOnly) {
  const struct {
    const char* text;
    uint32_t low, high;
    // nullopt means the text is refused, which keeps a refusal distinct from a parsed zero.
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
  // 4294967296 is one more than 32 bits can hold and would wrap to 0; 99999999999 would wrap to
  // 1215752191. Both results lie inside the range given, so a range check after wrapping could not
  // catch them. The text is printed in quotes because the cases have no names and one of them is
  // empty.
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.low, c.high), c.value) << "\"" << c.text << "\"";
}

}  // namespace
}  // namespace fenwo
