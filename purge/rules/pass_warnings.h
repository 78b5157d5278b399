#pragma once

// What a look at a pass that makes no change warns of, once every record is seen: a pass
// that would delete more than half of the users it works on, a clock earlier than the
// newest last call in the file, a level window that holds nobody. quintarr-list's preview
// and Quintarr's dry run both tell them, on standard error, in these words.

#include <cstdint>
#include <string>
#include <vector>

#include "datafile/records.h"
#include "purge/rules/settings.h"
#include "purge/rules/summary.h"

class PassWarnings {
 public:
  // Notes one record of the user file as the pass with `settings` would meet it.
  void see(int32_t record, const USERSDATA& user, const PassSettings& settings);

  // The warnings of the records seen, each a line without its line end, given what the
  // pass counted and the clock `now`; the stored text in them as stored.
  std::vector<std::string> lines(const PassSettings& settings, const PassCounts& counts, int64_t now) const;

 private:
  int32_t levelInWindow_ = 0;  // records whose level lies strictly between LOWER and UPPER
  int64_t newestLastCall_ = 0;
  int32_t newestRecord_ = 0;
  std::string newestText_;  // the stored last call of that record
};
