#pragma once

// The run lock as another process holds it: a flock on a file (the lock file) or a
// directory (the fallback), through an open file description of its own, which conflicts
// with the flock of any other description of it, in this process or another. Only the C
// library and POSIX, so header-only.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

// A flock (LOCK_EX or LOCK_SH) on a file or directory, opened for reading, taken without
// waiting and held while the object lives, or until release.
class FlockHolder {
 public:
  explicit FlockHolder(const std::string& path, int operation = LOCK_EX)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, operation | LOCK_NB) != 0) release();
  }
  ~FlockHolder() { release(); }
  FlockHolder(const FlockHolder&) = delete;
  FlockHolder& operator=(const FlockHolder&) = delete;

  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Whether a new open file description of the file or directory can take the flock
// `operation` at once; it is let go again before returning.
inline bool canFlockNow(const std::string& path, int operation = LOCK_EX) {
  const FlockHolder probe(path, operation);
  return probe.held();
}
