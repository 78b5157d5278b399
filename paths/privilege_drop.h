#pragma once

// A root run in the BBS of an unprivileged user becomes that user for good, so that the
// host decides what it may reach exactly as for the BBS user's own nightly job, and
// whatever it creates is that user's. paths/root_run.h decides whose identity it takes.

#include <sys/types.h>

#include <optional>
#include <string>

// The group of an owner that the user database cannot name: the kernel's overflow group.
inline constexpr gid_t kOverflowGroup = 65534;

// Takes the identity of `user` for good: the primary group and the supplementary groups
// of the user's passwd entry (those initgroups would set); for a user without one, or whose lookup fails,
// the overflow group and no supplementary groups, never a group the user is not known to
// have; then the user id (setresgid, setresuid), each step checked. Then checks that
// root cannot be had back and that no capability remains. `ownerOf` says what the user
// owns ("SYSDAT2.DAT"), for the messages of the rest of the run (identityNote).
//
// Nothing when the process runs as the user; the reason, in words, when it cannot.
std::optional<std::string> takeOwnerIdentity(uid_t user, const std::string& ownerOf);

// For a caller that holds capabilities but is not root (a service's ambient set): keeps
// its user, its group and its supplementary groups as they are, and gives up every
// capability, checked as after a change of user (root cannot be had back, no capability
// is left). Nothing when that held; the reason, in words, when not.
std::optional<std::string> keepOwnIdentity();

// Whose identity the run took, for a refusal's message: "running as bbs (uid 1000), the
// owner of SYSDAT2.DAT"; empty when the run took none.
const std::string& identityNote();

// The host's words for an errno, and for a refused access (EACCES, EPERM) after the run
// took another identity, whose it was: "Permission denied, running as bbs (uid 1000), the
// owner of SYSDAT2.DAT".
std::string accessFailureText(int error);
