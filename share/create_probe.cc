#include "share/create_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "share/host.h"

namespace {

PathError permanent(int error) { return PathError{PathFailure::kPermanent, error, std::nullopt}; }

}  // namespace

bool wouldCreate(std::string_view dosPath, const PathError& failure) {
  if (failure.failure != PathFailure::kPermanent || failure.error != ENOENT) return false;
  const size_t separator = dosPath.find_last_of("\\/");
  if (separator == std::string_view::npos) return true;  // the current directory
  // The directory, with its separator, opened as a file: a walk that reaches it refuses
  // it as a directory, one that does not fails otherwise.
  PathOpen directory = openDosPath(dosPath.substr(0, separator + 1), OpenIntent::kReadOnly);
  if (directory.fd >= 0) {
    host.close(directory.fd);
    return false;
  }
  return directory.failure == PathFailure::kPermanent && directory.error == EISDIR;
}

TextFileProbe textFileProbe(const char* dosName) {
  PathOpen opened = openDosPath(dosName, OpenIntent::kReadOnly);
  if (opened.fd < 0) {
    if (opened.failure != PathFailure::kPermanent || opened.error != ENOENT)
      return {static_cast<PathError&>(opened), std::nullopt};
    // Missing: it would be created in the current directory.
    if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) return {permanent(errno), std::nullopt};
    return {};
  }
  // The file found, as the open for writing would find it: whether this process may write
  // it, asked of the open file itself.
  const std::string self = "/proc/self/fd/" + std::to_string(opened.fd);
  const bool writable = ::faccessat(AT_FDCWD, self.c_str(), W_OK, AT_EACCESS) == 0;
  const int error = errno;
  struct stat status;
  const mode_t mode = ::fstat(opened.fd, &status) == 0 ? status.st_mode : 0;
  TextFileProbe probe{writable ? PathError{} : permanent(error), identityOf(opened.fd), mode};
  host.close(opened.fd);
  return probe;
}

bool lockWouldBeRefused(int fd, int64_t start, int64_t length) {
  struct flock region = {};
  region.l_type = F_WRLCK;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(start);
  region.l_len = static_cast<off_t>(length);
  // Asked as an open-file-description lock, which meets the classic locks of other
  // programs too; where the host has none, as a classic one.
  if (::fcntl(fd, F_OFD_GETLK, &region) != 0) {
    region.l_type = F_WRLCK;
    if (::fcntl(fd, F_GETLK, &region) != 0) return false;
  }
  return region.l_type != F_UNLCK;
}
