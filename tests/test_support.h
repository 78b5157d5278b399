#pragma once

// Fixtures shared by the tests: temporary directories, child processes that capture
// what they print, a stand-in for another BBS node, the reset of the data layer's
// process-wide state, and helpers that write BBS files byte for byte.

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datafile/records.h"

// A fresh, empty directory under $TMPDIR (or /tmp when that is unset or too long for a
// BBS main directory), named qtXXXXXX so that its path fits the 80 characters of a
// SYSDAT2.DAT record. With `enter` the process changes into it. The destructor returns to
// the directory the process was in and removes the whole tree, also when a test failed.
class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute host path, without a trailing '/'.
  const std::string& path() const { return path_; }
  // The host path of `relative` inside the directory.
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }
  // The directory as the program names it: every '/' turned into '\'.
  std::string dosPath() const;

 private:
  std::string path_;
  std::string previous_;  // the directory to return to; empty when not entered
};

// The host path as the program spells it: every '/' turned into '\'.
std::string dosForm(const std::string& hostPath);

// ASCII letters upper-cased, every other byte unchanged, as the data files store names.
std::string upperCased(std::string text);

// Sets (or, with nullopt, unsets) an environment variable until destruction, which puts
// back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// How a child process ended and what it wrote. exitCode is 128 + the signal number when a
// signal killed it, and -1 when no child could be started.
struct ChildResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs body in a forked child whose standard output and error go into pipes, and waits
// for it. A body that returns normally is followed by a flush of every stream and
// _exit(0), so no exit handler runs; a body that calls exit runs them, as the program's
// fatal exit does. Assertions inside body reach the child's output, not the test: check
// the result in the parent.
ChildResult runInChild(const std::function<void()>& body);

// Runs the program at argv[0] with argv, the test's environment with extraEnv set on
// top, in the directory cwd (the current one when empty), standard input from
// /dev/null; waits for it and gives what it wrote. Exit code 127 when it cannot start.
ChildResult runProgram(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& extraEnv,
                       const std::string& cwd);

// The fake node (FAKE_NODE_BINARY) run as another process: `NodeProcess node({file,
// "lock:0:1024", "ready", "wait-line", "unlock:0:1024"})`. Its standard input and output
// are pipes held by the test; its standard error is the test's. The destructor kills the
// node if it is still running. Starting one makes the test process ignore SIGPIPE, so
// that a line sent to a node that has ended fails instead of killing the test.
class NodeProcess {
 public:
  explicit NodeProcess(const std::vector<std::string>& arguments);
  ~NodeProcess();
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // The next line the node prints, without its '\n'; nullopt when none comes within
  // timeoutMs or the node closed its output.
  std::optional<std::string> readLine(int timeoutMs);
  // Whether the next line the node prints, within timeoutMs, is `expected`.
  bool waitForLine(const std::string& expected, int timeoutMs);
  // Sends text and a '\n' to the node's standard input.
  void sendLine(const std::string& text);
  // Closes the node's input, reads its output to the end and waits for it to exit;
  // its exit code (128 + signal when killed).
  int wait();
  // What the node printed that readLine has not taken yet (all of it after wait).
  const std::string& remainingOutput() const { return pending_; }

 private:
  // Reads what the node printed within timeoutMs into pending_; false at its end or
  // on timeout.
  bool readMore(int timeoutMs);

  pid_t pid_ = -1;
  int toNode_ = -1;
  int fromNode_ = -1;
  std::string pending_;
  int exitCode_ = -1;
};

// Resets the process-wide state that tests change, at destruction: `host` back to the
// POSIX services, shareInstalled false, fatalErrorHook back to fatalError, every global
// data-file object closed (after the host is restored, so a test's replaced close is not
// called), systemDir and mainDir empty, and the recorded fatal messages dropped.
class HostGuard {
 public:
  HostGuard() = default;
  ~HostGuard();
  HostGuard(const HostGuard&) = delete;
  HostGuard& operator=(const HostGuard&) = delete;
};

// Puts into `host`, while it lives, services that record every call and then do what the
// POSIX services do, unless the test asked for something else below. One may live at a
// time. The pause records and returns at once unless sleepOnPause is set.
class RecordingHost {
 public:
  RecordingHost();
  ~RecordingHost();  // host = posixHost()
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // One letter per call, in order: O open, L lock, U unlock, R readAt, W writeAt,
  // S fileSize, C close, P pause.
  std::string log;
  // The letters of log that are among `letters`, in order ("LP" gives "LPLPL").
  std::string only(const std::string& letters) const;

  std::vector<std::string> openPaths;
  std::vector<int> openFlags;
  std::vector<int> openResults;  // the descriptor, or -1
  std::vector<int> closed;       // descriptors, in the order closed
  std::vector<std::pair<int64_t, int64_t>> lockRegions, unlockRegions;
  int locks = 0, pauses = 0, reads = 0, writes = 0;
  uint64_t pausedMillis = 0;

  // When set and it gives a value, the open fails with that errno instead of opening.
  std::function<std::optional<int>(const std::string& path, int flags)> refuseOpen;
  // Called with the attempt's number (from 1) before each lock attempt.
  std::function<void(int attempt)> beforeLock;
  // The first refuseLocks lock attempts fail with EAGAIN without asking the host.
  int refuseLocks = 0;
  // The first failReads reads (failWrites writes) fail: with -1 and EIO when
  // shortBytes is 0, else by moving only shortBytes bytes.
  int failReads = 0, failWrites = 0;
  size_t shortBytes = 0;
  bool sleepOnPause = false;
  // Called with the pause's number (from 1) after it was recorded (and slept).
  std::function<void(int pause)> onPause;
  // When not -1, every open and close is also written there at once as a line
  // "open FD PATH" or "close FD", so that a child can report them as it exits.
  int traceFd = -1;
};

// A fatalErrorHook for tests that records the formatted message and returns, so that the
// layer goes on with the object not open.
void recordFatalMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The messages recordFatalMessage has recorded, oldest first.
std::vector<std::string>& recordedFatalMessages();

// An exclusive lock on bytes of a file held through an open file description of its own,
// which the data layer's locks treat as another owner, as they treat another process.
class RegionHolder {
 public:
  RegionHolder(const std::string& hostPath, int64_t start, int64_t length);
  ~RegionHolder() { release(); }
  RegionHolder(const RegionHolder&) = delete;
  RegionHolder& operator=(const RegionHolder&) = delete;

  bool held() const { return fd_ >= 0; }
  void release();

 private:
  int fd_ = -1;
};

// Whether a new open file description of the file can lock those bytes at once, without
// waiting; the lock is let go again before returning.
bool canLockNow(const std::string& hostPath, int64_t start, int64_t length);

// Writes bytes as the whole file, created or replaced.
void writeFile(const std::string& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Whether anything exists at the path.
bool pathExists(const std::string& path);
// The names in a directory, "." and ".." left out, in byte order.
std::vector<std::string> listDirectory(const std::string& path);

// A record's bytes as they are in a file, and back.
template <typename T>
std::string recordBytes(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}
template <typename T>
T recordFromBytes(const std::string& bytes) {
  T record{};
  std::memcpy(&record, bytes.data(), bytes.size() < sizeof record ? bytes.size() : sizeof record);
  return record;
}

// A user record: the name and last-call text, the security level and the two flags, every
// other byte 0.
USERSDATA makeUser(const std::string& name, const std::string& lastCall, int16_t level,
                   bool lockedOut, bool deleted);

// Writes a minimal valid BBS into the absolute host directory dir, which serves as both
// its system and its main directory: SYSDAT2.DAT whose record 1 names dir in DOS form,
// SYSDAT1.DAT with one record, and MWORK holding USERS.DAT with the given users and
// empty MCONF.DAT, FAREA.DAT, USERS.IDX, ALIAS.IDX, USERS.SPM and USERS.SPF. dir must
// fit the 80 characters of the SYSDAT2.DAT field; a longer one fails the test.
void writeBbs(const std::string& dir, const std::vector<USERSDATA>& users);

// The bytes of a SYSDAT2.DAT record 1 naming mainDirectory (at most 80 characters).
std::string sysdat2Bytes(const std::string& mainDirectory);
