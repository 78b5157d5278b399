#include "purge/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CommandLine, ArgumentValueKeepsTheLowSixteenBitsOfADecimalConversion) {
  const struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"365", 365},   {"0", 0},         {"abc", 0},         {"", 0},       {"  \t42", 42},
      {"+7", 7},      {"-1", -1},       {"30days", 30},     {"x7", 0},     {"70000", 4464},
      {"40000", -25536}, {"65536", 0},  {"-32768", -32768}, {"32767", 32767},
      {"4294967297", 1},  // beyond 32 bits, reckoned with wrap-around
  };
  for (const auto& c : cases) EXPECT_EQ(argumentValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(CommandLine, ReadArgumentsTakesLowerAndUpperOnlyWithAThirdArgument) {
  const struct {
    std::vector<const char*> args;
    int16_t days, lower, upper;
  } cases[] = {
      {{}, 365, 0, 40},
      {{"0"}, 0, 0, 40},
      {{"abc"}, 0, 0, 40},
      {{"30", "10"}, 30, 0, 40},
      {{"30", "10", "20"}, 30, 10, 20},
      {{"30", "10", "20", "99"}, 30, 10, 20},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("quintarr")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const PassSettings settings = readArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(settings.DAYS, c.days) << c.args.size() << " arguments";
    EXPECT_EQ(settings.LOWER, c.lower) << c.args.size() << " arguments";
    EXPECT_EQ(settings.UPPER, c.upper) << c.args.size() << " arguments";
    EXPECT_EQ(settings.deleteMode(), c.days != 0) << c.args.size() << " arguments";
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
