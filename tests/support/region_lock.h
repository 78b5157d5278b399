#pragma once

// Record locks taken by hand, as another node of the BBS takes them: the one way a test
// (and the fake node, which links nothing of the product) locks bytes of a file. Only
// the C library and POSIX, so header-only; of the product it takes the names of the
// lock kinds.
//
// An open-file-description (OFD) lock belongs to the open file description, so the data
// layer treats it as another owner's even in the same process; a classic lock belongs to
// the process, as older programs take it.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "host/host.h"  // LockKind only: nothing of it needs linking

enum class LockWait { kNever, kWhileHeld };

// One record-lock call on `length` bytes of fd from `start` (0: to the end of the file
// and beyond): `type` is F_WRLCK for an exclusive lock or F_UNLCK to let one go. With
// kWhileHeld it waits while another owner holds some of the bytes. 0, or -1 with errno.
inline int setRegionLock(int fd, LockKind kind, short type, int64_t start, int64_t length, LockWait wait) {
  struct flock region = {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(start);
  region.l_len = static_cast<off_t>(length);
  const bool waits = wait == LockWait::kWhileHeld;
  const int command =
      kind == LockKind::kOpenFileDescription ? (waits ? F_OFD_SETLKW : F_OFD_SETLK) : (waits ? F_SETLKW : F_SETLK);
  int result;
  do result = ::fcntl(fd, command, &region);
  while (result < 0 && errno == EINTR);
  return result;
}

// One attempt at an exclusive OFD lock through fd, never waiting; whether it was had.
inline bool tryRegionLock(int fd, int64_t start, int64_t length) {
  return setRegionLock(fd, LockKind::kOpenFileDescription, F_WRLCK, start, length, LockWait::kNever) == 0;
}

// Lets go of the OFD lock that fd holds on those bytes.
inline void releaseRegionLock(int fd, int64_t start, int64_t length) {
  setRegionLock(fd, LockKind::kOpenFileDescription, F_UNLCK, start, length, LockWait::kNever);
}

// An exclusive lock on bytes of a file held through an open file description of its own,
// which the data layer's locks treat as another owner, as they treat another process.
class RegionHolder {
 public:
  RegionHolder(const std::string& hostPath, int64_t start, int64_t length)
      : fd_(::open(hostPath.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ >= 0 && !tryRegionLock(fd_, start, length)) release();
  }
  ~RegionHolder() { release(); }
  RegionHolder(const RegionHolder&) = delete;
  RegionHolder& operator=(const RegionHolder&) = delete;

  bool held() const { return fd_ >= 0; }
  void release() {
    // Closing the description is what lets its locks go.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Whether a new open file description of the file can lock those bytes at once, without
// waiting; the lock is let go again before returning.
inline bool canLockNow(const std::string& hostPath, int64_t start, int64_t length) {
  const int fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = tryRegionLock(fd, start, length);
  ::close(fd);
  return locked;
}
