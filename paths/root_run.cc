/*
 * Decides whether a run started as root stays root, becomes another user or stops, going by open
 * descriptors rather than names. judgeRootRun lists what steers the run with its owners and
 * compares those that are not root; when there are none, writableByOthers asks who else may write.
 * The system directory has to be open first, because its descriptor and name are used here. No
 * identity changes here: the caller acts on the verdict.
 */
#include "paths/root_run.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "host/host.h"
#include "paths/dos_path.h"
#include "paths/host_path.h"
#include "paths/path_walk.h"
#include "paths/system_directory.h"
#include "paths/write_access.h"

namespace {

// Something that steers the run, and who owns it.
struct Owned {
  uid_t owner;
  std::string what;      // in words: "the system directory", "SYSDAT2.DAT"
  std::string hostPath;  // for the stderr line
};

RootRunVerdict refusedRootRun(std::string hostPath, std::string message, std::string detail) {
  RootRunVerdict verdict;
  verdict.kind = RootRunVerdict::Kind::kRefused;
  verdict.hostPath = std::move(hostPath);
  verdict.message = std::move(message);
  verdict.detail = std::move(detail);
  return verdict;
}

// How to run instead of a root run that anyone but root may steer.
std::string remedyFor(const OtherWriter& writer, const std::string& it) {
  // Opens a bracket that each case below closes after its command. A directory writable through
  // its group bits gives "run it as a member of that group instead, or make the directory root's
  // alone (chgrp root, or chmod g-w)".
  const std::string alone = "or make " + it + " root's alone (";
  switch (writer.kind) {
    case OtherWriter::Kind::kGroup:
      return "run it as a member of that group instead, " + alone +
             (writer.throughList ? "setfacl -b" : "chgrp root, or chmod g-w") + ")";
    // Needs no test of throughList: writerBesidesRoot finds a single user just through an access
    // list entry.
    case OtherWriter::Kind::kUser: return "run it as that user instead, " + alone + "setfacl -b)";
    case OtherWriter::Kind::kEveryone:
      return "run it as the BBS's own user instead, " + alone + (writer.throughList ? "setfacl -b" : "chmod o-w") + ")";
  }
  return "";
}

// The refusal when another than root may write what steers a run that stays root.
std::optional<RootRunVerdict> writableByOthers(int fd, const struct stat& status, const Owned& steering) {
  const WriteAccess access = writerBesidesRoot(fd, status);
  // An unreadable list refuses the run instead of falling back on the mode bits, which could miss
  // a user or group that the list names.
  if (access.error != 0)
    return refusedRootRun(steering.hostPath,
                          "Unable to run as root: the access list of " + steering.what + " cannot be read",
                          std::string("its access list cannot be read (") + std::strerror(access.error) +
                              "), so a run as root cannot tell who may change it");
  if (!access.writer) return std::nullopt;
  const OtherWriter& writer = *access.writer;
  const std::string who = describeWriter(writer) + (writer.throughList ? " through its access list" : "");
  const std::string it = S_ISDIR(status.st_mode) ? "the directory" : "the file";
  const std::string could = writer.kind == OtherWriter::Kind::kGroup ? "any member of which" : "who";
  return refusedRootRun(
      steering.hostPath, "Unable to run as root: " + steering.what + " is writable by " + who,
      "writable by " + who + ", " + could + " could steer a run that stays root; " + remedyFor(writer, it));
}

}  // namespace

std::string describeUser(uid_t user) {
  const std::string id = "uid " + std::to_string(user);
  const std::optional<UserAccount> account = host.userAccount(user);
  return account ? account->name + " (" + id + ")" : id;
}

RootRunVerdict judgeRootRun(const char* steeringFile) {
  std::string directoryPath = systemDirectoryName();
  // The name is kept in DOS form, so "\srv\bbs" is turned back into "/srv/bbs" for the messages.
  std::replace(directoryPath.begin(), directoryPath.end(), '\\', '/');
  // The 0 is not the owner found: this entry lends its words and path, and the list below takes
  // the owner from directoryStatus.
  const Owned directory{0, "the system directory", directoryPath};
  struct stat directoryStatus;
  if (host.statusAt(systemDirectoryHandle(), "", &directoryStatus, AT_EMPTY_PATH) != 0)
    return refusedRootRun(
        directoryPath, "Unable to run as root: the system directory cannot be looked at",
        std::string("it cannot be looked at (") + std::strerror(errno) + "), so a run as root cannot tell whose it is");

  std::vector<MetLink> met;
  PathWalk look(met);
  const PathOpen file = openDosPath(steeringFile, OpenIntent::kReadOnly, look);
  std::vector<Owned> owners{{directoryStatus.st_uid, directory.what, directory.hostPath}};
  // Links count even when the file could not be opened, since `met` is read whatever file.fd is.
  // Directory, links, file is also the order in which a conflict is told.
  for (const MetLink& link : met) owners.push_back({link.owner, "the symbolic link " + link.hostPath, link.hostPath});
  struct stat fileStatus;
  const bool fileSeen = file.fd >= 0 && host.statusAt(file.fd, "", &fileStatus, AT_EMPTY_PATH) == 0;
  const Owned steering{fileSeen ? fileStatus.st_uid : 0, steeringFile, messageHostPath(steeringFile, file.hostPath)};
  if (fileSeen) owners.push_back(steering);

  RootRunVerdict verdict;
  const Owned* first = nullptr;
  // Root's entries are passed over, so root mixed with one user yields that user: a directory of
  // uid 0 and a file of uid 1000 give kBecomeOwner with 1000, while uids 1000 and 1001 refuse.
  // `first` points into owners, which must not grow from here on.
  for (const Owned& owned : owners) {
    if (owned.owner == 0) continue;
    if (!first) {
      first = &owned;
    } else if (owned.owner != first->owner) {
      const std::string both = first->what + " belongs to " + describeUser(first->owner) + ", " + owned.what + " to " +
                               describeUser(owned.owner);
      verdict = refusedRootRun(first->hostPath, "Unable to run as the owner of the BBS: " + both,
                               both +
                                   "; a run as root takes the identity of their one owner: give both to the BBS's own "
                                   "user, or run it as that user");
      break;
    }
  }
  if (verdict.kind == RootRunVerdict::Kind::kStayRoot && first) {
    verdict.kind = RootRunVerdict::Kind::kBecomeOwner;
    verdict.owner = first->owner;
    verdict.ownerOf = first->what;
    verdict.hostPath = first->hostPath;
  }
  // Other writers matter here just for a run that keeps root. The directory is asked first, and
  // the file only when the directory passes.
  if (verdict.kind == RootRunVerdict::Kind::kStayRoot) {
    std::optional<RootRunVerdict> writable = writableByOthers(systemDirectoryHandle(), directoryStatus, directory);
    if (!writable && fileSeen) writable = writableByOthers(file.fd, fileStatus, steering);
    if (writable) verdict = *writable;
  }
  if (file.fd >= 0) host.close(file.fd);
  return verdict;
}
