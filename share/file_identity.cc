/*
 * Remembers the name under which each data file was first noted, keyed by device and inode, so
 * that an open descriptor can be matched to it whatever path led there.
 */
#include "share/file_identity.h"
#include "share/host.h"
#include "share/process_state.h"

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
  // The empty name with AT_EMPTY_PATH asks about the descriptor itself.
  if (fd < 0 || host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0) return std::nullopt;
  return FileIdentity{status.st_dev, status.st_ino};
}

void noteDataFile(const std::string& name, int fd) {
  const std::optional<FileIdentity> identity = identityOf(fd);
  if (identity) noteDataFile(name, *identity);
}

void noteDataFile(const std::string& name, const FileIdentity& identity) {
  // The first name noted for an identity stays; later ones are ignored.
  if (dataFileWithIdentity(identity)) return;
  dataFiles.emplace_back(identity, name);
}

std::optional<std::string> dataFileWithIdentity(const FileIdentity& identity) {
  for (const auto& [noted, name] : dataFiles)
    if (noted == identity) return name;
  return std::nullopt;
}
