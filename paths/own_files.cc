/*
 * Decides whether a run with root access may use a file, and which permission bits such a file
 * gets. untrustedOwnFile returns nothing for a file it accepts, else the whole message, its ending
 * chosen by the use. The status passed in must be that of the same fd, for owner and mode are read
 * from it.
 */
#include "paths/own_files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "paths/root_run.h"
#include "paths/write_access.h"

namespace {

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the file is refused, and the end of the line: how to make it one the run takes.
std::string refusal(const std::string& why, const std::string& fix, OwnFileUse use) {
  if (use == OwnFileUse::kSteers)
    return why +
           ": a run that stays root is steered by no list that another may have changed: make it root's "
           "alone (" +
           fix + ") once you trust what it lists; nothing was changed";
  if (use == OwnFileUse::kBelieved)
    return why + ": a run that stays root believes no journal that another may have changed: make it root's alone (" +
           fix + ") once you trust what it holds; nothing was undone";
  return why + ": a run that stays root writes into no file that another may read back or change: make it root's " +
         "alone (" + fix + "), or remove it so that the next run makes it";
}

}  // namespace

std::optional<std::string> untrustedOwnFile(int fd, const struct stat& status, OwnFileUse use) {
  // Without root access, or for a FIFO or terminal, nothing is refused and the access list is not
  // asked for.
  if (!rootAccess() || !S_ISREG(status.st_mode)) return std::nullopt;
  const std::string mode = "mode " + modeText(status.st_mode);
  const WriteAccess access = writerBesidesRoot(fd, status);
  // An access list that cannot be read is a refusal in itself, whatever the owner and mode say.
  if (access.error != 0)
    return refusal("owned by " + describeUser(status.st_uid) + ", " + mode + ", its access list cannot be read (" +
                       std::strerror(access.error) + ")",
                   "setfacl -b", use);
  // chmod takes write from an access list's named users and groups too, through its mask.
  const std::string fixWriter = access.writer ? "chmod go-w" : "";
  // Another owner is refused even at mode 0400, since an owner can change the mode at will. If
  // someone can also write, the fix names both commands, chown first.
  if (status.st_uid != 0)
    return refusal("owned by " + describeUser(status.st_uid) + ", " + mode,
                   fixWriter.empty() ? "chown root" : "chown root, " + fixWriter, use);
  if (access.writer)
    return refusal("writable by " + describeWriter(*access.writer) +
                       (access.writer->throughList ? " through its access list" : "") + ", " + mode,
                   fixWriter, use);
  return std::nullopt;
}

mode_t ownFileBits(mode_t wanted, gid_t group) {
  // Wanted 0666 becomes 0664 here; with root access and a group other than 0, the next step makes
  // it 0644.
  mode_t bits = wanted & 0777 & ~static_cast<mode_t>(S_IWOTH);
  if (group != 0 && rootAccess()) bits &= ~static_cast<mode_t>(S_IWGRP);
  return bits;
}

bool giveOwnFileBits(int fd, mode_t wanted) {
  struct stat status;
  if (host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0) return false;
  // The bits depend on the group the file has now, so a change of group must come before this
  // call.
  const mode_t bits = ownFileBits(wanted, status.st_gid);
  // Where the nine bits already match, no change is asked of the host, so none can fail.
  return (status.st_mode & 0777) == bits || host.changeMode(fd, bits) == 0;
}
