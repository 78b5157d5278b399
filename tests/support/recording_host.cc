#include "tests/support/recording_host.h"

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

int recordedOpen(const char* hostPath, int flags, mode_t mode) {
  RecordingHost& r = *recording;
  r.log += 'O';
  r.openPaths.push_back(hostPath);
  r.openFlags.push_back(flags);
  int fd = -1;
  const std::optional<int> refusal = r.refuseOpen ? r.refuseOpen(hostPath, flags) : std::nullopt;
  if (!refusal) fd = posixHost().open(hostPath, flags, mode);
  const int error = refusal ? *refusal : errno;
  r.openResults.push_back(fd);
  if (fd >= 0) trace("open " + std::to_string(fd) + " " + hostPath);
  errno = error;
  return fd;
}

int recordedLock(int fd, int64_t start, int64_t length) {
  RecordingHost& r = *recording;
  r.log += 'L';
  r.lockRegions.emplace_back(start, length);
  ++r.locks;
  if (r.beforeLock) r.beforeLock(r.locks);
  if (r.locks <= r.refuseLocks) {
    errno = EAGAIN;
    return -1;
  }
  return posixHost().lock(fd, start, length);
}

int recordedUnlock(int fd, int64_t start, int64_t length) {
  recording->log += 'U';
  recording->unlockRegions.emplace_back(start, length);
  return posixHost().unlock(fd, start, length);
}

// How many bytes the transfer numbered `count` may move: all of them, shortBytes while
// it is one of the first `failing`, or none (-1, an I/O error) when shortBytes is 0.
ssize_t allowedBytes(int count, int failing, size_t size) {
  const RecordingHost& r = *recording;
  if (count > failing) return static_cast<ssize_t>(size);
  if (r.shortBytes == 0) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(std::min(size, r.shortBytes));
}

ssize_t recordedReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  RecordingHost& r = *recording;
  r.log += 'R';
  const ssize_t allowed = allowedBytes(++r.reads, r.failReads, size);
  return allowed < 0 ? -1 : posixHost().readAt(fd, buffer, static_cast<size_t>(allowed), offset);
}

ssize_t recordedWriteAt(int fd, const void* buffer, size_t size, int64_t offset) {
  RecordingHost& r = *recording;
  r.log += 'W';
  const ssize_t allowed = allowedBytes(++r.writes, r.failWrites, size);
  return allowed < 0 ? -1 : posixHost().writeAt(fd, buffer, static_cast<size_t>(allowed), offset);
}

int64_t recordedFileSize(int fd) {
  recording->log += 'S';
  return posixHost().fileSize(fd);
}

int recordedClose(int fd) {
  recording->log += 'C';
  recording->closed.push_back(fd);
  trace("close " + std::to_string(fd));
  return posixHost().close(fd);
}

void recordedPause(unsigned milliseconds) {
  RecordingHost& r = *recording;
  r.log += 'P';
  ++r.pauses;
  r.pausedMillis += milliseconds;
  if (r.sleepOnPause) posixHost().pause(milliseconds);
  if (r.onPause) r.onPause(r.pauses);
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
}

RecordingHost::~RecordingHost() {
  host = posixHost();
  recording = nullptr;
}

std::string RecordingHost::only(const std::string& letters) const {
  std::string kept;
  for (const char c : log)
    if (letters.find(c) != std::string::npos) kept += c;
  return kept;
}
