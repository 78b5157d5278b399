#include "list/jobs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "datafile/datafile.h"
#include "datafile/fatal_error.h"
#include "datafile/records.h"
#include "datafile/startup.h"
#include "host/host.h"
#include "host/process_state.h"
#include "list/ages.h"
#include "list/due.h"
#include "list/users.h"
#include "list/views.h"
#include "program/diagnostics.h"
#include "program/driver_frame.h"
#include "purge/rules/last_call.h"
#include "purge/rules/pass_warnings.h"
#include "purge/rules/summary.h"
#include "purge/rules/user_decision.h"
#include "text/local_time.h"

namespace {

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

// Every fatal report of the data layer, on standard error: the message with the
// program's name, and then, as Quintarr tells it, the host path and the reason with the
// drive hint where it applies; exit status 1. A stored name in it is shown as names are.
void reportFatal(const std::string& message) {
  const std::string cause = takeFatalCause();
  tell(message);
  if (!cause.empty()) tell(cause);
  std::exit(kListFileError);
}

// What a run of the program has to go on: the clock and the zone, read once.
struct Today {
  int64_t now;
  TimeZone zone;
  int64_t midnight;  // -1 when today's date cannot be converted
};

// Finds the BBS by Quintarr's steps, with every file opened read-only.
Today openBbs() {
  fatalErrorHook = reportFatal;
  tellOddTimeZone();
  locateBbs(DataAccess::kReadOnly);
  startReadOnlyDataLayer();
  nameUserFile(false);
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
    if (outputError != EPIPE) tell(std::string("cannot write standard output: ") + std::strerror(outputError));
    return kListFileError;
  }
  return kListDone;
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

// What the preview warns of, on standard error, once everything is shown.
void warn(const PassWarnings& seen, const PassSettings& settings, const PassCounts& counts, const Today& today) {
  for (const std::string& line : seen.lines(settings, counts, today.now)) tell("warning: " + line);
}

// After the summary, whether the ceiling would stop the run: "\n--most 40: 57 users would
// be deleted, more than the ceiling of 40: the run would end there, ...\n".
std::string ceilingText(const Ceiling& most, const CeilingLook& look, bool deleteMode) {
  const std::string verdict = overCeiling(most, look) ? overCeilingText(most, look, deleteMode, true)
                                                      : withinCeilingText(most, look, deleteMode);
  return "\n" + ceilingWords(most) + ": " + verdict + "\n";
}

// The same as a JSON line: {"type":"ceiling","most":"30%","ceiling":40,"lookedAt":134,
// "users":57,"stops":true}.
std::string ceilingJson(const Ceiling& most, const CeilingLook& look) {
  const std::string given = std::to_string(most.number) + (most.percent ? "%" : "");
  return "{\"type\":\"ceiling\",\"most\":\"" + given + "\",\"ceiling\":" + std::to_string(ceilingFor(most, look)) +
         ",\"lookedAt\":" + std::to_string(look.lookedAt()) + ",\"users\":" + std::to_string(look.changes()) +
         ",\"stops\":" + (overCeiling(most, look) ? "true" : "false") + "}\n";
}

}  // namespace

std::optional<KeepList> keepListOf(const KeepChoice& choice) {
  KeepLoad keep = loadKeepList(choice);
  if (keep.outcome == KeepLoad::Outcome::kUnreadable || keep.outcome == KeepLoad::Outcome::kRefused) {
    tell(keep.error);
    std::exit(keep.outcome == KeepLoad::Outcome::kRefused ? kListFileError : kListBadCommandLine);
  }
  return std::move(keep.list);
}

int showAndEnd(std::string_view text) {
  writeOut(text);
  return finish();
}

int listUsers(bool json) {
  const Today today = openBbs();
  const TableLayout layout = tableLayout(false);
  if (!json) writeOut(userTableHeading(false, layout));
  std::string line;
  forEachUser([&](int32_t record, const USERSDATA& user) {
    return writeUser(line, shownUser(record, user, today.zone, today.midnight), json, false, layout);
  });
  return finish();
}

int previewRun(PassSettings given, bool json, const KeepChoice& keep, const std::optional<Ceiling>& most) {
  const Today today = openBbs();
  const std::optional<KeepList> keepList = keepListOf(keep);
  KeepTally tally;
  const PassSettings settings = settingsAt(given, today.now, today.zone);
  PassCounts counts;
  PassWarnings seen;
  // What quintarr's look before its pass would count; the preview reads every record
  // once, for both.
  CeilingLook look;
  const TableLayout layout = tableLayout(true);
  if (!json) {
    char heading[128];
    const std::string ceiling = most ? ceilingWords(*most) + " " : std::string();
    std::snprintf(heading, sizeof heading, "Preview of quintarr %s%d %d %d; nothing is written.\n", ceiling.c_str(),
                  settings.DAYS, settings.LOWER, settings.UPPER);
    writeOut(heading);
    writeOut(announcementText(settings));
    writeOut(userTableHeading(true, layout));
  }
  std::string line;
  forEachUser([&](int32_t record, const USERSDATA& user) {
    ShownUser shown = shownUser(record, user, today.zone, today.midnight);
    UserAction action = decideUser(user, settings);
    if (keepList) {
      tally.see(*keepList, record, user);
      if (changesRecord(action) && keepList->keeps(record, user)) action = keptAction(action);
    }
    shown.outcome = action;
    countAction(counts, action);
    seen.see(record, user, settings);
    if (most) look.see(record, user, settings, keepList && keepList->keeps(record, user));
    return writeUser(line, shown, json, true, layout);
  });
  const bool keeping = keepList.has_value();
  writeOut(json ? summaryJson(settings, counts, keeping) : summaryText(counts, settings.deleteMode(), keeping));
  if (most) writeOut(json ? ceilingJson(*most, look) : ceilingText(*most, look, settings.deleteMode()));
  const int status = finish();
  // Counts of a walk that ended early, when standard output could no longer be written,
  // would warn of the wrong numbers.
  if (status == kListDone) warn(seen, settings, counts, today);
  if (keepList)
    for (const std::string& line : tally.lines(*keepList, status == kListDone)) tell(line);
  return status;
}

int listDue(PassSettings given, int16_t days, bool json, const KeepChoice& keep) {
  const Today today = openBbs();
  // A user on the keep list is never due: no run touches him.
  const std::optional<KeepList> keepList = keepListOf(keep);
  KeepTally tally;
  const DuePlan plan = duePlanFor(given, days, today.now, today.zone);
  if (!json) {
    char heading[160];
    std::snprintf(
        heading, sizeof heading,
        "Users whom quintarr %d %d %d would delete in the next %d days but not today; nothing is written.\n\n",
        given.DAYS, given.LOWER, given.UPPER, days);
    writeOut(heading);
    writeOut(dueTableHeading());
  }
  int32_t due = 0;
  std::string line;
  forEachUser([&](int32_t record, const USERSDATA& user) {
    if (keepList) tally.see(*keepList, record, user);
    if (keepList && keepList->keeps(record, user)) return true;
    const std::optional<int32_t> inDays = daysUntilDue(plan, user);
    if (!inDays) return true;
    ++due;
    const std::string dueOn = dueDate(plan, *inDays);
    if (json) return writeOut(dueJson(record, fieldText(user.name), dueOn, *inDays));
    line.clear();
    appendDueRow(line, record, fieldText(user.name), dueOn, *inDays, consoleIsTerminal());
    return writeOut(line);
  });
  if (!json) writeOut("\nUsers due: " + std::to_string(due) + "\n");
  const int status = finish();
  if (keepList)
    for (const std::string& line : tally.lines(*keepList, status == kListDone)) tell(line);
  return status;
}

int tabulateAges(int16_t lower, int16_t upper, const KeepChoice& keep) {
  const Today today = openBbs();
  const std::optional<KeepList> keepList = keepListOf(keep);
  KeepTally tally;
  AgesTable table = agesTableFor(lower, upper, today.now, today.zone);
  if (keepList) table.kept = 0;
  forEachUser([&](int32_t record, const USERSDATA& user) {
    if (keepList) tally.see(*keepList, record, user);
    countAges(table, user, keepList && keepList->keeps(record, user));
    return true;
  });
  if (keepList)
    for (const std::string& line : tally.lines(*keepList, true)) tell(line);
  writeOut(agesText(table));
  return finish();
}
