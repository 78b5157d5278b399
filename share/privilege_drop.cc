#include "share/privilege_drop.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "share/capabilities.h"

namespace {

std::string note;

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

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::optional<std::string> takeOwnerIdentity(uid_t user, const std::string& ownerOf) {
  const std::optional<Account> account = accountOf(user);
  // An owner the user database cannot name gets the overflow group alone: the run then
  // has less than that user, never more (the directory's group may be root's).
  const gid_t group = account ? account->group : kOverflowGroup;
  if (account) {
    if (::initgroups(account->name.c_str(), group) != 0) return failure("initgroups", errno);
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
  // Kept capabilities (securebits that keep them across the change of user) would let
  // the run take root back, or pass over file modes as root does.
  if (::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0) return "root could still be had back";
  const std::optional<CapabilitySets> sets = capabilitySets();
  if (!sets) return failure("capget", errno);
  if (!sets->empty())
    return "capabilities remain after the change of user (effective " + hex(sets->effective) + ", permitted " +
           hex(sets->permitted) + ", inheritable " + hex(sets->inheritable) + ", ambient " + hex(sets->ambient) + ")";

  const std::string id = "uid " + std::to_string(user);
  note = "running as " +
         (account ? account->name + " (" + id + ")"
                  : id + " (no passwd entry: group " + std::to_string(kOverflowGroup) + " alone)") +
         ", the owner of " + ownerOf;
  return std::nullopt;
}

const std::string& identityNote() { return note; }

std::string accessFailureText(int error) {
  std::string text = std::strerror(error);
  if ((error == EACCES || error == EPERM) && !note.empty()) text += ", " + note;
  return text;
}
