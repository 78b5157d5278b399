#include "list/driver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/datafile.h"
#include "datafile/fatal_error.h"
#include "datafile/records.h"
#include "datafile/startup.h"
#include "list/ages.h"
#include "list/options.h"
#include "list/users.h"
#include "list/views.h"
#include "program/driver_frame.h"
#include "program/record_wait_note.h"
#include "purge/rules/command_line.h"
#include "purge/rules/last_call.h"
#include "purge/rules/pass_warnings.h"
#include "purge/rules/summary.h"
#include "purge/rules/user_decision.h"
#include "share/console.h"
#include "share/host.h"
#include "share/local_time.h"
#include "share/text_output.h"
#include "share/wait_events.h"
#include "share/process_state.h"

namespace {

constexpr const char* kProgram = "quintarr-list";

enum ListExit : int {
  kListDone = 0,
  kListFileError = 1,
  kListBadCommandLine = 2,
};

// Why standard output could not be written, once it could not; 0 until then.
int outputError = 0;

const ProcessState kReset([] { outputError = 0; });

// Output goes out with plain '\n' line ends, unlike Quintarr's DOS text. False once
// standard output cannot be written (a reader that went away, `| head`): the walk then
// ends, for nobody reads what it would show.
bool writeOut(std::string_view text) {
  if (outputError != 0) return false;
  writeConsole(text);
  consoleWritten();
  outputError = consoleError();
  return outputError == 0;
}

bool stderrIsTerminal() { return errorIsTerminal(); }

// Every fatal report of the data layer, on standard error: the message with the
// program's name, and then, as Quintarr tells it, the host path and the reason with the
// drive hint where it applies; exit status 1. A stored name in it is shown as names are.
void reportFatal(const std::string& message) {
  std::string lines = std::string(kProgram) + ": " + shownText(message, stderrIsTerminal()) + "\n";
  const std::string cause = takeFatalCause();
  if (!cause.empty()) lines += shownText(cause, stderrIsTerminal()) + "\n";
  writeError(lines);
  std::exit(kListFileError);
}

// Tells of a wait for a user record that a node holds.
void tellLockWait(const std::string& text) { writeError(std::string(kProgram) + ": " + text + "\n"); }

int badCommandLine(const std::string& why) {
  writeError(std::string(kProgram) + ": " + why + "\nTry '" + kProgram + " --help' for more information.\n");
  return kListBadCommandLine;
}

// The arguments of --preview, read exactly as Quintarr reads its own.
std::optional<PassSettings> previewSettings(std::span<const std::string_view> numbers) {
  std::optional<PassSettings> settings = readArguments(numbers);
  if (settings && !argumentsAccepted(*settings)) settings.reset();
  return settings;
}

// What a run of the program has to go on: the clock and the zone, read once.
struct Today {
  int64_t now;
  TimeZone zone;
  int64_t midnight;  // -1 when today's date cannot be converted
};

// Finds the BBS by Quintarr's steps, with every file opened read-only.
Today openBbs() {
  programName = kProgram;
  fatalErrorHook = reportFatal;
  stderrLineHook = [](const std::string& line) { writeError(shownText(line, stderrIsTerminal()) + "\n"); };
  const std::string zoneNote = timeZoneNote();
  if (!zoneNote.empty()) writeError(std::string(kProgram) + ": " + shownText(zoneNote, stderrIsTerminal()) + "\n");
  locateBbs(DataAccess::kReadOnly);
  startReadOnlyDataLayer();
  Today today;
  today.now = host.now();
  today.zone = localZone();
  today.midnight = todayMidnight(today.now, today.zone);
  return today;
}

// Ends the run: standard output written out, and a failure to write it told.
int finish() {
  if (outputError == 0) {
    flushConsole();
    outputError = consoleError();
  }
  if (outputError != 0) {
    // A reader that went away early (`| head`) wanted no more; anything else is a
    // listing that did not arrive.
    if (outputError != EPIPE)
      writeError(std::string(kProgram) + ": cannot write standard output: " + std::strerror(outputError) + "\n");
    return kListFileError;
  }
  return kListDone;
}

// An allocation that fails (a tight `ulimit -v`) ends the run with a message, as a file
// that cannot be read does, instead of an abort. Nothing is allocated on the way out.
[[noreturn]] void outOfMemory() {
  static constexpr char kMessage[] = "quintarr-list: out of memory\n";
  flushConsole();
  [[maybe_unused]] const ssize_t written = host.write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  std::_Exit(kListFileError);
}

// The table's layout: the narrow one on a terminal narrower than the full row, so that
// no row wraps; the full one anywhere else.
TableLayout tableLayout(bool withOutcome) {
  const int columns = consoleColumns();
  return columns > 0 && static_cast<size_t>(columns) < fullRowWidth(withOutcome) ? TableLayout::kNarrow
                                                                                 : TableLayout::kFull;
}

// One user as a row of the table or a JSON line, written at once; false when standard
// output can no longer be written.
bool writeUser(std::string& line, const ShownUser& shown, bool json, bool withOutcome, TableLayout layout) {
  if (json) return writeOut(userJson(shown));
  line.clear();
  appendUserRow(line, shown, consoleIsTerminal(), withOutcome, layout);
  return writeOut(line);
}

int runListing(bool json) {
  const Today today = openBbs();
  const TableLayout layout = tableLayout(false);
  if (!json) writeOut(userTableHeading(false, layout));
  std::string line;
  forEachUser([&](int32_t record, const USERSDATA& user) {
    return writeUser(line, shownUser(record, user, today.zone, today.midnight), json, false, layout);
  });
  return finish();
}

// What the preview warns of, on standard error, once everything is shown.
void warn(const PassWarnings& seen, const PassSettings& settings, const PassCounts& counts, const Today& today) {
  for (const std::string& line : seen.lines(settings, counts, today.now, stderrIsTerminal()))
    writeError(std::string(kProgram) + ": warning: " + line + "\n");
}

int runPreview(PassSettings settings, bool json) {
  const Today today = openBbs();
  settings.zone = today.zone;
  settings.cutoff = cutoffTime(today.now, settings.DAYS, settings.zone);
  settings.today = today.midnight;
  PassCounts counts;
  PassWarnings seen;
  const TableLayout layout = tableLayout(true);
  if (!json) {
    char heading[128];
    std::snprintf(heading, sizeof heading, "Preview of quintarr %d %d %d; nothing is written.\n", settings.DAYS,
                  settings.LOWER, settings.UPPER);
    writeOut(heading);
    writeOut(announcementText(settings));
    writeOut(userTableHeading(true, layout));
  }
  std::string line;
  forEachUser([&](int32_t record, const USERSDATA& user) {
    ShownUser shown = shownUser(record, user, today.zone, today.midnight);
    const UserAction action = decideUser(user, settings);
    shown.outcome = action;
    countAction(counts, action);
    seen.see(record, user, settings);
    return writeUser(line, shown, json, true, layout);
  });
  writeOut(json ? summaryJson(settings, counts) : summaryText(counts, settings.deleteMode()));
  const int status = finish();
  // Counts of a walk that ended early, when standard output could no longer be written,
  // would warn of the wrong numbers.
  if (status == kListDone) warn(seen, settings, counts, today);
  return status;
}

int runAges(int16_t lower, int16_t upper) {
  const Today today = openBbs();
  AgesTable table = agesTableFor(lower, upper, today.now, today.zone);
  forEachUser([&table](int32_t, const USERSDATA& user) {
    countAges(table, user);
    return true;
  });
  writeOut(agesText(table));
  return finish();
}

}  // namespace

void endOnFailedAllocation() { std::set_new_handler(outOfMemory); }

int runList(int argc, char** argv) {
  programName = kProgram;
  endOnFailedAllocation();
  startConsole();
  RecordWaitNote lockWaitNote(tellLockWait);
  const ListeningToWaits listening(lockWaitNote);
  const char* programPath = argc > 0 ? argv[0] : kProgram;
  const ListCommand command = parseListCommand(argc, argv);
  if (!command.error.empty()) return badCommandLine(command.error);
  // The command line is settled before the BBS is looked for, so a bad one touches no
  // file.
  switch (command.mode) {
    case ListMode::kHelp:
      writeOut(listHelpText());
      return finish();
    case ListMode::kVersion:
      writeOut(versionLine(kProgram) + "\n");
      return finish();
    case ListMode::kListing: return runListing(command.json);
    case ListMode::kPreview: {
      const std::optional<PassSettings> settings = previewSettings(command.numbers);
      if (!settings) {
        // Quintarr's own usage text, which names the command to give.
        const std::string why = badArgumentsLine(kProgram, command.numbers);
        writeError(usageText((std::string(programPath) + " --preview").c_str()) +
                   (why.empty() ? "" : shownText(why, stderrIsTerminal()) + "\n"));
        return kListBadCommandLine;
      }
      return runPreview(*settings, command.json);
    }
    case ListMode::kAges: {
      if (command.numbers.size() != 0 && command.numbers.size() != 2)
        return badCommandLine("--ages takes LOWER and UPPER, both or neither");
      int16_t lower = PassSettings::kDefaultLower, upper = PassSettings::kDefaultUpper;
      if (command.numbers.size() == 2) {
        const std::optional<int16_t> lowerGiven = argumentValue(command.numbers[0]);
        const std::optional<int16_t> upperGiven = argumentValue(command.numbers[1]);
        if (!lowerGiven || !upperGiven) return badCommandLine("LOWER and UPPER must be numbers that fit in 32 bits");
        lower = *lowerGiven;
        upper = *upperGiven;
      }
      if (lower > upper) return badCommandLine("LOWER must not be greater than UPPER");
      return runAges(lower, upper);
    }
  }
  return kListBadCommandLine;
}
