/*
 * Looks up test users in the host's user database and inspects running processes through /proc.
 * The account functions give the ids and groups of a login, which a test can hold against what
 * idsOfProcess reads from a live process. Open files are examined through the process's fd
 * directory, either by link text or by file identity.
 */
#include "tests/support/host_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

std::vector<HostUser> usersWithAnotherGroupId() {
  std::vector<HostUser> users;
  for (const char* name : {"games", "man"}) {
    const struct passwd* entry = ::getpwnam(name);
    if (entry && entry->pw_uid != entry->pw_gid && entry->pw_uid != 0)
      users.push_back({entry->pw_name, entry->pw_uid, entry->pw_gid});
  }
  return users;
}

std::vector<gid_t> loginGroupsOf(const HostUser& user) {
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  // With too small a buffer getgrouplist returns -1 and sets count to the number needed, so the
  // loop grows the buffer and tries again; on success count is the number found.
  while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0)
    groups.resize(static_cast<size_t>(count));
  groups.resize(static_cast<size_t>(count));
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  return groups;
}

std::optional<ProcessIds> idsOfProcess(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  ProcessIds ids;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    unsigned value;
    if (key == "Uid:")
      while (fields >> value) ids.uids.push_back(value);
    else if (key == "Gid:")
      while (fields >> value) ids.gids.push_back(value);
    else if (key == "Groups:")
      while (fields >> value) ids.groups.push_back(value);
    else if (key == "CapInh:" || key == "CapPrm:" || key == "CapEff:" || key == "CapAmb:")
      ids.capabilities.push_back(std::stoull(line.substr(line.find(':') + 1), nullptr, 16));
  }
  std::sort(ids.groups.begin(), ids.groups.end());
  // The process can vanish after the open, leaving nothing to read.
  if (ids.uids.empty()) return std::nullopt;
  return ids;
}

std::string descriptorTarget(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool waitUntilOpen(pid_t pid, const std::string& hostPath, int timeoutMs) {
  struct stat wanted;
  if (::stat(hostPath.c_str(), &wanted) != 0) return false;
  const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
  // Counts the sleeps, not the time spent looking: a timeoutMs of 10 gives looks at 0, 5 and 10,
  // and 0 still gives one.
  for (int waited = 0; waited <= timeoutMs; waited += 5) {
    if (DIR* listing = ::opendir(descriptors.c_str())) {
      bool found = false;
      while (const struct dirent* entry = ::readdir(listing)) {
        struct stat status;
        const std::string name = descriptors + "/" + entry->d_name;
        // stat follows the link to the open file itself, so device and inode match whatever path
        // the process opened it by.
        if (entry->d_name[0] != '.' && ::stat(name.c_str(), &status) == 0 && status.st_dev == wanted.st_dev &&
            status.st_ino == wanted.st_ino)
          found = true;
      }
      ::closedir(listing);
      if (found) return true;
    } else {
      return false;
    }
    ::usleep(5000);
  }
  return false;
}
