#pragma once

// A stand-in for the host services that records every call and fails on demand.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "share/host.h"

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
  // S fileSize, C close, P pause; and the path walk's H openHandle, X closeHandle,
  // T statusAt, K readLink, N listDirectory, G changeOwner, M userName.
  std::string log;
  // The letters of log that are among `letters`, in order ("LP" gives "LPLPL").
  std::string only(const std::string& letters) const;

  std::vector<std::string> openPaths;  // the names opened, each within its directory
  std::vector<int> openFlags;
  std::vector<int> openResults;  // the descriptor, or -1
  std::vector<int> closed;       // descriptors, in the order closed
  std::vector<std::pair<int64_t, int64_t>> lockRegions, unlockRegions;
  std::vector<LockKind> lockKinds, unlockKinds;
  std::vector<LockMode> lockModes;
  // The regions locked (by descriptor) and not yet unlocked.
  std::vector<std::tuple<int, int64_t, int64_t>> heldLocks;
  int locks = 0, pauses = 0, reads = 0, writes = 0;
  uint64_t pausedMillis = 0;

  // When set and it gives a value, the open fails with that errno instead of opening.
  std::function<std::optional<int>(const std::string& name, int flags)> refuseOpen;
  // Called with the attempt's number (from 1) before each lock attempt.
  std::function<void(int attempt)> beforeLock;
  // The first refuseLocks lock attempts fail with EAGAIN without asking the host.
  int refuseLocks = 0;
  // The first failReads reads (failWrites writes) fail: with -1 and EIO when
  // shortBytes is 0, else by moving only shortBytes bytes.
  int failReads = 0, failWrites = 0;
  size_t shortBytes = 0;
  bool sleepOnPause = false;
  // When set, the user id that the host reports as the process's effective one: a test
  // run as root can walk paths as another user does, and the other way round.
  std::optional<uid_t> effectiveUser;
  // Called with the pause's number (from 1) after it was recorded (and slept).
  std::function<void(int pause)> onPause;
  // Calls that fail on purpose: of the calls of one kind (a letter of the log), those
  // numbered `first` to `last` (counting from 1, per kind; last 0: every call from
  // first on) fail with `error`, and for locks only those of `lockKind` when it is set.
  // A read or write given `shortBytes` instead moves only that many bytes. A failing
  // close closes the descriptor all the same, as the host does; a failing pause returns
  // at once, and a failing closeHandle closes all the same too.
  struct Fault {
    char call;
    int first;
    int last;
    int error;
    size_t shortBytes = 0;
    std::optional<LockKind> lockKind;
  };
  std::vector<Fault> faults;
  // The calls of each kind made so far, as counted for the faults.
  int callsOf(char call) const;

  // When not -1, every open and close is also written there at once as a line
  // "open FD PATH" or "close FD", so that a child can report them as it exits; those of
  // the walk's handles too when traceHandles is set.
  int traceFd = -1;
  bool traceHandles = false;

  // The fault that the call numbered `number` of kind `call` meets, if any.
  const Fault* faultFor(char call, int number, std::optional<LockKind> kind = std::nullopt) const;
  int counted_[128] = {};
};
