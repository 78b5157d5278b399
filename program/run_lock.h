#pragma once

// One run at a time per BBS, and the user file staying the file the run works on.
//
// Every program that writes the user file holds, for its whole run, an exclusive lock on
// the byte at kRunLockOffset of MWORK\USERS.DAT: far beyond any record, so that no
// node's record lock meets it, while a second run's lock on it does (and so does the
// lock of a node that locks the whole file). The lock is taken without waiting, on a
// descriptor of its own that is opened once and stays open until the process ends, so
// that the reopen of usersDat after a failed transfer does not let it go.
//
// Where the host has classic locks only, closing any descriptor of the file lets go of
// every lock the process holds on it; the lock is then taken again after every reopen,
// and a reopen after which it cannot be had stops the pass.
//
// A program that only reads the user file takes no run lock.

#include <cstdint>
#include <string>

inline constexpr int64_t kRunLockOffset = int64_t{1} << 62;

enum class RunLock {
  kTaken,     // this run holds it
  kOtherRun,  // another run holds it, or a node holds the whole file
  kReplaced,  // the user file was replaced since start-up opened it
  kFailed,    // the fatal report has been made, and its hook returned (as a test's may)
};

// Takes the run lock on the user file that usersDat has open (startDataLayer), notes the
// file's identity and from then on watches every reopen of usersDat: a reopen that
// finds another file under the name, or after which the lock cannot be had again, is
// not used (userFileFate tells which). Ends the process through the fatal hook when the
// descriptor cannot be opened ("Unable to open: ") or when locks cannot be had on the
// file at all ("Unable to lock: ").
RunLock takeRunLock();

enum class UserFileFate {
  kSame,      // the path still names the file the run started on, and the lock is held
  kReplaced,  // the path names another file now, or none
  kLockLost,  // the lock could not be had again after a reopen
};

// What became of the user file since takeRunLock: what a watched reopen found when it
// stopped the pass, else the file that the path names now compared with the one noted.
UserFileFate userFileFate();

// The line for standard error that tells a sysop of a fate other than kSame (empty for
// kSame), or of kOtherRun; it names the user file.
std::string describeUserFileFate(UserFileFate fate);
std::string describeOtherRun();
