#include "purge/rules/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace {

TEST(CommandLine, ArgumentValueKeepsTheLowSixteenBitsOfADecimalConversion) {
  const struct {
    const char* text;
    std::optional<int16_t> value;  // nothing: no number, or not one of 32 bits
  } cases[] = {
      {"365", 365},   {"0", 0},         {"  \t42", 42},     {" +5", 5},    {"30x", 30},
      {"+7", 7},      {"-1", -1},       {"30days", 30},     {"-0", 0},     {"70000", 4464},
      // No digit after the blanks and the sign: read as 0, such a word would undelete.
      {"abc", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt},
      {" ", std::nullopt}, {" -x5", std::nullopt}, {"x7", std::nullopt}, {"/N", std::nullopt},
      {"--5", std::nullopt}, {"+-5", std::nullopt},
      {"40000", -25536}, {"65536", 0},  {"-32768", -32768}, {"32767", 32767},
      // The ends of 32 bits, and beyond them: wrapped round, such a number would mean
      // something else than was typed ("-99999999999999999999" would be DAYS 1).
      {"2147483647", -1}, {"-2147483648", 0}, {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt}, {"4294967297", std::nullopt},
      {"-99999999999999999999", std::nullopt}, {"99999999999days", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(argumentValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(CommandLine, ReadArgumentsTakesLowerAndUpperOnlyWithAThirdArgument) {
  const struct {
    std::vector<std::string_view> args;
    int16_t days, lower, upper;
  } cases[] = {
      {{}, 365, 0, 40},
      {{"0"}, 0, 0, 40},
      {{"30", "10"}, 30, 0, 40},
      // Words that are not taken stay ignored, numbers or not.
      {{"30", "abc"}, 30, 0, 40},
      {{"30", "10", "20", "junk"}, 30, 10, 20},
      {{"30", "10", "20"}, 30, 10, 20},
      {{"30", "10", "20", "99"}, 30, 10, 20},
      // A number that is not taken is not looked at, whatever it holds.
      {{"30", "99999999999"}, 30, 0, 40},
      {{"30", "10", "20", "99999999999"}, 30, 10, 20},
  };
  for (const auto& c : cases) {
    const std::optional<PassSettings> read = readArguments(c.args);
    ASSERT_TRUE(read.has_value());
    const PassSettings& settings = *read;
    EXPECT_EQ(settings.DAYS, c.days) << c.args.size() << " arguments";
    EXPECT_EQ(settings.LOWER, c.lower) << c.args.size() << " arguments";
    EXPECT_EQ(settings.UPPER, c.upper) << c.args.size() << " arguments";
    EXPECT_EQ(settings.deleteMode(), c.days != 0) << c.args.size() << " arguments";
  }
}

TEST(CommandLine, AWordTakenThatIsNoNumberOrDoesNotFitInThirtyTwoBitsIsABadCommandLine) {
  for (const std::vector<std::string_view>& args :
       {std::vector<std::string_view>{"-99999999999999999999"}, {"30", "5", "4294967336"}, {"30", "-2147483649", "40"},
        {"abc"}, {""}, {"-"}, {"abc", "7", "13"}, {"30", "", "40"}, {"30", "5", "x"}}) {
    EXPECT_FALSE(readArguments(args).has_value()) << args.size();
  }
}

TEST(CommandLine, RejectsNegativeDaysAndLowerAboveUpper) {
  const struct {
    int16_t days, lower, upper;
    bool accepted;
  } cases[] = {
      {365, 0, 40, true}, {0, 0, 40, true},   {-1, 0, 40, false}, {-25536, 0, 40, false},
      {30, 50, 20, false}, {30, 20, 20, true}, {30, -5, -1, true},
  };
  for (const auto& c : cases) {
    PassSettings settings;
    settings.DAYS = c.days;
    settings.LOWER = c.lower;
    settings.UPPER = c.upper;
    EXPECT_EQ(argumentsAccepted(settings), c.accepted) << c.days << ' ' << c.lower << ' ' << c.upper;
  }
}

}  // namespace
