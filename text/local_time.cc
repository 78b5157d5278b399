#include "text/local_time.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// 1970-01-01 was a Thursday.
constexpr int64_t weekdayOf1970 = 4;

// Days from 1968-01-01, the first day of a four-year cycle that starts with a leap year,
// to 1970-01-01.
constexpr int64_t daysFrom1968To1970 = 731;
constexpr int64_t daysPerCycle = 4 * 365 + 1;

constexpr int32_t daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

constexpr const char* weekdayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* monthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Every fourth year is a leap year, as the BBS counts them; between 1901 and 2099, the
// span of 32-bit calendar times, this agrees with the Gregorian calendar.
bool isLeapYear(int64_t year) { return year % 4 == 0; }

int32_t weekdayOfDay(int64_t daysSince1970) { return static_cast<int32_t>(floorMod(daysSince1970 + weekdayOf1970, 7)); }

}  // namespace

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b < 0) --q;
  return q;
}

Date dateOfDay(int64_t daysSince1970) {
  const int64_t sinceCycleStart = daysSince1970 + daysFrom1968To1970;
  const int64_t cycle = floorDiv(sinceCycleStart, daysPerCycle);
  int64_t dayOfCycle = sinceCycleStart - cycle * daysPerCycle;

  // The cycle's leap year comes first, then three common years.
  int64_t yearOfCycle = 0;
  if (dayOfCycle >= 366) {
    yearOfCycle = 1 + (dayOfCycle - 366) / 365;
    dayOfCycle = (dayOfCycle - 366) % 365;
  }
  const int64_t year = 1968 + 4 * cycle + yearOfCycle;
  const int32_t dayOfYear = static_cast<int32_t>(dayOfCycle);
  const int32_t leapDay = isLeapYear(year) ? 1 : 0;

  int32_t month = 12;
  while (month > 1) {
    const int32_t start = daysBeforeMonth[month - 1] + (month > 2 ? leapDay : 0);
    if (dayOfYear >= start) break;
    --month;
  }
  const int32_t monthStart = daysBeforeMonth[month - 1] + (month > 2 ? leapDay : 0);
  return {year, month, dayOfYear - monthStart + 1};
}

namespace {

int64_t lastSundayOnOrBefore(int64_t day) { return day - weekdayOfDay(day); }

int64_t firstSundayOnOrAfter(int64_t day) { return day + (7 - weekdayOfDay(day)) % 7; }

// The day daylight saving starts in year: the first Sunday of April, or the last Sunday
// of April before 1987.
int64_t daylightSavingStartDay(int64_t year) {
  if (year < 1987) return lastSundayOnOrBefore(daysToMonthStart(year, 5) - 1);
  return firstSundayOnOrAfter(daysToMonthStart(year, 4));
}

// The day daylight saving ends in year: the last Sunday of October.
int64_t daylightSavingEndDay(int64_t year) { return lastSundayOnOrBefore(daysToMonthStart(year, 11) - 1); }

// Whether the instant given as seconds of local standard time since 1970 lies inside
// daylight saving, which runs from 02:00 standard time on its first day to 02:00
// standard time on its last.
bool inDaylightSaving(int64_t standardSeconds) {
  const int64_t year = dateOfDay(floorDiv(standardSeconds, kSecondsPerDay)).year;
  const int64_t start = daylightSavingStartDay(year) * kSecondsPerDay + 2 * 3600;
  const int64_t end = daylightSavingEndDay(year) * kSecondsPerDay + 2 * 3600;
  return standardSeconds >= start && standardSeconds < end;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads three letters without running past a terminator.
bool startsWithZoneName(const char* p) { return isAsciiLetter(p[0]) && isAsciiLetter(p[1]) && isAsciiLetter(p[2]); }

}  // namespace

// The accepted form is exactly: three ASCII letters, an optional '+' or '-', one or more
// decimal digits giving at most 24 hours, and then either the end of the text or three
// more ASCII letters and the end. So "EST+5EDT" is 5 hours west with daylight saving,
// "JST-9" is 9 hours east without it, and "EST5ED", "EST5EDTX", "EST", "IST-5:30",
// "EST+-5" or a POSIX rule such as "EST5EDT,M3.2.0,M11.1.0" all fall back to the default.
// The 24-hour cap keeps standard time within a day of UTC and the arithmetic far from
// overflow.
namespace {

// The zone tz gives in the DOS form, or nothing when it is not read whole in it.
std::optional<TimeZone> dosZoneOf(const char* tz) {
  const std::nullopt_t fallback = std::nullopt;
  if (tz == nullptr || !startsWithZoneName(tz)) return fallback;
  const char* p = tz + 3;

  bool east = false;
  if (*p == '+' || *p == '-') {
    east = *p == '-';
    ++p;
  }
  if (!isDigit(*p)) return fallback;
  int32_t hours = 0;
  for (; isDigit(*p); ++p) {
    hours = hours * 10 + (*p - '0');
    if (hours > 24) return fallback;
  }

  TimeZone zone;
  zone.secondsWest = (east ? -hours : hours) * 3600;
  if (*p == '\0') {
    zone.daylightSaving = false;
    return zone;
  }
  if (startsWithZoneName(p) && p[3] == '\0') {
    zone.daylightSaving = true;
    return zone;
  }
  return fallback;
}

}  // namespace

TimeZone parseTimeZone(const char* tz) { return dosZoneOf(tz).value_or(TimeZone{}); }

TimeZone localZone() { return parseTimeZone(std::getenv("TZ")); }

bool isDosTimeZone(const char* tz) { return dosZoneOf(tz).has_value(); }

std::string timeZoneNote() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || isDosTimeZone(tz)) return std::string();
  std::string note = std::string("TZ \"") + tz +
                     "\" is not in the DOS form that is read (three letters, the hours west of UTC, and three more "
                     "letters where daylight saving applies, as EST5EDT, CST6CDT, PST8PDT or GMT0, with nothing after "
                     "it); the zone used is EST5EDT, 5 hours west of UTC with daylight saving";
  if (const std::optional<DosZoneProposal> nearest = nearestDosZone(tz)) {
    note += "; the nearest DOS form is TZ=" + nearest->form;
    if (!nearest->caveat.empty()) note += " (" + nearest->caveat + ")";
  }
  return note;
}

namespace {

bool equalLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The letters of a zone name from p on.
std::string_view lettersAt(const char* p) {
  size_t n = 0;
  while (isAsciiLetter(p[n])) ++n;
  return {p, n};
}

// A POSIX offset at p: [+|-]hh[:mm[:ss]], in seconds west; its end in `end`. Nothing when
// there is none, or it is beyond 24 hours.
std::optional<int32_t> offsetAt(const char* p, const char*& end) {
  int32_t sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  int32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && *p != ':') break;
    if (i > 0) ++p;
    if (!isDigit(*p)) return std::nullopt;
    int32_t value = 0;
    for (int digits = 0; isDigit(*p); ++p, ++digits) {
      if (digits == 2) return std::nullopt;
      value = value * 10 + (*p - '0');
    }
    parts[i] = value;
  }
  if (parts[0] > 24 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  end = p;
  return sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
}

// The DOS text of a whole number of hours west: "5", "-1", "0".
std::string dosHours(int32_t secondsWest) { return std::to_string(secondsWest / 3600); }

}  // namespace

std::optional<DosZoneProposal> nearestDosZone(const char* tz) {
  if (tz == nullptr) return std::nullopt;
  std::string_view name(tz);
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  if (name.substr(0, 4) == "Etc/") name.remove_prefix(4);
  for (const char* utc : {"UTC", "UCT", "Universal", "Zulu"})
    if (equalLetters(name, utc)) return DosZoneProposal{"UTC0", ""};
  for (const char* gmt : {"GMT", "Greenwich"})
    if (equalLetters(name, gmt)) return DosZoneProposal{"GMT0", ""};

  // A POSIX value: std offset [dst [offset]] [,rule]
  const char* p = tz;
  const std::string_view standard = lettersAt(p);
  if (standard.size() != 3) return std::nullopt;
  p += standard.size();
  const char* end = p;
  const std::optional<int32_t> west = offsetAt(p, end);
  if (!west || *west % 3600 != 0) return std::nullopt;
  p = end;
  std::string form = std::string(standard) + dosHours(*west);
  const std::string_view daylight = lettersAt(p);
  p += daylight.size();
  if (daylight.empty()) {
    if (*p != '\0') return std::nullopt;
    return DosZoneProposal{form, ""};
  }
  if (daylight.size() < 3) return std::nullopt;
  if (*p != '\0' && *p != ',') {
    // An offset for daylight saving: the DOS form knows only one hour ahead.
    const std::optional<int32_t> daylightWest = offsetAt(p, end);
    if (!daylightWest || *daylightWest != *west - 3600) return std::nullopt;
    p = end;
  }
  if (*p != '\0' && *p != ',') return std::nullopt;
  constexpr const char* kDosDates =
      "the DOS daylight-saving dates, the first Sunday of April to the last Sunday of October,";
  if (daylight.size() == 3)
    return DosZoneProposal{form + std::string(daylight),
                           std::string("daylight saving then runs by ") + kDosDates + " not by TZ's own dates"};
  // A daylight-saving name of four letters or more, as Europe's: the DOS form names it by
  // three, and its dates are not the zone's.
  bool europe = false;
  for (const char* zone : {"WET", "CET", "MET", "EET"}) europe = europe || equalLetters(standard, zone);
  return DosZoneProposal{
      form, std::string("without daylight saving: ") + kDosDates + " are not " + (europe ? "Europe's" : "this zone's")};
}

std::string zoneWords(const char* tz) {
  if (tz == nullptr) return "EST5EDT (TZ not set)";
  if (isDosTimeZone(tz)) return tz;
  return std::string("EST5EDT (TZ \"") + tz + "\" is not in the DOS form)";
}

LocalTime localTimeOf(int64_t t, const TimeZone& zone) {
  int64_t local = t - zone.secondsWest;
  if (zone.daylightSaving && inDaylightSaving(local)) local += 3600;

  const int64_t days = floorDiv(local, kSecondsPerDay);
  const int32_t secondOfDay = static_cast<int32_t>(local - days * kSecondsPerDay);
  const Date date = dateOfDay(days);
  return {static_cast<int32_t>(date.year), date.month,       date.day,          secondOfDay / 3600,
          secondOfDay / 60 % 60,           secondOfDay % 60, weekdayOfDay(days)};
}

int64_t localMidnight(int64_t daysSince1970, const TimeZone& zone) {
  int64_t t = daysSince1970 * kSecondsPerDay + zone.secondsWest;
  if (zone.daylightSaving) {
    // Decided by date: midnight of the first day is before the 02:00 switch, midnight of
    // the last day is before the switch back.
    const int64_t year = dateOfDay(daysSince1970).year;
    if (daysSince1970 > daylightSavingStartDay(year) && daysSince1970 <= daylightSavingEndDay(year)) {
      t -= 3600;
    }
  }
  return t;
}

int64_t daysToMonthStart(int64_t year, int32_t month) {
  const int64_t monthsFromJanuary = static_cast<int64_t>(month) - 1;
  year += floorDiv(monthsFromJanuary, 12);
  const int64_t monthIndex = floorMod(monthsFromJanuary, 12);

  // Leap years from 1970 up to but not including year; 492 of them lie before 1970.
  const int64_t leapYearsBefore = floorDiv(year - 1, 4) - 492;
  int64_t days = (year - 1970) * 365 + leapYearsBefore + daysBeforeMonth[monthIndex];
  if (monthIndex >= 2 && isLeapYear(year)) ++days;
  return days;
}

std::string renderTime(int64_t t, const TimeZone& zone) {
  const LocalTime local = localTimeOf(t, zone);
  if (local.year < 1970) return "Thu Jan 01 00:00:00 1970\n";

  char text[64];
  std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n", weekdayNames[local.weekday],
                monthNames[local.month - 1], local.day, local.hour, local.minute, local.second, local.year);
  return text;
}
