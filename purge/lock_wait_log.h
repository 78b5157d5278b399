#pragma once

// Long waits for a record that a node holds, told on standard error where no terminal
// shows them: a nightly job's log then says why the run took as long as it did. A wait
// is noted once it has lasted a minute, with the record and how long, and again every
// ten minutes while it goes on; the rounds of attempts between the reopens of the file
// count as one wait.

#include <cstdint>
#include <string>

#include "host/wait_events.h"

// "record N: waiting for a node to let go of it (S s)" for the record at byte `start` of
// the user file, waited for `waitedMillis`: the note of the log and of the progress line.
std::string lockWaitText(int64_t start, int64_t waitedMillis);

// The listener of the wait events that makes the notes.
class LockWaitLog final : public WaitListenerOf<LockWaitLog> {
 public:
  void heard(const WaitEvent& event);

 private:
  // The wait for a record that goes on, as one wait across the rounds of attempts.
  int64_t start_ = -1;        // the region waited for; -1: no wait
  int64_t beganMillis_ = 0;   // when its first attempt failed
  int64_t endedMillis_ = -1;  // when its last round ended; -1 while a round goes on
  int64_t nextNoteMillis_ = 0;
};
