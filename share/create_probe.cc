#include "share/create_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "share/host.h"

PathError writerOpenRefusal(std::string_view dosPath, int opened, const PathError& failure, bool& created) {
  created = false;
  if (opened >= 0) return writeRefusal(opened, W_OK);
  // Only a missing file is created; any other failure is the writer's too.
  if (failure.failure != PathFailure::kPermanent || failure.error != ENOENT) return failure;
  const PathLook look = lookAtDosPath(dosPath, OpenIntent::kCreateReadWrite);
  created = look.wouldCreate;
  // Found after all: it appeared since, and the writer would have opened it.
  if (look.failure == PathFailure::kNone && !look.wouldCreate) return failure;
  return look;
}

TextFileProbe textFileProbe(const char* dosName) {
  const PathLook look = lookAtDosPath(dosName, OpenIntent::kWriteText);
  return {look, look.identity, look.fifo, look.mode};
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
