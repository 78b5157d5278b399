#include "undo/driver.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "datafile/records.h"
#include "datafile/startup.h"
#include "datafile/undo_journal.h"
#include "program/driver_frame.h"
#include "program/record_wait_note.h"
#include "share/console.h"
#include "share/create_probe.h"
#include "share/file_identity.h"
#include "share/local_time.h"
#include "share/stop_signals.h"
#include "share/text_output.h"
#include "share/wait_events.h"
#include "undo/journals.h"
#include "undo/options.h"
#include "undo/record_index.h"
#include "undo/shown_text.h"

namespace {

constexpr const char* kProgram = "quintarr-undo";

enum UndoExit : int {
  kUndoNoChange = 0,
  kUndoAllUndone = 1,
  kUndoFatalEnd = 1,   // the data layer's fatal end
  kUndoBadInput = 2,
  kUndoOtherRun = 3,   // another run holds the run lock on the user file
  kUndoPartly = 4,
};

std::string helpText() {
  return "Usage: quintarr-undo [--dry-run] [--record N]... JOURNAL...\n"
         "Run in the BBS's system directory, the one that holds SYSDAT2.DAT, to put back\n"
         "exactly what runs of Quintarr changed, from the undo journals they wrote\n"
         "(QUINTARR.UND). Name the journals oldest first; they are undone newest first.\n"
         "A record that holds exactly what the run wrote gets back the bytes it had before\n"
         "the run; one that a node changed since is left alone.\n"
         "\n"
         "  --dry-run, -n  what would be undone, with nothing written\n"
         "  --record N     undo only the entries of record N (may be given again)\n"
         "  --help, -h     this help\n"
         "  --version      the version\n"
         "\n"
         "Exit status: 0 nothing changed, nothing left alone; 1 users changed, nothing left\n"
         "alone, or a data file could not be used; 2 bad command line, or a journal that\n"
         "cannot be read, is damaged or named out of order (nothing is changed then);\n"
         "3 another run is working on the user file; 4 some entries left alone.\n"
         "See the manual page quintarr-undo(1) for the details.\n";
}

// Every error of this program's own goes to standard error with its name in front.
void tellError(const std::string& text) {
  writeText(stderr, errorText(std::string(kProgram) + ": " + controlsShown(text)) + "\n");
}

// The line that names a journal's run, and its warning when the run worked on another
// user file than the one found here.
std::string runLines(const NamedJournal& journal, const std::optional<FileIdentity>& users) {
  const JournalHeader& run = journal.header;
  std::string when = renderTime(run.startTime, localZone());
  if (!when.empty() && when.back() == '\n') when.pop_back();
  std::string text = shown(journal.name) + ": the run of " + when + ", DAYS " + std::to_string(run.DAYS) + ", LOWER " +
                     std::to_string(run.LOWER) + ", UPPER " + std::to_string(run.UPPER) +
                     (run.DAYS != 0 ? " (delete mode)" : " (undelete mode)") + "; its pass ";
  switch (run.passEnd) {
    case PassEnd::kWalkedToEnd: text += "walked to the end"; break;
    case PassEnd::kStopped: text += "was stopped by a signal or a failure"; break;
    case PassEnd::kNotEnded:
      text += "did not end: the run was killed";
      if (journal.cutShortBytes != 0) text += " (an entry it had not finished, whose record it had not written, is no entry)";
      break;
  }
  text += "; " + std::to_string(journal.entries) + (journal.entries == 1 ? " entry\n" : " entries\n");
  const bool sameFile = users && static_cast<uint64_t>(users->device) == run.device &&
                        static_cast<uint64_t>(users->inode) == run.inode;
  if (!sameFile)
    text += shown(journal.name) + ": warning: the run worked on another USERS.DAT than this BBS's " +
            shown(usersDat.file.fileName) +
            " (another BBS, a copy, or a restored backup): an entry is undone only where its record holds exactly "
            "what the run wrote\n";
  return text;
}

enum class Outcome {
  kUndone,
  kAlready,
  kChanged,
  kPastEnd,  // the record lies past the end of the user file
  kNotAskedFor,
  kNotReached,  // a stop signal came while the record's lock was waited for
};

struct Tally {
  int64_t entries = 0, undone = 0, already = 0, leftAlone = 0, pastEnd = 0, notAskedFor = 0;
};

// The entries of every journal, newest first, undone one by one.
class Undoing {
 public:
  Undoing(std::vector<NamedJournal>& journals, RecordIndex& records, const UndoOptions& options)
      : journals_(journals), records_(records), options_(options) {}

  // Undoes every entry, one line each; false when a stop signal ended it early.
  bool run(Tally& tally);

 private:
  Outcome undoEntry(const JournalEntry& entry, EntryPlace place);
  // Whether `current` holds the bytes of the record's oldest entry.
  bool holdsOldest(const USERSDATA& current, const JournalEntry& entry, EntryPlace place, const RepeatedRecord* repeated);
  Outcome decide(const USERSDATA& current, const JournalEntry& entry, EntryPlace place, const RepeatedRecord* repeated);

  std::vector<NamedJournal>& journals_;
  RecordIndex& records_;
  const UndoOptions& options_;
  JournalEntry other_{};  // room for an entry read on its own
};

bool Undoing::holdsOldest(const USERSDATA& current, const JournalEntry& entry, EntryPlace place,
                          const RepeatedRecord* repeated) {
  if (!repeated || repeated->oldest == place) return std::memcmp(&current, &entry.before, sizeof current) == 0;
  // The CRC first, so that the oldest entry is read only for a record that may hold it.
  if (journalEntryCrc(entry.record, current) != repeated->oldestCrc) return false;
  return readEntry(journals_[repeated->oldest.journal], repeated->oldest.entry, other_) == 0 &&
         std::memcmp(&current, &other_.before, sizeof current) == 0;
}

Outcome Undoing::decide(const USERSDATA& current, const JournalEntry& entry, EntryPlace place,
                        const RepeatedRecord* repeated) {
  if (holdsOldest(current, entry, place, repeated)) return Outcome::kAlready;
  return holdsWhatTheRunWrote(current, entry.before) ? Outcome::kUndone : Outcome::kChanged;
}

Outcome Undoing::undoEntry(const JournalEntry& entry, EntryPlace place) {
  if (!recordAskedFor(options_, entry.record)) return Outcome::kNotAskedFor;
  const int32_t n = static_cast<int32_t>(entry.record);
  RepeatedRecord* repeated = records_.find(entry.record);
  DATAFILE<USERSDATA>& users = usersDat.file;
  Outcome outcome = Outcome::kChanged;
  if (options_.dryRun) {
    // The record as the undo would find it: as read, or as an entry undone before would
    // have left it.
    if (!users.readRecord(n)) return stopSignal() != 0 ? Outcome::kNotReached : Outcome::kPastEnd;
    if (repeated && repeated->hasShown()) {
      if (readEntry(journals_[repeated->shown.journal], repeated->shown.entry, other_) != 0) return Outcome::kChanged;
      const USERSDATA current = other_.before;
      outcome = decide(current, entry, place, repeated);
    } else {
      outcome = decide(users.record, entry, place, repeated);
    }
    if (outcome == Outcome::kUndone && repeated) repeated->shown = place;
    return outcome;
  }
  // Under the record's lock: read, decided, and written back only while it still holds
  // what the run wrote. A record past the end of the file is left alone.
  const bool had = users.replaceRecord(n, [&](const USERSDATA& current) -> const USERSDATA* {
    outcome = decide(current, entry, place, repeated);
    return outcome == Outcome::kUndone ? &entry.before : nullptr;
  });
  if (!had) return stopSignal() != 0 ? Outcome::kNotReached : Outcome::kPastEnd;
  return outcome;
}

const char* outcomeText(Outcome outcome, const JournalEntry& entry) {
  switch (outcome) {
    case Outcome::kUndone: return isDeleted(entry.before) ? "deleted again" : "undeleted";
    case Outcome::kAlready: return "already as before";
    case Outcome::kChanged: return "changed since the run, left alone";
    case Outcome::kPastEnd: return "past the end of the user file, left alone";
    case Outcome::kNotAskedFor: return "not asked for";
    case Outcome::kNotReached: break;
  }
  return "";
}

bool Undoing::run(Tally& tally) {
  std::string line;
  for (size_t j = journals_.size(); j-- > 0;) {
    const std::string name = shown(journals_[j].name);
    EntriesFromEnd entries(journals_[j]);
    uint32_t index = 0;
    while (const JournalEntry* next = entries.next(index)) {
      const JournalEntry& entry = *next;
      if (stopSignal() != 0) return false;
      const Outcome outcome = undoEntry(entry, EntryPlace{static_cast<uint32_t>(j), index});
      if (outcome == Outcome::kNotReached) return false;
      ++tally.entries;
      switch (outcome) {
        case Outcome::kUndone: ++tally.undone; break;
        case Outcome::kAlready: ++tally.already; break;
        case Outcome::kChanged: ++tally.leftAlone; break;
        case Outcome::kPastEnd: ++tally.pastEnd; break;
        case Outcome::kNotAskedFor: ++tally.notAskedFor; break;
        case Outcome::kNotReached: break;
      }
      line = name;
      line += ", record ";
      char number[16];
      line.append(number, std::to_chars(number, number + sizeof number, entry.record).ptr);
      line += ": ";
      line += outcomeText(outcome, entry);
      line += " -- ";
      appendShown(line, fieldText(entry.before.name));
      line += '\n';
      writeText(stdout, line);
    }
    if (entries.error() != 0) {
      tellError("cannot read " + journals_[j].name + ": " + journalReadFailure(entries.error()) +
                "; its older entries were not undone");
      ++tally.leftAlone;
      return true;
    }
  }
  return true;
}

int64_t entriesNamed(const std::vector<NamedJournal>& journals) {
  int64_t entries = 0;
  for (const NamedJournal& journal : journals) entries += journal.entries;
  return entries;
}

// The line that tells, after the summary, that a stop signal ended the undo early: the
// summary reads like that of an undo that went to the end, and a second undo, which finds
// the entries done already as before, does the rest.
std::string stoppedUndoText(int signal, int64_t done, int64_t named, bool dryRun) {
  std::string text = "stopped by " + signalName(signal) + " after " + std::to_string(done) + " of the " +
                     std::to_string(named) + (named == 1 ? " entry" : " entries") + " in the journals named";
  if (dryRun) return text + "; the summary counts those";
  return text + ": the summary counts those, the rest were not undone; the same undo run again finishes it";
}

}  // namespace

int runUndo(int argc, char** argv) {
  programName = kProgram;
  startConsole();
  tellConsoleFailures(programName);
  // Told of waits for a user record that a node holds: one line when a wait begins.
  RecordWaitNote lockWaitNote(tellError);
  const ListeningToWaits listening(lockWaitNote);
  const UndoOptions options = readUndoOptions(argc, argv);
  if (options.help || options.version) useHostLineEnds();
  if (options.help) {
    writeText(stdout, helpText());
    return kUndoNoChange;
  }
  if (options.version) {
    printText(stdout, "%s\n", versionLine(kProgram).c_str());
    return kUndoNoChange;
  }
  if (!options.error.empty()) {
    tellError(options.error + "; see " + kProgram + " --help");
    return kUndoBadInput;
  }
  // An undo has nothing to do in a BBS whose files are missing: it creates none of them.
  tellOddTimeZone();
  const DataAccess access = options.dryRun ? DataAccess::kDryRunExisting : DataAccess::kReadWriteExisting;
  if (options.dryRun) tellNothingWrittenAtExit();
  // A run as root opens the journals as the BBS's owner already. Every journal is read
  // and checked before the BBS is looked for, so that one that cannot be undone changes
  // nothing, not even a data file that start-up would create.
  if (!becomeBbsOwner()) return kUndoFatalEnd;
  RecordIndex records;
  std::optional<std::vector<NamedJournal>> journals = openJournals(options.journals, records);
  if (!journals) return kUndoBadInput;

  locateBbs(access);
  startDataLayer(access);
  checkSystemFileAgain(access);
  // One run at a time: another run that works on the user file ends this one before it
  // reads a record. The dry run only asks whether it would.
  if (!holdRunLock(options.dryRun, tellError)) return kUndoOtherRun;
  // A run of Quintarr may have rewritten a journal since it was checked, before this run
  // held the lock.
  if (!journalsUnchanged(*journals)) return kUndoBadInput;

  const std::optional<FileIdentity> users =
      usersDat.file.stream.isOpen() ? identityOf(usersDat.file.stream.descriptor()) : std::nullopt;
  for (const NamedJournal& journal : *journals) writeText(stdout, runLines(journal, users));
  writeText(stdout, "\n");

  // A stop signal from here on ends the undo after the entry it is on.
  catchStopSignals();
  Tally tally;
  Undoing(*journals, records, options).run(tally);
  closeJournals(*journals);
  printText(stdout, "\nJournal entries read -- %lld\n", static_cast<long long>(tally.entries));
  printText(stdout, "\t%lld undone.\n", static_cast<long long>(tally.undone));
  printText(stdout, "\t%lld already as before.\n", static_cast<long long>(tally.already));
  printText(stdout, "\t%lld changed since the run, left alone.\n", static_cast<long long>(tally.leftAlone));
  if (tally.pastEnd != 0)
    printText(stdout, "\t%lld past the end of the user file, left alone.\n", static_cast<long long>(tally.pastEnd));
  printText(stdout, "\t%lld not asked for.\n", static_cast<long long>(tally.notAskedFor));
  if (stopSignal() != 0) tellError(stoppedUndoText(stopSignal(), tally.entries, entriesNamed(*journals), options.dryRun));
  endIfUserFileMoved(options.dryRun, tellError);
  endByStopSignal();
  if (tally.leftAlone != 0 || tally.pastEnd != 0) return kUndoPartly;
  return tally.undone != 0 ? kUndoAllUndone : kUndoNoChange;
}
