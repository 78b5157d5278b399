#include "purge/rules/last_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Markers for the results that are not dates.
constexpr int64_t blank = -1000;
constexpr int64_t invalid = -1001;

// UTC midnights (date -u -d YYYY-MM-DD +%s) of the dates the texts below give.
constexpr int64_t jan07of1995 = 789436800;
constexpr int64_t jan15of1995 = 790128000;
constexpr int64_t nov01of1994 = 783648000;
constexpr int64_t dec15of1994 = 787449600;
constexpr int64_t dec31of1994 = 788832000;
constexpr int64_t feb28of1995 = 793929600;
constexpr int64_t mar01of1995 = 794016000;
constexpr int64_t mar02of1995 = 794102400;
constexpr int64_t jan01of1996 = 820454400;
constexpr int64_t feb29of1996 = 825552000;
constexpr int64_t jan15of2000 = 947894400;
constexpr int64_t jan15of1970 = 1209600;

// A zone west and a zone east of UTC, both with daylight saving, and the seconds their
// standard time lies behind UTC.
struct Zone {
  const char* tz;
  int64_t standardWest;
};
const Zone zones[] = {{"EST5EDT", 5 * 3600}, {"MSK-3MSD", -3 * 3600}};

struct TextCase {
  std::string text;
  int64_t utcMidnight;  // or blank or invalid
};

// Every date here lies between November and March, outside daylight saving, so local
// midnight is UTC midnight plus the zone's standard offset.
const TextCase textCases[] = {
    {"01/15/95", jan15of1995},
    {"1/15/95", jan15of1995},
    {"1-15-95", jan15of1995},
    {"01.15.95", jan15of1995},
    {"1 15 95", jan15of1995},
    {"01:15:95", jan15of1995},
    {"01,15,95", jan15of1995},
    {"01;15;95", jan15of1995},
    {"01\\15\\95", jan15of1995},
    {"/01/15/95", jan15of1995},
    {"  01/15/95", jan15of1995},
    {"01/15/95/", jan15of1995},
    {"01//15--95", jan15of1995},
    {",.01/ \\15;:95- ", jan15of1995},
    {"01/15/95 12:30 via node 2", jan15of1995},
    {"+01/\t15/+95", jan15of1995},
    {"\t01/15/95", jan15of1995},
    {"", blank},
    {"     ", blank},
    {"\t", invalid},
    {"//", invalid},
    {"01/15", invalid},
    {"01", invalid},
    {"1/15/1995", invalid},
    {"01/15/05", invalid},
    {"00/00/00", invalid},
    {"01/15/69", invalid},
    {"13/01/69", invalid},  // the year is tested before the month carries into 1970
    {"01/15/70", jan15of1970},
    {"01/15/100", jan15of2000},
    {"12/31/138", invalid},
    {"02/29/96", feb29of1996},
    {"02/29/95", mar01of1995},
    {"02/30/95", mar02of1995},
    {"13/01/95", jan01of1996},
    {"12/32/95", jan01of1996},
    {"03/00/95", feb28of1995},
    {"01/7x/95", jan07of1995},
    {"01/x7/95", dec31of1994},
    {"00/15/95", dec15of1994},
    {"x/15/95", dec15of1994},
    {"65535/01/95", nov01of1994},                      // month -1: November of the year before
    {"01/15/65631", jan15of1995},                      // 65631 keeps its low 16 bits: 95
    {std::string(23, ' ') + "01/15/95", jan15of1995},  // exactly 31 characters
    {std::string(24, ' ') + "01/15/95", invalid},      // cut to "01/15/9"
    {std::string(31, ' ') + "01/15/95", blank},        // cut to spaces only
};

TEST(LastCallDates, TextsGiveLocalMidnightInEachZone) {
  for (const Zone& z : zones) {
    const TimeZone zone = parseTimeZone(z.tz);
    for (const TextCase& c : textCases) {
      SCOPED_TRACE(std::string(z.tz) + " \"" + c.text + "\"");
      int64_t expected = c.utcMidnight + z.standardWest;
      if (c.utcMidnight == blank) expected = 0;
      if (c.utcMidnight == invalid) expected = -1;
      EXPECT_EQ(lastCallTime(c.text.c_str(), zone), expected);
    }
  }
}

// The DOS rule's start and end days (checked with date -u), with the UTC midnight of
// each.
struct ChangeYear {
  int16_t year;  // counted from 1900
  int16_t startDay;
  int64_t utcStart;  // April startDay
  int16_t endDay;
  int64_t utcEnd;  // October endDay
};

const ChangeYear changeYears[] = {
    {86, 27, 514944000, 26, 530668800},    // last Sunday of April before 1987
    {87, 5, 544579200, 25, 562118400},     // first Sunday of April from 1987 on
    {110, 4, 1270339200, 31, 1288483200},  // not today's US rule (March 14 to November 7)
};

TEST(DateDaylightSaving, MidnightsAroundTheChanges) {
  constexpr int64_t day = 86400;
  for (const Zone& z : zones) {
    const TimeZone zone = parseTimeZone(z.tz);
    const int64_t standard = z.standardWest;
    const int64_t daylight = standard - 3600;
    for (const ChangeYear& y : changeYears) {
      SCOPED_TRACE(std::string(z.tz) + " year " + std::to_string(1900 + y.year));
      // The day before a change, the day of it and the day after: the change at 02:00
      // falls between the last two midnights, which lie 23 hours apart in April and 25 in
      // October.
      const struct {
        const char* change;
        int16_t month, day;
        int64_t utcMidnight;
        int64_t westBefore, westAfter;  // the offset of the first two midnights, and the third's
        int64_t lastDayLength;
      } changes[] = {
          {"start", 4, y.startDay, y.utcStart, standard, daylight, 82800},
          {"end", 10, y.endDay, y.utcEnd, daylight, standard, 90000},
      };
      for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        const int64_t before = midnightTime(y.year, c.month, static_cast<int16_t>(c.day - 1), zone);
        const int64_t at = midnightTime(y.year, c.month, c.day, zone);
        const int64_t after = midnightTime(y.year, c.month, static_cast<int16_t>(c.day + 1), zone);
        EXPECT_EQ(before, c.utcMidnight - day + c.westBefore);
        EXPECT_EQ(at, c.utcMidnight + c.westBefore);
        EXPECT_EQ(after, c.utcMidnight + day + c.westAfter);
        EXPECT_EQ(at - before, 86400);
        EXPECT_EQ(after - at, c.lastDayLength);
      }
    }
  }
}

TEST(LastCallRange, EndsOf1970And2038) {
  const TimeZone est = parseTimeZone("EST5EDT");
  const TimeZone gmt = parseTimeZone("GMT0");
  const TimeZone msk = parseTimeZone("MSK-3MSD");

  EXPECT_EQ(lastCallTime("01/01/70", est), 18000);
  EXPECT_EQ(lastCallTime("01/01/70", gmt), -1);  // exactly 0 is no date
  EXPECT_EQ(lastCallTime("01/01/70", msk), -1);
  EXPECT_EQ(lastCallTime("01/02/70", gmt), 86400);

  // 2038-01-18 and 2038-01-19 are 2147385600 and 2147472000 at UTC midnight.
  EXPECT_EQ(lastCallTime("01/18/138", est), 2147385600 + 18000);
  EXPECT_EQ(lastCallTime("01/19/138", est), -1);
  EXPECT_EQ(lastCallTime("01/19/138", gmt), 2147472000);
  EXPECT_EQ(lastCallTime("01/20/138", gmt), -1);

  // Carrying the extremes of 16-bit months and days stays far from any overflow.
  EXPECT_EQ(midnightTime(138, INT16_MAX, INT16_MAX, est), -1);
  EXPECT_EQ(midnightTime(70, INT16_MIN, INT16_MIN, est), -1);
  EXPECT_EQ(midnightTime(INT16_MIN, 1, 1, est), -1);
}

// Past 2038-01-19 03:14:07 UTC a date is valid once it is not later than today (the
// `latest` given); before that day nothing past the end is, as with a 32-bit clock, and
// every other rule of reading a date stays.
TEST(LastCallRange, PastTheEndOf32BitsUpToToday) {
  const TimeZone est = parseTimeZone("EST5EDT");
  const TimeZone gmt = parseTimeZone("GMT0");
  // UTC midnights of 2039-05-01, 2038-12-31 and 2040-06-15, and EST midnight of 2038-01-18.
  constexpr int64_t may01of2039 = 2187820800, dec31of2038 = 2177366400, jun15of2040 = 2223331200;
  constexpr int64_t jan18of2038Est = 2147385600 + 18000;

  EXPECT_EQ(lastCallTime("05/01/139", gmt), -1);
  EXPECT_EQ(lastCallTime("05/01/139", gmt, jun15of2040), may01of2039);
  EXPECT_EQ(lastCallTime("12/31/138", est, jun15of2040), dec31of2038 + 18000);
  EXPECT_EQ(lastCallTime("12/31/138", est, jan18of2038Est), -1) << "a date in the future stays invalid";
  EXPECT_EQ(lastCallTime("01/19/138", est, jan18of2038Est), -1);
  EXPECT_EQ(lastCallTime("06/15/140", gmt, jun15of2040), jun15of2040) << "today itself";
  EXPECT_EQ(lastCallTime("06/16/140", gmt, jun15of2040), -1) << "tomorrow";
  EXPECT_EQ(lastCallTime("1/15/1995", gmt, jun15of2040), -1) << "a four-digit year lies far in the future";
  EXPECT_EQ(lastCallTime("01/15/69", gmt, jun15of2040), -1);
  // A year past 138 carried back to a midnight within 32 bits stays invalid.
  EXPECT_EQ(midnightTime(139, -11, 1, gmt, jun15of2040), -1);

  // Today's midnight and the cutoff, on either side of the end.
  EXPECT_EQ(todayMidnight(jun15of2040 + 16 * 3600, gmt), jun15of2040);
  EXPECT_EQ(cutoffTime(jun15of2040 + 16 * 3600, 365, gmt), jun15of2040 - 365 * 86400);
  EXPECT_EQ(todayMidnight(INT32_MAX, est), jan18of2038Est);
  EXPECT_EQ(cutoffTime(INT32_MAX, -32768, est), INT32_MAX) << "clamped to 32 bits while today lies within them";
}

TEST(LastCallBoundedCopy, WritesExactlyNBytes) {
  constexpr int16_t n = 32;
  const char* longText = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 characters
  char destination[40];
  std::memset(destination, '#', sizeof destination);
  boundedCopy(destination, longText, n);
  EXPECT_EQ(std::string(destination, 31), std::string(longText, 31));
  EXPECT_EQ(destination[31], '\0');
  EXPECT_EQ(std::string(destination + 32, 8), std::string(8, '#'));

  std::memset(destination, '#', sizeof destination);
  boundedCopy(destination, "12345", n);
  EXPECT_EQ(std::string(destination, 5), "12345");
  EXPECT_EQ(std::string(destination + 5, 27), std::string(27, '\0'));
  EXPECT_EQ(std::string(destination + 32, 8), std::string(8, '#'));
}

}  // namespace
