#include "undo/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "datafile/record_walk.h"
#include "datafile/records.h"
#include "datafile/startup.h"
#include "program/driver_frame.h"
#include "program/options.h"
#include "program/record_wait_note.h"
#include "share/console.h"
#include "share/create_probe.h"
#include "share/privilege_drop.h"
#include "share/stop_signals.h"
#include "share/text_output.h"
#include "share/wait_events.h"
#include "undo/report_lines.h"
#include "undo/undo_rules.h"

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

struct Options {
  bool help = false, version = false, dryRun = false;
  std::vector<std::string> reports;
  std::string error;  // not empty: the command line is wrong, and why
};

enum UndoOption { kHelp, kVersion, kDryRun };

constexpr OptionWord kOptionWords[] = {
    {"--help", kHelp},        {"-h", kHelp},     {"--version", kVersion},
    {"--dry-run", kDryRun},   {"-n", kDryRun},
};

// The other words are the reports' paths: a word of two bytes or more that begins with
// '-' is an option, and a path that begins with one follows "--".
constexpr OptionTable kOptions{
    .words = kOptionWords,
    .help = kHelp,
    .version = kVersion,
    .look = OptionLook::kAnyDash,
    .lookAlikes = LookAlikes::kUnicodeDashes,
    .slashWords = false,
    .doubleDashEnds = true,
};

Options readOptions(int argc, char** argv) {
  OptionWords read = readOptionWords(kOptions, argc, argv);
  Options options;
  options.help = read.help;
  options.version = read.version;
  options.dryRun = read.has(kDryRun);
  options.reports.assign(read.others.begin(), read.others.end());
  options.error = std::move(read.error);
  if (options.error.empty() && options.reports.empty()) options.error = "no report named";
  return options;
}

std::string helpText() {
  return "Usage: quintarr-undo [--dry-run] REPORT...\n"
         "Run in the BBS's system directory, the one that holds SYSDAT2.DAT, to undo exactly\n"
         "what Quintarr's reports (QUINTARR.OUT) list. Name the reports oldest first; they\n"
         "are undone newest first. Each line is undone on the one record it came from:\n"
         "a deleted user with that name, level and last call is undeleted, a user with\n"
         "that name whom the report undeleted is deleted again. A line that matches no\n"
         "record, or more than one, is told and left alone.\n"
         "\n"
         "  --dry-run, -n  what would be undone, with nothing written\n"
         "  --help, -h     this help\n"
         "  --version      the version\n"
         "\n"
         "Exit status: 0 no user changed; 1 users changed and every line undone, or a\n"
         "data file could not be used; 2 bad command line, or a report that cannot be read\n"
         "or parsed (nothing is changed then); 3 another run is working on the user file;\n"
         "4 users changed, some lines left undone.\n"
         "See the manual page quintarr-undo(1) for the details.\n";
}

// Every error of this program's own goes to standard error with its name in front.
void tellError(const std::string& text) { printText(stderr, "%s: %s\n", kProgram, text.c_str()); }

struct Report {
  std::string file;  // as named
  std::vector<ReportLine> lines;
};

// The report's bytes, or nothing with the reason told.
std::optional<std::string> readReportFile(const std::string& file) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (!stream) {
    tellError("cannot read " + file + ": " + accessFailureText(errno));
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(stream) != 0;
  const int error = errno;
  std::fclose(stream);
  if (failed) {
    tellError("cannot read " + file + ": " + std::strerror(error));
    return std::nullopt;
  }
  return bytes;
}

// Every report read and parsed, or nothing when one of them cannot be.
std::optional<std::vector<Report>> readReports(const std::vector<std::string>& files) {
  std::vector<Report> reports;
  for (const std::string& file : files) {
    const std::optional<std::string> bytes = readReportFile(file);
    if (!bytes) return std::nullopt;
    ParsedReport parsed = parseReport(*bytes);
    if (parsed.badLine != 0) {
      tellError(file + ", line " + std::to_string(parsed.badLine) + ": not a line that Quintarr writes to its report");
      return std::nullopt;
    }
    reports.push_back({file, std::move(parsed.lines)});
  }
  return reports;
}

// The records whose names the reports hold, as last read or written by this run, by name.
struct KnownUser {
  int32_t record;
  USERSDATA user;
};
using UsersByName = std::map<std::string, std::vector<KnownUser>, std::less<>>;

UsersByName usersNamedIn(const std::vector<Report>& reports) {
  UsersByName known;
  for (const Report& report : reports)
    for (const ReportLine& line : report.lines) known.try_emplace(line.name);
  DATAFILE<USERSDATA>& users = usersDat.file;
  walkRecords(users, [&](int32_t i) {
    // False when another node shrank the file meanwhile: the walk ends at the new end.
    if (!users.readRecord(i)) return false;
    const auto named = known.find(fieldText(users.record.name));
    if (named != known.end()) named->second.push_back({i, users.record});
    return true;
  });
  return known;
}

struct Tally {
  int32_t lines = 0, undone = 0, notFound = 0, ambiguous = 0, changedMeanwhile = 0;
};

// Undoes one line on the record it came from, or tells why not; the text behind the line.
std::string undoOne(const ReportLine& line, std::vector<KnownUser>& named, bool dryRun, Tally& tally) {
  if (line.readings > 1) {
    ++tally.ambiguous;
    return "ambiguous: the line can be read more than one way";
  }
  std::vector<KnownUser*> matches;
  for (KnownUser& known : named)
    if (lineMatches(line, known.user)) matches.push_back(&known);
  if (matches.empty()) {
    ++tally.notFound;
    return "not found";
  }
  if (matches.size() > 1) {
    ++tally.ambiguous;
    std::string text = "ambiguous: records ";
    for (size_t i = 0; i < matches.size(); ++i) text += (i ? ", " : "") + std::to_string(matches[i]->record);
    return text;
  }
  KnownUser& known = *matches.front();
  DATAFILE<USERSDATA>& users = usersDat.file;
  // Under the record's lock, and only while it still is the record the line came from:
  // a node may have changed it since it was read.
  bool stillMatches = false;
  bool read = false;
  if (dryRun) {
    read = users.readRecord(known.record);
    stillMatches = read && lineMatches(line, users.record);
    if (stillMatches) undoLine(line, users.record);
  } else {
    read = users.updateRecord(known.record, [&line, &stillMatches](USERSDATA& current) {
      stillMatches = lineMatches(line, current);
      if (stillMatches) undoLine(line, current);
      return stillMatches;
    });
  }
  const std::string record = "record " + std::to_string(known.record);
  if (!read || !stillMatches) {
    ++tally.changedMeanwhile;
    if (read) known.user = users.record;
    return "changed since it was read, left alone (" + record + ")";
  }
  known.user = users.record;
  ++tally.undone;
  return (line.action == ReportLine::Action::kDeleted ? "undeleted (" : "deleted again (") + record + ")";
}

// Told of waits for a user record that a node holds: one line when a wait begins.
RecordWaitNote waitNote;
void noteLockWait(const WaitEvent& event) {
  const std::string text = waitNote.textFor(event);
  if (!text.empty()) tellError(text);
}

}  // namespace

int runUndo(int argc, char** argv) {
  programName = kProgram;
  startConsole();
  tellConsoleFailures(programName);
  const Options options = readOptions(argc, argv);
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
  const DataAccess access = options.dryRun ? DataAccess::kDryRun : DataAccess::kReadWrite;
  if (options.dryRun) tellNothingWrittenAtExit();
  // A run as root reads the reports as the BBS's owner already. Every report is read and
  // parsed before the BBS is looked for, so that a report that cannot be undone changes
  // nothing.
  if (!becomeBbsOwner()) return kUndoFatalEnd;
  const std::optional<std::vector<Report>> reports = readReports(options.reports);
  if (!reports) return kUndoBadInput;

  locateBbs(access);
  startDataLayer(access);
  checkSystemFileAgain(access);
  listenToWaits(noteLockWait);
  // One run at a time: another run that works on the user file ends this one before it
  // reads a record. The dry run only asks whether it would.
  if (!holdRunLock(options.dryRun, tellError)) return kUndoOtherRun;

  UsersByName known = usersNamedIn(*reports);
  // A stop signal from here on ends the undo after the line it is on.
  catchStopSignals();
  Tally tally;
  for (auto report = reports->rbegin(); report != reports->rend() && stopSignal() == 0; ++report) {
    for (auto line = report->lines.rbegin(); line != report->lines.rend() && stopSignal() == 0; ++line) {
      ++tally.lines;
      const std::string outcome = undoOne(*line, known.find(line->name)->second, options.dryRun, tally);
      printText(stdout, "%s, line %d:%s -- %s\n", consoleText(report->file).c_str(), line->number,
                consoleText(line->text).c_str(), outcome.c_str());
    }
  }
  printText(stdout, "\nReport lines read -- %d\n", tally.lines);
  printText(stdout, "\t%d undone.\n", tally.undone);
  printText(stdout, "\t%d not found.\n", tally.notFound);
  printText(stdout, "\t%d ambiguous.\n", tally.ambiguous);
  printText(stdout, "\t%d changed since they were read.\n", tally.changedMeanwhile);
  endIfUserFileMoved(options.dryRun, tellError);
  endByStopSignal();
  if (tally.undone == 0) return kUndoNoChange;
  return tally.undone == tally.lines ? kUndoAllUndone : kUndoPartly;
}
