/*
 * Checks the path from a TZ value to local time: parseTimeZone turns the text into an offset and a
 * daylight flag, and localTimeOf and renderTime apply these to seconds since 1970 UTC. The last
 * two tests cover what is said of a value that cannot be read, a proposed DOS form and the words
 * naming the zone in use. Expected values are literals, so the host's own zone plays no part in
 * them.
 */
#include "text/local_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ZoneParsing, ReadsDosFormElseFiveHoursWestWithDaylightSaving) {
  struct Case {
    const char* tz;
    // Positive west of UTC, as in TZ itself, so local time is UTC minus this: JST-9 gives -32400
    // and a clock nine hours ahead.
    int32_t secondsWest;
    bool daylightSaving;
  };
  // The value must match to its end: a trailing blank, a fourth daylight letter, minutes, 25 hours
  // or no hours at all gives the same zone as an unset TZ. EST5 shares that zone's offset, so its
  // false flag is what shows it was read.
  const Case cases[] = {
      {"EST5EDT", 5 * 3600, true},  {"PST8PDT", 8 * 3600, true},       {"GMT0", 0, false},
      {"EST5", 5 * 3600, false},    {"JST-9", -9 * 3600, false},       {"MSK-3MSD", -3 * 3600, true},
      {"EST+5EDT", 5 * 3600, true}, {"cst6cdt", 6 * 3600, true},       {nullptr, 5 * 3600, true},
      {"", 5 * 3600, true},         {"Europe/Berlin", 5 * 3600, true}, {"EST5ED", 5 * 3600, true},
      {"EST5EDTX", 5 * 3600, true}, {"GMT0 ", 5 * 3600, true},         {"IST-5:30", 5 * 3600, true},
      {"GMT25", 5 * 3600, true},    {"PST", 5 * 3600, true},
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

// The start is the last Sunday of April in 1986 and the first from 1987 on. The 25th and the 31st
// are the earliest and latest days a last Sunday of October can have.
const ChangeYear changeYears[] = {
    {1986, 27, 514944000, 26, 530668800},
    {1987, 5, 544579200, 25, 562118400},
    {2010, 4, 1270339200, 31, 1288483200},
};

void expectClock(const LocalTime& t, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  EXPECT_EQ(t.month, month);
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.hour, hour);
  EXPECT_EQ(t.minute, minute);
  EXPECT_EQ(t.second, second);
  // Sunday is 0, and every change day in the table is a Sunday.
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
      // The second at which the standard clock reads 02:00. For EST5EDT in 1987 that is 544579200
      // + 7200 + 18000 = 544604400, 07:00 UTC; for MSK-3MSD it is 23:00 UTC on the day before, so
      // the rule must go by the local date.
      const int64_t start = y.utcStart + 2 * 3600 + z.standardWest;
      expectClock(localTimeOf(start - 1, zone), 4, y.startDay, 1, 59, 59);
      expectClock(localTimeOf(start, zone), 4, y.startDay, 3, 0, 0);

      // Also counted in standard time: the daylight clock reads 03:00 at this second and falls
      // back to 02:00, so the hour from 02:00 runs twice.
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
  // Whether a time is before 1970 is judged on the local clock: 0 in EST5EDT is local -18000 and
  // becomes the first second of 1970, while -3600 in JST-9 is local 28800 and prints as 08:00.
  const Case cases[] = {
      {"EST5EDT", 790128000 + 5 * 3600, "Sun Jan 15 00:00:00 1995\n"},
      {"EST5EDT", 804875696, "Tue Jul 04 12:34:56 1995\n"},    // 16:34:56 UTC, daylight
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

// A TZ value that is not read whole in the DOS form, and the DOS form it is told to
// take instead: exact where the form keeps everything, with what it loses where it
// cannot, and none where no plain form is near.
TEST(NearestDosZone, ProposesThePlainFormAndTellsWhatItDoesNotKeep) {
  const std::string dosDates =
      "the DOS daylight-saving dates, the first Sunday of April to the last Sunday of October,";
  const std::string keepsDaylight = "daylight saving then runs by " + dosDates + " not by TZ's own dates";
  // A daylight offset is accepted when it is one hour ahead of standard, as in EST+5EDT4, but
  // est5edt5 has none ahead and gets no proposal.
  const struct {
    const char* tz;
    bool proposed;
    const char* form;
    std::string caveat;
  } cases[] = {
      {"UTC", true, "UTC0", ""},
      {"utc", true, "UTC0", ""},
      {"Etc/UTC", true, "UTC0", ""},
      {":UTC", true, "UTC0", ""},
      {"Zulu", true, "UTC0", ""},
      {"GMT", true, "GMT0", ""},
      {"Etc/GMT", true, "GMT0", ""},
      {"CET-1CEST", true, "CET-1", "without daylight saving: " + dosDates + " are not Europe's"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", true, "CET-1", "without daylight saving: " + dosDates + " are not Europe's"},
      {"EET-2EEST", true, "EET-2", "without daylight saving: " + dosDates + " are not Europe's"},
      {"WET0WEST", true, "WET0", "without daylight saving: " + dosDates + " are not Europe's"},
      {"NST3NDST", true, "NST3", "without daylight saving: " + dosDates + " are not this zone's"},
      {"EST5EDT,M3.2.0,M11.1.0", true, "EST5EDT", keepsDaylight},
      {"EST+5EDT4,M3.2.0,M11.1.0", true, "EST5EDT", keepsDaylight},
      {"EST5:00", true, "EST5", ""},
      {"JST-09:00", true, "JST-9", ""},
      // No plain DOS form: half hours, a daylight saving other than one hour ahead, four
      // letters for the standard zone, a region's name, nothing at all.
      {"IST-5:30", false, "", ""},
      {"est5edt5", false, "", ""},
      {"AEST-10AEDT", false, "", ""},
      {"Europe/Berlin", false, "", ""},
      {":/etc/localtime", false, "", ""},
      {"", false, "", ""},
      {"EST25", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    const std::optional<DosZoneProposal> nearest = nearestDosZone(c.tz);
    // Stops the test on a mismatch, so the fields below are read only from a proposal that exists.
    ASSERT_EQ(nearest.has_value(), c.proposed);
    if (!nearest) continue;
    EXPECT_EQ(nearest->form, c.form);
    EXPECT_EQ(nearest->caveat, c.caveat);
    // What is proposed is read whole, in the zone the value names.
    EXPECT_TRUE(isDosTimeZone(nearest->form.c_str()));
  }
  EXPECT_FALSE(nearestDosZone(nullptr).has_value());
}

TEST(ZoneWords, NameTheZoneUsedAndWhy) {
  // An unset TZ and an empty one use the same zone but are worded differently.
  const struct {
    const char* tz;
    const char* words;
  } cases[] = {
      {nullptr, "EST5EDT (TZ not set)"},
      {"EST5EDT", "EST5EDT"},
      {"JST-9", "JST-9"},
      {"GMT0", "GMT0"},
      {"CET-1CEST", "EST5EDT (TZ \"CET-1CEST\" is not in the DOS form)"},
      {"", "EST5EDT (TZ \"\" is not in the DOS form)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz ? c.tz : "unset");
    EXPECT_EQ(zoneWords(c.tz), c.words);
  }
}
