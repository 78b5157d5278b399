// lastCallTime on any text, in a zone west and a zone east of UTC.
//
// Properties: the result is 0, -1 or a positive calendar time; 0 exactly when the part
// of the text that is read (its first 31 characters) is empty or spaces only; a
// positive result is 00:00:00 local time; the result agrees with a reading of the date
// rules made here apart from the product code; bytes after the 31st never change the
// result, and a text of 31 characters or more is read without its terminator being
// needed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "purge/rules/last_call.h"
#include "text/local_time.h"

namespace {

// Only this many characters of the stored text take part in the conversion.
constexpr size_t kCharactersRead = 31;

struct Zone {
  const char* tz;
  TimeZone zone;        // as the program reads the TZ text
  int64_t secondsWest;  // as the model knows it
};
const Zone zones[] = {
    {"EST5EDT", parseTimeZone("EST5EDT"), 5 * 3600},     // the default, west of UTC
    {"MSK-3MSD", parseTimeZone("MSK-3MSD"), -3 * 3600},  // east, so 01/01/70 is before 1970
};

// Blank, reckoned apart from the conversion: nothing but spaces among the characters read.
bool isBlank(std::string_view text) {
  return text.substr(0, kCharactersRead).find_first_not_of(' ') == std::string_view::npos;
}

// --- The model: the date rules read afresh -------------------------------------------

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Days from 1970-01-01 to the first of month index 0..11 of year, every fourth year
// a leap year.
int64_t daysToMonth(int64_t year, int64_t monthIndex) {
  static constexpr int64_t before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // Multiples of 4 from 1970 up to year (negative for a year before 1970).
  const int64_t leapYears = floorDiv(year - 1, 4) - floorDiv(1969, 4);
  int64_t days = 365 * (year - 1970) + leapYears + before[monthIndex];
  if (monthIndex >= 2 && floorMod(year, 4) == 0) ++days;
  return days;
}

int64_t weekday(int64_t days) { return floorMod(days + 4, 7); }  // 0 Sunday; 1970-01-01 a Thursday

// Whether local midnight of the day is daylight-saving time under the DOS rule: after
// the first Sunday of April (the last one before 1987), up to and including the last
// Sunday of October.
bool midnightInDaylightSaving(int64_t days) {
  int64_t year = 1970;
  while (daysToMonth(year + 1, 0) <= days) ++year;  // only days of 1970..2038 come here
  int64_t start;
  if (year < 1987) {
    const int64_t aprilLast = daysToMonth(year, 3) + 29;
    start = aprilLast - weekday(aprilLast);
  } else {
    const int64_t aprilFirst = daysToMonth(year, 3);
    start = aprilFirst + (7 - weekday(aprilFirst)) % 7;
  }
  const int64_t octoberLast = daysToMonth(year, 9) + 30;
  const int64_t end = octoberLast - weekday(octoberLast);
  return days > start && days <= end;
}

bool isDelimiter(char c) { return std::strchr(",./\\-:; ", c) != nullptr && c != '\0'; }

// A number of the text: white space, an optional plus sign, digits; low 16 bits, signed.
int64_t readNumber(std::string_view token) {
  size_t i = 0;
  while (i < token.size() && std::strchr(" \t\n\v\f\r", token[i]) && token[i] != '\0') ++i;
  if (i < token.size() && token[i] == '+') ++i;
  int64_t value = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) value = (value * 10 + (token[i] - '0')) % 65536;
  return value >= 32768 ? value - 65536 : value;
}

// What the conversion should give for a text that is not blank: -1 unless it holds
// three numbers (month, day, year) whose year is 70..138 as read, and the local
// midnight of the day they reach is after 1970-01-01 00:00:00 UTC and within 32 bits.
int64_t modelConversion(std::string_view text, const Zone& zone) {
  text = text.substr(0, kCharactersRead);
  int64_t numbers[3];
  int found = 0;
  size_t i = 0;
  while (found < 3 && i < text.size()) {
    if (isDelimiter(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && !isDelimiter(text[i])) ++i;
    numbers[found++] = readNumber(text.substr(start, i - start));
  }
  if (found < 3) return -1;
  const int64_t month = numbers[0], day = numbers[1], year = numbers[2];
  if (year < 70 || year > 138) return -1;

  const int64_t days = daysToMonth(1900 + year + floorDiv(month - 1, 12), floorMod(month - 1, 12)) + day - 1;
  // The first and last valid days lie in January, never in daylight saving, so the
  // bounds are tested on standard time.
  const int64_t standard = days * 86400 + zone.secondsWest;
  if (standard <= 0 || standard > INT32_MAX) return -1;
  return midnightInDaylightSaving(days) ? standard - 3600 : standard;
}

// --- The checks ---------------------------------------------------------------------

// The text in a heap buffer of exactly its length plus the terminator, so that a read
// past the terminator is an AddressSanitizer finding.
int32_t convertTerminated(std::string_view text, const TimeZone& zone) {
  const auto buffer = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(buffer.get(), text.data(), text.size());
  buffer[text.size()] = '\0';
  return static_cast<int32_t>(lastCallTime(buffer.get(), zone));  // within 32 bits by default
}

void checkResult(int32_t result, std::string_view text, const Zone& zone) {
  FUZZ_REQUIRE(result >= -1, "text %s in %s gave %d", quoted(text).c_str(), zone.tz, result);
  const bool blank = isBlank(text);
  FUZZ_REQUIRE((result == 0) == blank, "text %s in %s gave %d", quoted(text).c_str(), zone.tz, result);
  if (blank) return;

  const int64_t expected = modelConversion(text, zone);
  FUZZ_REQUIRE(result == expected, "text %s in %s gave %d, the date rules %lld", quoted(text).c_str(), zone.tz, result,
               static_cast<long long>(expected));
  if (result > 0) {
    const LocalTime local = localTimeOf(result, zone.zone);
    FUZZ_REQUIRE(local.hour == 0 && local.minute == 0 && local.second == 0,
                 "text %s in %s gave %d, which is %04d-%02d-%02d %02d:%02d:%02d local time", quoted(text).c_str(),
                 zone.tz, result, local.year, local.month, local.day, local.hour, local.minute, local.second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The stored text ends at its first NUL, as the field does.
  const std::string_view text(input.c_str());

  for (const Zone& zone : zones) {
    const int32_t result = convertTerminated(text, zone.zone);
    checkResult(result, text, zone);

    if (text.size() > kCharactersRead) {
      // The same first 31 characters with every later byte changed, or cut off there.
      std::string changed(text);
      for (size_t i = kCharactersRead; i < changed.size(); ++i) changed[i] = static_cast<char>(~changed[i]);
      const int32_t changedResult = convertTerminated(changed, zone.zone);
      FUZZ_REQUIRE(changedResult == result, "text %s in %s gave %d, with later bytes changed %d", quoted(text).c_str(),
                   zone.tz, result, changedResult);
      const int32_t cutResult = convertTerminated(text.substr(0, kCharactersRead), zone.zone);
      FUZZ_REQUIRE(cutResult == result, "text %s in %s gave %d, cut to 31 characters %d", quoted(text).c_str(), zone.tz,
                   result, cutResult);
    }

    if (text.size() >= kCharactersRead) {
      // Exactly the characters read, with no terminator after them: a read of one byte
      // more is an AddressSanitizer finding.
      const auto unterminated = std::make_unique<char[]>(kCharactersRead);
      std::memcpy(unterminated.get(), text.data(), kCharactersRead);
      const auto unterminatedResult = static_cast<int32_t>(lastCallTime(unterminated.get(), zone.zone));
      FUZZ_REQUIRE(unterminatedResult == result, "text %s in %s gave %d, unterminated %d", quoted(text).c_str(),
                   zone.tz, result, unterminatedResult);
    }
  }
  return 0;
}
