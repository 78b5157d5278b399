/*
 * Holds the directory the program started in as one descriptor and its DOS name, set together by
 * openSystemDirectory and cleared together by closeSystemDirectory.
 */
#include "paths/system_directory.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "host/host.h"
#include "host/process_state.h"

namespace {

int handle = -1;
std::string name;

}  // namespace

bool openSystemDirectory() {
  if (handle >= 0) return true;
  int fd = host.openHandle(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
  // Just a refused read is tried again, as O_PATH, which needs no read permission on the directory
  // itself; another failure returns at once with its errno.
  if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = host.openHandle(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
  if (fd < 0) return false;
  handle = fd;
  name = currentDosDirectory();
  return true;
}

int systemDirectoryHandle() { return handle; }

const std::string& systemDirectoryName() { return name; }

std::string currentDosDirectory() {
  std::optional<std::string> cwd = host.currentDirectory();
  if (!cwd || cwd->empty() || (*cwd)[0] != '/') return std::string();
  std::string directory = std::move(*cwd);
  std::replace(directory.begin(), directory.end(), '/', '\\');
  return directory;
}

void closeSystemDirectory() {
  if (handle >= 0) host.closeHandle(handle);
  handle = -1;
  name.clear();
}

namespace {

const ProcessState kReset(closeSystemDirectory);

}  // namespace
