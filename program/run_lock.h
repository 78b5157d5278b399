#pragma once

// One run at a time per BBS, and the user file staying the file the run works on.
//
// Every program that writes the user file holds, for its whole run, an exclusive flock
// on a lock file of its own, QUINTARR.LCK, in the directory that holds MWORK\USERS.DAT
// (found ignoring case, as every name is; made upper case where it is missing). Why
// there and nowhere else:
//
// - Never on a data file. The nodes lock USERS.DAT as they please (the whole file, a
//   record "to the end", read locks of users who may only read it), so any byte of it
//   can meet a node's lock; a run lock there would keep the nightly run out, stall a
//   node that appends for a whole pass, and deadlock a node that waits for the whole
//   file while it holds a record the pass waits for.
// - Not on the directory, where a lock file can be had: flock needs no write access, so
//   anyone who may list MWORK could hold it and skip every night. The lock file is made
//   with read and write for exactly the classes that USERS.DAT gives write (its owner
//   and group where the run may set them), and it is opened for reading, so only those
//   who may write the user file can open it and hold its lock.
//
// The lock file is never read, written or removed. A removed lock file would let the
// next run make a new one and lock that one beside a run that still holds the old: so
// after the flock the run compares the file it holds with the name (fstat against stat)
// and takes the lock again where they differ, and after the pass it tells whether the
// name still leads to the file it held.
//
// Where the lock file is missing and cannot be made (a directory the run may not write,
// a read-only mount), the run flocks the directory instead, as it did before there was a
// lock file, and says so once with the fix. Such a run and a run that makes the lock
// file must not miss each other: a run makes the lock file only while it holds the
// directory's flock, and the run that falls back looks for the lock file again once it
// holds that flock. So a fallback run that holds the directory saw no lock file, and no
// lock file can be made until it ends. Anyone who may list the directory can hold its
// flock too: where a process that cannot be a run of this program holds it (another
// program's, by /proc), the lock file is made beside it all the same, so that it keeps
// out no run once the lock file is there.
//
// A run refused the lock names the holder: /proc/locks lists every flock by the device
// and inode of its file, and the holder's /proc/PID/fd confirms that it has the file
// open; its program name and whether it is stopped come from /proc/PID/stat. "Another
// run" is said only when that program is quintarr or quintarr-undo.
//
// A program that only reads the user file takes no run lock and makes no lock file; a
// dry run only looks (lookAtRunLock) in /proc/locks, at the file the real run would lock,
// so that two dry runs never see each other and it sees a shared holder too.

#include <string>

enum class RunLock {
  kTaken,      // this run holds it, or the run goes on without it, as was told on stderr
  kOtherRun,   // another process held it through every attempt of a second
  kUnusable,   // the lock file there cannot be this run's lock (describeRunLockRefusal)
  kReplaced,   // the user file was replaced since start-up opened it
  kUnchecked,  // whether it was could not be told (describeUserFileFate(kUnchecked))
  kFailed,     // the fatal report has been made, and its hook returned (as a test's may)
};

// Attempts at the run lock that another run holds: the first, then one after each
// pause, a second of pauses in all.
inline constexpr int kRunLockAttempts = 11;
inline constexpr unsigned kRunLockPauseMillis = 100;

// The lock file's name, where a run makes it.
inline constexpr const char* kLockFileName = "QUINTARR.LCK";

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

// For a dry run: what takeRunLock would meet, found through the same second of attempts
// with nothing locked and nothing made: kTaken where the real run would go on (the
// walk to the user file failing included), else kOtherRun or kUnusable. The lines the
// real run would tell once on stderr about the lock file are told the same way. Where
// /proc/locks cannot be read, each attempt takes a shared lock and lets it go at once
// (told once), which a shared holder does not refuse.
RunLock lookAtRunLock();

// The line for standard error that tells why the last takeRunLock or lookAtRunLock
// ended with kOtherRun or kUnusable: the holder, or what is wrong with the lock file and
// the fix; it ends "this run changed nothing".
std::string describeRunLockRefusal();

// After the pass: a line for standard error where the lock file that this run holds was
// removed or replaced meanwhile (or could not be looked at); empty where its name still
// leads to it, or the run holds none.
std::string describeLockFileFate();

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
// kSame); it names the user file. kUnchecked is told as that, with the host's reason;
// it is not the end of a run.
std::string describeUserFileFate(UserFileFate fate);
