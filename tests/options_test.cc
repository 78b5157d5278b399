#include "program/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum TestOption { kHelp, kVersion, kQuiet, kRecord };

constexpr OptionWord kWords[] = {
    {"--help", kHelp},   {"-h", kHelp},  {"--version", kVersion},
    {"--quiet", kQuiet}, {"-q", kQuiet}, {"--record", kRecord, true},
};

// A program whose other words are names, as quintarr-undo's are.
constexpr OptionTable kNames{.words = kWords, .help = kHelp, .version = kVersion, .look = OptionLook::kAnyDash};

// A program whose other words are numbers, with '/' options, as Quintarr's are.
constexpr OptionTable kNumbers{.words = kWords,
                               .help = kHelp,
                               .version = kVersion,
                               .lookAlikes = LookAlikes::kAnyHighByte,
                               .slashWords = true,
                               .doubleDashEnds = false};

struct Read {
  bool help, version;
  std::vector<int> given;
  std::vector<std::pair<int, std::string>> values;
  std::vector<std::string> others;
  std::string error;
};

Read readWith(const OptionTable& table, const std::vector<std::string>& words) {
  std::vector<std::string> owned = words;
  std::vector<char*> argv = {const_cast<char*>("program")};
  for (std::string& word : owned) argv.push_back(word.data());
  argv.push_back(nullptr);
  const OptionWords read = readOptionWords(table, static_cast<int>(argv.size() - 1), argv.data());
  Read result{read.help, read.version, read.given, {}, {}, read.error};
  for (const OptionValue& value : read.values) result.values.emplace_back(value.option, std::string(value.value));
  for (const std::string_view other : read.others) result.others.emplace_back(other);
  return result;
}

TEST(OptionWords, OptionsStandAnywhereTheirValuesFollowThemAndTheOtherWordsKeepTheirOrder) {
  const Read read = readWith(kNames, {"a", "-q", "--record", "12", "b", "--quiet", "--record", "-5", "c"});
  EXPECT_FALSE(read.help);
  EXPECT_FALSE(read.version);
  EXPECT_EQ(read.given, (std::vector<int>{kQuiet, kRecord}));
  EXPECT_EQ(read.values, (std::vector<std::pair<int, std::string>>{{kRecord, "12"}, {kRecord, "-5"}}));
  EXPECT_EQ(read.others, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(read.error, "");

  EXPECT_EQ(readWith(kNames, {"a", "--record"}).error, "--record needs a value");
}

TEST(OptionWords, HelpWinsOverTheVersionAndBothOverAWrongCommandLine) {
  const struct {
    std::vector<std::string> words;
    bool help, version;
    std::string error;
  } cases[] = {
      {{"--version", "-h"}, true, false, ""},
      {{"-x", "--version"}, false, true, "unknown option -x"},
      {{"--record", "--help"}, false, false, ""},  // "--help" is the value here
      {{"--bogus", "-y", "--help"}, true, false, "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Read read = readWith(kNames, c.words);
    EXPECT_EQ(read.help, c.help);
    EXPECT_EQ(read.version, c.version);
    EXPECT_EQ(read.error, c.error);
  }
}

// What is an option word besides the table's: the table's rules for dashes, slashes,
// "--" and look-alike dashes, each on both sides of its line.
TEST(OptionWords, WhatLooksLikeAnOptionIsTheTablesToSay) {
  const std::string emDash = "\xE2\x80\x94";
  const struct {
    const OptionTable* table;
    std::vector<std::string> words;
    std::vector<std::string> others;
    std::string error;
  } cases[] = {
      // Names: any dash word is an option; "--" ends them.
      {&kNames, {"-1"}, {}, "unknown option -1"},
      {&kNames, {"-"}, {"-"}, ""},
      {&kNames, {"--", "-x", "--help", emDash + "n"}, {"-x", "--help", emDash + "n"}, ""},
      {&kNames, {"/x", "x-"}, {"/x", "x-"}, ""},
      // Numbers: a dash before a letter is an option, before anything else a number;
      // "--" is a word like any other; '/' before a letter is an option.
      {&kNumbers, {"-1", "-", "--", "---x", "-+"}, {"-1", "-", "--", "---x", "-+"}, ""},
      {&kNumbers, {"30", "/N"}, {"30"}, "unknown option /N"},
      {&kNumbers, {"/5"}, {"/5"}, ""},
      {&kNames, {"/N"}, {"/N"}, ""},
      // Any first byte above 0x7F is an option where the other words are numbers...
      {&kNumbers, {"\xC3\xA9"}, {}, "unknown option \xC3\xA9"},
      {&kNumbers,
       {"\xE2\x88\x92"
        "5"},
       {},
       "unknown option \xE2\x88\x92"
       "5"},
      // ...and only a Unicode dash or minus not followed by a digit where they are not.
      {&kNames, {"\xC3\xA9"}, {"\xC3\xA9"}, ""},
      {&kNames,
       {"\xE2\x88\x92"
        "5"},
       {"\xE2\x88\x92"
        "5"},
       ""},
      {&kNames, {"\xE2\x88\x92"}, {}, "unknown option \xE2\x88\x92"},
      {&kNames, {"\x97q"}, {"\x97q"}, ""},
      {&kNames, {"\xE2\x80\x96q"}, {"\xE2\x80\x96q"}, ""},  // U+2016, a double bar, is no dash
      {&kNames, {"\xE2\x88\x91q"}, {"\xE2\x88\x91q"}, ""},  // U+2211, a sum sign
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Read read = readWith(*c.table, c.words);
    EXPECT_EQ(read.others, c.others);
    EXPECT_EQ(read.error, c.error);
  }
}

TEST(OptionWords, EveryUnicodeDashIsALookAlikeToldWithTheOptionItWasMeantToBe) {
  const char* const dashes[] = {
      "\xE2\x80\x90", "\xE2\x80\x91", "\xE2\x80\x92", "\xE2\x80\x93", "\xE2\x80\x94",
      "\xE2\x80\x95", "\xE2\x88\x92", "\xEF\xB9\x98", "\xEF\xB9\xA3", "\xEF\xBC\x8D",
  };
  for (const char* dash : dashes) {
    SCOPED_TRACE(testing::PrintToString(std::string(dash)));
    EXPECT_EQ(unicodeDashLength(std::string(dash) + "q"), 3u);
    for (const OptionTable* table : {&kNames, &kNumbers}) {
      const struct {
        std::string word, error;
      } cases[] = {
          {std::string(dash) + "q", "unknown option " + std::string(dash) + "q (did you mean -q?)"},
          {std::string(dash) + "quiet", "unknown option " + std::string(dash) + "quiet (did you mean --quiet?)"},
          {std::string(dash) + "-quiet", "unknown option " + std::string(dash) + "-quiet (did you mean --quiet?)"},
          {std::string(dash) + dash + "version",
           "unknown option " + std::string(dash) + dash + "version (did you mean --version?)"},
          {std::string(dash) + "loud", "unknown option " + std::string(dash) + "loud"},
      };
      for (const auto& c : cases) {
        const Read read = readWith(*table, {"a", c.word});
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.given.empty());
      }
    }
  }
  for (const char* notDash : {"", "-", "\xE2\x80", "\xE2\x80\x8F", "\xE2\x80\x96", "\xE2\x88\x93", "\xEF\xB9\x99",
                              "\xEF\xBC\x8E", "\xEF\xB9\xA4"})
    EXPECT_EQ(unicodeDashLength(notDash), 0u) << testing::PrintToString(std::string(notDash));
  // The Windows dashes 0x96 and 0x97 are look-alikes where they make an option word.
  EXPECT_EQ(readWith(kNumbers, {"\x96q"}).error, "unknown option \x96q (did you mean -q?)");
  EXPECT_EQ(readWith(kNumbers, {"\x97quiet"}).error, "unknown option \x97quiet (did you mean --quiet?)");
  // A plain slip names no option: only look-alikes are told what they look like.
  EXPECT_EQ(readWith(kNames, {"-quiet"}).error, "unknown option -quiet");
  EXPECT_EQ(readWith(kNames, {"---q"}).error, "unknown option ---q");
}

}  // namespace
