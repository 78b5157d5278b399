#include "tests/support/recording_host.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "share/host.h"
#include "tests/support/temp_dir.h"

namespace {

RecordingHost* recording = nullptr;

void trace(const std::string& line) {
  if (recording->traceFd >= 0) writeAll(recording->traceFd, line + "\n");
}

// Counts the call of kind `call` and gives the fault it meets, if any.
const RecordingHost::Fault* count(char call, std::optional<LockKind> kind = std::nullopt) {
  RecordingHost& r = *recording;
  r.log += call;
  return r.faultFor(call, ++r.counted_[static_cast<unsigned char>(call)], kind);
}

int recordedOpen(int directory, const char* name, int flags, mode_t mode) {
  RecordingHost& r = *recording;
  const RecordingHost::Fault* fault = count('O');
  r.openPaths.push_back(name);
  r.openFlags.push_back(flags);
  int fd = -1;
  std::optional<int> refusal = r.refuseOpen ? r.refuseOpen(name, flags) : std::nullopt;
  if (!refusal && fault) refusal = fault->error;
  if (!refusal) fd = posixHost().open(directory, name, flags, mode);
  const int error = refusal ? *refusal : errno;
  r.openResults.push_back(fd);
  if (fd >= 0) trace("open " + std::to_string(fd) + " " + name);
  errno = error;
  return fd;
}

int recordedLock(int fd, int64_t start, int64_t length, LockKind kind, LockMode mode) {
  RecordingHost& r = *recording;
  const RecordingHost::Fault* fault = count('L', kind);
  r.lockRegions.emplace_back(start, length);
  r.lockKinds.push_back(kind);
  r.lockModes.push_back(mode);
  ++r.locks;
  if (r.beforeLock) r.beforeLock(r.locks);
  if (r.locks <= r.refuseLocks) {
    errno = EAGAIN;
    return -1;
  }
  if (fault) {
    errno = fault->error;
    return -1;
  }
  const int result = posixHost().lock(fd, start, length, kind, mode);
  if (result == 0) r.heldLocks.emplace_back(fd, start, length);
  return result;
}

int recordedUnlock(int fd, int64_t start, int64_t length, LockKind kind) {
  RecordingHost& r = *recording;
  const RecordingHost::Fault* fault = count('U', kind);
  r.unlockRegions.emplace_back(start, length);
  r.unlockKinds.push_back(kind);
  const int result = posixHost().unlock(fd, start, length, kind);
  std::erase(r.heldLocks, std::make_tuple(fd, start, length));
  if (!fault) return result;
  errno = fault->error;
  return -1;
}

// How many bytes the transfer numbered `count` may move: all of them, shortBytes while
// it is one of the first `failing` or meets a fault that says so, or none (-1, with the
// fault's error or EIO).
ssize_t allowedBytes(int count, int failing, size_t size, const RecordingHost::Fault* fault) {
  const RecordingHost& r = *recording;
  if (fault) {
    if (fault->shortBytes > 0) return static_cast<ssize_t>(std::min(size, fault->shortBytes));
    errno = fault->error;
    return -1;
  }
  if (count > failing) return static_cast<ssize_t>(size);
  if (r.shortBytes == 0) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(std::min(size, r.shortBytes));
}

ssize_t recordedReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  RecordingHost& r = *recording;
  const RecordingHost::Fault* fault = count('R');
  const ssize_t allowed = allowedBytes(++r.reads, r.failReads, size, fault);
  return allowed < 0 ? -1 : posixHost().readAt(fd, buffer, static_cast<size_t>(allowed), offset);
}

ssize_t recordedWriteAt(int fd, const void* buffer, size_t size, int64_t offset) {
  RecordingHost& r = *recording;
  const RecordingHost::Fault* fault = count('W');
  const ssize_t allowed = allowedBytes(++r.writes, r.failWrites, size, fault);
  return allowed < 0 ? -1 : posixHost().writeAt(fd, buffer, static_cast<size_t>(allowed), offset);
}

int64_t recordedFileSize(int fd) {
  if (const RecordingHost::Fault* fault = count('S')) {
    errno = fault->error;
    return -1;
  }
  return posixHost().fileSize(fd);
}

int recordedClose(int fd) {
  const RecordingHost::Fault* fault = count('C');
  recording->closed.push_back(fd);
  trace("close " + std::to_string(fd));
  const int result = posixHost().close(fd);
  if (!fault) return result;
  errno = fault->error;
  return -1;
}

void recordedPause(unsigned milliseconds) {
  RecordingHost& r = *recording;
  if (count('P')) return;
  ++r.pauses;
  r.pausedMillis += milliseconds;
  if (r.sleepOnPause) posixHost().pause(milliseconds);
  if (r.onPause) r.onPause(r.pauses);
}

int recordedOpenHandle(int directory, const char* name, int flags) {
  if (const RecordingHost::Fault* fault = count('H')) {
    errno = fault->error;
    return -1;
  }
  const int fd = posixHost().openHandle(directory, name, flags);
  const int error = errno;
  if (fd >= 0 && recording->traceHandles) trace("open " + std::to_string(fd) + " " + name);
  errno = error;
  return fd;
}

int recordedCloseHandle(int fd) {
  const RecordingHost::Fault* fault = count('X');
  if (recording->traceHandles) trace("close " + std::to_string(fd));
  const int result = posixHost().closeHandle(fd);
  if (!fault) return result;
  errno = fault->error;
  return -1;
}

int recordedStatusAt(int directory, const char* name, struct stat* status, int flags) {
  if (const RecordingHost::Fault* fault = count('T')) {
    errno = fault->error;
    return -1;
  }
  return posixHost().statusAt(directory, name, status, flags);
}

ssize_t recordedReadLink(int link, char* buffer, size_t size) {
  if (const RecordingHost::Fault* fault = count('K')) {
    errno = fault->error;
    return -1;
  }
  return posixHost().readLink(link, buffer, size);
}

std::optional<std::vector<std::string>> recordedListDirectory(int directory) {
  if (const RecordingHost::Fault* fault = count('N')) {
    errno = fault->error;
    return std::nullopt;
  }
  return posixHost().listDirectory(directory);
}

int recordedChangeOwner(int fd, uid_t owner, gid_t group) {
  if (const RecordingHost::Fault* fault = count('G')) {
    errno = fault->error;
    return -1;
  }
  return posixHost().changeOwner(fd, owner, group);
}

uid_t recordedEffectiveUser() {
  const RecordingHost& r = *recording;
  return r.effectiveUser ? *r.effectiveUser : posixHost().effectiveUser();
}

std::optional<std::string> recordedUserName(uid_t user) {
  if (count('M')) return std::nullopt;
  return posixHost().userName(user);
}

}  // namespace

RecordingHost::RecordingHost() {
  if (recording) ADD_FAILURE() << "only one RecordingHost may live at a time";
  recording = this;
  host.open = recordedOpen;
  host.lock = recordedLock;
  host.unlock = recordedUnlock;
  host.readAt = recordedReadAt;
  host.writeAt = recordedWriteAt;
  host.fileSize = recordedFileSize;
  host.close = recordedClose;
  host.pause = recordedPause;
  host.openHandle = recordedOpenHandle;
  host.closeHandle = recordedCloseHandle;
  host.statusAt = recordedStatusAt;
  host.readLink = recordedReadLink;
  host.listDirectory = recordedListDirectory;
  host.changeOwner = recordedChangeOwner;
  host.effectiveUser = recordedEffectiveUser;
  host.userName = recordedUserName;
}

RecordingHost::~RecordingHost() {
  host = posixHost();
  recording = nullptr;
}

int RecordingHost::callsOf(char call) const { return counted_[static_cast<unsigned char>(call)]; }

const RecordingHost::Fault* RecordingHost::faultFor(char call, int number, std::optional<LockKind> kind) const {
  for (const Fault& fault : faults) {
    if (fault.call != call || number < fault.first || (fault.last != 0 && number > fault.last)) continue;
    if (fault.lockKind && kind && *fault.lockKind != *kind) continue;
    return &fault;
  }
  return nullptr;
}

std::string RecordingHost::only(const std::string& letters) const {
  std::string kept;
  for (const char c : log)
    if (letters.find(c) != std::string::npos) kept += c;
  return kept;
}
