#pragma once

// Conversion of the last-call dates that the BBS stores as MM/DD/YY text into calendar
// times (seconds since 1970-01-01 00:00:00 UTC) of their local midnight.

#include <cstdint>

#include "share/local_time.h"

// Copies at most n - 1 characters of source, stopping at its terminator, and fills the
// rest of destination up to and including byte n - 1 with zeros: all n bytes are
// written and the result is always terminated. An n of 0 or less writes nothing.
void boundedCopy(char* destination, const char* source, int16_t n);

// Local 00:00:00 of the given date as calendar time, or -1 when the date is not valid.
// year counts from 1900 and must lie in 70..138 as given; months beyond 12 and days
// beyond the month's end carry forward, month 0 or less and day 0 or less carry
// backward (month 0 is December of the year before, day 0 the last day of the month
// before). A result not greater than 0 or beyond 32 bits is -1.
int32_t midnightTime(int16_t year, int16_t month, int16_t day, const TimeZone& zone);

// The local midnight of a stored last-call text such as MM/DD/YY, whose numbers may be
// separated by runs of commas, periods, slashes, backslashes, hyphens, colons,
// semicolons and spaces: 0 when the text is blank (empty or spaces only), -1 when it
// gives no valid date.
int32_t lastCallTime(const char* text, const TimeZone& zone);

// The cutoff of a run at calendar time `now`: local midnight today minus `days` days,
// clamped to 32 bits. It is reckoned in 64 bits so that a large DAYS cannot wrap round
// into the future; when today's date cannot be converted, it lies before every last call.
int32_t cutoffTime(int64_t now, int16_t days, const TimeZone& zone);
