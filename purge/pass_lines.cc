#include "purge/pass_lines.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "console/console.h"
#include "console/standard_output.h"
#include "host/host.h"
#include "host/wait_events.h"
#include "purge/lock_wait_log.h"
#include "purge/report_words.h"

namespace {

constexpr const char* kClearToEndOfLine = "\x1b[K";
// 79 blanks and a carriage return: clears a line where no escape sequence may be sent.
constexpr const char* kBlankLine = "                                                                               \r";
// A wait for a record that a node holds is shown once it has lasted longer than this.
constexpr int64_t kWaitNoteAfterMillis = 2000;

}  // namespace

void LockWaitLine::heard(const WaitEvent& event) {
  if (event.what != WaitFor::kLock) return;
  if (event.stage == WaitStage::kOver) {
    if (shown_) {
      writeOutput("\r");
      writeOutput(consoleTakesEscapes() ? kClearToEndOfLine : kBlankLine);
    }
    shown_ = false;
    return;
  }
  if (event.stage != WaitStage::kPaused || !event.heldByOther) return;
  const int64_t waited = host.monotonicMillis() - event.sinceMillis;
  if (waited <= kWaitNoteAfterMillis) return;
  shown_ = true;
  std::string note = lockWaitText(event.start, waited);
  // A terminal without escape sequences gets the note padded with blanks to the width
  // of a line, so that it covers what was there.
  if (!consoleTakesEscapes() && note.size() < 79) note.append(79 - note.size(), ' ');
  writeOutput("\r");
  if (consoleTakesEscapes()) writeOutput(kClearToEndOfLine);
  writeOutput(note);
  flushConsole();
}

namespace {

void appendNumber(std::string& text, int32_t number) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  text.append(digits, end);
}

// How stored text goes into a line: as the console shows it, or byte for byte.
enum class Stored { kShown, kAsStored };

void appendStored(std::string& line, std::string_view stored, Stored form) {
  if (form == Stored::kShown)
    appendConsoleText(line, stored);
  else
    line += stored;
}

// What follows the name of a changed user, on the console and in the report alike:
// " deleted (level %d), last call: %s\n" or " UNDELETED\n".
void appendChange(std::string& line, UserAction action, const USERSDATA& user, Stored form) {
  if (action == UserAction::kDelete) {
    line += kReportDeletedWords;
    appendNumber(line, user.securityLevel);
    line += kReportLastCallWords;
    appendStored(line, fieldText(user.lastCall), form);
    line += '\n';
  } else {
    line += kReportUndeletedWords;
    line += '\n';
  }
}

}  // namespace

PassLines::PassLines() {
  // A terminal shows the wait on the progress line; anywhere else a log gets the notes.
  if (consoleIsTerminal())
    listenToWaits(waitLine_);
  else
    listenToWaits(waitLog_);
}

PassLines::~PassLines() {
  stopListeningToWaits(waitLine_);
  stopListeningToWaits(waitLog_);
}

void PassLines::showRecord(int32_t i, UserAction action, const USERSDATA& user) {
  std::string& line = consoleLine_;
  line.clear();
  line += '\r';
  // On a terminal the line is cleared first, so that no tail of a longer one stays.
  if (consoleTakesEscapes()) line += kClearToEndOfLine;
  appendNumber(line, i);
  line += " - ";
  appendStored(line, fieldText(user.name), Stored::kShown);
  switch (action) {
    case UserAction::kAlreadyDeleted: line += " -- ALREADY DELETED\n"; break;
    case UserAction::kLockedOut: line += " -- LOCKED OUT\n"; break;
    case UserAction::kSkippedLower: line += " -- SKIPPED LOWER"; break;
    case UserAction::kSkippedUpper: line += " -- SKIPPED UPPER"; break;
    case UserAction::kKeep: break;
    case UserAction::kNothingToUndelete: line.append(21, ' '); break;  // " %20.20s" of ""
    case UserAction::kDelete:
    case UserAction::kUndelete: appendChange(line, action, user, Stored::kShown); break;
    // The line is ended, as a change's is, so that every user the list kept stays in sight.
    case UserAction::kKeptFromDelete: line += " -- KEPT, would be deleted\n"; break;
    case UserAction::kKeptFromUndelete: line += " -- KEPT, would be undeleted\n"; break;
  }
  writeOutput(line);
}

const std::string& PassLines::reportLine(UserAction action, const USERSDATA& user) {
  std::string& line = reportLine_;
  line.clear();
  line += ' ';
  appendStored(line, fieldText(user.name), Stored::kAsStored);
  appendChange(line, action, user, Stored::kAsStored);
  return line;
}

PieceWrite PassLines::reportChange(OutputFile& report, UserAction action, const USERSDATA& user) {
  return writeTextLine(report, reportLine(action, user));
}

size_t PassLines::reportBytes(UserAction action, const USERSDATA& user) {
  std::string converted;
  appendDosText(converted, reportLine(action, user));
  return converted.size();
}

void blankProgressLine() { printOutput("\r%50.50s", ""); }
