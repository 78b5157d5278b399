/*
 * Runs each word of one table through wholeNumber, isWholeNumber and leadingDigitsValue, so that
 * their answers can be compared row by row. A second test covers the wording used to report a word
 * that is not a whole number. The expected texts are compared exactly, down to spaces and quotes.
 */
#include "text/whole_number.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The columns part in two places. "2147483648" has the form of a whole number but does not fit 32
// bits, so isWhole is true while both values are empty; "30x" is not whole, yet leads with 30.
// Where no digits lead, as in "+", leadingDigitsValue is 0, and nothing stands for overflow alone.
TEST(WholeNumber, OnlyWhiteSpaceASignAndDigitsMakeANumber) {
  const struct {
    const char* word;
    std::optional<int32_t> whole;    // wholeNumber
    bool isWhole;                    // isWholeNumber
    std::optional<int32_t> leading;  // leadingDigitsValue
  } cases[] = {
      {"30", 30, true, 30},
      {" \t+30 \r", 30, true, 30},
      {"-0", 0, true, 0},
      {"030", 30, true, 30},
      {"\v\f7\n", 7, true, 7},
      {"3O", std::nullopt, false, 3},
      {"30x", std::nullopt, false, 30},
      {"1e3", std::nullopt, false, 1},
      {"1,000", std::nullopt, false, 1},
      {"0x10", std::nullopt, false, 0},
      {"3\xEF\xBC\x90", std::nullopt, false, 3},  // a full-width zero after a 3
      {"\xEF\xBC\x93", std::nullopt, false, 0},   // a full-width 3 alone
      {"3 0", std::nullopt, false, 3},
      {"30\r\r", 30, true, 30},
      {"", std::nullopt, false, 0},
      {"+", std::nullopt, false, 0},
      {"-x", std::nullopt, false, 0},
      {"2147483647", 2147483647, true, 2147483647},
      {"-2147483648", INT32_MIN, true, INT32_MIN},
      {"2147483648", std::nullopt, true, std::nullopt},
      {"-2147483649", std::nullopt, true, std::nullopt},
      {"99999999999999999999999", std::nullopt, true, std::nullopt},
      {"2147483648x", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The assertions are shared by all rows, so the trace names the word, with its control
    // characters escaped.
    SCOPED_TRACE(testing::PrintToString(std::string(c.word)));
    EXPECT_EQ(wholeNumber(c.word), c.whole);
    EXPECT_EQ(isWholeNumber(c.word), c.isWhole);
    EXPECT_EQ(leadingDigitsValue(c.word), c.leading);
  }
  // A NUL inside the word is a byte after the digits like any other.
  EXPECT_FALSE(isWholeNumber(std::string_view("30\0", 3)));
}

TEST(WholeNumber, OnlyAWordThatEndsInACarriageReturnGetsTheLineEndHint) {
  EXPECT_EQ(dosLineEndHint("--dry-run\r"), " (the script has DOS line ends?)");
  EXPECT_EQ(dosLineEndHint("\r"), " (the script has DOS line ends?)");
  EXPECT_EQ(dosLineEndHint("--dry\r-run"), "");
  EXPECT_EQ(dosLineEndHint("--dry-run\n"), "");
  EXPECT_EQ(dosLineEndHint(""), "");
  // The two additions are independent and come in this order, the value before the hint.
  EXPECT_EQ(notWholeNumberLine("--most", "4O\r", 4),
            "--most \"4O\r\" is not a whole number (it would read as 4) (the script has DOS line ends?)");
  EXPECT_EQ(notWholeNumberLine("--due", "x", std::nullopt), "--due \"x\" is not a whole number");
}

}  // namespace
