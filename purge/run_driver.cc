#include "purge/run_driver.h"

#include <optional>

#include "datafile/fatal_error.h"
#include "datafile/startup.h"
#include "purge/command_line.h"
#include "purge/exit_codes.h"
#include "purge/last_call.h"
#include "purge/pass_lines.h"
#include "purge/run_state.h"
#include "purge/summary.h"
#include "purge/user_pass.h"
#include "share/console.h"
#include "share/host.h"
#include "share/host_path.h"
#include "share/stop_signals.h"
#include "share/text_file.h"
#include "share/text_output.h"

namespace {

// The banner's first line, and the line --version answers with, as every program of
// the project answers it.
constexpr const char* kVersionLine = "Quintarr " QUINTARR_VERSION;
constexpr const char* kVersionAnswer = "quintarr (Quintarr) " QUINTARR_VERSION;

void printBanner() {
  printText(stdout, "%s\n", kVersionLine);
  printText(stdout, "%s\n", "Inactive-user purge for the BBS user file");
  printText(stdout, "%s\n\n", "Written by the Quintarr project, free to use and share");
}

}  // namespace

RunState runState;

int runQuintarr(int argc, char** argv) {
  startConsole();
  tellConsoleFailures(programName);
  // Asking for help or the version never looks for the BBS, so it touches no file.
  switch (requestOf(argc, argv)) {
    case Request::kHelp:
      printText(stdout, "%s\n", kVersionLine);
      printHelp(argv[0]);
      return kExitNoChange;
    case Request::kVersion:
      printText(stdout, "%s\n", kVersionAnswer);
      return kExitNoChange;
    case Request::kRun: break;
  }
  printBanner();
  locateBbs();
  startDataLayer();
  checkSystemFileAgain();

  RunState& state = runState;
  state = RunState{};
  const std::optional<PassSettings> given = readArguments(argumentWords(argc, argv));
  if (!given || !argumentsAccepted(*given)) {
    printUsage(argv[0]);
    return kExitBadCommandLine;
  }
  state.settings = *given;
  PassSettings& settings = state.settings;

  settings.zone = localZone();
  const int64_t now = host.now();
  settings.today = todayMidnight(now, settings.zone);
  settings.cutoff = cutoffTime(now, settings.DAYS, settings.zone);
  writeText(stdout, announcementText(settings));

  state.reportFile = openTextFile("QUINTARR.OUT");
  if (!state.reportFile) {
    if (state.reportFile.openFailure.refusedLink) noteRefusedLink(*state.reportFile.openFailure.refusedLink);
    printText(stderr, "ERROR opening QUINTARR.OUT\n");
    return kExitReportFileError;
  }
  // A stop signal from here on ends the pass after the record it is on, with that
  // record's report line written; the summary then tells what was done.
  catchStopSignals();
  userPass();
  closeTextFile(state.reportFile);
  state.reportFile = TextFile{};

  blankProgressLine();
  writeText(stdout, summaryText(state, settings.deleteMode()));
  if (state.reportFailure) writeText(stderr, errorText(reportFailureText(*state.reportFailure, hostPathOf("QUINTARR.OUT"))) + "\n");
  endByStopSignal();
  if (state.reportFailure) return kExitReportFileError;
  return state.newDeletions != 0 ? kExitUsersChanged : kExitNoChange;
}
