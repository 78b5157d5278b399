#pragma once

// Who, besides root, may write a file of root's: the mode bits, and the entries of its
// access list (POSIX ACL) where it has one.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

// One that may write the file although it is not root.
struct OtherWriter {
  enum class Kind { kGroup, kUser, kEveryone } kind = Kind::kEveryone;
  unsigned id = 0;           // the group or user id; 0 for kEveryone
  bool throughList = false;  // granted by an entry of the access list, not the mode bits
};

// What the look found.
struct WriteAccess {
  std::optional<OtherWriter> writer;  // the first writer found, or none
  int error = 0;                      // an errno when the access list could not be read
};

// The first writer other than root and root's group (gid 0) of the file that `fd` names
// (any descriptor, O_PATH too) and `status` describes: a group (the file's own or one the
// access list names), a user the access list names, or every user. The sticky bit of a
// directory changes nothing here: whoever may write the directory may still create
// names in it (a twin of a file that differs only in case, a file of the run's own
// before the run makes it), and the bit means nothing on a file.
WriteAccess writerBesidesRoot(int fd, const struct stat& status);

// The writer in words: "group bbs (gid 1000)", "user alice (uid 1001)", "every user".
std::string describeWriter(const OtherWriter& writer);
