#pragma once

// Whose identity a root run takes. Two things steer a run: the system directory, and the
// file in it that names the BBS's main directory (SYSDAT2.DAT). A root run looks at both
// before it opens any other file of the BBS, opening nothing for writing: their owners
// (from the open descriptors) and the owner of every symbolic link met on the way decide.

#include <sys/types.h>

#include <string>

struct RootRunVerdict {
  enum class Kind {
    kStayRoot,     // both root's, and no one else may write them
    kBecomeOwner,  // another user's: the run takes that user's identity
    kRefused,      // two other users', or root's but writable by others
  } kind = Kind::kStayRoot;
  // kBecomeOwner: the user, and what it owns ("the system directory", "SYSDAT2.DAT").
  uid_t owner = 0;
  std::string ownerOf;
  // kBecomeOwner and kRefused: the host path of what decided, for the stderr line.
  std::string hostPath;
  // kRefused: the fatal message ("Unable to run as root: SYSDAT2.DAT is writable by
  // group bbs (gid 1000)"), and for the stderr line after the host path: why, and how to
  // run instead.
  std::string message;
  std::string detail;
};

// The verdict for a root run in the open system directory (paths/system_directory.h),
// whose steering file is `steeringFile`, found there as every file is (ignoring case).
// A file that cannot be opened has no say: its open fails later, as it would for anyone.
RootRunVerdict judgeRootRun(const char* steeringFile);

// Who a user is, in words: "bbs (uid 1000)", or "uid 4242" for a user without a name.
std::string describeUser(uid_t user);
