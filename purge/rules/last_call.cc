#include "purge/rules/last_call.h"

#include <algorithm>

namespace {

// The stored text takes part in the conversion only up to the 31 characters that fit
// in this buffer with its terminator.
constexpr int16_t workBufferSize = 32;

// Any run of these separates two numbers of a date: , . / \ - : ; and the space.
bool isDelimiter(char c) {
  switch (c) {
    case ',':
    case '.':
    case '/':
    case '\\':
    case '-':
    case ':':
    case ';':
    case ' ': return true;
    default: return false;
  }
}

bool isConversionSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads [begin, end) as a decimal integer conversion does: leading white space, an
// optional plus sign, digits up to the first other character, 0 without digits. Only
// the low 16 bits are kept, so the sum is taken modulo 2^16 as it grows.
int16_t readNumber(const char* begin, const char* end) {
  const char* p = begin;
  while (p != end && isConversionSpace(*p)) ++p;
  if (p != end && *p == '+') ++p;
  uint32_t lowBits = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p) {
    lowBits = (lowBits * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFFu;
  }
  return static_cast<int16_t>(lowBits >= 0x8000u ? static_cast<int32_t>(lowBits) - 0x10000
                                                 : static_cast<int32_t>(lowBits));
}

}  // namespace

void boundedCopy(char* destination, const char* source, int16_t n) {
  if (n <= 0) return;
  int16_t i = 0;
  for (; i < n - 1 && source[i] != '\0'; ++i) destination[i] = source[i];
  for (; i < n; ++i) destination[i] = '\0';
}

// A month of 0 or less carries backwards just as months beyond 12 carry forwards: month
// 0 is December of the year before, month -1 its November. Days carry the same way in
// plain day arithmetic. All sums are taken in 64 bits, so no 16-bit input overflows.
int64_t midnightTime(int16_t year, int16_t month, int16_t day, const TimeZone& zone, int64_t latest) {
  if (year < 70) return -1;
  const int64_t days = daysToMonthStart(1900 + static_cast<int64_t>(year), month) + day - 1;
  const int64_t t = localMidnight(days, zone);
  if (t <= 0) return -1;
  // Within 32 bits, years are written 70 to 138; past them only a date not after today.
  if (t <= kEndOf32BitTime) return year > 138 ? -1 : t;
  return t <= latest ? t : -1;
}

int64_t lastCallTime(const char* text, const TimeZone& zone, int64_t latest) {
  char work[workBufferSize];
  boundedCopy(work, text, workBufferSize);

  // Only the space itself counts as blank; a tab here makes the text a date to read.
  const char* p = work;
  while (*p == ' ') ++p;
  if (*p == '\0') return 0;

  int16_t numbers[3] = {0, 0, 0};
  int found = 0;
  while (found < 3) {
    while (isDelimiter(*p)) ++p;
    if (*p == '\0') break;
    const char* begin = p;
    while (*p != '\0' && !isDelimiter(*p)) ++p;
    numbers[found++] = readNumber(begin, p);
  }
  if (found < 3) return -1;
  return midnightTime(numbers[2], numbers[0], numbers[1], zone, latest);
}

int64_t todayMidnight(int64_t now, const TimeZone& zone) {
  const LocalTime today = localTimeOf(now, zone);
  const int64_t midnight = localMidnight(daysToMonthStart(today.year, today.month) + today.day - 1, zone);
  // Today itself is never later than today; within 32 bits the rules are as ever.
  return midnightTime(static_cast<int16_t>(std::clamp(today.year - 1900, INT16_MIN, INT16_MAX)),
                      static_cast<int16_t>(today.month), static_cast<int16_t>(today.day), zone, midnight);
}

int64_t cutoffTime(int64_t now, int16_t days, const TimeZone& zone) {
  const int64_t midnight = todayMidnight(now, zone);
  const int64_t cutoff = midnight - days * kSecondsPerDay;
  if (midnight > kEndOf32BitTime) return cutoff;
  return std::clamp<int64_t>(cutoff, INT32_MIN, INT32_MAX);
}

PassSettings settingsAt(PassSettings settings, int64_t now, const TimeZone& zone) {
  settings.zone = zone;
  settings.today = todayMidnight(now, zone);
  settings.cutoff = cutoffTime(now, settings.DAYS, zone);
  return settings;
}

int64_t storedLastCallTime(std::string_view stored, const TimeZone& zone, int64_t latest) {
  char text[sizeof(USERSDATA::lastCall) + 1] = {};  // terminated, as lastCallTime reads it
  stored.copy(text, sizeof text - 1);
  return lastCallTime(text, zone, latest);
}
