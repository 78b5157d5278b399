#include "purge/rules/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(CommandLine, ArgumentValueKeepsTheLowSixteenBitsOfAWholeNumber) {
  const struct {
    const char* text;
    std::optional<int16_t> value;  // nothing: no whole number, or not one of 32 bits
  } cases[] = {
      {"365", 365},
      {"0", 0},
      {"  \t42", 42},
      {" +5", 5},
      {"+7", 7},
      {"-1", -1},
      {"-0", 0},
      {"030", 30},
      {"30\r", 30},
      {" 30 \t", 30},
      {"70000", 4464},
      // Anything after the digits but white space: read by its leading digits, such a
      // word would be a number nobody typed ("3O" three days, "0x10" an undelete).
      {"30x", std::nullopt},
      {"30days", std::nullopt},
      {"3O", std::nullopt},
      {"1e3", std::nullopt},
      {"1,000", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"0o20", std::nullopt},
      {"0.5", std::nullopt},
      {"0,5", std::nullopt},
      {"3\xEF\xBC\x90", std::nullopt},
      {"3 0", std::nullopt},
      {"30\r\n", 30},
      {"30\rx", std::nullopt},
      {"-1x", std::nullopt},
      // No digit after the blanks and the sign: read as 0, such a word would undelete.
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {" ", std::nullopt},
      {" -x5", std::nullopt},
      {"x7", std::nullopt},
      {"/N", std::nullopt},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {"- 5", std::nullopt},
      {"40000", -25536},
      {"65536", 0},
      {"-32768", -32768},
      {"32767", 32767},
      // The ends of 32 bits, and beyond them: wrapped round, such a number would mean
      // something else than was typed ("-99999999999999999999" would be DAYS 1).
      {"2147483647", -1},
      {"-2147483648", 0},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"4294967297", std::nullopt},
      {"-99999999999999999999", std::nullopt},
      {"99999999999days", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(argumentValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(CommandLine, AWordThatIsNoNumberIsNamedWithWhatItWouldHaveReadAs) {
  const struct {
    const char* word;
    std::string line;  // empty: the word is a number
  } cases[] = {
      {"30", ""},
      {" +30\r", ""},
      {"3O", "DAYS \"3O\" is not a whole number (it would read as 3)"},
      {"1e3", "DAYS \"1e3\" is not a whole number (it would read as 1)"},
      {"0x10", "DAYS \"0x10\" is not a whole number (it would read as 0)"},
      {"abc", "DAYS \"abc\" is not a whole number (it would read as 0)"},
      {"-", "DAYS \"-\" is not a whole number (it would read as 0)"},
      // As the BBS's tools read it, only the leading digits' low 16 bits.
      {"70000x", "DAYS \"70000x\" is not a whole number (it would read as 4464)"},
      {"40000d", "DAYS \"40000d\" is not a whole number (it would read as -25536)"},
      // Leading digits beyond 32 bits read as nothing one could name.
      {"99999999999x", "DAYS \"99999999999x\" is not a whole number"},
      {"99999999999", "DAYS \"99999999999\" is not a whole number of 32 bits"},
      {"3O\r", "DAYS \"3O\r\" is not a whole number (it would read as 3) (the script has DOS line ends?)"},
  };
  for (const auto& c : cases) EXPECT_EQ(badNumberLine("DAYS", c.word), c.line) << '"' << c.word << '"';
}

TEST(CommandLine, NotesTellTheLowBitsReadingAndEveryWordNotTaken) {
  const struct {
    std::vector<std::string_view> args;
    std::vector<std::string> notes;
  } cases[] = {
      {{}, {}},
      {{"30"}, {}},
      {{"30", "5", "20"}, {}},
      {{"32767"}, {}},
      {{"-32768", "-5", "32767"}, {}},
      {{"70000"}, {"70000 reads as 4464: only the low 16 bits count"}},
      {{" +070000\r"}, {"70000 reads as 4464: only the low 16 bits count"}},
      {{"65536"}, {"65536 reads as 0: only the low 16 bits count"}},
      {{"30", "-40000", "65576"},
       {"-40000 reads as 25536: only the low 16 bits count", "65576 reads as 40: only the low 16 bits count"}},
      {{"40", "365"}, {"365 is ignored: LOWER and UPPER are taken only together"}},
      // A word not taken is not read, but it is named as typed.
      {{"40", "3O"}, {"\"3O\" is ignored: LOWER and UPPER are taken only together"}},
      {{"40", "70000"}, {"70000 is ignored: LOWER and UPPER are taken only together"}},
      {{"40", "x\r"}, {"\"x\r\" is ignored: LOWER and UPPER are taken only together (the script has DOS line ends?)"}},
      {{"30", "5", "20", "junk", " 7"},
       {"\"junk\" is ignored: only DAYS, LOWER and UPPER are taken",
        "\" 7\" is ignored: only DAYS, LOWER and UPPER are taken"}},
  };
  for (const auto& c : cases) EXPECT_EQ(argumentNotes(c.args), c.notes) << testing::PrintToString(c.args);
}

TEST(CommandLine, ReadArgumentsTakesLowerAndUpperOnlyWithAThirdArgument) {
  const struct {
    std::vector<std::string_view> args;
    int16_t days, lower, upper;
  } cases[] = {
      {{}, 365, 0, 40},
      {{"0"}, 0, 0, 40},
      {{"30", "10"}, 30, 0, 40},
      // Words that are not taken stay ignored, numbers or not (argumentNotes tells them).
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
  for (const std::vector<std::string_view>& args : {std::vector<std::string_view>{"-99999999999999999999"},
                                                    {"30", "5", "4294967336"},
                                                    {"30", "-2147483649", "40"},
                                                    {"abc"},
                                                    {""},
                                                    {"-"},
                                                    {"abc", "7", "13"},
                                                    {"30", "", "40"},
                                                    {"30", "5", "x"},
                                                    {"3O"},
                                                    {"30", "0x10", "40"},
                                                    {"30", "5", "4\xEF\xBC\x90"}}) {
    EXPECT_FALSE(readArguments(args).has_value()) << args.size();
  }
}

TEST(CommandLine, RejectsNegativeDaysAndLowerAboveUpper) {
  const struct {
    int16_t days, lower, upper;
    bool accepted;
  } cases[] = {
      {365, 0, 40, true},  {0, 0, 40, true},   {-1, 0, 40, false}, {-25536, 0, 40, false},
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
