#pragma once

// Local time as the BBS's DOS host knew it, computed here from TZ in its DOS form.
//
// The C library's localtime, mktime and strftime are not used: they read TZ by POSIX
// rules (an "EST5EDT" there follows today's US daylight-saving dates, March to
// November), whereas the BBS's dates were written under the DOS rule: daylight saving
// from 02:00 standard time on the first Sunday of April (the last Sunday of April before
// 1987) to 02:00 standard time on the last Sunday of October, one hour later.
//
// Everything here is a pure function of its arguments; only localZone() looks at the
// environment.

#include <cstdint>
#include <optional>
#include <string>

inline constexpr int64_t kSecondsPerDay = 86400;

// a / b rounded toward minus infinity, for a b above 0: the day of a time before 1970,
// a count of days that may be negative.
int64_t floorDiv(int64_t a, int64_t b);

struct TimeZone {
  int32_t secondsWest = 5 * 3600;  // standard time is UTC minus this
  bool daylightSaving = true;      // whether the DOS daylight-saving rule applies
};

// Reads a TZ value in its DOS form: three letters, a signed whole number of hours west
// of UTC (at most 24), and optionally three letters that switch daylight saving on
// ("EST5EDT", "EST+5EDT", "GMT0", "JST-9"). Null, or anything else, gives the default:
// 5 hours west with daylight saving.
TimeZone parseTimeZone(const char* tz);

// The zone of this process: parseTimeZone of the TZ environment variable.
TimeZone localZone();

// Whether tz is read whole in the DOS form above (null is not).
bool isDosTimeZone(const char* tz);

// What a program tells once on standard error when TZ is set but not read whole in the
// DOS form (an Olson name, ":/etc/localtime", a POSIX rule after a comma): the value,
// the form wanted and the zone used instead. Empty when TZ is unset or in the form.
// When it has one, it ends with the nearest DOS form (nearestDosZone).
std::string timeZoneNote();

// The DOS form nearest to a TZ value that is not read whole in it, where one is plain:
// a name for UTC ("UTC", "Etc/UTC", "GMT") as its DOS form with 0 hours ("UTC0",
// "GMT0"); a POSIX value whose standard zone has three letters and whole hours, its
// hours and, where daylight saving is named by three letters, that name ("EST5EDT" of
// "EST5EDT,M3.2.0,M11.1.0"), or else without daylight saving ("CET-1" of "CET-1CEST").
// `caveat` tells what the proposed form does not keep; empty where it keeps everything.
// Nothing for a value that has no plain DOS form (an Olson name of a region, half hours,
// a standard zone of four letters).
struct DosZoneProposal {
  std::string form;
  std::string caveat;
};
std::optional<DosZoneProposal> nearestDosZone(const char* tz);

// The zone as a line naming the user file tells it: TZ as set where it is read whole in
// the DOS form ("JST-9"), else the zone used, "EST5EDT", with why: "(TZ not set)" or
// "(TZ \"Europe/Berlin\" is not in the DOS form)". TZ's bytes as they stand.
std::string zoneWords(const char* tz);

struct LocalTime {
  int32_t year;     // full year, such as 1995
  int32_t month;    // 1 = January
  int32_t day;      // 1 to 31
  int32_t hour;     // 0 to 23
  int32_t minute;   // 0 to 59
  int32_t second;   // 0 to 59
  int32_t weekday;  // 0 = Sunday
};

// Breaks calendar time t (seconds since 1970-01-01 00:00:00 UTC, any value within
// 10^15 of 0) into local date and time in zone.
LocalTime localTimeOf(int64_t t, const TimeZone& zone);

// Seconds since 1970-01-01 00:00:00 UTC of local 00:00:00 on the day that lies
// `daysSince1970` days after 1970-01-01 (negative before it; any count within 10^10
// of 0). Midnight on the day daylight saving starts is still standard time; on the day
// it ends, still daylight-saving time.
int64_t localMidnight(int64_t daysSince1970, const TimeZone& zone);

struct Date {
  int64_t year;
  int32_t month;  // 1 = January
  int32_t day;
};

// The date `daysSince1970` days after 1970-01-01 (negative before it).
Date dateOfDay(int64_t daysSince1970);

// Days from 1970-01-01 to the first of the given month (1 = January) of year, with
// February of 29 days in years divisible by 4, as the BBS counts them. Months beyond 12
// run on into the following years and months of 0 or less back into the preceding
// ones: month 0 is December of the year before.
int64_t daysToMonthStart(int64_t year, int32_t month);

// Calendar time t in the fixed text form "Sun Jan 01 00:00:00 1995" followed by a line
// feed. A time before 1970-01-01 00:00:00 local time is shown as
// "Thu Jan 01 00:00:00 1970".
std::string renderTime(int64_t t, const TimeZone& zone);
