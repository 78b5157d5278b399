/*
 * Gives the drivers their shared start and end: the lines that name the program and its user file,
 * the run lock before the pass, and the check of the user file after it. Texts go out through
 * tell. holdRunLock returns false where the driver may still end in its own way, and calls
 * endAsFatal where the run must stop.
 */
#include "program/driver_frame.h"

#include <cstdlib>

#include "console/console.h"
#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "paths/dos_path.h"
#include "paths/host_path.h"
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

std::string userFileLine(std::string_view hostPath, int32_t records, std::string_view dosPath, const char* tz) {
  std::string line = "user file ";
  line += hostPath;
  line += " (" + std::to_string(records) + (records == 1 ? " record" : " records");
  // A path without a drive letter skips this part. With C: the text is "; C: is /srv by
  // QUINTARR_DRIVE_C", or "; C: is the host root, QUINTARR_DRIVE_C not set" when no mapping
  // exists.
  const DosPathStart start = dosPathStart(dosPath);
  if (start.drive != 0) {
    const std::string variable = std::string("QUINTARR_DRIVE_") + start.drive;
    line += std::string("; ") + start.drive + ": is ";
    line +=
        start.driveUnmapped ? "the host root, " + variable + " not set" : std::string(start.root) + " by " + variable;
  }
  line += "), zone " + zoneWords(tz);
  return line;
}

void nameUserFile(bool onlyOnATerminal) {
  if (onlyOnATerminal && !errorIsTerminal()) return;
  const DATAFILE<USERSDATA>& users = usersDat.file;
  tell(userFileLine(messageHostPath(users.fileName, users.stream.hostPath), users.recordCount(), users.fileName,
                    std::getenv("TZ")));
}

bool holdRunLock(bool dryRun) {
  // The cases rely on endAsFatal not returning: none has a break, so kReplaced would otherwise run
  // on into kUnchecked and tell a second fate.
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
  // An unchecked file is told but does not end the run here, unlike in holdRunLock, where nothing
  // has been written yet.
  if (fate != UserFileFate::kSame) tell(describeUserFileFate(fate));
  if (fate == UserFileFate::kReplaced) endAsFatal();
}
