#pragma once

// The ceiling of a run (--most N, --most N%): the most users one run may change. A look
// before the pass counts the users that the pass would change; over the ceiling the run
// ends before anything is written, and otherwise the pass changes only the users that
// the look counted, so that no run stops part-way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/records.h"
#include "purge/rules/settings.h"

struct Ceiling {
  int32_t number = 0;    // N
  bool percent = false;  // N% of the users the rules look at in the run's mode
};

// "N" or "N%": a whole number as every number of the command line is read
// (text/whole_number.h), with '%' right behind its digits for a share. N is not
// negative and at most 2,147,483,647, a share at most 100%. Nothing for any other word:
// a ceiling read from the leading digits of a typing slip would let through what the
// sysop meant to stop.
std::optional<Ceiling> readCeiling(std::string_view word);

// Why the word is no ceiling, in one line without its line end, as the other numbers'
// refusals say it: --most "4O" is not a whole number (it would read as 4).
std::string badCeilingLine(std::string_view word);

// What the values given to --most make: nothing when there is none, the ceiling of one
// value, or why they are refused (a word that is no ceiling, or --most given twice).
struct CeilingOption {
  std::optional<Ceiling> ceiling;
  std::string error;  // not empty: refused, in one line without its line end
};
CeilingOption ceilingOption(const std::vector<std::string_view>& values);

// The ceiling as the command line gives it: "--most 40", "--most 30%".
std::string ceilingWords(const Ceiling& ceiling);

// What a look at every record counts for the ceiling: the records whose users the pass
// would change, and how many records the rules look at in the run's mode (those not
// locked out and not already in the mode's target state). Kept users count in neither.
class CeilingLook {
 public:
  // Counts record `record` as the pass would decide on it now.
  void see(int32_t record, const USERSDATA& user, const PassSettings& settings, bool kept);
  // The users the pass would change.
  int32_t changes() const { return static_cast<int32_t>(records_.size()); }
  // The records the rules look at in the run's mode.
  int32_t lookedAt() const { return lookedAt_; }
  // Whether the look counted record `record` among the changes.
  bool counted(int32_t record) const;

 private:
  std::vector<int32_t> records_;  // in the order seen, which is the walk's: ascending
  int32_t lookedAt_ = 0;
};

// The most users the run may change after that look: N, or N% of the records looked
// at, rounded down.
int32_t ceilingFor(const Ceiling& ceiling, const CeilingLook& look);

// Whether the look counted more changes than the ceiling allows: the run ends then.
bool overCeiling(const Ceiling& ceiling, const CeilingLook& look);

// "57 users would be deleted, more than the ceiling of 40: nothing was changed" ("would
// be undeleted" when DAYS is 0; for a share, the ceiling "of 40 (30% of 134)"), without
// the line end. `done` in the past ("nothing was changed") for the run, or in the
// conditional for the preview ("nothing would be changed").
std::string overCeilingText(const Ceiling& ceiling, const CeilingLook& look, bool deleteMode, bool preview = false);

// What the preview says of a ceiling that lets the run go on: "12 users would be
// deleted, within the ceiling of 40", without the line end.
std::string withinCeilingText(const Ceiling& ceiling, const CeilingLook& look, bool deleteMode);

// The line, without its line end, that tells of a user whom the pass would change now
// but whom the look did not count: it was left as it is.
std::string leftForNextRunText(int32_t record, std::string_view name, bool deleteMode);
