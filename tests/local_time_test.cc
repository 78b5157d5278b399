#include "text/local_time.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ZoneParsing, ReadsDosFormElseFiveHoursWestWithDaylightSaving) {
  struct Case {
    const char* tz;
    int32_t secondsWest;
    bool daylightSaving;
  };
  const Case cases[] = {
      {"EST5EDT", 5 * 3600, true},
      {"PST8PDT", 8 * 3600, true},
      {"GMT0", 0, false},
      {"EST5", 5 * 3600, false},
      {"JST-9", -9 * 3600, false},
      {"MSK-3MSD", -3 * 3600, true},
      {"EST+5EDT", 5 * 3600, true},
      {"cst6cdt", 6 * 3600, true},
      {nullptr, 5 * 3600, true},
      {"", 5 * 3600, true},
      {"Europe/Berlin", 5 * 3600, true},
      {"EST5ED", 5 * 3600, true},
      {"EST5EDTX", 5 * 3600, true},
      {"GMT0 ", 5 * 3600, true},
      {"IST-5:30", 5 * 3600, true},
      {"GMT25", 5 * 3600, true},
      {"PST", 5 * 3600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz == nullptr ? "unset" : c.tz);
    const TimeZone zone = parseTimeZone(c.tz);
    EXPECT_EQ(zone.secondsWest, c.secondsWest);
    EXPECT_EQ(zone.daylightSaving, c.daylightSaving);
  }
}

// The DOS rule's start and end days (checked with date -u) as UTC midnights.
struct ChangeYear {
  int32_t year;
  int32_t startDay;  // of April
  int64_t utcStart;
  int32_t endDay;  // of October
  int64_t utcEnd;
};

const ChangeYear changeYears[] = {
    {1986, 27, 514944000, 26, 530668800},
    {1987, 5, 544579200, 25, 562118400},
    {2010, 4, 1270339200, 31, 1288483200},
};

void expectClock(const LocalTime& t, int32_t month, int32_t day, int32_t hour, int32_t minute,
                 int32_t second) {
  EXPECT_EQ(t.month, month);
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.hour, hour);
  EXPECT_EQ(t.minute, minute);
  EXPECT_EQ(t.second, second);
  EXPECT_EQ(t.weekday, 0);
}

TEST(LocalTimeDaylightSaving, SwitchesAtTwoStandardTime) {
  struct Zone {
    const char* tz;
    int64_t standardWest;
  };
  for (const Zone& z : {Zone{"EST5EDT", 5 * 3600}, Zone{"MSK-3MSD", -3 * 3600}}) {
    const TimeZone zone = parseTimeZone(z.tz);
    for (const ChangeYear& y : changeYears) {
      SCOPED_TRACE(std::string(z.tz) + " " + std::to_string(y.year));
      const int64_t start = y.utcStart + 2 * 3600 + z.standardWest;
      expectClock(localTimeOf(start - 1, zone), 4, y.startDay, 1, 59, 59);
      expectClock(localTimeOf(start, zone), 4, y.startDay, 3, 0, 0);

      const int64_t end = y.utcEnd + 2 * 3600 + z.standardWest;
      expectClock(localTimeOf(end - 1, zone), 10, y.endDay, 2, 59, 59);
      expectClock(localTimeOf(end, zone), 10, y.endDay, 2, 0, 0);
      EXPECT_EQ(localTimeOf(end, zone).year, y.year);
    }
  }
}

TEST(RenderTime, FixedTextForm) {
  struct Case {
    const char* tz;
    int64_t t;
    const char* text;
  };
  const Case cases[] = {
      {"EST5EDT", 790128000 + 5 * 3600, "Sun Jan 15 00:00:00 1995\n"},
      {"EST5EDT", 804875696, "Tue Jul 04 12:34:56 1995\n"},  // 16:34:56 UTC, daylight
      {"MSK-3MSD", 1277942400, "Thu Jul 01 04:00:00 2010\n"},  // 00:00 UTC, daylight
      {"GMT0", 825552000 + 3723, "Thu Feb 29 01:02:03 1996\n"},
      {"EST5EDT", 2147483647, "Mon Jan 18 22:14:07 2038\n"},
      {"EST5EDT", 5 * 3600, "Thu Jan 01 00:00:00 1970\n"},
      {"EST5EDT", 0, "Thu Jan 01 00:00:00 1970\n"},  // local 19:00 on 31 December 1969
      {"EST5EDT", -2900000000LL, "Thu Jan 01 00:00:00 1970\n"},
      {"JST-9", -3600, "Thu Jan 01 08:00:00 1970\n"},  // before 1970 in UTC only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.t));
    EXPECT_EQ(renderTime(c.t, parseTimeZone(c.tz)), c.text);
  }
}

}  // namespace
