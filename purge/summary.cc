/*
 * Tallies what was decided for each user and builds the announcement and summary as strings for
 * the caller to print. Both texts grow through a local printf-style helper that appends, so the
 * order of calls is the order of the output. The counters belong to the caller and must be
 * complete before the summary is built.
 */
#include "purge/summary.h"

#include <cstdarg>

#include "share/local_time.h"
#include "share/text_output.h"

void countAction(PassCounts& counts, UserAction action) {
  switch (action) {
    case UserAction::kAlreadyDeleted: ++counts.alreadyDeleted; break;
    case UserAction::kLockedOut: ++counts.lockedOut; break;
    case UserAction::kSkippedLower:
    case UserAction::kSkippedUpper: ++counts.skipped; break;
    case UserAction::kDelete:
    // Both changes share newDeletions, so summaryText needs deleteMode to word the total.
    case UserAction::kUndelete:
      ++counts.realUsers;
      ++counts.newDeletions;
      break;
    case UserAction::kKeep:
    case UserAction::kNothingToUndelete: ++counts.realUsers; break;
  }
}

namespace {

void appendFormatted(std::string& out, const char* format, ...) QUINTARR_PRINTF(2, 3);

// Arguments must match their format specifiers, as nothing converts them: a std::string has to go
// in through c_str().
void appendFormatted(std::string& out, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  out += formatText(format, arguments);
  va_end(arguments);
}

}  // namespace

std::string announcementText(const PassSettings& settings) {
  std::string text;
  appendFormatted(text, "\n%seleting all users with a level between %d and %d\n", settings.deleteMode() ? "D" : "Und",
                  settings.LOWER, settings.UPPER);
  // renderTime ends with its own line feed, so two empty lines follow.
  appendFormatted(text, "who haven't called since %s\n\n", renderTime(settings.cutoff, settings.zone).c_str());
  return text;
}

std::string summaryText(const PassCounts& counts, bool deleteMode) {
  std::string text;
  appendFormatted(text, "\nTotal number of real users -- %d\n", counts.realUsers);
  appendFormatted(text, "\t%d skipped.\n", counts.skipped);
  appendFormatted(text, "\t%d were already deleted.\n", counts.alreadyDeleted);
  // A count of 3 reads "3 new deletions." or "3 new undeletions."
  appendFormatted(text, "\t%d new %sdeletions.\n", counts.newDeletions, deleteMode ? "" : "un");
  appendFormatted(text, "\t%d locked-out.\n", counts.lockedOut);
  return text;
}
