#pragma once

// What a pass counts, and the texts with which a run announces what it is about to do
// and sums up what it did. Quintarr prints them; quintarr-list's preview shows them as
// Quintarr would print them.

#include <cstdint>
#include <string>

#include "purge/rules/settings.h"
#include "purge/rules/user_decision.h"

struct PassCounts {
  // Wider than the BBS's 16 bits, so that they cannot wrap on a user file of more than
  // 32,767 records.
  int32_t realUsers = 0;       // users that passed the deleted, locked-out and level tests
  int32_t skipped = 0;         // users outside the level window
  int32_t alreadyDeleted = 0;  // delete mode: users already marked deleted
  int32_t lockedOut = 0;
  int32_t newDeletions = 0;  // users deleted (delete mode) or undeleted (undelete mode)
  int32_t kept = 0;          // users whom the keep list kept from a change; real users too
};

// Counts one user's action into the counter it belongs to.
void countAction(PassCounts& counts, UserAction action);

// "\nDeleting all users with a level between LOWER and UPPER\n" ("Undeleting" when DAYS
// is 0), then "who haven't called since " and the cutoff in the fixed text form, its line
// feed and two empty lines.
std::string announcementText(const PassSettings& settings);

// The five lines of the summary, after an empty line: real users, skipped, already
// deleted, new deletions (new undeletions when DAYS is 0) and locked-out users; with a
// keep list in force a sixth, "\t%d kept by QUINTARR.KEP.".
std::string summaryText(const PassCounts& counts, bool deleteMode, bool keepList = false);

// The line, without its line end, that tells after the summary of a pass that a stop
// signal ended early which signal stopped it and after which record (0: before the
// first), and where the changes made are kept; a dry run made none.
std::string stoppedPassText(int signal, int32_t lastRecord, bool dryRun);
