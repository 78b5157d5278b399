#pragma once

// One run at a time per BBS, and the user file staying the file the run works on.
//
// Every program that writes the user file holds, for its whole run, an exclusive flock
// on the directory that holds MWORK\USERS.DAT: the directory as the walk to the user
// file found it, opened once and kept open until the process ends. It is never a lock on
// a data file. The nodes lock USERS.DAT as they please (the whole file, a record "to the
// end", read locks of users who may only read it), so any byte of it can meet a node's
// lock; a run lock there would keep the nightly run out, stall a node that appends for
// a whole pass, and deadlock a node that waits for the whole file while it holds a
// record the pass waits for. A flock on the directory meets none of these, and closing
// a descriptor of the user file (a reopen) does not let it go.
//
// A program that only reads the user file takes no run lock; a dry run only looks
// whether a writer holds one (runLockHeldByAnotherRun), with a shared lock let go at
// once, so that two dry runs never see each other.

#include <string>

enum class RunLock {
  kTaken,     // this run holds it, or the run goes on without it, as was told on stderr
  kOtherRun,  // another run held it through every attempt of a second
  kReplaced,  // the user file was replaced since start-up opened it
  kFailed,    // the fatal report has been made, and its hook returned (as a test's may)
};

// Attempts at the run lock that another run holds: the first, then one after each
// pause, a second of pauses in all.
inline constexpr int kRunLockAttempts = 11;
inline constexpr unsigned kRunLockPauseMillis = 100;

// Takes the run lock for the user file that usersDat has open (startDataLayer), notes
// the file's identity and host path, and from then on watches every reopen of usersDat:
// a reopen that finds another file under the name is not used (userFileFate tells it).
// The lock is taken without waiting; refused, it is tried again after each of the
// pauses (host.pause). A lock that fails otherwise (a file system without flock) lets
// the run go on, and so does a directory on a network file system, where a flock keeps
// out the runs of this host only: each is told once on stderr. Ends through the fatal
// hook when the walk to the user file fails ("Unable to open: "). A second call in one
// process lets the first call's lock go and starts afresh.
RunLock takeRunLock();

// For a dry run: whether a writer holds the run lock, through the same second of
// attempts. Each attempt takes a shared lock and lets it go at once, so that no dry run
// keeps out another, and the writer's own attempts absorb the instant. False when the
// walk to the user file fails or locks cannot be had at all: the real run would go on.
bool runLockHeldByAnotherRun();

enum class UserFileFate {
  kSame,       // the path still names the file the run started on
  kReplaced,   // the path names another file now, or none
  kUnchecked,  // what the path names now could not be looked at (describeUserFileFate)
};

// What became of the user file since takeRunLock: what a watched reopen found when it
// stopped the pass, else what the host path the walk resolved names now (a stat of it)
// compared with the open descriptor (fstat): no descriptor is opened and no path is
// walked again, so a run that has no descriptor to spare can still tell.
UserFileFate userFileFate();

// The line for standard error that tells a sysop of a fate other than kSame (empty for
// kSame), or of kOtherRun; it names the user file. kUnchecked is told as that, with the
// host's reason; it is not the end of a run.
std::string describeUserFileFate(UserFileFate fate);
std::string describeOtherRun();
