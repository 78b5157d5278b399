// Every number of every program's command line, spelled as a tired hand or a script
// spells it: a word that is no whole number is a bad command line that touches nothing,
// and a whole number in any spelling is the value meant.

#include <optional>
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

struct Spelling {
  std::string word;
  // The value meant, spelled plainly: nothing for a word that is no whole number.
  std::optional<std::string> meant;
  int wouldRead = 0;  // what the word's leading digits read as, for its refusal
  // The low-16-bit reading of a whole number, as quintarr's numbers take it.
  std::optional<std::string> sixteenBits;
};

const std::vector<Spelling> kSpellings = {
    {"3O", std::nullopt, 3, std::nullopt},  // a letter O
    {"30x", std::nullopt, 30, std::nullopt},
    {"30d", std::nullopt, 30, std::nullopt},
    {"1e3", std::nullopt, 1, std::nullopt},
    {"1,000", std::nullopt, 1, std::nullopt},
    {"0x10", std::nullopt, 0, std::nullopt},
    {"0.5", std::nullopt, 0, std::nullopt},
    {"3\xEF\xBC\x90", std::nullopt, 3, std::nullopt},  // a full-width zero after an ASCII 3
    {"30\r", "30", 0, std::nullopt},
    {" 30", "30", 0, std::nullopt},
    {"+30", "30", 0, std::nullopt},
    {"030", "30", 0, std::nullopt},
    {"-0", "0", 0, std::nullopt},
    {"70000", "70000", 0, "4464"},
    {"65536", "65536", 0, "0"},
};

// quintarr's words for a number in each place, and the name the place goes by.
struct Place {
  const char* name;
  std::vector<std::string> (*words)(const std::string& number);
};

const Place kPlaces[] = {
    {"DAYS", [](const std::string& n) { return std::vector<std::string>{n}; }},
    {"LOWER",
     [](const std::string& n) {
       return std::vector<std::string>{"30", n, "32767"};
     }},
    {"UPPER",
     [](const std::string& n) {
       return std::vector<std::string>{"30", "-5", n};
     }},
};

// Users in every window above, whom a delete pass deletes and an undelete pass undeletes.
std::vector<USERSDATA> users() {
  std::vector<USERSDATA> all;
  for (int i = 0; i < 30; ++i)
    all.push_back(
        makeUser("Caller " + std::to_string(i + 1), "01/01/90", static_cast<int16_t>(10 + i % 3), false, i % 3 == 1));
  // Recent callers, whom a purge of 30 days deletes within the next days: a due list of
  // 30 days names them, and a longer DAYS leaves them alone.
  const int64_t today = kDecember22 / 86400;
  for (const int64_t daysAgo : {20, 26})
    all.push_back(makeUser("Recent " + std::to_string(daysAgo), storedDate(today - daysAgo), 10, false, false));
  return all;
}

std::string hostText(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::string lowBitsNote(const Spelling& s) {
  return s.sixteenBits ? *s.meant + " reads as " + *s.sixteenBits + ": only the low 16 bits count\n" : "";
}

std::vector<std::string> withFront(std::vector<std::string> words, const std::vector<std::string>& front) {
  words.insert(words.begin(), front.begin(), front.end());
  return words;
}

// quintarr run with `words` and with `plain` on twin trees is one run: the same standard
// output, report, records and status, and standard error with `note` (one line, or
// none) in front.
void expectRunsAlike(const std::vector<std::string>& words, const std::vector<std::string>& plain,
                     const std::string& note) {
  TempDir given, same;
  writeBbs(given.path(), users());
  writeBbs(same.path(), users());
  const ChildResult a = runProgram(quintarrCommand(words, given.path(), kDecember22));
  const ChildResult b = runProgram(quintarrCommand(plain, same.path(), kDecember22));
  EXPECT_EQ(a.exitCode, b.exitCode);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, (note.empty() ? "" : dosText("quintarr: " + note)) + b.err);
  EXPECT_EQ(readFile(given.file("QUINTARR.OUT")), readFile(same.file("QUINTARR.OUT")));
  EXPECT_TRUE(readFile(given.file("MWORK/USERS.DAT")) == readFile(same.file("MWORK/USERS.DAT")));
}

// The same of quintarr-list --preview with the words, in the BBS at dir.
void expectPreviewsAlike(const std::string& dir, const std::vector<std::string>& words,
                         const std::vector<std::string>& plain, const std::string& note) {
  const ChildResult a =
      runProgram(programCommand(QUINTARR_LIST_BINARY, withFront(words, {"--preview"}), dir, kDecember22));
  const ChildResult b =
      runProgram(programCommand(QUINTARR_LIST_BINARY, withFront(plain, {"--preview"}), dir, kDecember22));
  EXPECT_EQ(a.exitCode, b.exitCode);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, (note.empty() ? "" : "quintarr-list: " + note) + b.err);
}

// The run and the preview: the refusal of each word that is no whole number, and the
// run of each whole number beside the run of its plain spelling, on twin trees.
TEST(NumbersRead, EveryNumberOfQuintarrAndOfThePreviewIsAWholeNumberOrABadCommandLine) {
  TempDir refused;
  writeBbs(refused.path(), users());
  const auto before = treeSnapshot(refused.path());
  const std::string previewUsage = hostText(quintarrUsage(std::string(QUINTARR_LIST_BINARY) + " --preview"));
  for (const Spelling& s : kSpellings) {
    for (const Place& place : kPlaces) {
      const std::vector<std::string> words = place.words(s.word);
      SCOPED_TRACE(std::string(place.name) + " " + testing::PrintToString(words));
      if (!s.meant) {
        const std::string line = std::string(place.name) + " \"" + s.word +
                                 "\" is not a whole number (it would read as " + std::to_string(s.wouldRead) + ")\n";
        const ChildResult run = runProgram(quintarrCommand(words, refused.path(), kDecember22));
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, dosText(kBanner));
        EXPECT_EQ(run.err, quintarrUsage(QUINTARR_BINARY) + dosText("quintarr: " + line));
        const ChildResult dryRun =
            runProgram(quintarrCommand(withFront(words, {"--dry-run"}), refused.path(), kDecember22));
        EXPECT_EQ(dryRun.exitCode, 2);
        EXPECT_EQ(dryRun.err, quintarrUsage(QUINTARR_BINARY) + dosText("quintarr: " + line) + nothingWritten());
        const ChildResult preview = runProgram(
            programCommand(QUINTARR_LIST_BINARY, withFront(words, {"--preview"}), refused.path(), kDecember22));
        EXPECT_EQ(preview.exitCode, 2);
        EXPECT_EQ(preview.out, "");
        EXPECT_EQ(preview.err, previewUsage + "quintarr-list: " + line);
        EXPECT_TRUE(treeSnapshot(refused.path()) == before);
        continue;
      }
      const std::vector<std::string> plain = place.words(s.sixteenBits ? *s.sixteenBits : *s.meant);
      const std::string note = s.sixteenBits ? lowBitsNote(s) : "";
      expectRunsAlike(words, plain, note);
      expectPreviewsAlike(refused.path(), words, plain, note);
      EXPECT_TRUE(treeSnapshot(refused.path()) == before);
    }
  }
}

// The ages table's LOWER and UPPER, and quintarr-undo's --record, by the same rule; a
// record number is a number of 32 bits, not of 16.
TEST(NumbersRead, TheAgesTableAndTheUndosRecordReadNumbersByTheSameRule) {
  TempDir bbs;
  writeBbs(bbs.path(), users());
  ASSERT_EQ(runProgram(quintarrCommand({"30"}, bbs.path(), kDecember22)).exitCode, 1);
  const auto before = treeSnapshot(bbs.path());
  const std::string tryHelp = "quintarr-list: Try 'quintarr-list --help' for more information.\n";
  const Place agesPlaces[] = {
      {"LOWER",
       [](const std::string& n) {
         return std::vector<std::string>{"--ages", n, "32767"};
       }},
      {"UPPER",
       [](const std::string& n) {
         return std::vector<std::string>{"--ages", "-5", n};
       }},
  };
  for (const Spelling& s : kSpellings) {
    for (const Place& place : agesPlaces) {
      const std::vector<std::string> words = place.words(s.word);
      SCOPED_TRACE(testing::PrintToString(words));
      const ChildResult ages = runProgram(programCommand(QUINTARR_LIST_BINARY, words, bbs.path(), kDecember22));
      if (!s.meant) {
        EXPECT_EQ(ages.exitCode, 2);
        EXPECT_EQ(ages.out, "");
        EXPECT_EQ(ages.err, std::string("quintarr-list: ") + place.name + " \"" + s.word +
                                "\" is not a whole number (it would read as " + std::to_string(s.wouldRead) + ")\n" +
                                tryHelp);
      } else {
        const std::vector<std::string> plain = place.words(s.sixteenBits ? *s.sixteenBits : *s.meant);
        const ChildResult same = runProgram(programCommand(QUINTARR_LIST_BINARY, plain, bbs.path(), kDecember22));
        EXPECT_EQ(ages.exitCode, same.exitCode);
        EXPECT_EQ(ages.out, same.out);
        EXPECT_EQ(ages.err, (s.sixteenBits ? "quintarr-list: " + lowBitsNote(s) : "") + same.err);
      }
      EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
    }
    const std::vector<std::string> words = {"--dry-run", "--record", s.word, "QUINTARR.UND"};
    SCOPED_TRACE(testing::PrintToString(words));
    const ChildResult undo = runProgram(programCommand(QUINTARR_UNDO_BINARY, words, bbs.path(), kDecember22));
    if (!s.meant || *s.meant == "0") {
      EXPECT_EQ(undo.exitCode, 2);
      EXPECT_EQ(undo.out, "");
      EXPECT_EQ(undo.err, dosText("quintarr-undo: --record needs a record number from 1 to 2147483647, not " + s.word +
                                  "; see quintarr-undo --help\n"));
    } else {
      const ChildResult same = runProgram(programCommand(
          QUINTARR_UNDO_BINARY, {"--dry-run", "--record", *s.meant, "QUINTARR.UND"}, bbs.path(), kDecember22));
      EXPECT_EQ(undo.exitCode, same.exitCode);
      EXPECT_EQ(undo.out, same.out);
      EXPECT_EQ(undo.err, same.err);
      if (*s.meant == "30") {
        EXPECT_NE(undo.out.find(dosText("record 30: undeleted -- Caller 30\n")), std::string::npos) << undo.out;
      }
    }
    EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
  }
}

// The due list's N and the pass's numbers after it, by the same rule: N is a number of
// days from 1 to 32767, never read by its low 16 bits; DAYS, LOWER and UPPER are the
// preview's, and DAYS 0 is refused as no delete pass.
TEST(NumbersRead, TheDueListReadsItsNumbersByTheSameRule) {
  TempDir bbs;
  writeBbs(bbs.path(), users());
  const auto before = treeSnapshot(bbs.path());
  const std::string tryHelp = "quintarr-list: Try 'quintarr-list --help' for more information.\n";
  const std::string dueUsage = hostText(quintarrUsage(std::string(QUINTARR_LIST_BINARY) + " --due 7"));
  const Place duePlaces[] = {
      {"--due",
       [](const std::string& n) {
         return std::vector<std::string>{"--due", n, "30"};
       }},
      {"DAYS",
       [](const std::string& n) {
         return std::vector<std::string>{"--due", "7", n};
       }},
      {"LOWER",
       [](const std::string& n) {
         return std::vector<std::string>{"--due", "7", "30", n, "32767"};
       }},
      {"UPPER",
       [](const std::string& n) {
         return std::vector<std::string>{"--due", "7", "30", "-5", n};
       }},
  };
  for (const Spelling& s : kSpellings) {
    for (const Place& place : duePlaces) {
      const bool days = place.name == std::string("--due");
      const std::vector<std::string> words = place.words(s.word);
      SCOPED_TRACE(testing::PrintToString(words));
      const ChildResult due = runProgram(programCommand(QUINTARR_LIST_BINARY, words, bbs.path(), kDecember22));
      EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
      if (!s.meant) {
        const std::string line = std::string("quintarr-list: ") + place.name + " \"" + s.word +
                                 "\" is not a whole number (it would read as " + std::to_string(s.wouldRead) + ")\n";
        EXPECT_EQ(due.exitCode, 2);
        EXPECT_EQ(due.out, "");
        EXPECT_EQ(due.err, days ? line + tryHelp : dueUsage + line);
        continue;
      }
      // N by its value, out of range refused: 0, 70000, 65536.
      if (days && (*s.meant == "0" || s.sixteenBits)) {
        EXPECT_EQ(due.exitCode, 2);
        EXPECT_EQ(due.err,
                  "quintarr-list: --due takes a number of days from 1 to 32767, not \"" + s.word + "\"\n" + tryHelp);
        continue;
      }
      const std::vector<std::string> plain = place.words(s.sixteenBits ? *s.sixteenBits : *s.meant);
      const ChildResult same = runProgram(programCommand(QUINTARR_LIST_BINARY, plain, bbs.path(), kDecember22));
      EXPECT_EQ(due.exitCode, same.exitCode);
      EXPECT_EQ(due.out, same.out);
      EXPECT_EQ(
          withoutUserFileLine(due.err, "quintarr-list"),
          (s.sixteenBits ? "quintarr-list: " + lowBitsNote(s) : "") + withoutUserFileLine(same.err, "quintarr-list"));
      if (days) {
        EXPECT_EQ(due.out.rfind("Users whom quintarr 30 0 40 would delete in the next 30 days but not today", 0), 0u)
            << due.out;
      }
    }
  }
}

}  // namespace

namespace {

// --most's N by the same rule, in the run, its dry run and the preview; a ceiling is a
// count of users, of 32 bits, so 70000 and 65536 are what they say.
TEST(NumbersRead, TheCeilingReadsItsNumberByTheSameRule) {
  TempDir refused;
  writeBbs(refused.path(), users());
  const auto before = treeSnapshot(refused.path());
  const std::string tryHelp = "quintarr-list: Try 'quintarr-list --help' for more information.\n";
  for (const Spelling& s : kSpellings) {
    const std::vector<std::string> words = {"--most", s.word, "30"};
    SCOPED_TRACE(testing::PrintToString(words));
    if (!s.meant) {
      const std::string line =
          "--most \"" + s.word + "\" is not a whole number (it would read as " + std::to_string(s.wouldRead) + ")\n";
      for (const bool dryRun : {false, true}) {
        const ChildResult run =
            runProgram(quintarrCommand(dryRun ? withFront(words, {"-n"}) : words, refused.path(), kDecember22));
        EXPECT_EQ(run.exitCode, 2) << dryRun;
        EXPECT_EQ(run.out, dosText(kBanner)) << dryRun;
        EXPECT_EQ(run.err, quintarrUsage(QUINTARR_BINARY) + dosText("quintarr: " + line)) << dryRun;
      }
      const ChildResult preview = runProgram(
          programCommand(QUINTARR_LIST_BINARY, withFront(words, {"--preview"}), refused.path(), kDecember22));
      EXPECT_EQ(preview.exitCode, 2);
      EXPECT_EQ(preview.out, "");
      EXPECT_EQ(preview.err, "quintarr-list: " + line + tryHelp);
      EXPECT_TRUE(treeSnapshot(refused.path()) == before);
      continue;
    }
    const std::vector<std::string> plain = {"--most", *s.meant, "30"};
    expectRunsAlike(words, plain, "");
    expectPreviewsAlike(refused.path(), words, plain, "");
    EXPECT_TRUE(treeSnapshot(refused.path()) == before);
  }
  // The ceiling of 0 that "-0" means stops the run, which would delete users: the spelling
  // is read as meant, not left out.
  TempDir zero;
  writeBbs(zero.path(), users());
  EXPECT_EQ(runProgram(quintarrCommand({"--most", "-0", "30"}, zero.path(), kDecember22)).exitCode, 4);
}

}  // namespace
