#include "purge/user_pass.h"

#include <cerrno>

#include "datafile/data_files.h"
#include "datafile/record_walk.h"
#include "purge/pass_lines.h"
#include "purge/rules/summary.h"
#include "purge/rules/user_decision.h"
#include "purge/run_journal.h"
#include "purge/run_state.h"

void userPass() {
  DATAFILE<USERSDATA>& users = usersDat.file;
  const PassSettings settings = runState.settings;
  const KeepList* const keepList = runState.keepList ? &*runState.keepList : nullptr;
  // What the rules decide for a user, and for one on the keep list a change not made.
  const auto decide = [&](int32_t i, const USERSDATA& user) {
    const UserAction action = decideUser(user, settings);
    if (!keepList) return action;
    runState.keepTally.see(*keepList, i, user);
    return changesRecord(action) && keepList->keeps(i, user) ? keptAction(action) : action;
  };
  // A dry run's user file is open for reading only: the pass decides and shows every
  // record as it would, and writes nothing.
  const bool dryRun = !writesData(users.access);
  PassLines lines;
  // The record number is wider than the BBS's 16 bits, so that a file of more than
  // 32,767 records is walked to its end instead of wrapping round to record 1.
  walkRecords(users, [&](int32_t i) {
    // One lock per record: read it, decide on it as it is in the file at this moment,
    // and write it back under the same lock when its deleted bit changes, so that no
    // node's update falls between the read and the write. Nothing is printed while the
    // lock is held. False when another node shrank the file meanwhile (the pass ends at
    // the new end) or a stop signal came while the record's lock was waited for.
    UserAction action = UserAction::kKeep;
    USERSDATA asRead;
    bool read = false;
    if (dryRun) {
      // The record as the pass would find it, read under a shared lock and left alone.
      read = users.readRecord(i);
      if (read) {
        action = decide(i, users.record);
        runState.warnings.see(i, users.record, settings);
        // The real run names its journal at its first change; where those renames would
        // be refused, it stops there, before the record's write, and so does the dry run.
        if (changesRecord(action) && runState.dryRunNaming) {
          const JournalRenaming& naming = *runState.dryRunNaming;
          runState.journalFailure =
              JournalFailure{i, naming.error, naming.target, naming.left, runState.journalNames.current.hostPath()};
        } else if (changesRecord(action) &&
                   foreseeRecord(runState.writes, i, sizeof(USERSDATA)) == ChangeEnd::kRecordPastLimit) {
          // A write that the file size limit refuses ends the real run here, as a write
          // that failed for good.
          users.endAsFailedWrite(i, EFBIG);
          return false;
        }
      }
    } else {
      read = users.updateRecord(i, [&](USERSDATA& current) {
        asRead = current;
        action = decide(i, current);
        if (!changesRecord(action)) return false;
        // The record's entry goes to the journal first, still under the lock, and at the
        // first change the journal takes the name QUINTARR.UND: a change is never in the
        // user file without its entry in a journal of that name. An entry that cannot be
        // written, or a name that cannot be moved, is not tried again while a node may be
        // waiting for the record: the record stays as it is, and the pass stops.
        if (std::optional<JournalFailure> failure = writeJournalEntry(runState, i, asRead)) {
          runState.journalFailure = std::move(failure);
          return false;
        }
        applyAction(action, current);
        return true;
      });
    }
    if (!read || runState.journalFailure) return false;

    // The record was written before anything is shown for it; the console line comes
    // before the report line, and the report line reaches the file at once, so that the
    // report holds a line for every written record even if the process is killed.
    if (!runState.quiet) lines.showRecord(i, action, users.record);
    if (changesRecord(action) && dryRun) foreseeReportLine(runState.writes, lines.reportBytes(action, users.record));
    if (changesRecord(action) && !dryRun) {
      const PieceWrite line = lines.reportChange(runState.reportFile, action, users.record);
      if (!line.written) {
        // The report lists exactly the records changed: this one is put back, and the
        // pass goes no further.
        const ReportFailure::Record fate = putBackUnreported(i, asRead, users.record);
        runState.reportFailure = ReportFailure{i, line.error, fate};
        countAction(runState, fate == ReportFailure::Record::kPutBack ? unchangedAction(action) : action);
        return false;
      }
    }
    countAction(runState, action);
    runState.lastRecord = i;
    return true;
  });
}
