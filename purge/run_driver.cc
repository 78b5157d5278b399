#include "purge/run_driver.h"

#include <cstdlib>
#include <optional>

#include "datafile/fatal_error.h"
#include "datafile/startup.h"
#include "purge/command_line.h"
#include "purge/command_words.h"
#include "purge/exit_codes.h"
#include "purge/last_call.h"
#include "purge/pass_lines.h"
#include "purge/run_state.h"
#include "purge/summary.h"
#include "purge/user_pass.h"
#include "share/console.h"
#include "share/create_probe.h"
#include "share/host.h"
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

// The dry run's last word, at every end of it: a fatal end and a bad command line too.
void tellNothingWritten() { printText(stderr, "Dry run: nothing was written.\n"); }

}  // namespace

RunState runState;

int runQuintarr(int argc, char** argv) {
  startConsole();
  CommandWords words = readCommandWords(argc, argv);
  // Asking for help or the version never looks for the BBS, so it touches no file.
  switch (words.request) {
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
  // A mistyped option is refused before anything is opened: it may have been meant as
  // --dry-run.
  if (!words.unknownOption.empty()) {
    printUsage(argv[0]);
    printText(stderr, "%s\n", unknownOptionLine(argv[0], words.unknownOption).c_str());
    return kExitBadCommandLine;
  }
  const DataAccess access = words.dryRun ? DataAccess::kDryRun : DataAccess::kReadWrite;
  if (words.dryRun) std::atexit(tellNothingWritten);
  locateBbs(access);
  startDataLayer(access);
  checkSystemFileAgain(access);

  RunState& state = runState;
  state = RunState{};
  const std::optional<PassSettings> given = readArguments(words.numbers);
  if (!given || !argumentsAccepted(*given)) {
    printUsage(argv[0]);
    return kExitBadCommandLine;
  }
  state.settings = *given;
  PassSettings& settings = state.settings;

  settings.zone = localZone();
  settings.cutoff = cutoffTime(host.now(), settings.DAYS, settings.zone);
  writeText(stdout, announcementText(settings));

  if (words.dryRun) {
    // Whether the report could be opened, asked without creating or cutting it; the
    // dry run's report lines go nowhere.
    const PathError why = textFileProbe("QUINTARR.OUT");
    if (why.failure != PathFailure::kNone) {
      if (why.refusedLink) noteRefusedLink(*why.refusedLink);
      printText(stderr, "ERROR opening QUINTARR.OUT\n");
      return kExitReportFileError;
    }
  } else {
    state.reportFile = openTextFile("QUINTARR.OUT");
    if (!state.reportFile) {
      if (state.reportFile.openFailure.refusedLink) noteRefusedLink(*state.reportFile.openFailure.refusedLink);
      printText(stderr, "ERROR opening QUINTARR.OUT\n");
      return kExitReportFileError;
    }
  }
  // A stop signal from here on ends the pass after the record it is on, with that
  // record's report line written; the summary then tells what was done.
  catchStopSignals();
  userPass();
  closeTextFile(state.reportFile);
  state.reportFile = TextFile{};

  blankProgressLine();
  writeText(stdout, summaryText(state, settings.deleteMode()));
  endByStopSignal();
  return state.newDeletions != 0 ? kExitUsersChanged : kExitNoChange;
}
