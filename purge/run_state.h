#pragma once

// The settings and counters of one run, filled by the run driver and used by the pass.

#include <cstdint>
#include <cstdio>

#include "share/local_time.h"

// What the pass decides by; nothing in it changes during the pass.
struct PassSettings {
  int16_t DAYS = 365;   // above 0: delete mode; 0: undelete mode
  int16_t LOWER = 0;    // levels at or below are skipped
  int16_t UPPER = 40;   // levels at or above are skipped
  int32_t cutoff = 0;   // delete mode: a last call earlier than this deletes
  TimeZone zone;        // the local time that last calls are read in
};

struct RunState {
  PassSettings settings;
  FILE* reportFile = nullptr;  // one line per changed user
  // The counters are wider than the BBS's 16 bits, so that they cannot wrap on a user
  // file of more than 32,767 records.
  int32_t realUsers = 0;       // users that passed the deleted, locked-out and level tests
  int32_t skipped = 0;         // users outside the level window
  int32_t alreadyDeleted = 0;  // delete mode: users already marked deleted
  int32_t lockedOut = 0;
  int32_t newDeletions = 0;    // users deleted (delete mode) or undeleted (undelete mode)
};

extern RunState runState;
