#include "purge/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Read {
  Request request;
  bool dryRun;
  std::vector<std::string> numbers;
  std::string unknownOption;
};

Read readWords(const std::vector<const char*>& words) {
  std::vector<char*> argv = {const_cast<char*>("quintarr")};
  for (const char* word : words) argv.push_back(const_cast<char*>(word));
  argv.push_back(nullptr);
  const CommandWords read = readCommandWords(static_cast<int>(argv.size() - 1), argv.data());
  Read result{read.request, read.dryRun, {}, read.unknownOption};
  for (const std::string_view number : read.numbers) result.numbers.emplace_back(number);
  return result;
}

TEST(CommandWords, OptionsCountInAnyPositionAndTheOtherWordsAreTheNumbersInOrder) {
  const struct {
    std::vector<const char*> words;
    Request request;
    bool dryRun;
    std::vector<std::string> numbers;
    std::string unknownOption;
  } cases[] = {
      {{}, Request::kRun, false, {}, ""},
      {{"30", "-n"}, Request::kRun, true, {"30"}, ""},
      {{"--dry-run", "30", "5", "20"}, Request::kRun, true, {"30", "5", "20"}, ""},
      {{"30", "5", "-n", "20"}, Request::kRun, true, {"30", "5", "20"}, ""},
      {{"30", "--help"}, Request::kHelp, false, {"30"}, ""},
      {{"-h"}, Request::kHelp, false, {}, ""},
      {{"0", "-?"}, Request::kHelp, false, {"0"}, ""},
      {{"/?", "--version"}, Request::kHelp, false, {}, ""},
      {{"1", "2", "3", "--version"}, Request::kVersion, false, {"1", "2", "3"}, ""},
      // Numbers, signs and words that do not look like options are numbers to read.
      {{"-1", "+5", "abc", "-", "--", "/5", "-5x"},
       Request::kRun,
       false,
       {"-1", "+5", "abc", "-", "--", "/5", "-5x"},
       ""},
      // Anything else that looks like an option is refused, the first one named, wherever
      // it stands and whether or not a number would be read from its place.
      {{"--preview"}, Request::kRun, false, {}, "--preview"},
      {{"30", "-x"}, Request::kRun, false, {"30"}, "-x"},
      {{"30", "1", "2", "3", "/N", "-q"}, Request::kRun, false, {"30", "1", "2", "3"}, "/N"},
      {{"-N"}, Request::kRun, false, {}, "-N"},
      {{"--Dry-run"}, Request::kRun, false, {}, "--Dry-run"},
      {{"-help"}, Request::kRun, false, {}, "-help"},
      {{"--versions"}, Request::kRun, false, {}, "--versions"},
      {{"--HELP", "-n"}, Request::kRun, true, {}, "--HELP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.words.begin(), c.words.end())));
    const Read read = readWords(c.words);
    EXPECT_EQ(read.request, c.request);
    EXPECT_EQ(read.dryRun, c.dryRun);
    EXPECT_EQ(read.numbers, c.numbers);
    EXPECT_EQ(read.unknownOption, c.unknownOption.empty() ? "" : "unknown option " + c.unknownOption);
  }
}

TEST(CommandWords, LooksLikeAnOptionIsADashOrSlashBeforeALetter) {
  for (const char* word : {"-x", "/N", "/n", "--x", "-Z9", "--dry-runs"})
    EXPECT_EQ(readWords({word}).unknownOption, "unknown option " + std::string(word));
  for (const char* word : {"", "-", "/", "--", "---x", "-1", "/1", "x-", " -x", "-?", "/?", "-+"})
    EXPECT_EQ(readWords({word}).unknownOption, "") << word;
}

// Quintarr's words are numbers and options only: a word that begins with a byte above
// 0x7F is an option wherever it stands (a pasted dash before "dry-run" must not leave a
// pass to run), told with the option it looks like where there is one.
TEST(CommandWords, AWordBeginningAboveSevenBitsIsAnUnknownOptionToldWithTheOptionItLooksLike) {
  const struct {
    std::vector<const char*> words;
    std::string unknownOption;
  } cases[] = {
      {{"30",
        "\xE2\x80\x94"
        "dry-run"},
       "unknown option \xE2\x80\x94"
       "dry-run (did you mean --dry-run?)"},                                              // em dash
      {{"\xE2\x80\x93n", "30"}, "unknown option \xE2\x80\x93n (did you mean -n?)"},       // en dash
      {{"30", "5", "\xE2\x88\x92n"}, "unknown option \xE2\x88\x92n (did you mean -n?)"},  // minus sign
      {{"30", "5", "20", "\xE2\x80\x94-dry-run"}, "unknown option \xE2\x80\x94-dry-run (did you mean --dry-run?)"},
      {{"\x97help"}, "unknown option \x97help (did you mean --help?)"},  // a Windows editor's dash
      {{"\x96n"}, "unknown option \x96n (did you mean -n?)"},
      {{"\xEF\xBC\x8Dversion"}, "unknown option \xEF\xBC\x8Dversion (did you mean --version?)"},
      {{"\xE2\x88\x92"
        "30"},
       "unknown option \xE2\x88\x92"
       "30"},  // a minus sign before a number
      {{"\xC3\xA9t\xC3\xA9"}, "unknown option \xC3\xA9t\xC3\xA9"},
      {{"\xE2\x80\x94purge"}, "unknown option \xE2\x80\x94purge"},
      // Plain slips keep the plain line.
      {{"-dry-run"}, "unknown option -dry-run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::vector<std::string>(c.words.begin(), c.words.end())));
    const Read read = readWords(c.words);
    EXPECT_EQ(read.request, Request::kRun);
    EXPECT_FALSE(read.dryRun);
    EXPECT_EQ(read.unknownOption, c.unknownOption);
  }
}

}  // namespace
