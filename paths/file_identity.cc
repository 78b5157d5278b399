/*
 * Recognises a file by the device and inode of its open descriptor, so two names of one file
 * compare equal. Noted data files go into one list for the whole process, which
 * dataFileWithIdentity searches; a file must be noted before a lookup can find it.
 */
#include "paths/file_identity.h"
#include "host/host.h"
#include "host/process_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<FileIdentity, std::string>> dataFiles;

const ProcessState kReset([] { dataFiles.clear(); });

}  // namespace

std::optional<FileIdentity> identityOf(int fd) {
  struct stat status;
  // The empty name with AT_EMPTY_PATH asks about fd itself. A negative fd is turned away first,
  // for AT_FDCWD is negative too and would give the current directory.
  if (fd < 0 || host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

void noteDataFile(const std::string& name, int fd) {
  const std::optional<FileIdentity> identity = identityOf(fd);
  if (identity) noteDataFile(name, *identity);
}

void noteDataFile(const std::string& name, const FileIdentity& identity) {
  // Keeps one entry per identity: a second name for a noted file adds nothing.
  if (dataFileWithIdentity(identity)) return;
  dataFiles.emplace_back(identity, name);
}

std::optional<std::string> dataFileWithIdentity(const FileIdentity& identity) {
  for (const auto& [noted, name] : dataFiles)
    if (noted == identity) return name;
  return std::nullopt;
}

mode_t fileModeOf(int fd) {
  struct stat status;
  return fd >= 0 && host.statusAt(fd, "", &status, AT_EMPTY_PATH) == 0 ? status.st_mode : 0;
}

int openForReading(const char* hostPath) {
  const int fd = host.open(AT_FDCWD, hostPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Only the open was to be non-blocking; later reads wait for data. A failure here still returns
  // the descriptor.
  static_cast<void>(host.clearNonBlocking(fd));
  return fd;
}

std::optional<FileLook> lookAt(int fd) {
  struct stat status;
  if (host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0) return std::nullopt;
  FileLook look;
  look.regular = S_ISREG(status.st_mode);
  look.size = static_cast<int64_t>(status.st_size);
  look.device = status.st_dev;
  look.inode = status.st_ino;
  // Widened to 64 bits before the multiplication, which would overflow a 32-bit time_t: 2 s and 5
  // ns give 2000000005.
  look.modifiedNanos = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  look.changedNanos = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  return look;
}
