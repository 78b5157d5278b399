#include "share/privilege_drop.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string failure(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }

}  // namespace

std::optional<std::string> takeOwnerIdentity(const char* directory) {
  if (::geteuid() != 0) return std::nullopt;
  struct stat status;
  if (::stat(directory, &status) != 0) return failure("stat", errno);
  if (status.st_uid == 0) return std::nullopt;
  const uid_t user = status.st_uid;
  gid_t group = status.st_gid;

  struct passwd entry;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An owner the user database cannot name (or a lookup that fails) gets no
  // supplementary groups: the run then has less than that user, never more.
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    group = entry.pw_gid;
    if (::initgroups(entry.pw_name, group) != 0) return failure("initgroups", errno);
  } else if (::setgroups(0, nullptr) != 0) {
    return failure("setgroups", errno);
  }
  if (::setresgid(group, group, group) != 0) return failure("setresgid", errno);
  if (::setresuid(user, user, user) != 0) return failure("setresuid", errno);

  uid_t real, effective, saved;
  gid_t realGroup, effectiveGroup, savedGroup;
  if (::getresuid(&real, &effective, &saved) != 0 || ::getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0 ||
      real != user || effective != user || saved != user || realGroup != group || effectiveGroup != group ||
      savedGroup != group)
    return "the user and group ids did not all change";
  if (::setuid(0) == 0 || ::seteuid(0) == 0) return "root could still be had back";
  return std::nullopt;
}
