#include "program/driver_frame.h"

#include <cstdlib>

#include "datafile/fatal_error.h"
#include "program/diagnostics.h"
#include "program/run_lock.h"
#include "text/local_time.h"

namespace {

void tellNothingWritten() { tell("Dry run: nothing was written."); }

}  // namespace

std::string versionLine(const char* program) { return std::string(program) + " (Quintarr) " QUINTARR_VERSION; }

void tellNothingWrittenAtExit() { std::atexit(tellNothingWritten); }

void tellOddTimeZone() {
  const std::string note = timeZoneNote();
  if (!note.empty()) tell(note);
}

bool holdRunLock(bool dryRun) {
  switch (dryRun ? lookAtRunLock() : takeRunLock()) {
    case RunLock::kTaken: return true;
    case RunLock::kOtherRun:
    case RunLock::kUnusable: tell(describeRunLockRefusal()); return false;
    case RunLock::kReplaced: tell(describeUserFileFate(UserFileFate::kReplaced)); endAsFatal();
    // Before the pass: a lock beside a file that may not be the one open guards nothing.
    case RunLock::kUnchecked: tell(describeUserFileFate(UserFileFate::kUnchecked)); endAsFatal();
    case RunLock::kFailed: endAsFatal();
  }
  endAsFatal();
}

void endIfUserFileMoved(bool dryRun) {
  if (dryRun) return;
  const std::string lockFileFate = describeLockFileFate();
  if (!lockFileFate.empty()) tell(lockFileFate);
  const UserFileFate fate = userFileFate();
  if (fate != UserFileFate::kSame) tell(describeUserFileFate(fate));
  if (fate == UserFileFate::kReplaced) endAsFatal();
}
