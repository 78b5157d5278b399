#pragma once

// The exit codes that a sysop's batch file sees. A fatal data-file error ends the
// process with 1 as well (see datafile/fatal_error.h).
enum ExitCode : int {
  kExitNoChange = 0,         // the pass ran to its end and no user changed
  kExitUsersChanged = 1,     // at least one user was newly deleted or undeleted
  kExitBadCommandLine = 2,   // the usage text was shown
  kExitReportFileError = 3,  // QUINTARR.OUT could not be opened, or a line of it written
  // --most: the look before the pass counted more users than the ceiling; nothing changed
  kExitOverCeiling = 4,
};
