#include "undo/undo_run.h"

#include <optional>
#include <string>
#include <vector>

#include "console/standard_output.h"
#include "datafile/data_files.h"
#include "datafile/startup.h"
#include "host/stop_signals.h"
#include "paths/file_identity.h"
#include "program/diagnostics.h"
#include "program/driver_frame.h"
#include "undo/journals.h"
#include "undo/record_index.h"
#include "undo/undo_lines.h"
#include "undo/undoing.h"

namespace {

int64_t entriesNamed(const std::vector<NamedJournal>& journals) {
  int64_t entries = 0;
  for (const NamedJournal& journal : journals) entries += journal.entries;
  return entries;
}

}  // namespace

int undoJournals(const UndoOptions& options) {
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
  // Before the run lock is taken and any record is read for its undo.
  nameUserFile(!options.dryRun);
  // One run at a time: another run that works on the user file ends this one before it
  // reads a record. The dry run only asks whether it would.
  if (!holdRunLock(options.dryRun)) return kUndoOtherRun;
  // A run of Quintarr may have rewritten a journal since it was checked, before this run
  // held the lock.
  if (!journalsUnchanged(*journals)) return kUndoBadInput;

  const std::optional<FileIdentity> users =
      usersDat.file.stream.isOpen() ? identityOf(usersDat.file.stream.descriptor()) : std::nullopt;
  for (const NamedJournal& journal : *journals) writeOutput(runLines(journal, users));
  writeOutput("\n");

  // A stop signal from here on ends the undo after the entry it is on.
  catchStopSignals();
  Tally tally;
  Undoing(*journals, records, options).run(tally);
  closeJournals(*journals);
  writeOutput(undoSummaryText(tally));
  if (stopSignal() != 0) tell(stoppedUndoText(stopSignal(), tally.entries, entriesNamed(*journals), options.dryRun));
  endIfUserFileMoved(options.dryRun);
  endByStopSignal();
  if (tally.leftAlone != 0 || tally.pastEnd != 0) return kUndoPartly;
  return tally.undone != 0 ? kUndoAllUndone : kUndoNoChange;
}
