#include "share/shared_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "share/console.h"
#include "share/dos_path.h"

bool shareInstalled = false;

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    position_ = other.position_;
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

void checkShare() { shareInstalled = true; }

namespace {

// The wait after a failed attempt. It lasts long: the console first shows where the
// program is.
void pauseAfterFailedAttempt() {
  flushConsole();
  host.pause(kPauseMillis);
}

enum class OpenFailure { kMissing, kPassing };

// What an open's errno means: the file or a directory on its path is not there (give
// up at once), or something that may pass (another program, no free descriptor, a
// refused access): try again after a pause.
OpenFailure classifyOpenError(int error) {
  return error == ENOENT || error == ENOTDIR ? OpenFailure::kMissing : OpenFailure::kPassing;
}

// One open attempt; a descriptor or -1 with errno set.
int openOnce(const std::string& path, bool create) {
  if (!create) return host.open(path.c_str(), O_RDWR, 0);
  int fd = host.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0 && errno == EEXIST) fd = host.open(path.c_str(), O_RDWR, 0);
  return fd;
}

}  // namespace

SharedFile sharedOpen(const char* path, const char* mode, int16_t /*shareMode*/) {
  // POSIX has no sharing modes: every open is deny-none, which is all the BBS asks for.
  const bool create = mode[0] == 'w';
  const std::string onHost = hostPath(path);
  for (int attempt = 0; attempt < kAttemptLimit; ++attempt) {
    const int fd = openOnce(onHost, create);
    if (fd >= 0) return SharedFile(fd);
    if (classifyOpenError(errno) == OpenFailure::kMissing) break;
    pauseAfterFailedAttempt();
  }
  return SharedFile();
}

bool lockRegion(SharedFile& stream, int64_t start, uint32_t length) {
  if (!shareInstalled || length == 0) return true;
  for (int attempt = 0; attempt < kAttemptLimit; ++attempt) {
    // Any refusal, whoever holds the bytes, is waited out the same way.
    if (host.lock(stream.descriptor(), start, length) == 0) return true;
    pauseAfterFailedAttempt();
  }
  return false;
}

void unlockRegion(SharedFile& stream, int64_t start, uint32_t length) {
  if (!shareInstalled || length == 0) return;
  host.unlock(stream.descriptor(), start, length);
}

namespace {

template <typename Transfer>
uint16_t lockedTransfer(uint16_t size, uint16_t count, SharedFile& stream, Transfer transfer) {
  const int64_t start = stream.position();
  const uint32_t length = static_cast<uint32_t>(size) * count;
  if (!lockRegion(stream, start, length)) return 0;
  const ssize_t moved = transfer(stream.descriptor(), length, start);
  unlockRegion(stream, start, length);
  if (moved <= 0 || size == 0) return 0;
  stream.advance(moved);
  return static_cast<uint16_t>(static_cast<uint32_t>(moved) / size);
}

}  // namespace

uint16_t lockedRead(void* buffer, uint16_t size, uint16_t count, SharedFile& stream) {
  return lockedTransfer(size, count, stream, [buffer](int fd, size_t length, int64_t at) {
    return host.readAt(fd, buffer, length, at);
  });
}

uint16_t lockedWrite(const void* buffer, uint16_t size, uint16_t count, SharedFile& stream) {
  return lockedTransfer(size, count, stream, [buffer](int fd, size_t length, int64_t at) {
    return host.writeAt(fd, buffer, length, at);
  });
}
