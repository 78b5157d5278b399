#include "list/users.h"

#include "datafile/data_files.h"
#include "datafile/record_walk.h"
#include "purge/rules/last_call.h"

std::string dateText(int64_t daysSince1970) {
  const Date day = dateOfDay(daysSince1970);
  // YYYY-MM-DD: four digits of the year, as every date shown here lies after 1970 and
  // before the year 10000.
  const auto year = static_cast<unsigned>(day.year), month = static_cast<unsigned>(day.month),
             dayOfMonth = static_cast<unsigned>(day.day);
  const char date[] = {static_cast<char>('0' + year / 1000 % 10),
                       static_cast<char>('0' + year / 100 % 10),
                       static_cast<char>('0' + year / 10 % 10),
                       static_cast<char>('0' + year % 10),
                       '-',
                       static_cast<char>('0' + month / 10 % 10),
                       static_cast<char>('0' + month % 10),
                       '-',
                       static_cast<char>('0' + dayOfMonth / 10 % 10),
                       static_cast<char>('0' + dayOfMonth % 10)};
  return std::string(date, sizeof date);
}

LastCall lastCallOf(std::string_view stored, const TimeZone& zone, int64_t todayMidnight) {
  LastCall meaning;
  meaning.time = storedLastCallTime(stored, zone, todayMidnight);
  if (meaning.time == 0) return meaning;
  if (meaning.time < 0) {
    meaning.kind = LastCall::Kind::kInvalid;
    return meaning;
  }
  meaning.kind = LastCall::Kind::kDate;
  // The time is a local midnight, an hour off a whole number of standard days when
  // daylight saving is on: half a day more and the floor give the local day either way.
  meaning.date = dateText(floorDiv(meaning.time - zone.secondsWest + kSecondsPerDay / 2, kSecondsPerDay));
  // Two midnights a whole number of days apart differ by an hour more or less across a
  // change of daylight saving; rounding to the nearest day takes that out.
  if (todayMidnight > 0)
    meaning.daysSince =
        static_cast<int32_t>(floorDiv(todayMidnight - meaning.time + kSecondsPerDay / 2, kSecondsPerDay));
  return meaning;
}

ShownUser shownUser(int32_t record, const USERSDATA& user, const TimeZone& zone, int64_t todayMidnight) {
  ShownUser shown;
  shown.record = record;
  shown.name = fieldText(user.name);
  shown.lastCall = fieldText(user.lastCall);
  shown.level = user.securityLevel;
  shown.lockedOut = isLockedOut(user);
  shown.deleted = isDeleted(user);
  shown.meaning = lastCallOf(shown.lastCall, zone, todayMidnight);
  return shown;
}

void forEachUser(const std::function<bool(int32_t record, const USERSDATA& user)>& visit) {
  DATAFILE<USERSDATA>& users = usersDat.file;
  walkRecords(users, [&](int32_t i) {
    if (!users.readRecord(i)) return false;
    return visit(i, users.record);
  });
}
