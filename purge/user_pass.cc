#include "purge/user_pass.h"

#include <charconv>
#include <string>

#include "datafile/data_files.h"
#include "purge/run_state.h"
#include "purge/summary.h"
#include "purge/user_decision.h"
#include "share/console.h"
#include "share/shared_file.h"
#include "share/stop_signals.h"
#include "share/text_file.h"
#include "share/text_output.h"

namespace {

constexpr const char* kClearToEndOfLine = "\x1b[K";
// 79 blanks and a carriage return: clears a line where no escape sequence may be sent.
constexpr const char* kBlankLine =
    "                                                                               \r";
// A wait for a record that a node holds is shown once it has lasted longer than this.
constexpr int64_t kWaitNoteAfterMillis = 2000;

int64_t waitStartMillis = -1;  // when the current wait for a lock began; -1: none

// On a terminal: a note on the progress line while the pass waits for a record that a
// node holds, cleared when the wait is over.
void showLockWait(int64_t start, bool waiting) {
  const int64_t now = monotonicMillis();
  if (!waiting) {
    if (waitStartMillis >= 0 && now - waitStartMillis > kWaitNoteAfterMillis) {
      writeText(stdout, "\r");
      writeText(stdout, consoleTakesEscapes() ? kClearToEndOfLine : kBlankLine);
    }
    waitStartMillis = -1;
    return;
  }
  if (waitStartMillis < 0) waitStartMillis = now - static_cast<int64_t>(kPauseMillis);
  const int64_t waited = now - waitStartMillis;
  if (waited <= kWaitNoteAfterMillis) return;
  std::string note = formatString("record %lld: waiting for a node to let go of it (%lld s)",
                                  static_cast<long long>(start / static_cast<int64_t>(sizeof(USERSDATA)) + 1),
                                  static_cast<long long>(waited / 1000));
  // A terminal without escape sequences gets the note padded with blanks to the width
  // of a line, so that it covers what was there.
  if (!consoleTakesEscapes() && note.size() < 79) note.append(79 - note.size(), ' ');
  writeText(stdout, "\r");
  if (consoleTakesEscapes()) writeText(stdout, kClearToEndOfLine);
  writeText(stdout, note);
  flushConsole();
}

void appendNumber(std::string& text, int32_t number) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(digits, end);
}

// The progress line of record i and what follows it on the console:
// "\r%d - %s", then the outcome.
void appendConsoleLine(std::string& line, int32_t i, UserAction action, const USERSDATA& user) {
  line += '\r';
  // On a terminal the line is cleared first, so that no tail of a longer one stays.
  if (consoleTakesEscapes()) line += kClearToEndOfLine;
  appendNumber(line, i);
  line += " - ";
  appendConsoleText(line, fieldText(user.name));
  switch (action) {
    case UserAction::kAlreadyDeleted: line += " -- ALREADY DELETED\n"; break;
    case UserAction::kLockedOut: line += " -- LOCKED OUT\n"; break;
    case UserAction::kSkippedLower: line += " -- SKIPPED LOWER"; break;
    case UserAction::kSkippedUpper: line += " -- SKIPPED UPPER"; break;
    case UserAction::kKeep: break;
    case UserAction::kNothingToUndelete: line.append(21, ' '); break;  // " %20.20s" of ""
    case UserAction::kDelete:
      line += " deleted (level ";
      appendNumber(line, user.securityLevel);
      line += "), last call: ";
      appendConsoleText(line, fieldText(user.lastCall));
      line += '\n';
      break;
    case UserAction::kUndelete: line += " UNDELETED\n"; break;
  }
}

// The report line of a changed record, with the stored bytes exactly as they are:
// " %s deleted (level %d), last call: %s\n" or " %s UNDELETED\n".
void appendReportLine(std::string& line, UserAction action, const USERSDATA& user) {
  line += ' ';
  line += fieldText(user.name);
  if (action == UserAction::kDelete) {
    line += " deleted (level ";
    appendNumber(line, user.securityLevel);
    line += "), last call: ";
    line += fieldText(user.lastCall);
    line += '\n';
  } else {
    line += " UNDELETED\n";
  }
}

}  // namespace

void userPass() {
  DATAFILE<USERSDATA>& users = usersDat.file;
  const PassSettings settings = runState.settings;
  // A dry run's user file is open for reading only: the pass decides and shows every
  // record as it would, and writes nothing.
  const bool dryRun = users.access != DataAccess::kReadWrite;
  // Kept from record to record, so that their room is made once.
  std::string consoleLine, reportLine;
  if (consoleIsTerminal()) lockWaitObserver = showLockWait;
  // The record number is wider than the BBS's 16 bits, so that a file of more than
  // 32,767 records is walked to its end instead of wrapping round to record 1.
  for (int32_t i = 1; stopSignal() == 0 && i <= users.recordCount(); ++i) {
    // One lock per record: read it, decide on it as it is in the file at this moment,
    // and write it back under the same lock when its deleted bit changes, so that no
    // node's update falls between the read and the write. Nothing is printed while the
    // lock is held. False when another node shrank the file meanwhile (the pass ends at
    // the new end) or a stop signal came while the record's lock was waited for.
    UserAction action = UserAction::kKeep;
    bool read = false;
    if (dryRun) {
      // The record as the pass would find it, read under a shared lock and left alone.
      read = users.readRecord(i);
      if (read) action = decideUser(users.record, settings);
    } else {
      read = users.updateRecord(i, [&action, &settings](USERSDATA& current) {
        action = decideUser(current, settings);
        applyAction(action, current);
        return changesRecord(action);
      });
    }
    if (!read) break;
    countAction(runState, action);

    // The record was written before anything is shown for it; the console line comes
    // before the report line, and the report line reaches the file at once, so that the
    // report holds a line for every written record even if the process is killed.
    consoleLine.clear();
    appendConsoleLine(consoleLine, i, action, users.record);
    writeText(stdout, consoleLine);
    if (changesRecord(action)) {
      reportLine.clear();
      appendReportLine(reportLine, action, users.record);
      writeTextLine(runState.reportFile, reportLine);
    }
  }
  lockWaitObserver = nullptr;
}
