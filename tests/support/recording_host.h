#pragma once

// A stand-in for the host services that records every call and fails on demand.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "share/host.h"

// A call of one kind that fails on purpose. The kinds are the letters of
// RecordingHost::log. Calls are numbered from 1 per kind; a fault meets those numbered
// `first` to `last` (last 0: every call from first on). A failing read or write fails
// with `error`, or moves only `shortBytes` bytes when that is set; a failing close (or
// closeHandle) closes the descriptor all the same, as the host does; a failing pause
// returns at once; a failing userName finds no name.
// Made with fails or fallsShort and narrowed by the builders below:
//   fails('R', EIO).only(1)                the first read fails, and no other
//   fails('L', EAGAIN).between(1, 3)       the first three lock attempts are refused
//   fails('L', ENOLCK).ofKind(kClassic)    every classic lock attempt fails
//   fallsShort('W', 512).from(2)           every write from the second on moves 512 bytes
//   fails('O', EACCES).named("X.LCK")      every open of an entry named X.LCK is refused
struct Fault {
  char call;
  int first = 1;
  int last = 0;
  int error = 0;
  size_t shortBytes = 0;
  std::optional<LockKind> lockKind = std::nullopt;  // locks and unlocks: only those of this kind
  std::optional<std::string> name = std::nullopt;   // opens and statusAt: only of this entry

  Fault only(int number) const { return between(number, number); }
  Fault from(int number) const { return between(number, 0); }
  Fault between(int low, int high) const;
  Fault ofKind(LockKind kind) const;
  Fault named(std::string entry) const;
};

// Every call of kind `call` fails with `error`.
Fault fails(char call, int error);
// Every read ('R') or write ('W') moves only `bytes` bytes.
Fault fallsShort(char call, size_t bytes);

// The bytes a lock or an unlock covers.
struct Region {
  int64_t start;
  int64_t length;
  bool operator==(const Region&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Region& region);

struct OpenCall {
  std::string name;  // as given, within its directory
  int flags;
  int result;  // the descriptor, or -1
};

struct LockCall {
  Region region;
  LockKind kind;
  LockMode mode;
};

struct UnlockCall {
  Region region;
  LockKind kind;
};

// The regions of these lock or unlock calls, in order.
template <typename Call>
std::vector<Region> regionsOf(const std::vector<Call>& calls) {
  std::vector<Region> regions;
  for (const Call& call : calls) regions.push_back(call.region);
  return regions;
}
// The kinds of these lock or unlock calls, in order.
template <typename Call>
std::vector<LockKind> kindsOf(const std::vector<Call>& calls) {
  std::vector<LockKind> kinds;
  for (const Call& call : calls) kinds.push_back(call.kind);
  return kinds;
}

// Puts into `host`, while it lives, services that record every call and then do what the
// POSIX services do, unless a fault says otherwise. One may live at a time. Pauses are
// recorded and return at once unless sleepOnPause() was called.
class RecordingHost {
 public:
  RecordingHost();
  ~RecordingHost();  // host = posixHost()
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  // ---- what the calls do

  // The faults the calls meet from now on, in place of any set before; the first one
  // that a call meets decides.
  void setFaults(std::vector<Fault> faults);
  // Pauses sleep for real.
  void sleepOnPause();
  // Called with the attempt's number before each lock attempt.
  void beforeLock(std::function<void(int attempt)> hook);
  // Called with the pause's number after each pause that did not fail (and after its
  // sleep).
  void afterPause(std::function<void(int pause)> hook);
  // Every open and close is also written to fd at once, as a line "open FD PATH" or
  // "close FD", so that a child can report them as it exits; with walkHandles, those of
  // the path walk's handles too.
  void traceTo(int fd, bool walkHandles = false);
  // The user id that the host reports as the process's effective one from now on: a
  // test run as root can walk paths as another user does, and the other way round.
  void actAsUser(uid_t user);
  // The file system type (statfs f_type) that the host reports for every file from now
  // on: a test can put the BBS on a network file system.
  void reportFileSystemType(int64_t type) { fileSystemType_ = type; }
  // The groups that the host reports the process to have from now on (inGroup).
  void actInGroups(std::vector<gid_t> groups) { groups_ = std::move(groups); }
  // Each text of the kernel read from now on (readKernelText) is what `edit` makes of
  // it, given its path: a test can make a holder of a lock one that the host hides.
  void editKernelText(std::function<std::string(const std::string& path, std::string text)> edit) {
    editKernelText_ = std::move(edit);
  }

  // ---- what was called

  // One letter per call, in order: O open, L lock, U unlock, R readAt, W writeAt,
  // S fileSize, C close, P pause; and the path walk's H openHandle, X closeHandle,
  // T statusAt, K readLink, N listDirectory, G changeOwner, M userName; and the run
  // lock's F flockFile, Y fileSystemType, E changeMode, Q readKernelText, D openFilesOf.
  const std::string& log() const { return log_; }
  // The letters of log that are among `letters`, in order ("LP" gives "LPLPL").
  std::string only(const std::string& letters) const;
  // The calls of that kind so far; the number the last one had for the faults.
  int callsOf(char call) const;
  const std::vector<OpenCall>& opens() const { return opens_; }
  const std::vector<int>& closed() const { return closed_; }  // descriptors, in order
  const std::vector<LockCall>& locks() const { return locks_; }  // every attempt
  const std::vector<UnlockCall>& unlocks() const { return unlocks_; }
  // The milliseconds that the pauses asked for.
  uint64_t pausedMillis() const { return pausedMillis_; }
  // The locks taken and not yet released.
  size_t locksHeld() const { return held_.size(); }
  // The regions of those locks, in the order taken.
  std::vector<Region> heldRegions() const;
  // Starts the record afresh: the log, the calls and their counts, so that what comes
  // next is seen, and numbered for the faults, from 1. The faults and the locks held stay.
  void forget();

 private:
  friend struct RecordingHostCalls;
  const Fault* count(char call, std::optional<LockKind> kind = std::nullopt, const char* name = nullptr);

  std::vector<Fault> faults_;
  bool sleepOnPause_ = false;
  std::function<void(int)> beforeLock_;
  std::function<void(int)> afterPause_;
  int traceFd_ = -1;
  bool traceHandles_ = false;
  std::optional<uid_t> effectiveUser_;
  std::optional<int64_t> fileSystemType_;
  std::optional<std::vector<gid_t>> groups_;
  std::function<std::string(const std::string&, std::string)> editKernelText_;

  std::string log_;
  int counted_[128] = {};
  std::vector<OpenCall> opens_;
  std::vector<int> closed_;
  std::vector<LockCall> locks_;
  std::vector<UnlockCall> unlocks_;
  uint64_t pausedMillis_ = 0;
  std::vector<std::tuple<int, int64_t, int64_t>> held_;
};
