#pragma once

// The run lock as another run holds it: a flock on a directory, through an open file
// description of its own, which conflicts with the flock of any other description of the
// directory, in this process or another. Only the C library and POSIX, so header-only.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// A flock (LOCK_EX or LOCK_SH) on a directory, taken without waiting and held while the
// object lives, or until release.
class DirectoryLockHolder {
 public:
  explicit DirectoryLockHolder(const std::string& directory, int operation = LOCK_EX)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, operation | LOCK_NB) != 0) release();
  }
  ~DirectoryLockHolder() { release(); }
  DirectoryLockHolder(const DirectoryLockHolder&) = delete;
  DirectoryLockHolder& operator=(const DirectoryLockHolder&) = delete;

  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Whether a new open file description of the directory can take the flock `operation`
// at once; it is let go again before returning.
inline bool canLockDirectoryNow(const std::string& directory, int operation = LOCK_EX) {
  const DirectoryLockHolder probe(directory, operation);
  return probe.held();
}
