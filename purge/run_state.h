#pragma once

// The state of one run: the settings, the report file and the five counters. The run
// driver owns it and fills it; the pass reads the settings and counts into it.

#include <cstdint>
#include "purge/settings.h"
#include "share/text_file.h"

struct RunState {
  PassSettings settings;
  TextFile reportFile;         // one line per changed user
  // The counters are wider than the BBS's 16 bits, so that they cannot wrap on a user
  // file of more than 32,767 records.
  int32_t realUsers = 0;       // users that passed the deleted, locked-out and level tests
  int32_t skipped = 0;         // users outside the level window
  int32_t alreadyDeleted = 0;  // delete mode: users already marked deleted
  int32_t lockedOut = 0;
  int32_t newDeletions = 0;    // users deleted (delete mode) or undeleted (undelete mode)
};

// Defined beside the run driver, which owns it.
extern RunState runState;
