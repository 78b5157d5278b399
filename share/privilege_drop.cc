#include "share/privilege_drop.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "share/capabilities.h"
#include "share/host.h"
#include "share/process_state.h"

namespace {

std::string note;

const ProcessState kReset([] { note.clear(); });

std::string failure(const char* step, int error) { return std::string(step) + ": " + std::strerror(error); }

// The user's passwd entry: its name and primary group, or nothing when there is none or
// the lookup fails (the user database unreachable, say).
struct Account {
  std::string name;
  gid_t group;
};
std::optional<Account> accountOf(uid_t user) {
  std::vector<char> buffer(16384);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || !found) return std::nullopt;
    return Account{entry.pw_name, entry.pw_gid};
  }
}

// The groups the user database gives the account on login, its primary group among
// them (what initgroups would set).
std::vector<gid_t> loginGroups(const Account& account) {
  std::vector<gid_t> groups(64);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(account.name.c_str(), account.group, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    // Too small: count says how many there are.
    groups.resize(std::max(static_cast<size_t>(count), groups.size() * 2));
  }
}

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
  const std::optional<Account> account = accountOf(user);
  // An owner the user database cannot name gets the overflow group alone: the run then
  // has less than that user, never more (the directory's group may be root's).
  const gid_t group = account ? account->group : kOverflowGroup;
  const std::vector<gid_t> groups = account ? loginGroups(*account) : std::vector<gid_t>{};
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
