#include "paths/privilege_drop.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/capabilities.h"
#include "host/host.h"
#include "host/process_state.h"

namespace {

std::string note;

const ProcessState kReset([] { note.clear(); });

std::string failure(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
  return text;
}

// What is checked after the run took the identity it keeps: that root cannot be had back
// (kept capabilities, or securebits that keep them across the change, would let it), and
// that no capability remains, which would pass over file modes as root does.
std::optional<std::string> nothingOfRootLeft() {
  if (host.setUserIds(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0) return "root could still be had back";
  const std::optional<CapabilitySets> sets = capabilitySets();
  if (!sets) return failure("capget", errno);
  if (!sets->empty())
    return "capabilities remain after the change of user (effective " + hex(sets->effective) + ", permitted " +
           hex(sets->permitted) + ", inheritable " + hex(sets->inheritable) + ", ambient " + hex(sets->ambient) + ")";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> takeOwnerIdentity(uid_t user, const std::string& ownerOf) {
  const std::optional<UserAccount> account = host.userAccount(user);
  // An owner the user database cannot name gets the overflow group alone: the run then
  // has less than that user, never more (the directory's group may be root's). One whose
  // login groups cannot be read gets its primary group alone, for the same reason.
  const gid_t group = account ? account->group : kOverflowGroup;
  std::vector<gid_t> groups;
  if (account) groups = host.loginGroups(account->name.c_str(), group).value_or(std::vector<gid_t>{group});
  if (host.setGroups(groups.size(), groups.data()) != 0) return failure("setgroups", errno);
  if (host.setGroupIds(group, group, group) != 0) return failure("setresgid", errno);
  if (host.setUserIds(user, user, user) != 0) return failure("setresuid", errno);

  uid_t users[3];
  gid_t groupIds[3];
  if (host.userIds(users) != 0 || host.groupIds(groupIds) != 0 || users[0] != user || users[1] != user ||
      users[2] != user || groupIds[0] != group || groupIds[1] != group || groupIds[2] != group)
    return "the user and group ids did not all change";
  if (std::optional<std::string> left = nothingOfRootLeft()) return left;

  const std::string id = "uid " + std::to_string(user);
  note = "running as " +
         (account ? account->name + " (" + id + ")"
                  : id + " (no passwd entry: group " + std::to_string(kOverflowGroup) + " alone)") +
         ", the owner of " + ownerOf;
  return std::nullopt;
}

std::optional<std::string> keepOwnIdentity() {
  if (std::optional<std::string> refused = dropCapabilities()) return refused;
  return nothingOfRootLeft();
}

const std::string& identityNote() { return note; }

std::string accessFailureText(int error) {
  std::string text = std::strerror(error);
  if ((error == EACCES || error == EPERM) && !note.empty()) text += ", " + note;
  return text;
}
