/*
 * Looks up real users and process ids on a Linux host, through the passwd and group calls and the
 * text of /proc, with both kinds of group list sorted so that a test can compare them.
 */
#include "tests/support/host_users.h"

#include <grp.h>
#include <pwd.h>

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
  // If 64 slots are too few, getgrouplist returns a negative value and puts the number needed in
  // count, so the loop grows the list and asks again.
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  while (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) groups.resize(static_cast<size_t>(count));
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
  }
  std::sort(ids.groups.begin(), ids.groups.end());
  // A process can end after its status was opened; the read then yields no Uid: line, which counts
  // as gone.
  if (ids.uids.empty()) return std::nullopt;
  return ids;
}
