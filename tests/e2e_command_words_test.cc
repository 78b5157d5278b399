// The built program's command line on a real BBS: words that are no numbers and words
// that look like options are refused before a pass can run, and numbers that begin
// with digits are read as they always were.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

// Users whom every mode changes: a delete pass deletes the first, an undelete pass
// undeletes the second; both have levels that every window below holds.
const std::vector<USERSDATA> kUsers = {
    makeUser("Old Caller", "01/01/90", 10, false, false),
    makeUser("Gone Caller", "01/01/90", 12, false, true),
};

struct Words {
  const char* what;
  std::vector<std::string> args;
};

TEST(CommandWordsRun, AWordTakenWithoutADigitOrAnyOptionLikeWordIsABadCommandLineThatTouchesNothing) {
  std::vector<Words> cases;
  // Read as 0 these would undelete; nobody typed them to mean that.
  // The line after the usage names the word.
  std::vector<std::string> words;
  for (const char* word : {"abc", "", "-", "+", " ", " -", "x7", "--"}) {
    cases.push_back({"DAYS", {word}});
    cases.push_back({"LOWER", {"30", word, "20"}});
    cases.push_back({"UPPER", {"30", "5", word}});
    words.insert(words.end(), 3, word);
  }
  TempDir bbs;
  writeBbs(bbs.path(), kUsers);
  const auto before = treeSnapshot(bbs.path());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Words& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + " " + testing::PrintToString(c.args));
    const ChildResult result = runProgram(quintarrCommand(c.args, bbs.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, dosText(kBanner));
    EXPECT_EQ(result.err, quintarrUsage(QUINTARR_BINARY) + dosText(std::string(QUINTARR_BINARY) + ": " + c.what + " \"" +
                                                                   words[i] + "\" is not a whole number of 32 bits\n"));
    EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
  }

  // A word that looks like an option is refused wherever it stands, taken or not, with a
  // line that names it; so is a mistyped --dry-run.
  std::vector<Words> options;
  for (const char* word : {"-x", "/N", "--preview", "--Dry-run", "-dry-run", "/n", "-help"}) {
    options.push_back({word, {word}});
    options.push_back({word, {"30", word}});
    options.push_back({word, {"30", "5", word}});
    options.push_back({word, {"30", "5", "20", "junk", word}});
  }
  for (const Words& c : options) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildResult result = runProgram(quintarrCommand(c.args, bbs.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, dosText(kBanner));
    EXPECT_EQ(result.err, quintarrUsage(QUINTARR_BINARY) + dosText(std::string(QUINTARR_BINARY) + ": unknown option " +
                                                                   c.what + "; see " + QUINTARR_BINARY + " --help\n"));
    EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
  }
}

TEST(CommandWordsRun, AnUnknownOptionIsRefusedBeforeTheBbsIsLookedFor) {
  // Outside a BBS a bad number is found after start-up, which creates SYSDAT2.DAT; an
  // unknown option is found before anything is opened.
  TempDir empty;
  const ChildResult result = runProgram(quintarrCommand({"--preview"}, empty.path(), kDecember22));
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(listDirectory(empty.path()).empty());
}

TEST(CommandWordsRun, WordsThatBeginWithDigitsAndWordsNotTakenReadAsTheyAlwaysDid) {
  const struct {
    std::vector<std::string> given, same;
  } cases[] = {
      {{"30x"}, {"30"}},
      {{" +5"}, {"5"}},
      {{"\t0days"}, {"0"}},
      {{"30", "abc"}, {"30"}},
      {{"30", " 5", "20x"}, {"30", "5", "20"}},
      {{"30", "5", "20", "junk", ""}, {"30", "5", "20"}},
      {{"-1x"}, {"-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.given));
    TempDir given, same;
    writeBbs(given.path(), kUsers);
    writeBbs(same.path(), kUsers);
    const ChildResult a = runProgram(quintarrCommand(c.given, given.path(), kDecember22));
    const ChildResult b = runProgram(quintarrCommand(c.same, same.path(), kDecember22));
    EXPECT_EQ(a.exitCode, b.exitCode);
    EXPECT_EQ(a.out, b.out);
    // A refused number is named as it was typed, and as it reads.
    if (c.given == std::vector<std::string>{"-1x"}) {
      EXPECT_EQ(a.err, quintarrUsage(QUINTARR_BINARY) +
                           dosText(std::string(QUINTARR_BINARY) + ": DAYS must not be negative: \"-1x\" reads as -1\n"));
    } else {
      EXPECT_EQ(a.err, b.err);
    }
    EXPECT_EQ(readFile(given.file("QUINTARR.OUT")), readFile(same.file("QUINTARR.OUT")));
    EXPECT_TRUE(readFile(given.file("MWORK/USERS.DAT")) == readFile(same.file("MWORK/USERS.DAT")));
  }
}

}  // namespace
