#pragma once

// The due list: the users whom a delete pass with given numbers would mark on one of the
// next few days but not today, and the first day it would. Each day is decided as a run
// on that day decides it: the settings of a run at a moment of that local day
// (settingsAt) and decideUser on them, so that the list cannot drift from the purge,
// whatever daylight saving does to a cutoff.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datafile/records.h"
#include "purge/rules/settings.h"
#include "text/local_time.h"

struct DuePlan {
  int64_t today = 0;               // today's local date, in days since 1970-01-01
  std::vector<PassSettings> runs;  // runs[k]: the settings of a run k days from today
};

// The plan for the next `days` days (1 or more) of a delete pass with `given`'s DAYS,
// LOWER and UPPER, from calendar time `now` in `zone`.
DuePlan duePlanFor(PassSettings given, int16_t days, int64_t now, const TimeZone& zone);

// The days from today to the first of the plan's days on which a run would mark the
// user deleted; nothing when today's run would (or would not touch the user at all), or
// when none of the days would.
std::optional<int32_t> daysUntilDue(const DuePlan& plan, const USERSDATA& user);

// The local date `inDays` days from the plan's today as YYYY-MM-DD.
std::string dueDate(const DuePlan& plan, int32_t inDays);
