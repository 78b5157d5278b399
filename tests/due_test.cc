// The due list's reckoning: which day a run would first mark a user deleted, decided as
// the runs of those days decide, in zones east and west of UTC and across the days on
// which daylight saving starts and ends.

#include "list/due.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "datafile/records.h"
#include "purge/rules/last_call.h"
#include "purge/rules/user_decision.h"
#include "tests/support/bbs_files.h"

namespace {

constexpr int64_t kDay = 86400;

// 2027-04-01 12:00 EST: daylight saving starts on Sunday 2027-04-04, and 160 days back
// lies 2026-10-23, two days before it ended on Sunday 2026-10-25.
constexpr int64_t kApril1Noon = 1806598800;
// 2026-12-23 05:30 in Tokyo, still 2026-12-22 in UTC.
constexpr int64_t kDecember23Tokyo = 1797971400;
// 2027-10-28 12:00 EDT, three days before daylight saving ends on 2027-10-31.
constexpr int64_t kOctober28Noon = 1824739200;

const TimeZone kEastern{5 * 3600, true};
const TimeZone kTokyo{-9 * 3600, false};
const TimeZone kMoscowSummer{-3 * 3600, true};
const TimeZone kGreenwich{0, false};

PassSettings deletePass(int16_t days, int16_t lower = 0, int16_t upper = 40) {
  PassSettings settings;
  settings.DAYS = days;
  settings.LOWER = lower;
  settings.UPPER = upper;
  return settings;
}

struct DueCase {
  const char* what;
  std::string lastCall;
  int16_t level;
  bool lockedOut, deleted;
  std::optional<int32_t> inDays;
  const char* dueOn;  // when inDays is given
};

void expectDue(const DuePlan& plan, const std::vector<DueCase>& cases) {
  for (const DueCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<int32_t> inDays =
        daysUntilDue(plan, makeUser("Some User", c.lastCall, c.level, c.lockedOut, c.deleted));
    EXPECT_EQ(inDays, c.inDays);
    if (inDays && c.inDays) {
      EXPECT_EQ(dueDate(plan, *inDays), c.dueOn);
    }
  }
}

// Today 2027-04-01 is standard time, and so are the midnights of the next three days;
// from 2027-04-05 midnight is daylight-saving time, an hour earlier. A cutoff 160 whole
// days of seconds before a standard midnight falls at 01:00 of a daylight-saving day
// (up to 2026-10-25), so that day's midnight lies before it and its user goes a day
// early; before a daylight-saving midnight it falls at midnight itself. So the run of
// 2027-04-04 marks nobody new, and that of 2027-04-05 the user of 2026-10-26.
TEST(DueList, TheFirstDayAcrossTheStartOfDaylightSavingIsTheRunsOwn) {
  const DuePlan plan = duePlanFor(deletePass(160), 7, kApril1Noon, kEastern);
  expectDue(
      plan,
      {
          {"160 days back, on a daylight-saving day: marked today", "10/23/126", 10, false, false, std::nullopt, ""},
          {"a day before: marked today", "10/22/126", 10, false, false, std::nullopt, ""},
          {"159 days back", "10/24/126", 10, false, false, 1, "2027-04-02"},
          {"the last daylight-saving day", "10/25/126", 10, false, false, 2, "2027-04-03"},
          {"the first standard day, passed over by 2027-04-04", "10/26/126", 10, false, false, 4, "2027-04-05"},
          {"a standard day", "10/27/126", 10, false, false, 5, "2027-04-06"},
          {"the last day of the seven", "10/29/126", 10, false, false, 7, "2027-04-08"},
          {"due on the eighth day", "10/30/126", 10, false, false, std::nullopt, ""},
          {"recent", "03/31/127", 10, false, false, std::nullopt, ""},
          {"blank, never marked", "", 10, false, false, std::nullopt, ""},
          {"no date, marked today", "never", 10, false, false, std::nullopt, ""},
          {"at LOWER", "10/25/126", 0, false, false, std::nullopt, ""},
          {"at UPPER", "10/25/126", 40, false, false, std::nullopt, ""},
          {"locked out", "10/25/126", 10, true, false, std::nullopt, ""},
          {"already deleted", "10/25/126", 10, false, true, std::nullopt, ""},
      });
  // Fewer days: the user of 2026-10-26 is due only on the fourth.
  expectDue(duePlanFor(deletePass(160), 3, kApril1Noon, kEastern),
            {
                {"due on the fourth day", "10/26/126", 10, false, false, std::nullopt, ""},
                {"due on the second day", "10/25/126", 10, false, false, 2, "2027-04-03"},
            });
}

// In Tokyo it is already 2026-12-23: the days count from there, not from the UTC date.
TEST(DueList, DaysCountFromTodayInTheZoneEastOfUtc) {
  const DuePlan plan = duePlanFor(deletePass(30), 7, kDecember23Tokyo, kTokyo);
  expectDue(plan, {
                      {"31 days back: marked today", "11/22/126", 10, false, false, std::nullopt, ""},
                      {"30 days back", "11/23/126", 10, false, false, 1, "2026-12-24"},
                      {"24 days back", "11/29/126", 10, false, false, 7, "2026-12-30"},
                      {"23 days back", "11/30/126", 10, false, false, std::nullopt, ""},
                  });
}

// Each day of the plan is a run at a moment of that local day: the same from any moment
// of today, a minute after midnight or a minute before the next, also where daylight
// saving ends or starts within the days (whole days of seconds added to a minute after
// midnight land on the day before once the clock has gone back).
TEST(DueList, EachDayIsARunOnThatLocalDayFromAnyMomentOfToday) {
  struct Start {
    const char* what;
    TimeZone zone;
    int64_t noon;    // 12:00 local of today
    int64_t offset;  // seconds from local time to UTC at noon today
  };
  const Start starts[] = {
      {"eastern, spring", kEastern, kApril1Noon, 5 * 3600},
      {"eastern, autumn", kEastern, kOctober28Noon, 4 * 3600},
      {"Moscow with daylight saving, spring", kMoscowSummer, kApril1Noon - 8 * 3600, -3 * 3600},
      {"Tokyo", kTokyo, kDecember23Tokyo + 6 * 3600 + 1800, -9 * 3600},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.what);
    const DuePlan atNoon = duePlanFor(deletePass(90), 10, s.noon, s.zone);
    ASSERT_EQ(atNoon.runs.size(), 11u);
    for (const int64_t moment : {s.noon - 12 * 3600 + 60, s.noon + 12 * 3600 - 60}) {
      const DuePlan plan = duePlanFor(deletePass(90), 10, moment, s.zone);
      EXPECT_EQ(plan.today, atNoon.today);
      for (size_t k = 1; k < plan.runs.size(); ++k) {
        SCOPED_TRACE("day " + std::to_string(k));
        EXPECT_EQ(plan.runs[k].today, atNoon.runs[k].today);
        EXPECT_EQ(plan.runs[k].cutoff, atNoon.runs[k].cutoff);
      }
    }
    const int64_t localDay = (s.noon - s.offset) / kDay;
    EXPECT_EQ(atNoon.today, localDay);
    for (size_t k = 0; k < atNoon.runs.size(); ++k) {
      SCOPED_TRACE("day " + std::to_string(k));
      // The run of a noon k days on (daylight saving moves it an hour at most).
      const PassSettings run = settingsAt(deletePass(90), s.noon + static_cast<int64_t>(k) * kDay, s.zone);
      EXPECT_EQ(atNoon.runs[k].today, run.today);
      EXPECT_EQ(atNoon.runs[k].cutoff, run.cutoff);
      EXPECT_EQ(atNoon.runs[k].zone.secondsWest, s.zone.secondsWest);
      EXPECT_EQ(dueDate(atNoon, static_cast<int32_t>(k)), isoDate(localDay + static_cast<int64_t>(k)));
    }
  }
}

// The widest N: a plan of every day up to 32767 days on (about 90 years), in which a
// user far ahead is found on the first day that marks it, past the end of 32-bit time:
// a last call of 2037-12-31 is 30 days old on 2038-01-30 and marked on 2038-01-31,
// 3958 days from 2027-04-01.
TEST(DueList, TheWidestNumberOfDaysIsPlannedToItsLastDay) {
  const DuePlan plan = duePlanFor(deletePass(30), INT16_MAX, kApril1Noon, kEastern);
  ASSERT_EQ(plan.runs.size(), static_cast<size_t>(INT16_MAX) + 1);
  expectDue(plan, {
                      {"a last call at the end of 2037", "12/31/137", 10, false, false, 3958, "2038-01-31"},
                      {"30 days back", storedDate(plan.today - 30), 10, false, false, 1, "2027-04-02"},
                      {"blank", "", 10, false, false, std::nullopt, ""},
                  });
}

// The first day found is the first day on which a run marks the user, for a user a day
// around the days that become due, in every zone, DAYS and number of days: asked day by
// day.
TEST(DueList, TheFirstDayFoundIsTheFirstRunThatMarks) {
  struct Start {
    TimeZone zone;
    int64_t now;
  };
  const Start starts[] = {{kEastern, kApril1Noon},
                          {kEastern, kOctober28Noon},
                          {kMoscowSummer, kApril1Noon},
                          {kTokyo, kDecember23Tokyo},
                          {kGreenwich, kApril1Noon + 11 * 3600}};
  for (const Start& s : starts) {
    for (const int16_t days : {1, 160, 365}) {
      for (const int16_t next : {1, 7, 400}) {
        SCOPED_TRACE("west " + std::to_string(s.zone.secondsWest) + ", DAYS " + std::to_string(days) + ", " +
                     std::to_string(next) + " days");
        const DuePlan plan = duePlanFor(deletePass(days), next, s.now, s.zone);
        int32_t due = 0;
        // The users due are those of DAYS - next + 1 to DAYS days back, give or take a
        // day: the users asked run a few days past both ends.
        for (int64_t back = days - next - 3; back <= days + 3; ++back) {
          const USERSDATA user = makeUser("Some User", storedDate(plan.today - back), 10, false, false);
          std::optional<int32_t> first;
          if (decideUser(user, plan.runs[0]) != UserAction::kDelete)
            for (size_t k = 1; k < plan.runs.size() && !first; ++k)
              if (decideUser(user, plan.runs[k]) == UserAction::kDelete) first = static_cast<int32_t>(k);
          ASSERT_EQ(daysUntilDue(plan, user), first) << storedDate(plan.today - back);
          if (first) ++due;
        }
        // A user for each day: about as many due as days asked, within the hour that
        // daylight saving moves a cutoff.
        EXPECT_GE(due, next - 1);
        EXPECT_LE(due, next + 1);
      }
    }
  }
}

}  // namespace
