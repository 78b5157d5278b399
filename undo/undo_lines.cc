/*
 * Words everything an undo prints about its journals, entries and result. Most functions here only
 * build and return text, which the caller writes; appendEntryLine adds to a string that the caller
 * can reuse from entry to entry. Stored names go through the console's own conversion, which is
 * told whether output goes to a terminal.
 */
#include "undo/undo_lines.h"

#include <charconv>

#include "console/console.h"
#include "datafile/data_files.h"
#include "datafile/records.h"
#include "host/stop_signals.h"
#include "text/cp437.h"
#include "text/dos_text.h"
#include "text/local_time.h"

namespace {

const char* outcomeText(Outcome outcome, const JournalEntry& entry) {
  switch (outcome) {
    // The entry holds the record as it was before the run, so undoing restores that state: a
    // deleted `before` means that the run had undeleted the user.
    case Outcome::kUndone: return isDeleted(entry.before) ? "deleted again" : "undeleted";
    case Outcome::kAlready: return "already as before";
    case Outcome::kChanged: return "changed since the run, left alone";
    case Outcome::kPastEnd: return "past the end of the user file, left alone";
    case Outcome::kNotAskedFor: return "not asked for";
    case Outcome::kNotReached: break;
  }
  return "";
}

}  // namespace

std::string shownName(std::string_view stored) { return shownText(stored, consoleIsTerminal()); }

std::string runLines(const NamedJournal& journal, const std::optional<FileIdentity>& users) {
  const JournalHeader& run = journal.header;
  std::string when = renderTime(run.startTime, localZone());
  // The time stands in the middle of a line, so a line end that renderTime left on it is dropped.
  if (!when.empty() && when.back() == '\n') when.pop_back();
  std::string text = shownName(journal.name) + ": the run of " + when + ", DAYS " + std::to_string(run.DAYS) +
                     ", LOWER " + std::to_string(run.LOWER) + ", UPPER " + std::to_string(run.UPPER) +
                     (run.DAYS != 0 ? " (delete mode)" : " (undelete mode)") + "; its pass ";
  switch (run.passEnd) {
    case PassEnd::kWalkedToEnd: text += "walked to the end"; break;
    case PassEnd::kStopped: text += "was stopped by a signal or a failure"; break;
    case PassEnd::kNotEnded:
      text += "did not end: the run was killed";
      // Told only for a pass that did not end, and only when bytes of an unfinished entry were
      // left over in the journal.
      if (journal.cutShortBytes != 0)
        text += " (an entry it had not finished, whose record it had not written, is no entry)";
      break;
  }
  text += "; " + std::to_string(journal.entries) + (journal.entries == 1 ? " entry\n" : " entries\n");
  // An inode number is unique only within its device, so both must agree. When `users` holds no
  // identity, the files count as different and the warning is given.
  const bool sameFile =
      users && static_cast<uint64_t>(users->device) == run.device && static_cast<uint64_t>(users->inode) == run.inode;
  if (!sameFile)
    text += shownName(journal.name) + ": warning: the run worked on another USERS.DAT than this BBS's " +
            shownName(usersDat.file.fileName) +
            " (another BBS, a copy, or a restored backup): an entry is undone only where its record holds exactly "
            "what the run wrote\n";
  return text;
}

void appendEntryLine(std::string& line, const std::string& journalName, const JournalEntry& entry, Outcome outcome) {
  line += journalName;
  line += ", record ";
  char number[16];
  // Ten digits are the most a 32-bit record number needs, so 16 bytes suffice. to_chars writes no
  // terminating zero; the end it returns bounds the append.
  line.append(number, std::to_chars(number, number + sizeof number, entry.record).ptr);
  line += ": ";
  line += outcomeText(outcome, entry);
  line += " -- ";
  appendShownText(line, fieldText(entry.before.name), consoleIsTerminal());
  line += '\n';
}

std::string undoSummaryText(const Tally& tally) {
  std::string text = formatString("\nJournal entries read -- %lld\n", static_cast<long long>(tally.entries));
  text += formatString("\t%lld undone.\n", static_cast<long long>(tally.undone));
  text += formatString("\t%lld already as before.\n", static_cast<long long>(tally.already));
  text += formatString("\t%lld changed since the run, left alone.\n", static_cast<long long>(tally.leftAlone));
  // The other counts are shown even at 0; this line appears only when some record lay past the
  // end.
  if (tally.pastEnd != 0)
    text += formatString("\t%lld past the end of the user file, left alone.\n", static_cast<long long>(tally.pastEnd));
  text += formatString("\t%lld not asked for.\n", static_cast<long long>(tally.notAskedFor));
  return text;
}

std::string stoppedUndoText(int signal, int64_t done, int64_t named, bool dryRun) {
  // `done` is what was counted before the stop and `named` is the total of all journals: 3 and 10
  // give "after 3 of the 10 entries". The singular follows the total, not the count done.
  std::string text = "stopped by " + signalName(signal) + " after " + std::to_string(done) + " of the " +
                     std::to_string(named) + (named == 1 ? " entry" : " entries") + " in the journals named";
  // A dry run wrote nothing, so there is no half-done undo to finish by running it again.
  if (dryRun) return text + "; the summary counts those";
  return text + ": the summary counts those, the rest were not undone; the same undo run again finishes it";
}
