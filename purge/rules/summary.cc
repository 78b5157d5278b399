/*
 * Sorts the decision on each user into counters, and words what a run says before the pass, after
 * it and when a signal stops it. countAction adds to the counts it is given; the text functions
 * build strings from their arguments alone and leave the printing to the caller.
 */
#include "purge/rules/summary.h"

#include "host/stop_signals.h"
#include "text/dos_text.h"
#include "text/local_time.h"

// The counters overlap: a deleted, undeleted or kept user raises realUsers and one more, while a
// skipped, locked-out or already deleted one raises a single counter and is no real user. The sum
// of all the counters is therefore not the number of records.
void countAction(PassCounts& counts, UserAction action) {
  switch (action) {
    case UserAction::kAlreadyDeleted: ++counts.alreadyDeleted; break;
    case UserAction::kLockedOut: ++counts.lockedOut; break;
    case UserAction::kSkippedLower:
    case UserAction::kSkippedUpper: ++counts.skipped; break;
    case UserAction::kDelete:
    case UserAction::kUndelete:
      ++counts.realUsers;
      ++counts.newDeletions;
      break;
    case UserAction::kKeep:
    case UserAction::kNothingToUndelete: ++counts.realUsers; break;
    case UserAction::kKeptFromDelete:
    case UserAction::kKeptFromUndelete:
      ++counts.realUsers;
      ++counts.kept;
      break;
  }
}

std::string announcementText(const PassSettings& settings) {
  std::string text;
  // The prefix completes the word: "D" gives "Deleting", "Und" gives "Undeleting".
  text += formatString("\n%seleting all users with a level between %d and %d\n", settings.deleteMode() ? "D" : "Und",
                       settings.LOWER, settings.UPPER);
  // renderTime ends with its own line feed, so two empty lines follow.
  text += formatString("who haven't called since %s\n\n", renderTime(settings.cutoff, settings.zone).c_str());
  return text;
}

std::string summaryText(const PassCounts& counts, bool deleteMode, bool keepList) {
  std::string text;
  text += formatString("\nTotal number of real users -- %d\n", counts.realUsers);
  text += formatString("\t%d skipped.\n", counts.skipped);
  // Stays 0 in undelete mode, where decideUser does not give kAlreadyDeleted.
  text += formatString("\t%d were already deleted.\n", counts.alreadyDeleted);
  text += formatString("\t%d new %sdeletions.\n", counts.newDeletions, deleteMode ? "" : "un");
  text += formatString("\t%d locked-out.\n", counts.lockedOut);
  if (keepList) text += formatString("\t%d kept by QUINTARR.KEP.\n", counts.kept);
  return text;
}

// A dry run returns early because it wrote neither the report nor the journal that the longer text
// points to.
std::string stoppedPassText(int signal, int32_t lastRecord, bool dryRun) {
  std::string text = "stopped by " + signalName(signal) +
                     (lastRecord > 0 ? " after record " + std::to_string(lastRecord) : " before the first record");
  if (dryRun) return text + "; the summary counts the records up to there";
  return text +
         ": the summary counts the records up to there, and QUINTARR.OUT and the undo journal QUINTARR.UND "
         "hold every change made";
}
