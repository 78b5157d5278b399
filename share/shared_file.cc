#include "share/shared_file.h"

#include <fcntl.h>
#include <cerrno>
#include <string>

#include "host/host_errors.h"
#include "host/process_state.h"
#include "host/stop_signals.h"
#include "paths/dos_path.h"

bool shareInstalled = false;

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    position_ = other.position_;
    readOnly_ = other.readOnly_;
    openFailure = std::move(other.openFailure);
    openAttempts = other.openAttempts;
    hostPath = std::move(other.hostPath);
    identity = other.identity;
    other.fd_ = -1;
  }
  return *this;
}

bool SharedFile::seek(int64_t offset) {
  if (offset < 0) return false;
  position_ = offset;
  return true;
}

int64_t SharedFile::length() const { return isOpen() ? host.fileSize(fd_) : -1; }

void SharedFile::close() {
  if (fd_ < 0) return;
  host.close(fd_);
  fd_ = -1;
  position_ = 0;
}

namespace {

// Which kind of lock this process takes: open-file-description locks until they turn
// out to be unavailable, classic locks from then on.
LockKind lockKind = LockKind::kOpenFileDescription;

const ProcessState kReset([] {
  shareInstalled = false;
  lockKind = LockKind::kOpenFileDescription;
});

}  // namespace

void checkShare() {
  shareInstalled = true;
  lockKind = LockKind::kOpenFileDescription;
}

namespace {

enum class Attempt { kLocked, kHeld, kUnavailable };

Attempt tryLock(int fd, int64_t start, uint32_t length, LockMode mode) {
  if (host.lock(fd, start, length, lockKind, mode) == 0) return Attempt::kLocked;
  if (classifyLockError(errno) == LockFailure::kHeld) return Attempt::kHeld;
  if (lockKind == LockKind::kClassic) return Attempt::kUnavailable;
  // OFD locks are refused here; classic locks meet the same locks of other programs.
  if (host.lock(fd, start, length, LockKind::kClassic, mode) == 0) {
    lockKind = LockKind::kClassic;
    return Attempt::kLocked;
  }
  return classifyLockError(errno) == LockFailure::kHeld ? Attempt::kHeld : Attempt::kUnavailable;
}

}  // namespace

SharedFile sharedOpen(const char* path, const char* mode, int16_t /*shareMode*/, int attempts) {
  // POSIX has no sharing modes: every open is deny-none, which is all the BBS asks for.
  const OpenIntent intent = mode[0] == 'w'   ? OpenIntent::kCreateReadWrite
                            : mode[1] == '+' ? OpenIntent::kReadWrite
                                             : OpenIntent::kReadOnly;
  SharedFile file;
  FileWait wait(WaitFor::kOpen, 0, 0, path);
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The path is walked anew each time: a node may create or rename files meanwhile.
    PathOpen opened = openDosPath(path, intent);
    if (opened.fd >= 0) {
      SharedFile open(opened.fd, intent == OpenIntent::kReadOnly);
      open.openAttempts = attempt;
      open.hostPath = std::move(opened.hostPath);
      open.identity = opened.identity;
      return open;
    }
    file.openAttempts = attempt;
    file.hostPath = opened.hostPath;
    file.openFailure = std::move(static_cast<PathError&>(opened));
    if (file.openFailure.failure != PathFailure::kPassing || !wait.pauseAfterFailedAttempt()) break;
    forgetWalkedDirectories();
  }
  return file;
}

namespace {

// lockRegion's attempts; `lastError` gets the errno of the last failed one. Its wait is
// over, and told so, when it returns.
LockResult attemptLock(SharedFile& stream, int64_t start, uint32_t length, LockMode mode, int& lastError) {
  FileWait wait(WaitFor::kLock, start, length);
  bool everyAttemptUnavailable = true;
  for (int attempt = 0; attempt < kAttemptLimit; ++attempt) {
    // Marked before the attempt, so that no stop can fall between the lock and the mark.
    recordLockTaken();
    const Attempt tried = tryLock(stream.descriptor(), start, length, mode);
    if (tried == Attempt::kLocked) return LockResult::kLocked;
    lastError = errno;
    recordLockReleased();
    if (tried == Attempt::kHeld) everyAttemptUnavailable = false;
    if (!wait.pauseAfterFailedAttempt(tried == Attempt::kHeld)) return LockResult::kStopped;
  }
  return everyAttemptUnavailable ? LockResult::kNoLocks : LockResult::kHeld;
}

}  // namespace

LockResult lockRegion(SharedFile& stream, int64_t start, uint32_t length, LockMode mode) {
  if (!shareInstalled || length == 0) return LockResult::kLocked;
  int lastError = 0;
  const LockResult result = attemptLock(stream, start, length, stream.readOnly() ? LockMode::kShared : mode, lastError);
  errno = lastError;
  return result;
}

void unlockRegion(SharedFile& stream, int64_t start, uint32_t length) {
  if (!shareInstalled || length == 0) return;
  host.unlock(stream.descriptor(), start, length, lockKind);
  recordLockReleased();
}

namespace {

// writeWhole's attempts; `lastError` as for attemptLock.
uint32_t attemptWrite(int fd, const unsigned char* bytes, uint32_t size, int64_t at, int& lastError) {
  uint32_t written = 0;
  FileWait wait(WaitFor::kWrite, at, size);
  for (int failures = 0; written < size;) {
    const ssize_t n = host.writeAt(fd, bytes + written, size - written, at + written);
    if (n > 0) written += static_cast<uint32_t>(n);
    if (written == size) break;
    lastError = n < 0 ? errno : 0;
    // Past the process's file size limit no wait helps.
    if (lastError != 0 && classifyWriteError(lastError) == WriteFailure::kPermanent) break;
    // Failed or short: a full disk or an I/O error may pass. The lock stays held, so no
    // node can see the record half-written meanwhile.
    if (++failures >= kAttemptLimit || !wait.pauseAfterFailedAttempt()) break;
  }
  return written;
}

}  // namespace

uint32_t writeWhole(int fd, const void* buffer, uint32_t size, int64_t at) {
  int lastError = 0;
  const uint32_t written = attemptWrite(fd, static_cast<const unsigned char*>(buffer), size, at, lastError);
  if (written != size) errno = lastError;
  return written;
}

void writeBack(int fd, const void* buffer, uint32_t size, int64_t at) {
  if (size > 0) host.writeAt(fd, buffer, size, at);
}

Transfer statusOf(LockResult locked) {
  switch (locked) {
    case LockResult::kHeld: return {0, TransferStatus::kLockHeld};
    case LockResult::kNoLocks: return {0, TransferStatus::kNoLocks, errno};
    case LockResult::kStopped: return {0, TransferStatus::kStopped};
    case LockResult::kLocked: break;
  }
  return {0, TransferStatus::kDone};
}

namespace {

Transfer readUnder(LockMode mode, void* buffer, uint16_t size, uint16_t count, SharedFile& stream) {
  const int64_t start = stream.position();
  const uint32_t length = static_cast<uint32_t>(size) * count;
  const LockResult locked = lockRegion(stream, start, length, mode);
  if (locked != LockResult::kLocked) return statusOf(locked);
  const ssize_t moved = host.readAt(stream.descriptor(), buffer, length, start);
  const int error = moved < 0 ? errno : 0;
  unlockRegion(stream, start, length);
  if (moved <= 0 || size == 0) return {0, length == 0 ? TransferStatus::kDone : TransferStatus::kReadFailed, error};
  stream.advance(moved);
  const auto items = static_cast<uint16_t>(static_cast<uint32_t>(moved) / size);
  return {items, static_cast<uint32_t>(moved) == length ? TransferStatus::kDone : TransferStatus::kReadFailed, error};
}

}  // namespace

Transfer lockedRead(void* buffer, uint16_t size, uint16_t count, SharedFile& stream) {
  return readUnder(LockMode::kExclusive, buffer, size, count, stream);
}

Transfer lockedSharedRead(void* buffer, uint16_t size, uint16_t count, SharedFile& stream) {
  return readUnder(LockMode::kShared, buffer, size, count, stream);
}

Transfer lockedWrite(const void* buffer, uint16_t size, uint16_t count, SharedFile& stream) {
  const int64_t start = stream.position();
  const uint32_t length = static_cast<uint32_t>(size) * count;
  const LockResult locked = lockRegion(stream, start, length);
  if (locked != LockResult::kLocked) return statusOf(locked);
  const uint32_t written = writeWhole(stream.descriptor(), buffer, length, start);
  const int error = written == length ? 0 : errno;
  unlockRegion(stream, start, length);
  if (size == 0) return {0, TransferStatus::kDone};
  stream.advance(written);
  return {static_cast<uint16_t>(written / size),
          written == length ? TransferStatus::kDone : TransferStatus::kWriteFailed, error};
}
