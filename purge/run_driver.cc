#include "purge/run_driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "datafile/startup.h"
#include "program/driver_frame.h"
#include "purge/command_words.h"
#include "purge/exit_codes.h"
#include "purge/pass_lines.h"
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
#include "share/privilege_drop.h"
#include "share/stop_signals.h"
#include "share/text_file.h"
#include "share/text_output.h"

namespace {

// The banner's first line, which the help begins with too.
constexpr const char* kVersionLine = "Quintarr " QUINTARR_VERSION;

void printBanner() {
  printText(stdout, "%s\n", kVersionLine);
  printText(stdout, "%s\n", "Inactive-user purge for the BBS user file");
  printText(stdout, "%s\n\n", "Written by the Quintarr project, free to use and share");
}

void tellLine(const std::string& line) { printText(stderr, "%s\n", line.c_str()); }

constexpr const char* kReport = "QUINTARR.OUT";

// Tells on standard error why the run ends here, when there is a reason to tell, and
// then that the text file `name` the run writes (the report) could not be opened; the
// exit code of that end.
int reportFileError(const std::string& why, const char* name = kReport) {
  if (!why.empty()) printText(stderr, "%s\n", why.c_str());
  printText(stderr, "ERROR opening %s\n", name);
  return kExitReportFileError;
}

// Whether the file of that identity, the text file `name`, is one of the data files; if
// so, `why` says which.
bool isDataFile(const std::optional<FileIdentity>& identity, std::string& why, const char* name = kReport) {
  const std::optional<std::string> dataFile = identity ? dataFileWithIdentity(*identity) : std::nullopt;
  if (dataFile) why = std::string(name) + " is the data file " + *dataFile + " under another name; neither was touched";
  return dataFile.has_value();
}

// Why the text file `name` could not be opened, where there is more to say than that: a
// link not followed, or a refusal of the kernel to the identity the run took.
std::string reportOpenFailure(const PathError& failure, const char* name = kReport) {
  if (failure.refusedLink) return describeRefusedLink(*failure.refusedLink);
  if (failure.failure == PathFailure::kPermanent && (failure.error == EACCES || failure.error == EPERM) &&
      !identityNote().empty())
    return std::string(programName) + ": " + messageHostPath(name, failure.hostPath) + ": " +
           accessFailureText(failure.error);
  return "";
}

// Opens the report file, makes sure that it is none of the data files under another name
// (a hard or symbolic link), and only then cuts it to zero length. Not open when any of
// that failed, and then `why` tells the sysop what is wrong, where there is more to say.
TextFile openReport(std::string& why) {
  TextFile report = openTextFile(kReport);
  if (!report) {
    why = reportOpenFailure(report.openFailure);
    return report;
  }
  if (isDataFile(identityOf(report.fd), why) || !cutTextFile(report)) {
    closeTextFile(report);
    return TextFile{};
  }
  return report;
}

// Where the real run would end before its pass for the sake of the text file `name` it
// writes (the report), the dry run's exit code of that end, told as the real run tells
// it; nothing when the run would go on. Found without opening anything for writing; a
// FIFO in the file's place, whose reader cannot be seen without opening it, is said.
std::optional<int> dryRunTextFileEnd(const char* name) {
  const TextFileProbe file = textFileProbe(name);
  std::string why;
  if (file.why.failure != PathFailure::kNone) return reportFileError(reportOpenFailure(file.why, name), name);
  if (isDataFile(file.identity, why, name)) return reportFileError(why, name);
  if (file.fifo)
    printText(stderr, "%s: %s is a FIFO: the real run writes there if something reads it, and ends with \"ERROR "
                      "opening %s\" (exit 3) if nothing does; a dry run cannot tell which without opening it\n",
              programName, name, name);
  return std::nullopt;
}

// Help, the version and an unknown option are answered before the BBS is looked for, so
// they touch no file; the exit code then, or nothing when the run goes on.
std::optional<int> answerBeforeTheBbs(const CommandWords& words, const char* programPath) {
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

// The run lock taken (or looked at) and the report opened (or probed): the exit code of
// the run's end before its pass, or nothing when the pass goes on. A second run ends
// here, before it touches the report; the dry run's report lines go nowhere.
std::optional<int> prepareReport(bool dryRun) {
  if (!holdRunLock(dryRun, tellLine)) return reportFileError("");
  if (dryRun) return dryRunTextFileEnd(kReport);
  std::string why;
  runState.reportFile = openReport(why);
  if (!runState.reportFile) return reportFileError(why);
  return std::nullopt;
}

}  // namespace

RunState runState;

int runQuintarr(int argc, char** argv) {
  startConsole();
  tellConsoleFailures(programName);
  const CommandWords words = readCommandWords(argc, argv);
  if (const std::optional<int> answered = answerBeforeTheBbs(words, argv[0])) return *answered;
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
    return kExitBadCommandLine;
  }
  const int64_t now = host.now();
  state.settings = settingsAt(*given, now);
  const PassSettings& settings = state.settings;
  writeText(stdout, announcementText(settings));
  if (const std::optional<int> end = prepareReport(words.dryRun)) return *end;

  // A stop signal from here on ends the pass after the record it is on, with that
  // record's report line written; the summary then tells what was done.
  catchStopSignals();
  userPass();
  closeTextFile(state.reportFile);
  const std::string reportPath = messageHostPath(kReport, state.reportFile.hostPath);
  state.reportFile = TextFile{};

  blankProgressLine();
  writeText(stdout, summaryText(state, settings.deleteMode()));
  // What the preview would warn of, told once the whole pass is seen.
  if (words.dryRun && stopSignal() == 0)
    for (const std::string& line : state.warnings.lines(settings, state, now, ::isatty(STDERR_FILENO) == 1))
      printText(stderr, "%s: warning: %s\n", programName, line.c_str());
  if (state.reportFailure) writeText(stderr, errorText(reportFailureText(*state.reportFailure, reportPath)) + "\n");
  endIfUserFileMoved(words.dryRun, tellLine);
  endByStopSignal();
  if (state.reportFailure) return kExitReportFileError;
  return state.newDeletions != 0 ? kExitUsersChanged : kExitNoChange;
}
