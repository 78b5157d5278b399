#include "purge/purge_run.h"

#include <optional>
#include <string>

#include "console/standard_output.h"
#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "datafile/startup.h"
#include "host/host.h"
#include "host/process_state.h"
#include "host/stop_signals.h"
#include "paths/host_path.h"
#include "paths/output_file.h"
#include "program/diagnostics.h"
#include "program/driver_frame.h"
#include "program/run_lock.h"
#include "purge/ceiling_look.h"
#include "purge/exit_codes.h"
#include "purge/pass_lines.h"
#include "purge/rules/command_line.h"
#include "purge/rules/keep_file.h"
#include "purge/rules/last_call.h"
#include "purge/rules/summary.h"
#include "purge/run_files.h"
#include "purge/run_journal.h"
#include "purge/run_state.h"
#include "purge/user_pass.h"
#include "text/local_time.h"

namespace {

// How the pass ended, as the journal's header is to say.
PassEnd passEnd(const RunState& state) {
  const bool stopped =
      stopSignal() != 0 || state.reportFailure || state.journalFailure || userFileFate() == UserFileFate::kReplaced;
  return stopped ? PassEnd::kStopped : PassEnd::kWalkedToEnd;
}

// The run lock taken (or looked at), then the report and the undo journal opened, both
// checked before either is cut (or, for the dry run, probed): the exit code of the run's
// end before its pass, or nothing when the pass goes on. A second run ends here, before
// it touches either; the dry run's report lines and journal entries go nowhere. With a
// ceiling, the look before the pass comes first, under the run lock: a run that it
// stops has cut and made nothing.
std::optional<int> prepareRunFiles(bool dryRun, const std::optional<Ceiling>& most) {
  if (!holdRunLock(dryRun)) return reportFileError("");
  if (most) {
    // Kept users are never changed, and so never count toward the ceiling.
    runState.ceilingLook = lookBeforeThePass(runState.settings, runState.keepList ? &*runState.keepList : nullptr);
    if (const std::optional<int> end = endOverCeiling(*most, *runState.ceilingLook, runState.settings)) return end;
  }
  if (dryRun) return dryRunFilesEnd(runState);
  return openRunFiles(runState);
}

}  // namespace

RunState runState;

namespace {

const ProcessState kReset([] { runState = RunState{}; });

}  // namespace

int purgeUsers(const CommandWords& words, const char* programPath) {
  tellOddTimeZone();
  const DataAccess access = words.dryRun ? DataAccess::kDryRun : DataAccess::kReadWrite;
  if (words.dryRun) tellNothingWrittenAtExit();
  locateBbs(access);
  startDataLayer(access);
  checkSystemFileAgain(access);

  RunState& state = runState;
  state = RunState{};
  const std::optional<PassSettings> given = readArguments(words.numbers);
  if (!given || !argumentsAccepted(*given)) {
    tellAsItStands(usageText(programPath));
    const std::string why = badArgumentsLine(words.numbers);
    if (!why.empty()) tell(why);
    return kExitBadCommandLine;
  }
  for (const std::string& note : argumentNotes(words.numbers)) tell(note);
  // Before the announcement and before the run lock, the report or the journal is
  // touched; the real run's only where someone watches it.
  nameUserFile(!words.dryRun);
  // The keep list is read before anything is written; one that cannot be read ends the
  // run as a wrong command line does, for the sysop meant it to be in force.
  KeepLoad keep = loadKeepList(words.keep);
  if (keep.outcome == KeepLoad::Outcome::kUnreadable || keep.outcome == KeepLoad::Outcome::kRefused) {
    tell(keep.error);
    return keep.outcome == KeepLoad::Outcome::kRefused ? fatalExitStatus() : kExitBadCommandLine;
  }
  state.keepList = std::move(keep.list);
  const int64_t now = host.now();
  state.settings = settingsAt(*given, now, localZone());
  state.startTime = now;
  state.quiet = words.quiet;
  const PassSettings& settings = state.settings;
  writeOutput(announcementText(settings));
  if (const std::optional<int> end = prepareRunFiles(words.dryRun, words.most)) return *end;

  // A stop signal from here on ends the pass after the record it is on, with that
  // record's report line written; the summary then tells what was done.
  catchStopSignals();
  userPass();
  closeOutputFile(state.reportFile);
  const std::string reportPath = messageHostPath("QUINTARR.OUT", state.reportFile.hostPath());
  state.reportFile = OutputFile{};
  // A journal that holds no change goes, and the runs' before keep their names.
  std::string journalEnd;
  if (state.journal) {
    journalEnd = finishJournal(state, passEnd(state));
    closeOutputFile(state.journal);
  }
  const std::string journalPath = messageHostPath("QUINTARR.UND", state.journal.hostPath());

  if (!state.quiet) blankProgressLine();
  writeOutput(summaryText(state, settings.deleteMode(), state.keepList.has_value()));
  if (state.keepList) {
    const bool walkedToEnd = passEnd(state) == PassEnd::kWalkedToEnd;
    for (const std::string& line : state.keepTally.lines(*state.keepList, walkedToEnd)) tell(line);
  }
  // What the real run's writes would likely meet, and what the preview would warn of,
  // told once the whole pass is seen.
  if (words.dryRun && stopSignal() == 0) {
    for (const std::string& line : dryRunWriteNotes(state.writes)) tell(line);
    for (const std::string& line : state.warnings.lines(settings, state, now)) tell("warning: " + line);
  }
  if (state.reportFailure) tell(reportFailureText(*state.reportFailure, reportPath));
  if (state.journalFailure) tell(journalFailureText(*state.journalFailure, journalPath));
  if (!journalEnd.empty()) tell(journalEnd);
  for (const std::string& line : state.leftForNextRun) tell(line);
  endIfUserFileMoved(words.dryRun);
  if (stopSignal() != 0) tell(stoppedPassText(stopSignal(), state.lastRecord, words.dryRun));
  endByStopSignal();
  if (state.reportFailure || state.journalFailure || !journalEnd.empty()) return kExitReportFileError;
  return state.newDeletions != 0 ? kExitUsersChanged : kExitNoChange;
}
