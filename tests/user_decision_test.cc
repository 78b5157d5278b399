/*
 * Checks which action a user record gets under given pass settings, and what carrying out that
 * action does to the record's bytes. The first test runs decideUser over a table in which many
 * rows sit on a boundary or meet two rules at once, so the table also pins the order of the rules.
 * The second applies actions to a record filled with marker bytes and compares by raw offset.
 */
#include "purge/rules/user_decision.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datafile/records.h"

namespace {

// Local midnight of 15 January 1995 five hours west of UTC: 1995-01-15 05:00 UTC.
constexpr int32_t kMidnightJan15 = 790146000;

// Starts from an all-zero record; lastCall is copied without a length check, so it must fit the
// field with its terminator.
USERSDATA user(int16_t level, const char* lastCall, uint8_t flags) {
  USERSDATA u{};
  std::strcpy(u.name, "Some User");
  std::strcpy(u.lastCall, lastCall);
  u.securityLevel = level;
  u.flags[0] = flags;
  return u;
}

// One row: the user's flags, level and last call, then the pass settings and the action due. In
// the rows, days 0 means undelete mode and 365 delete mode.
struct Case {
  const char* what;
  uint8_t flags;
  int16_t level;
  const char* lastCall;
  int16_t days, lower, upper;
  int32_t cutoff;
  UserAction expected;
};

TEST(UserDecision, FollowsTheDecisionTable) {
  using A = UserAction;
  const int32_t c = kMidnightJan15;
  // In delete mode the deleted bit wins over lockout and level window; in undelete mode lockout
  // wins over it. Both bounds are exclusive and LOWER is tested first, so level 20 with both at 20
  // is skipped as lower. A last call exactly at the cutoff is kept. Unreadable dates act as a time
  // below the January cutoff but not below -5, while a blank one is kept.
  const Case cases[] = {
      {"deleted, delete mode", kDeletedBit, 10, "01/01/95", 365, 0, 40, c, A::kAlreadyDeleted},
      {"deleted and locked out, delete mode", kDeletedBit | kLockedOutBit, 10, "", 365, 0, 40, c, A::kAlreadyDeleted},
      {"deleted outside the window, delete mode", kDeletedBit, 50, "", 365, 0, 40, c, A::kAlreadyDeleted},
      {"locked out", kLockedOutBit, 10, "01/01/80", 365, 0, 40, c, A::kLockedOut},
      {"deleted and locked out, undelete mode", kDeletedBit | kLockedOutBit, 10, "", 0, 0, 40, c, A::kLockedOut},
      {"level equal to LOWER", 0, 0, "01/01/80", 365, 0, 40, c, A::kSkippedLower},
      {"negative level", 0, -5, "01/01/80", 365, 0, 40, c, A::kSkippedLower},
      {"level equal to UPPER", 0, 40, "01/01/80", 365, 0, 40, c, A::kSkippedUpper},
      {"LOWER equal to UPPER, at it", 0, 20, "01/01/80", 365, 20, 20, c, A::kSkippedLower},
      {"LOWER equal to UPPER, above", 0, 21, "01/01/80", 365, 20, 20, c, A::kSkippedUpper},
      {"a day before the cutoff", 0, 39, "01/14/95", 365, 0, 40, c, A::kDelete},
      {"exactly the cutoff", 0, 1, "01/15/95", 365, 0, 40, c, A::kKeep},
      {"after the cutoff", 0, 1, "01/16/95", 365, 0, 40, c, A::kKeep},
      {"blank last call", 0, 10, "", 365, 0, 40, c, A::kKeep},
      {"last call of spaces", 0, 10, "    ", 365, 0, 40, c, A::kKeep},
      {"not a date", 0, 10, "never", 365, 0, 40, c, A::kDelete},
      {"four-digit year", 0, 10, "1/2/1995", 365, 0, 40, c, A::kDelete},
      {"year before 70", 0, 10, "01/02/05", 365, 0, 40, c, A::kDelete},
      {"not a date, negative cutoff", 0, 10, "never", 365, 0, 40, -5, A::kKeep},
      {"deleted in the window, undelete mode", kDeletedBit, 10, "", 0, 0, 40, c, A::kUndelete},
      {"not deleted, undelete mode", 0, 10, "01/01/80", 0, 0, 40, c, A::kNothingToUndelete},
      {"deleted above the window, undelete mode", kDeletedBit, 50, "", 0, 0, 40, c, A::kSkippedUpper},
  };
  for (const Case& k : cases) {
    PassSettings settings;
    settings.DAYS = k.days;
    settings.LOWER = k.lower;
    settings.UPPER = k.upper;
    settings.cutoff = k.cutoff;
    // Five hours west, the zone kMidnightJan15 was worked out in; another offset would shift the
    // rows at the cutoff.
    settings.zone = TimeZone{5 * 3600, true};
    EXPECT_EQ(decideUser(user(k.level, k.lastCall, k.flags), settings), k.expected) << k.what;
  }
}

TEST(UserDecision, ApplyActionChangesTheDeletedBitAndAppliesTheWriteRule) {
  USERSDATA before = user(10, "01/01/80", 0);
  // 410 + 48 = 458, the offset of flags[0] in the checks below.
  std::memset(reinterpret_cast<uint8_t*>(&before) + 410, 0x5A, 48);  // opaque bytes up to flags
  std::memset(before.flags, 0xFF, sizeof before.flags);
  before.flags[0] = 0xFC;  // bits 2-7 set, not deleted, not locked out
  std::memset(before.reserved, 0xA5, sizeof before.reserved);

  USERSDATA deleted = before;
  applyAction(UserAction::kDelete, deleted);
  const auto* was = reinterpret_cast<const uint8_t*>(&before);
  const auto* now = reinterpret_cast<const uint8_t*>(&deleted);
  EXPECT_EQ(std::memcmp(was, now, 458), 0) << "bytes before the flags are kept";
  EXPECT_EQ(now[458], 0xFE) << "the deleted bit set, bits 2-7 kept";
  EXPECT_EQ(now[459], 0x03) << "bits 8 and 9 kept, 10-15 cleared";
  for (int i = 460; i < 1024; ++i) ASSERT_EQ(now[i], 0) << "byte " << i;

  USERSDATA undeleted = deleted;
  applyAction(UserAction::kUndelete, undeleted);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&undeleted)[458], 0xFC);

  // These actions must not apply the write rule either: the 0xFF flag bytes and the filled
  // reserved area stay as they are.
  for (UserAction unchanged : {UserAction::kKeep, UserAction::kLockedOut, UserAction::kNothingToUndelete}) {
    USERSDATA same = before;
    applyAction(unchanged, same);
    EXPECT_EQ(std::memcmp(&same, &before, sizeof same), 0);
  }
}

}  // namespace
