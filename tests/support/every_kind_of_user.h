#pragma once

// The users that every row of the pass's decision table meets, in both modes, for the
// tests that run the built programs on them.

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/records.h"

// What a pass does with a user, as its console line shows it.
enum class Outcome {
  kAlreadyDeleted,
  kLockedOut,
  kSkippedLower,
  kSkippedUpper,
  kKept,               // delete mode: nothing printed after the progress line
  kNothingToUndelete,  // undelete mode: 21 spaces after the progress line
  kDeleted,
  kUndeleted,
};

// A user as stored, and what a pass does with them.
struct UserRow {
  std::string name;
  std::string lastCall;
  int16_t level;
  uint8_t flags;         // of kLockedOutBit and kDeletedBit
  Outcome deleteMode;    // with DAYS 365 on 22 December 2026
  Outcome undeleteMode;  // with DAYS 0
};

// Every row of the decision table, in both modes. Today is 22 December 2026; with DAYS
// 365 the cutoff is local midnight of 22 December 2025 (year 125 as the BBS writes it).
inline const std::vector<UserRow> kEveryKindOfUser = [] {
  using O = Outcome;
  return std::vector<UserRow>{
      {"Old Caller", "12/21/125", 10, 0, O::kDeleted, O::kNothingToUndelete},
      {"Exactly A Year", "12/22/125", 10, 0, O::kKept, O::kNothingToUndelete},
      {"Recent Caller", "12/01/126", 20, 0, O::kKept, O::kNothingToUndelete},
      {"Blank Call", "", 10, 0, O::kKept, O::kNothingToUndelete},
      {"Spaces Call", "   ", 10, 0, O::kKept, O::kNothingToUndelete},
      {"Never Called", "never", 39, 0, O::kDeleted, O::kNothingToUndelete},
      {"Two Digit 2021", "03/04/21", 1, 0, O::kDeleted, O::kNothingToUndelete},
      {"Gone Already", "01/01/90", 10, kDeletedBit, O::kAlreadyDeleted, O::kUndeleted},
      {"Gone And Locked", "01/01/90", 10, kDeletedBit | kLockedOutBit, O::kAlreadyDeleted, O::kLockedOut},
      {"Gone Sysop", "01/01/90", 90, kDeletedBit, O::kAlreadyDeleted, O::kSkippedUpper},
      {"Locked Out", "01/01/90", 10, kLockedOutBit, O::kLockedOut, O::kLockedOut},
      {"Sysop", "01/01/90", 100, 0, O::kSkippedUpper, O::kSkippedUpper},
      {"At Upper", "01/01/90", 40, 0, O::kSkippedUpper, O::kSkippedUpper},
      {"At Lower", "01/01/90", 0, 0, O::kSkippedLower, O::kSkippedLower},
      {"Negative", "01/01/90", -3, 0, O::kSkippedLower, O::kSkippedLower},
      {"", "01/01/90", 5, 0, O::kDeleted, O::kNothingToUndelete},
      {"Ren\x82 M\x81ller", "06/30/99", 12, 0, O::kDeleted, O::kNothingToUndelete},
      {"Per %s Cent %d", "1-2-95", 12, kDeletedBit, O::kAlreadyDeleted, O::kUndeleted},
  };
}();
