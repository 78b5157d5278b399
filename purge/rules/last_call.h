#pragma once

// Conversion of the last-call dates that the BBS stores as MM/DD/YY text into calendar
// times (seconds since 1970-01-01 00:00:00 UTC) of their local midnight.

#include <cstdint>
#include <string_view>

#include "datafile/records.h"
#include "purge/rules/settings.h"

#include "text/local_time.h"

// Copies at most n - 1 characters of source, stopping at its terminator, and fills the
// rest of destination up to and including byte n - 1 with zeros: all n bytes are
// written and the result is always terminated. An n of 0 or less writes nothing.
void boundedCopy(char* destination, const char* source, int16_t n);

// The last second of 32-bit calendar time, 2038-01-19 03:14:07 UTC.
inline constexpr int64_t kEndOf32BitTime = INT32_MAX;

// Local 00:00:00 of the given date as calendar time, or -1 when the date is not valid.
// year counts from 1900 and must be 70 or more as given; months beyond 12 and days
// beyond the month's end carry forward, month 0 or less and day 0 or less carry
// backward (month 0 is December of the year before, day 0 the last day of the month
// before). A result not greater than 0 is -1. Up to the 32-bit end a year beyond 138
// is -1; a date whose midnight lies past the 32-bit end is valid only when it is not
// later than `latest` (today's midnight, for a last call): before 2038 nothing past the
// end is valid, as with a 32-bit clock, and after it a real last call still is.
int64_t midnightTime(int16_t year, int16_t month, int16_t day, const TimeZone& zone, int64_t latest = kEndOf32BitTime);

// The local midnight of a stored last-call text such as MM/DD/YY, whose numbers may be
// separated by runs of commas, periods, slashes, backslashes, hyphens, colons,
// semicolons and spaces: 0 when the text is blank (empty or spaces only), -1 when it
// gives no valid date. `latest` as for midnightTime.
int64_t lastCallTime(const char* text, const TimeZone& zone, int64_t latest = kEndOf32BitTime);

// lastCallTime of a user record's stored last call (fieldText of the field: up to its
// terminator, or the whole field where it has none), at most the field's size read.
int64_t storedLastCallTime(std::string_view stored, const TimeZone& zone, int64_t latest = kEndOf32BitTime);

// Local midnight of today at calendar time `now`, as midnightTime reckons it (-1 when
// today's date cannot be converted), also past the 32-bit end.
int64_t todayMidnight(int64_t now, const TimeZone& zone);

// The cutoff of a run at calendar time `now`: local midnight today minus `days` days.
// It is reckoned in 64 bits so that a large DAYS cannot wrap round into the future, and
// clamped to 32 bits while today lies within them; when today's date cannot be
// converted, it lies before every last call.
int64_t cutoffTime(int64_t now, int16_t days, const TimeZone& zone);

// The settings as the command line gave them, completed for a run at `now` in `zone`:
// the zone, today's midnight and the cutoff. The purge and the preview both decide by
// these.
PassSettings settingsAt(PassSettings settings, int64_t now, const TimeZone& zone);
