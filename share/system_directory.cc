/*
 * Keeps one directory descriptor and its DOS name for the whole process, set together on opening
 * and reset together on closing.
 */
#include "share/system_directory.h"

#include <fcntl.h>

#include <cerrno>

#include "share/dos_path.h"
#include "share/host.h"

namespace {

int handle = -1;
std::string name;

}  // namespace

bool openSystemDirectory() {
  if (handle >= 0) return true;
  int fd = host.openHandle(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY);
  // O_PATH needs no read permission; errors other than a refusal, such as EMFILE, are not retried.
  if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = host.openHandle(AT_FDCWD, ".", O_PATH | O_DIRECTORY);
  if (fd < 0) return false;
  handle = fd;
  name = currentDosDirectory();
  return true;
}

int systemDirectoryHandle() { return handle; }

const std::string& systemDirectoryName() { return name; }

void closeSystemDirectory() {
  if (handle >= 0) host.closeHandle(handle);
  // Lets a later openSystemDirectory open afresh.
  handle = -1;
  name.clear();
}
