#include "paths/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/host_errors.h"
#include "paths/kernel_questions.h"
#include "paths/privilege_drop.h"

namespace {

// Links followed on one walk, at most: more is a loop, as the host would say.
constexpr int kLinkLimit = 40;

// The open flags of an intent, without O_CREAT.
int flagsOf(OpenIntent intent) {
  switch (intent) {
    case OpenIntent::kReadWrite:
    case OpenIntent::kCreateReadWrite: return O_RDWR;
    // Without O_NONBLOCK a FIFO in a file's place would hold the open for ever: a reader's
    // until somebody writes to it, a writer's until somebody reads it; with it, a reader
    // opens at once, and a writer fails at once when nobody reads.
    case OpenIntent::kReadOnly: return O_RDONLY | O_NONBLOCK;
    case OpenIntent::kWriteText:
    case OpenIntent::kWriteJournal: return O_WRONLY | O_NONBLOCK;
    case OpenIntent::kLook: return O_PATH;
  }
  return O_RDONLY;
}

// The mode a file created by the intent is made with, before the umask.
mode_t creationMode(OpenIntent intent) { return intent == OpenIntent::kWriteJournal ? 0600 : 0666; }

// A file that the open has just made.
PathOpen made(PathOpen result) {
  result.created = result.fd >= 0;
  return result;
}

// What a handle names, as the host describes it.
int statusOf(int fd, struct stat& status) { return host.statusAt(fd, "", &status, AT_EMPTY_PATH); }

PathOpen openFile(int fd) {
  PathOpen result;
  result.fd = fd;
  return result;
}

// The open file fd, which `status` describes.
PathOpen openFile(int fd, const struct stat& status) {
  PathOpen result = openFile(fd);
  result.identity = FileIdentity{status.st_dev, status.st_ino};
  return result;
}

// The result of the open that gave fd: a file, never a directory, which O_RDONLY would
// open too.
PathOpen opened(int fd) {
  if (fd < 0) return hostFailure(errno);
  struct stat status;
  if (statusOf(fd, status) != 0) return openFile(fd);
  if (S_ISDIR(status.st_mode)) {
    host.close(fd);
    return hostFailure(EISDIR);
  }
  return openFile(fd, status);
}

// A file that root has just created in `directory`. The nodes run as the BBS's user: a
// file that root makes for them is theirs, as the directory it lies in is. Where the
// host will not have it (a network file system that maps root to nobody), the file
// stays as the host made it.
PathOpen createdByRoot(const WalkHandle& directory, int fd) {
  struct stat owner;
  if (statusOf(directory.fd(), owner) == 0) {
    const int ignored = host.changeOwner(fd, owner.st_uid, owner.st_gid);
    static_cast<void>(ignored);
  }
  return made(openFile(fd));
}

// The file that a run as root opened at fd, looked at once: never a directory, which
// O_RDONLY would open too, and no existing file with a second hard link, whose other
// name may be a root-only file anywhere on the file system, linked in where the host
// lets any user link any file.
PathOpen singleLinked(int fd, const std::string& shown) {
  struct stat status;
  if (statusOf(fd, status) != 0) return openFile(fd);
  if (S_ISDIR(status.st_mode)) {
    host.close(fd);
    return hostFailure(EISDIR);
  }
  if (!S_ISREG(status.st_mode) || status.st_nlink <= 1) return openFile(fd, status);
  host.close(fd);
  PathError refused = walkFailure(PathFailure::kRefusedLink);
  refused.refusedLink = RefusedLink{shown, status.st_uid, status.st_nlink};
  return refused;
}

// The part of a shown path up to and including its last '/'.
std::string directoryPart(const std::string& shown) {
  const std::string::size_type slash = shown.rfind('/');
  return slash == std::string::npos ? std::string() : shown.substr(0, slash + 1);
}

}  // namespace

bool createsFile(OpenIntent intent) {
  return intent == OpenIntent::kCreateReadWrite || intent == OpenIntent::kWriteText ||
         intent == OpenIntent::kWriteJournal;
}

PathError hostFailure(int error) {
  PathError why;
  why.error = error;
  why.failure = classifyOpenError(error) == OpenFailure::kPassing ? PathFailure::kPassing : PathFailure::kPermanent;
  return why;
}

PathError walkFailure(PathFailure failure) {
  PathError why;
  why.failure = failure;
  return why;
}

WalkHandle::~WalkHandle() {
  if (fd_ >= 0 && owned_) host.closeHandle(fd_);
}

PathWalk::PathWalk() : checksLinks_(rootAccess()) {}

PathWalk::PathWalk(std::vector<MetLink>& met) : checksLinks_(true), met_(&met) {}

Step<std::string> PathWalk::linkTarget(int link, const struct stat& status, const std::string& shown) {
  if (met_) {
    met_->push_back(MetLink{shown, status.st_uid});
  } else if (status.st_uid != 0) {
    PathError why = walkFailure(PathFailure::kRefusedLink);
    why.refusedLink = RefusedLink{shown, status.st_uid};
    return why;
  }
  if (++linksFollowed_ > kLinkLimit) return hostFailure(ELOOP);
  std::string text(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
  const ssize_t length = host.readLink(link, text.data(), text.size());
  if (length < 0) return hostFailure(errno);
  if (static_cast<size_t>(length) >= text.size()) return hostFailure(ENAMETOOLONG);
  text.resize(static_cast<size_t>(length));
  return text;
}

Step<WalkHandle> PathWalk::enter(const WalkHandle& from, const std::string& name, const std::string& shown) {
  // Another user's run lets the host follow links; a run as root looks at each itself.
  const int fd = host.openHandle(from.fd(), name.c_str(), O_PATH | (checksLinks_ ? O_NOFOLLOW : O_DIRECTORY));
  if (fd < 0) return hostFailure(errno);
  WalkHandle entry(fd);
  if (!checksLinks_) return entry;
  struct stat status;
  if (statusOf(fd, status) != 0) return hostFailure(errno);
  if (S_ISDIR(status.st_mode)) return entry;
  if (!S_ISLNK(status.st_mode)) return hostFailure(ENOTDIR);
  const Step<std::string> target = linkTarget(fd, status, shown);
  if (!target) return target.failure;
  return walkText(from, *target, directoryPart(shown));
}

Step<WalkHandle> PathWalk::walkText(const WalkHandle& from, std::string_view text, std::string shown) {
  const bool fromRoot = !text.empty() && text[0] == '/';
  const int start = host.openHandle(fromRoot ? AT_FDCWD : from.fd(), fromRoot ? "/" : ".", O_PATH | O_DIRECTORY);
  if (start < 0) return hostFailure(errno);
  Step<WalkHandle> current = WalkHandle(start);
  if (fromRoot) shown.assign(1, '/');
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('/', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string component(text.substr(begin, end - begin));
    begin = end + 1;
    if (component.empty() || component == ".") continue;
    shown += component;
    current = enter(*current, component, shown);
    if (!current) return current;
    shown += '/';
  }
  return current;
}

PathOpen PathWalk::open(const WalkHandle& directory, const std::string& name, OpenIntent intent, bool mayCreate,
                        const std::string& shown, bool listedRegular) {
  return checksLinks_ ? openCheckingLinks(directory, name, intent, mayCreate, shown, listedRegular)
                      : handOver(openAsTheHostDoes(directory, name, intent, mayCreate), directory, shown);
}

PathOpen PathWalk::handOver(PathOpen result, const WalkHandle& directory, const std::string& shown) const {
  if (result.fd < 0) return result;
  result.resolvedPath = shown;
  // The walk's own handle names the directory without opening it (O_PATH), and a
  // handle opened so cannot be locked; "." of it opened for reading is the same
  // directory, found by no second walk.
  if (!keepsDirectory_) return result;
  result.directory = host.openHandle(directory.fd(), ".", O_RDONLY | O_DIRECTORY);
  result.directoryReadable = result.directory >= 0;
  // Searched but not read: a handle that names it can still find a name in it.
  if (result.directory < 0 && classifyOpenError(errno) != OpenFailure::kPassing)
    result.directory = host.openHandle(directory.fd(), ".", O_PATH | O_DIRECTORY);
  if (result.directory < 0 && classifyOpenError(errno) == OpenFailure::kPassing) {
    // No descriptor to spare, say: the open as a whole fails as one that may pass.
    const int error = errno;
    host.close(result.fd);
    return hostFailure(error);
  }
  return result;
}

PathOpen PathWalk::lookedAt(int fd, const std::string& shown) const {
  if (fd < 0) return hostFailure(errno);
  return met_ ? opened(fd) : singleLinked(fd, shown);
}

PathOpen PathWalk::openAsTheHostDoes(const WalkHandle& directory, const std::string& name, OpenIntent intent,
                                     bool mayCreate) {
  const int flags = flagsOf(intent);
  const int dir = directory.fd();
  if (!createsFile(intent) || !mayCreate) return opened(host.open(dir, name.c_str(), flags, 0));
  if (intent == OpenIntent::kWriteText) {
    // An existing report, every night but the first, in one call; a missing one is made
    // exclusively below, so that the run knows it made it and gives it its bits.
    const int existing = host.open(dir, name.c_str(), flags, 0);
    if (existing >= 0 || classifyOpenError(errno) != OpenFailure::kMissing) return opened(existing);
  }
  const int fd = host.open(dir, name.c_str(), flags | O_CREAT | O_EXCL, creationMode(intent));
  // The file appeared meanwhile, or was there all along: it is opened as it is. A report
  // whose name is a link to a missing file is made where the link points, as the host
  // makes it, with the bits the umask leaves.
  if (fd < 0 && classifyCreateError(errno) == CreateFailure::kTaken)
    return opened(
        host.open(dir, name.c_str(), intent == OpenIntent::kWriteText ? flags | O_CREAT : flags, creationMode(intent)));
  return made(opened(fd));
}

PathOpen PathWalk::openCheckingLinks(const WalkHandle& directory, const std::string& name, OpenIntent intent,
                                     bool mayCreate, const std::string& shown, bool listedRegular) {
  const int flags = flagsOf(intent);
  const int dir = directory.fd();
  // An entry listed as a regular file is opened at once, never following a link
  // (O_NOFOLLOW), and looked at on the open descriptor; one that became a link since
  // (ELOOP), or went, is looked at as a handle first, below, as every other entry is.
  // A look (O_PATH) would open a link itself: it always looks first.
  int directError = 0;
  if (listedRegular && intent != OpenIntent::kLook) {
    const int direct = host.open(dir, name.c_str(), flags | O_NOFOLLOW, 0);
    if (direct >= 0) return handOver(lookedAt(direct, shown), directory, shown);
    directError = errno;
    if (directError != ELOOP &&
        (classifyOpenError(directError) != OpenFailure::kMissing || !createsFile(intent) || !mayCreate))
      return hostFailure(directError);
  }
  const int probe = host.openHandle(dir, name.c_str(), O_PATH | O_NOFOLLOW);
  if (probe < 0) {
    const int error = errno;
    if (classifyOpenError(error) != OpenFailure::kMissing || !createsFile(intent) || !mayCreate)
      return hostFailure(error);
    const int fd = host.open(dir, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, creationMode(intent));
    if (fd >= 0) return handOver(createdByRoot(directory, fd), directory, shown);
    // Something was put there meanwhile; the next attempt looks at it afresh.
    const int createError = errno;
    return classifyCreateError(createError) == CreateFailure::kTaken ? walkFailure(PathFailure::kPassing)
                                                                     : hostFailure(createError);
  }
  const WalkHandle entry(probe);
  struct stat status;
  if (statusOf(probe, status) != 0) return hostFailure(errno);
  if (!S_ISLNK(status.st_mode)) {
    // Refused as a link although it is none: the host's answer stands.
    if (directError == ELOOP) return hostFailure(ELOOP);
    // O_NOFOLLOW: a link swapped in since the look fails the open instead of being followed.
    return handOver(lookedAt(host.open(dir, name.c_str(), flags | O_NOFOLLOW, 0), shown), directory, shown);
  }
  const Step<std::string> target = linkTarget(probe, status, shown);
  if (!target) return target.failure;
  // The link's target: its directory walked as any link's, then its last component
  // opened by the same rules, a link there included.
  const std::string_view text = *target;
  const size_t slash = text.rfind('/');
  const std::string last(slash == std::string_view::npos ? text : text.substr(slash + 1));
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
  const std::string linkDirectory = directoryPart(shown);
  const Step<WalkHandle> targetDirectory = walkText(directory, parent, linkDirectory);
  if (!targetDirectory) return targetDirectory.failure;
  if (last.empty() || last == "." || last == "..") return hostFailure(EISDIR);
  const std::string targetShown =
      !text.empty() && text[0] == '/' ? std::string(text) : linkDirectory + std::string(text);
  return openCheckingLinks(*targetDirectory, last, intent, true, targetShown);
}

PathError writeRefusal(int handle, int access, bool openFile) {
  struct statvfs mount;
  if (host.fileSystemSpace(handle, &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0) return hostFailure(EROFS);
  const bool here = handle == AT_FDCWD;
  int asked = host.accessAt(handle, here ? "." : "", access, AT_EACCESS | (here ? 0 : AT_EMPTY_PATH));
  if (asked != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A host whose access check takes no empty name: the handle by its name in /proc.
    const std::string self = "/proc/self/fd/" + std::to_string(handle);
    asked = host.accessAt(AT_FDCWD, self.c_str(), access, AT_EACCESS);
  }
  if (asked != 0) return hostFailure(errno);
  // What the mode bits do not tell: a file that is only appended to takes no open for
  // writing, and a file system without a free inode takes no new file.
  const bool directory = (access & X_OK) != 0;
  const int refused = directory ? inodeRefusal(handle) : attributeWriteRefusal(handle, openFile);
  return refused != 0 ? hostFailure(refused) : PathError{};
}

std::string describeRefusedLink(const RefusedLink& link) {
  std::string owner = "uid " + std::to_string(link.owner);
  if (const std::optional<UserAccount> account = host.userAccount(link.owner))
    owner = account->name + " (" + owner + ")";
  if (link.hardLinks > 1)
    return "Not opened: " + link.hostPath + " is a file with " + std::to_string(link.hardLinks) +
           " hard links, owned by " + owner + "; a run as root opens only files that have one";
  return "Not followed: " + link.hostPath + " is a symbolic link owned by " + owner +
         "; a run as root follows only links that root owns";
}

std::string describePathFailure(const PathError& why) {
  switch (why.failure) {
    case PathFailure::kNone: break;
    case PathFailure::kPermanent: return accessFailureText(why.error);
    case PathFailure::kPassing:
      // The walk's own: the host's errno would mislead (EEXIST for a name taken between
      // the look and the create).
      return why.error != 0 ? accessFailureText(why.error) : "another process created the file at the same moment";
    case PathFailure::kAmbiguous: {
      if (why.caseTwins.size() < 2) return "two or more names on the path differ only in case";
      std::string names;
      for (size_t i = 0; i < why.caseTwins.size(); ++i)
        names += (i == 0 ? "" : i + 1 == why.caseTwins.size() ? " and " : ", ") + why.caseTwins[i];
      return names + " differ only in case, and DOS tells no such names apart: rename or remove " +
             (why.caseTwins.size() == 2 ? "the one" : "those") + " that the BBS does not use, so that one is left";
    }
    case PathFailure::kRefusedLink:
      return why.refusedLink && why.refusedLink->hardLinks > 1 ? "the file has more than one hard link"
                                                               : "a symbolic link on the path was not followed";
    case PathFailure::kNoSlot: return "the program has as many output files open as it keeps";
  }
  return "no reason given";
}
