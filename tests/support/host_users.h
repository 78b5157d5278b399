#pragma once

// Users of the host that the tests of a root run become: real passwd entries whose user
// id differs from their group id, so that a run that took one id for the other shows.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HostUser {
  std::string name;
  uid_t uid;
  gid_t gid;  // the primary group of the passwd entry
};

// Those of Debian's system users `games` (5:60) and `man` (6:12) that this host has, with
// a user id that differs from their group id, in that order.
std::vector<HostUser> usersWithAnotherGroupId();

// The groups the host gives `user` on login (getgrouplist), its primary group included,
// in ascending order.
std::vector<gid_t> loginGroupsOf(const HostUser& user);

// The process's ids as /proc/PID/status shows them: the four user ids (real, effective,
// saved, file system), the four group ids, and the supplementary groups in ascending
// order; nothing when the process is gone.
struct ProcessIds {
  std::vector<unsigned> uids;
  std::vector<unsigned> gids;
  std::vector<gid_t> groups;
  // The capability sets CapInh, CapPrm, CapEff and CapAmb, in that order.
  std::vector<uint64_t> capabilities;
};
std::optional<ProcessIds> idsOfProcess(pid_t pid);

// What descriptor fd of the process names, as /proc/PID/fd shows it; empty when it is
// closed or the process gone.
std::string descriptorTarget(pid_t pid, int fd);

// Whether the process has the file at hostPath (the same inode) open, waiting up to
// timeoutMs for it. Name a file that the test itself does not hold open: a child has the
// test's descriptors until its exec has closed them, a moment after it runs the new
// program. A run that has the system directory or the user file open has settled its
// identity and its standard descriptors before.
bool waitUntilOpen(pid_t pid, const std::string& hostPath, int timeoutMs);
