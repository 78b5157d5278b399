#pragma once

// What a run of the pass decides by: the command line's three numbers, and the cutoff
// and zone that the run driver works out from them. Nothing in it changes during the
// pass.

#include <cstdint>

#include "text/local_time.h"

struct PassSettings {
  static constexpr int16_t kDefaultDays = 365;
  static constexpr int16_t kDefaultLower = 0;
  static constexpr int16_t kDefaultUpper = 40;

  int16_t DAYS = kDefaultDays;    // above 0: delete mode; 0: undelete mode
  int16_t LOWER = kDefaultLower;  // levels at or below are skipped
  int16_t UPPER = kDefaultUpper;  // levels at or above are skipped
  int64_t cutoff = 0;             // delete mode: a last call earlier than this deletes
  // Local midnight of today: a last call past the 32-bit end of calendar time is a date
  // only up to it (see midnightTime). The end itself until the run driver sets it.
  int64_t today = INT32_MAX;
  TimeZone zone;  // the local time that last calls are read in

  // Whether the run marks users deleted (DAYS not 0) or clears the mark (DAYS 0).
  bool deleteMode() const { return DAYS != 0; }
};
