#pragma once

// The ages table: for a few cutoffs, how many users in the level window a delete pass
// would mark, so that a sysop can see how DAYS shapes a purge before choosing it.

#include <array>
#include <cstdint>
#include <string>

#include "datafile/records.h"
#include "purge/rules/settings.h"

inline constexpr std::array<int16_t, 7> kAgeCutoffDays = {30, 60, 90, 180, 365, 730, 1825};

struct AgesTable {
  int16_t lower = PassSettings::kDefaultLower;
  int16_t upper = PassSettings::kDefaultUpper;
  // The delete passes, one per cutoff; their cutoffs and zone are the caller's to set.
  std::array<PassSettings, kAgeCutoffDays.size()> passes;
  // Users a delete pass works on: in the window, neither locked out nor deleted.
  int32_t inWindow = 0;
  std::array<int32_t, kAgeCutoffDays.size()> marked = {};  // by each pass
  int32_t blank = 0;                                       // of those in the window: a blank last call, never marked
  int32_t invalid = 0;  // of those in the window: no valid date, marked by every pass
  // Of those in the window: users on the keep list, whom no pass marks; -1 where no keep
  // list is in force.
  int32_t kept = -1;
};

// A table for the window (lower, upper) whose passes have the cutoffs that a run at
// calendar time `now` in `zone` would compute, and no user counted yet.
AgesTable agesTableFor(int16_t lower, int16_t upper, int64_t now, const TimeZone& zone);

// Counts one user into the table, deciding by the same rules as Quintarr's pass; a user
// whom the keep list keeps (`kept`) is in the window but marked by no pass.
void countAges(AgesTable& table, const USERSDATA& user, bool kept = false);

// The table as text: a line per cutoff with the count, its share of the window and a
// bar scaled to the largest count, then the blank and invalid last calls, and with a
// keep list in force the users it keeps.
std::string agesText(const AgesTable& table);
