// The integer conversion that every typed number goes through.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/IntegerParser.h"

namespace fenwo {
namespace {

// Runs StrToInt and TryStrToInt over two tables, one of texts that convert and one of texts that
// must be refused. Each row goes through both functions, so the throwing and the non-throwing form
// have to agree on what is a number.
struct TGood {
  const char* text;
  int32_t value;
};

class StrToIntGood : public ::testing::TestWithParam<TGood> {};

TEST_P(StrToIntGood, Converts) {
  const TGood& c = GetParam();
  EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  // No row of the table expects 12345, so a call that returned true without storing a value would
  // show in the comparison below.
  int32_t v = 12345;
  EXPECT_TRUE(TryStrToInt(c.text, v));
  EXPECT_EQ(v, c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, StrToIntGood,
                         ::testing::Values(TGood{"0", 0}, TGood{"7", 7}, TGood{"1024", 1024}, TGood{"007", 7},
                                           TGood{"+5", 5}, TGood{"-5", -5}, TGood{"2147483647", INT32_MAX},
                                           TGood{"-2147483648", INT32_MIN}, TGood{"$0", 0}, TGood{"$FF", 255},
                                           TGood{"$ff", 255}, TGood{"$1A5", 0x1A5}, TGood{"$7FFFFFFF", INT32_MAX},
                                           // From $80000000 up a hexadecimal value comes out negative.
                                           TGood{"$80000000", INT32_MIN}, TGood{"$FFFFFFFF", -1},
                                           // Leading zeros do not count toward the 32 bits.
                                           TGood{"$000000000FF", 255}));

class StrToIntBad : public ::testing::TestWithParam<const char*> {};

TEST_P(StrToIntBad, RaisesNamingTheText) {
  const std::string text = GetParam();
  try {
    StrToInt(text);
    // Reached only when StrToInt returns; an exception of another type passes the catch and fails
    // the test too.
    FAIL() << "no error for '" << text << "'";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
  }
  int32_t v = 12345;
  EXPECT_FALSE(TryStrToInt(text, v));
}

// 2147483648 and -2147483649 lie one past either end of int32_t, and $100000000 needs 33 bits.
INSTANTIATE_TEST_SUITE_P(Table, StrToIntBad,
                         ::testing::Values("", "$", "FF", "1A", "100$FF", "$1$", "$G", "2147483648", "-2147483649",
                                           "99999999999", "$100000000", " 5", "5 ", "+", "-", "+$5", "$-5", "0x10",
                                           "1.5"));

}  // namespace
}  // namespace fenwo
