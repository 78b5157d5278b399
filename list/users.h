#pragma once

// The users as quintarr-list sees them: every record of the user file, read as
// Quintarr's pass reads them, and what each last call means.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "datafile/records.h"
#include "purge/rules/user_decision.h"
#include "text/local_time.h"

// What a stored last call means.
struct LastCall {
  enum class Kind { kDate, kBlank, kInvalid };
  Kind kind = Kind::kBlank;
  int64_t time = 0;  // as lastCallTime gives it: local midnight of the date, 0, or -1
  std::string date;  // kDate: the date as YYYY-MM-DD
  // kDate: whole days from that date to today, negative for a date after today; none
  // when today's date cannot be converted.
  std::optional<int32_t> daysSince;
};

// The date `daysSince1970` days after 1970-01-01 as YYYY-MM-DD.
std::string dateText(int64_t daysSince1970);

// The meaning of the stored text `stored` (the field up to its NUL) in `zone`, on a day
// whose local midnight is todayMidnight (-1 when today cannot be converted).
LastCall lastCallOf(std::string_view stored, const TimeZone& zone, int64_t todayMidnight);

// One user as the listing and the preview show it. The texts are views of the record it
// was made from, valid while that record is.
struct ShownUser {
  int32_t record = 0;
  std::string_view name;      // the stored bytes, up to the NUL
  std::string_view lastCall;  // the stored bytes, up to the NUL
  int16_t level = 0;
  bool lockedOut = false;
  bool deleted = false;
  LastCall meaning;
  std::optional<UserAction> outcome;  // the preview's: what Quintarr would do
};

// The user of `user`, a record that must outlive the result.
ShownUser shownUser(int32_t record, const USERSDATA& user, const TimeZone& zone, int64_t todayMidnight);

// Calls visit(record number, user) for every record of the open user file in record
// order, each read under its record lock, by the walk of Quintarr's pass (walkRecords):
// records that a node appends meanwhile are visited, and a file that shrinks ends the
// walk at its new end. The walk ends early when visit returns false.
void forEachUser(const std::function<bool(int32_t record, const USERSDATA& user)>& visit);
