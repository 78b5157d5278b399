#pragma once

// The pass's lines. On the console: per record a progress line and its outcome, a note
// on the progress line while the pass waits for a record that a node holds (on a
// terminal; elsewhere long waits are noted on standard error), and the blanking of the
// progress line once the pass is over. In the report: one line per changed user, with
// the stored bytes exactly as they are.

#include <cstdint>
#include <string>

#include "datafile/records.h"
#include "paths/output_file.h"
#include "purge/lock_wait_log.h"
#include "purge/rules/user_decision.h"

// The note on the progress line while the pass waits for a record that a node holds,
// once the wait has lasted two seconds, cleared when the wait is over.
class LockWaitLine final : public WaitListenerOf<LockWaitLine> {
 public:
  void heard(const WaitEvent& event);

 private:
  bool shown_ = false;  // in the current wait
};

class PassLines {
 public:
  // On a terminal, the note on waits is shown while the object lives.
  PassLines();
  ~PassLines();
  PassLines(const PassLines&) = delete;
  PassLines& operator=(const PassLines&) = delete;

  // Record i's progress line and outcome, to standard output: "\r%d - %s", then the
  // outcome; on a terminal the line is cleared first and stored text is shown as code
  // page 437 glyphs.
  void showRecord(int32_t i, UserAction action, const USERSDATA& user);
  // The report line of a changed user, written to the report at once:
  // " %s deleted (level %d), last call: %s\n" or " %s UNDELETED\n". Whether it was
  // written whole (see writeTextLine).
  PieceWrite reportChange(OutputFile& report, UserAction action, const USERSDATA& user);
  // The bytes that line takes in the report, its line end included.
  size_t reportBytes(UserAction action, const USERSDATA& user);

 private:
  // The report line of a changed user, without its DOS line ends.
  const std::string& reportLine(UserAction action, const USERSDATA& user);

  // Kept from record to record, so that their room is made once.
  std::string consoleLine_, reportLine_;
  LockWaitLine waitLine_;
  LockWaitLog waitLog_;
};

// Blanks the progress line once the pass is over, before the summary: "\r%50.50s" of "".
void blankProgressLine();
