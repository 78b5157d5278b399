#pragma once

// A run as root in the BBS of an unprivileged user: it becomes that user for good before
// it opens any file of the BBS, so that the host decides what it may reach exactly as for
// the BBS user's own nightly job, and whatever it creates is that user's.

#include <optional>
#include <string>

// When the effective user is root and the directory `directory` belongs to another
// user, takes that user's identity for good: the primary group and the supplementary
// groups of the user's passwd entry (initgroups), or, for an owner without a passwd
// entry, the directory's group and no supplementary groups; then the user id. Each step
// is checked, and so is that root cannot be had back. Nothing is changed for any other
// run, nor where root owns the directory.
//
// Nothing when the run goes on as it should; the reason, in words, when it cannot.
std::optional<std::string> takeOwnerIdentity(const char* directory);
