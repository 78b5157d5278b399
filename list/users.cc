#include "list/users.h"

#include <cstdio>

#include "datafile/data_files.h"
#include "purge/last_call.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division, for a day count that may be negative.
int64_t floorDivide(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

LastCall lastCallOf(std::string_view stored, const TimeZone& zone, int64_t todayMidnight) {
  LastCall meaning;
  const std::string text(stored);  // terminated, as lastCallTime reads it
  meaning.time = lastCallTime(text.c_str(), zone, todayMidnight);
  if (meaning.time == 0) return meaning;
  if (meaning.time < 0) {
    meaning.kind = LastCall::Kind::kInvalid;
    return meaning;
  }
  meaning.kind = LastCall::Kind::kDate;
  const LocalTime day = localTimeOf(meaning.time, zone);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", static_cast<int>(day.year), static_cast<int>(day.month),
                static_cast<int>(day.day));
  meaning.date = date;
  // Two midnights a whole number of days apart differ by an hour more or less across a
  // change of daylight saving; rounding to the nearest day takes that out.
  if (todayMidnight > 0)
    meaning.daysSince = static_cast<int32_t>(
        floorDivide(todayMidnight - meaning.time + kSecondsPerDay / 2, kSecondsPerDay));
  return meaning;
}

ShownUser shownUser(int32_t record, const USERSDATA& user, const TimeZone& zone, int64_t todayMidnight) {
  ShownUser shown;
  shown.record = record;
  shown.name = std::string(fieldText(user.name));
  shown.lastCall = std::string(fieldText(user.lastCall));
  shown.level = user.securityLevel;
  shown.lockedOut = isLockedOut(user);
  shown.deleted = isDeleted(user);
  shown.meaning = lastCallOf(shown.lastCall, zone, todayMidnight);
  return shown;
}

void forEachUser(const std::function<void(int32_t record, const USERSDATA& user)>& visit) {
  DATAFILE<USERSDATA>& users = usersDat.file;
  for (int32_t i = 1; i <= users.recordCount(); ++i) {
    // False when another node shrank the file meanwhile: the walk ends at the new end.
    if (!users.readRecord(i)) break;
    visit(i, users.record);
  }
}
