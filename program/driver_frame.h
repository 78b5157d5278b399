#pragma once

// The frame that the programs' drivers share: the version line, the dry run's closing
// note, the run lock's outcome and the user file's fate at a writer's end.

#include <cstdint>
#include <string>
#include <string_view>

// The line --version answers with, as every program of the project answers it:
// "NAME (Quintarr) VERSION", without its line end.
std::string versionLine(const char* program);

// For a dry run: "Dry run: nothing was written." on standard error at every end of the
// process from here on, a fatal end included.
void tellNothingWrittenAtExit();

// When TZ is set but not read whole in its DOS form, says so once on standard error:
// the form wanted and the zone used (timeZoneNote).
void tellOddTimeZone();

// The line that names the user file a program works on and the zone it uses:
// "user file /srv/bbs/MAIN/MWORK/USERS.DAT (24 records; C: is /srv by QUINTARR_DRIVE_C),
// zone EST5EDT (TZ not set)". `hostPath` is the file's absolute host path, `dosPath` its
// DOS path, whose drive letter (where it has one) is told with the host directory it
// stands for; `tz` the TZ value (null when unset), told as zoneWords tells it.
std::string userFileLine(std::string_view hostPath, int32_t records, std::string_view dosPath, const char* tz);

// Says userFileLine of the open user file once on standard error, after the user file
// is open and before anything is written: always, or with `onlyOnATerminal` only where
// standard error is a terminal (a writer's nightly log stays as it was).
void nameUserFile(bool onlyOnATerminal);

// One run at a time, for a program that writes the user file: takes the run lock, or
// for a dry run only looks what the real run would meet. True when the run goes on;
// false when another process holds it or the lock file cannot be used, which has been
// told on standard error (the program then ends as for a report it cannot open). A user
// file replaced since start-up is told and ends the process as a fatal error does; so
// does a lock whose failure the fatal hook has reported.
bool holdRunLock(bool dryRun);

// At a writer's end: a lock file removed or replaced during the run is told on standard
// error; so is a user file that is no longer the file the run started on, or that
// could not be looked at, and a replaced one ends the process as a fatal error does,
// with its status, so that no batch file takes the changes as done. A dry run wrote
// nothing that could have gone astray, and is not looked at.
void endIfUserFileMoved(bool dryRun);
