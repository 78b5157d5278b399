#include "purge/run_driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "datafile/startup.h"
#include "program/driver_frame.h"
#include "program/run_lock.h"
#include "purge/command_words.h"
#include "purge/exit_codes.h"
#include "purge/pass_lines.h"
#include "purge/run_files.h"
#include "purge/run_journal.h"
#include "purge/rules/command_line.h"
#include "purge/rules/last_call.h"
#include "purge/rules/summary.h"
#include "purge/run_state.h"
#include "purge/user_pass.h"
#include "share/console.h"
#include "share/create_probe.h"
#include "share/file_identity.h"
#include "share/host.h"
#include "share/host_path.h"
#include "share/local_time.h"
#include "share/privilege_drop.h"
#include "share/stop_signals.h"
#include "share/output_file.h"
#include "share/text_output.h"
#include "share/process_state.h"

namespace {

// The banner's first line, which the help begins with too.
constexpr const char* kVersionLine = "Quintarr " QUINTARR_VERSION;

void printBanner() {
  printText(stdout, "%s\n", kVersionLine);
  printText(stdout, "%s\n", "Inactive-user purge for the BBS user file");
  printText(stdout, "%s\n\n", "Written by the Quintarr project, free to use and share");
}

void tellLine(const std::string& line) { printText(stderr, "%s\n", line.c_str()); }

// How the pass ended, as the journal's header is to say.
PassEnd passEnd(const RunState& state) {
  const bool stopped = stopSignal() != 0 || state.reportFailure || state.journalFailure ||
                       userFileFate() == UserFileFate::kReplaced;
  return stopped ? PassEnd::kStopped : PassEnd::kWalkedToEnd;
}

// Help, the version and an unknown option are answered before the BBS is looked for, so
// they touch no file; the exit code then, or nothing when the run goes on. Help and the
// version answer the host's shell, with its line ends.
std::optional<int> answerBeforeTheBbs(const CommandWords& words, const char* programPath) {
  if (words.request != Request::kRun) useHostLineEnds();
  switch (words.request) {
    case Request::kHelp:
      printText(stdout, "%s\n", kVersionLine);
      printHelp(programPath);
      return kExitNoChange;
    case Request::kVersion:
      printText(stdout, "%s\n", versionLine("quintarr").c_str());
      return kExitNoChange;
    case Request::kRun: break;
  }
  printBanner();
  // A mistyped option is refused before anything is opened: it may have been meant as
  // --dry-run.
  if (!words.unknownOption.empty()) {
    printUsage(programPath);
    tellLine(unknownOptionLine(programPath, words.unknownOption));
    return kExitBadCommandLine;
  }
  return std::nullopt;
}

// The settings as given, completed for a run at `now`: the zone, today and the cutoff.
PassSettings settingsAt(PassSettings settings, int64_t now) {
  settings.zone = localZone();
  settings.today = todayMidnight(now, settings.zone);
  settings.cutoff = cutoffTime(now, settings.DAYS, settings.zone);
  return settings;
}

// The run lock taken (or looked at), then the report and the undo journal opened, both
// checked before either is cut (or, for the dry run, probed): the exit code of the run's
// end before its pass, or nothing when the pass goes on. A second run ends here, before
// it touches either; the dry run's report lines and journal entries go nowhere.
std::optional<int> prepareRunFiles(bool dryRun) {
  if (!holdRunLock(dryRun, tellLine)) return reportFileError("");
  if (dryRun) return dryRunFilesEnd(runState);
  return openRunFiles(runState);
}

}  // namespace

RunState runState;

namespace {

const ProcessState kReset([] { runState = RunState{}; });

}  // namespace

int runQuintarr(int argc, char** argv) {
  // Before anything is written, the console included: past the file size limit a write
  // is to fail with its reason, not end the run by a signal that tells nothing.
  ignoreFileSizeSignal();
  startConsole();
  tellConsoleFailures(programName);
  const CommandWords words = readCommandWords(argc, argv);
  if (const std::optional<int> answered = answerBeforeTheBbs(words, argv[0])) return *answered;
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
    printUsage(argv[0]);
    const std::string why = badArgumentsLine(argv[0], words.numbers);
    if (!why.empty()) printText(stderr, "%s\n", errorText(why).c_str());
    return kExitBadCommandLine;
  }
  const int64_t now = host.now();
  state.settings = settingsAt(*given, now);
  state.startTime = now;
  const PassSettings& settings = state.settings;
  writeText(stdout, announcementText(settings));
  if (const std::optional<int> end = prepareRunFiles(words.dryRun)) return *end;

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

  blankProgressLine();
  writeText(stdout, summaryText(state, settings.deleteMode()));
  // What the real run's writes would likely meet, and what the preview would warn of,
  // told once the whole pass is seen.
  if (words.dryRun && stopSignal() == 0) {
    for (const std::string& line : dryRunWriteNotes(state.writes))
      writeText(stderr, errorText(std::string(programName) + ": " + line) + "\n");
    for (const std::string& line : state.warnings.lines(settings, state, now, errorIsTerminal()))
      printText(stderr, "%s: warning: %s\n", programName, line.c_str());
  }
  if (state.reportFailure) writeText(stderr, errorText(reportFailureText(*state.reportFailure, reportPath)) + "\n");
  if (state.journalFailure)
    writeText(stderr, errorText(journalFailureText(*state.journalFailure, journalPath)) + "\n");
  if (!journalEnd.empty()) writeText(stderr, errorText(journalEnd) + "\n");
  endIfUserFileMoved(words.dryRun, tellLine);
  if (stopSignal() != 0)
    printText(stderr, "%s: %s\n", programName, stoppedPassText(stopSignal(), state.lastRecord, words.dryRun).c_str());
  endByStopSignal();
  if (state.reportFailure || state.journalFailure || !journalEnd.empty()) return kExitReportFileError;
  return state.newDeletions != 0 ? kExitUsersChanged : kExitNoChange;
}
