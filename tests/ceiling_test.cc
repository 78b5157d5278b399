// The ceiling of a run (--most): the words it is read from, what a look counts toward it
// in each mode, the ceiling a share gives, and the lines that tell of it.

#include "purge/rules/ceiling.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"

namespace {

// Local midnight of 15 January 1995 five hours west of UTC.
constexpr int32_t kMidnightJan15 = 790146000;

// Takes the flags as record bits and hands them to makeUser as two separate truths; bits other
// than locked out and deleted are dropped.
USERSDATA user(int16_t level, const char* lastCall, uint8_t flags) {
  return makeUser("Some User", lastCall, level, (flags & kLockedOutBit) != 0, (flags & kDeletedBit) != 0);
}

// The cutoff is fixed and does not follow from days, so in these tests days only picks the mode:
// 365 stands for delete mode, 0 for undelete mode. The other settings keep their defaults, whose
// window takes in level 10 but not level 50.
PassSettings settingsFor(int16_t days) {
  PassSettings settings;
  settings.DAYS = days;
  settings.cutoff = kMidnightJan15;
  settings.zone = TimeZone{5 * 3600, true};
  return settings;
}

// A word given to --most and what readCeiling must make of it; `percent` is looked at only when a
// number is expected.
struct Word {
  const char* word;
  std::optional<int32_t> number;  // nothing: refused
  bool percent;
};

TEST(Ceiling, ReadsANumberOrAShareAndNothingElse) {
  const Word words[] = {
      {"40", 40, false},
      {"0", 0, false},
      {"030", 30, false},  // never octal
      {"+40", 40, false},
      {"-0", 0, false},
      {"2147483647", 2147483647, false},
      {"40%", 40, true},
      {"0%", 0, true},
      {"100%", 100, true},
      {" 40", 40, false},
      {"40 ", 40, false},
      {"40\r", 40, false},  // the CR of a script with DOS line ends
      {"40%\r", 40, true},
      {"2147483648", std::nullopt, false},  // beyond 32 bits: no wrapping round
      {"99999999999999999999", std::nullopt, false},
      {"101%", std::nullopt, false},
      {"-1", std::nullopt, false},
      {"-5%", std::nullopt, false},
      {"4O", std::nullopt, false},  // letter O
      {"40x", std::nullopt, false},
      {"40 %", std::nullopt, false},
      {"%40", std::nullopt, false},
      {"40%%", std::nullopt, false},
      {"4,0", std::nullopt, false},
      {"1e3", std::nullopt, false},
      {"0x10", std::nullopt, false},
      {"0.5", std::nullopt, false},
      {"3\xEF\xBC\x90", std::nullopt, false},  // a full-width zero after a 3
      {"", std::nullopt, false},
      {"%", std::nullopt, false},
      {"4 0", std::nullopt, false},
  };
  for (const Word& w : words) {
    const std::optional<Ceiling> read = readCeiling(w.word);
    // An assertion, not an expectation: it ends the test on a mismatch, so that below this line
    // `read` and `w.number` are either both set or both empty and can be dereferenced.
    ASSERT_EQ(read.has_value(), w.number.has_value()) << '"' << w.word << '"';
    if (!read) continue;
    EXPECT_EQ(read->number, *w.number) << w.word;
    EXPECT_EQ(read->percent, w.percent) << w.word;
  }
}

// The reasons are told apart: a share above 100, digits followed by something else, a number
// beyond 32 bits, a negative number. For digits with a tail the line also gives the number they
// would have read as, 4 for "4O".
TEST(Ceiling, TellsWhyAWordIsNoCeiling) {
  EXPECT_EQ(badCeilingLine("150%"), "--most \"150%\" is more than 100%");
  EXPECT_EQ(badCeilingLine("4O"), "--most \"4O\" is not a whole number (it would read as 4)");
  EXPECT_EQ(badCeilingLine("4O%"), "--most \"4O%\" is not a whole number (it would read as 4)");
  // A trailing CR alone is accepted by readCeiling, so here it is the x that spoils the word; the
  // CR only adds the remark about DOS line ends, and stays in the quoted word.
  EXPECT_EQ(badCeilingLine("40x\r"),
            "--most \"40x\r\" is not a whole number (it would read as 40) (the script has DOS line ends?)");
  EXPECT_EQ(badCeilingLine("2147483648"), "--most \"2147483648\" is not a whole number of 32 bits");
  EXPECT_EQ(badCeilingLine("-1"), "--most \"-1\" is negative: a ceiling is a number of users, or a share of them");
  EXPECT_EQ(ceilingWords(Ceiling{40, false}), "--most 40");
  EXPECT_EQ(ceilingWords(Ceiling{30, true}), "--most 30%");
}

// One record of a look, and what it counts: whether the rules look at it in the mode,
// and whether the pass would change it.
struct Seen {
  const char* what;
  int16_t days;
  uint8_t flags;
  int16_t level;
  const char* lastCall;
  bool kept;
  bool lookedAt;
  bool change;
};

// Being looked at and being changed are separate counts. A recent caller or a level outside the
// window is looked at without being a change, while a locked-out or kept record is neither, even
// if it is otherwise due.
TEST(Ceiling, ALookCountsTheRecordsTheRulesLookAtAndTheChanges) {
  const uint8_t del = kDeletedBit, lock = kLockedOutBit;
  const Seen cases[] = {
      {"delete mode, due", 365, 0, 10, "01/01/80", false, true, true},
      {"delete mode, recent", 365, 0, 10, "01/16/95", false, true, false},
      {"delete mode, blank last call", 365, 0, 10, "", false, true, false},
      {"delete mode, outside the window but not deleted", 365, 0, 50, "01/01/80", false, true, false},
      {"delete mode, already deleted", 365, del, 10, "01/01/80", false, false, false},
      {"delete mode, locked out", 365, lock, 10, "01/01/80", false, false, false},
      {"delete mode, due but kept", 365, 0, 10, "01/01/80", true, false, false},
      {"undelete mode, deleted", 0, del, 10, "", false, true, true},
      {"undelete mode, deleted outside the window", 0, del, 50, "", false, true, false},
      {"undelete mode, not deleted", 0, 0, 10, "", false, false, false},
      {"undelete mode, deleted and locked out", 0, del | lock, 10, "", false, false, false},
      {"undelete mode, deleted but kept", 0, del, 10, "", true, false, false},
  };
  for (const Seen& c : cases) {
    // A fresh look for each case, so both counts can only be 0 or 1.
    CeilingLook look;
    look.see(7, user(c.level, c.lastCall, c.flags), settingsFor(c.days), c.kept);
    EXPECT_EQ(look.lookedAt(), c.lookedAt ? 1 : 0) << c.what;
    EXPECT_EQ(look.changes(), c.change ? 1 : 0) << c.what;
    // Record 7 must be remembered by its number exactly when it is a change; being looked at is
    // not enough.
    EXPECT_EQ(look.counted(7), c.change) << c.what;
  }
}

// A look at these records, in order: due (1), recent (2), due (3), locked out (4), due (5).
CeilingLook lookAtFive() {
  const PassSettings settings = settingsFor(365);
  CeilingLook look;
  // `recent` called on 16 January 1995, the day after the cutoff, and `due` in 1980, long before
  // it.
  const USERSDATA due = user(10, "01/01/80", 0), recent = user(10, "01/16/95", 0), locked = user(10, "", kLockedOutBit);
  const USERSDATA users[] = {due, recent, due, locked, due};
  // Record numbers start at 1 and the array at 0. Records 1, 3 and 5 become changes, record 2 is
  // only looked at, and record 4 counts for nothing, which gives 3 changes of 4 looked at.
  for (int32_t i = 1; i <= 5; ++i) look.see(i, users[i - 1], settings, false);
  return look;
}

TEST(Ceiling, CountsTheRecordsOfTheChangesByTheirNumbers) {
  const CeilingLook look = lookAtFive();
  ASSERT_EQ(look.changes(), 3);
  EXPECT_EQ(look.lookedAt(), 4);
  std::vector<int32_t> counted;
  // Goes one past the records seen on both sides, so that 0 and 6 must come out as not counted.
  for (int32_t i = 0; i <= 6; ++i)
    if (look.counted(i)) counted.push_back(i);
  EXPECT_EQ(counted, (std::vector<int32_t>{1, 3, 5}));
}

// A ceiling, the number of users it comes to for a given look, and whether that look's changes
// exceed it.
struct Limit {
  Ceiling ceiling;
  int32_t limit;
  bool over;
};

// Reaching the ceiling is allowed and only exceeding it stops the run. A share is taken of the
// records looked at, not of the changes: 74% of 4 is 2.96, which becomes 2, and 3 changes are over
// it.
TEST(Ceiling, StopsTheRunOnlyAboveTheCeilingAndRoundsAShareDown) {
  const CeilingLook look = lookAtFive();  // 3 changes of 4 records looked at
  const Limit limits[] = {
      {{3, false}, 3, false},                           // at the ceiling
      {{4, false}, 4, false},                           // under
      {{2, false}, 2, true},                            // over
      {{0, false}, 0, true},   {{75, true}, 3, false},  // 75% of 4 is 3: at
      {{74, true}, 2, true},                            // 2.96 rounded down: over
      {{100, true}, 4, false}, {{0, true}, 0, true},
  };
  for (const Limit& l : limits) {
    EXPECT_EQ(ceilingFor(l.ceiling, look), l.limit) << ceilingWords(l.ceiling);
    EXPECT_EQ(overCeiling(l.ceiling, look), l.over) << ceilingWords(l.ceiling);
  }
  // No change is over no ceiling, 0 included.
  EXPECT_FALSE(overCeiling(Ceiling{0, false}, CeilingLook{}));
  // With no records looked at, a share is reckoned of 0 and must still give a ceiling that nothing
  // exceeds.
  EXPECT_FALSE(overCeiling(Ceiling{0, true}, CeilingLook{}));
}

// The count and the resulting limit both lie beyond 16 bits: 100000 cut to 16 bits would be 34464,
// and 33% of that 11373 instead of 33000.
TEST(Ceiling, AShareOfAFileWiderThanSixteenBitsIsReckonedInFull) {
  CeilingLook look;
  const PassSettings settings = settingsFor(365);
  const USERSDATA recent = user(10, "01/16/95", 0);
  // Every record is recent, so there are 100000 looked at and no changes; the limit below can come
  // only from the records looked at.
  for (int32_t i = 1; i <= 100000; ++i) look.see(i, recent, settings, false);
  EXPECT_EQ(ceilingFor(Ceiling{33, true}, look), 33000);
}

// The third argument picks the word "deleted" or "undeleted"; the look itself does not, since the
// same delete-mode look serves for both.
TEST(Ceiling, TellsTheEndAndTheUsersLeftInTheRunsWords) {
  const CeilingLook look = lookAtFive();
  EXPECT_EQ(overCeilingText(Ceiling{2, false}, look, true),
            "3 users would be deleted, more than the ceiling of 2: nothing was changed");
  // For a share, the line gives the limit it came to and then how it was reached: 50% of the 4
  // records looked at is 2.
  EXPECT_EQ(overCeilingText(Ceiling{50, true}, look, false),
            "3 users would be undeleted, more than the ceiling of 2 (50% of 4): nothing was changed");
  // The fourth argument turns the line from what happened into what the run would do.
  EXPECT_EQ(overCeilingText(Ceiling{2, false}, look, true, true),
            "3 users would be deleted, more than the ceiling of 2: the run would end there, and nothing would be "
            "changed");
  EXPECT_EQ(withinCeilingText(Ceiling{3, false}, look, true), "3 users would be deleted, within the ceiling of 3");
  // A single change, to check that the line says "1 user" and not "1 users".
  CeilingLook one;
  one.see(1, user(10, "01/01/80", 0), settingsFor(365), false);
  EXPECT_EQ(overCeilingText(Ceiling{0, false}, one, true),
            "1 user would be deleted, more than the ceiling of 0: nothing was changed");
  EXPECT_EQ(leftForNextRunText(12, "Bob Baker", true),
            "record 12 (Bob Baker) would be deleted now, but was not among the users counted before the pass: left "
            "as it is, for the next run");
}

}  // namespace
