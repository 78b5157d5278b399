#pragma once

// The walk of a host path one directory at a time, on descriptors, and the rules of a
// run as root on it: which symbolic links it follows, and who owns what it creates.
// Every call it makes goes through the host table (host/host.h). paths/dos_path finds
// the components of a DOS path and hands each step to this walk.

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vector>
#include "paths/file_identity.h"

// How a file is to be opened.
enum class OpenIntent {
  kReadWrite,        // an existing file, for reading and writing
  kCreateReadWrite,  // a missing file created; an existing one opened as it is, never cut
  kReadOnly,         // an existing file, for reading only
  kWriteText,        // a text file for writing: created, or an existing one opened as it
                     // is; the caller cuts it once it knows the file may be cut, and
                     // PathOpen::created says whether it was made
  kWriteJournal,     // as kWriteText, but a file created is first readable by its owner
                     // alone, for it will hold whole user records; the caller gives it
                     // its mode, and PathOpen::created says whether it was made
  kLook,             // an existing entry as a handle (O_PATH) that reads and writes
                     // nothing, by the same rules: for a look at what an open would meet
};

// Whether the intent creates a missing file.
bool createsFile(OpenIntent intent);

// A link that a run as root would not follow: a symbolic link that another user owns, or
// an existing file with more than one hard link, whose other names may lie anywhere.
struct RefusedLink {
  std::string hostPath;  // the link itself
  uid_t owner;
  nlink_t hardLinks = 0;  // a file's hard links when there are several; 0 for a symbolic link
};

// One line that tells a sysop why the link was not followed: the link, its owner's name
// and number, and that a run as root follows only root's links (or opens only files with
// one link).
std::string describeRefusedLink(const RefusedLink& link);

enum class PathFailure {
  kNone,
  kPermanent,    // waiting cannot mend it: `error` tells what (ENOENT for a missing file)
  kPassing,      // it may pass by waiting: `error` tells what, or is 0 for a name taken
                 // between the walk's look and its create
  kAmbiguous,    // a component matches two or more entries that differ only in case
  kRefusedLink,  // `refusedLink` tells which
  kNoSlot,       // the program has as many output files open as it keeps (paths/output_file.h)
};

// Why an open of a path failed; kNone when it did not.
struct PathError {
  PathFailure failure = PathFailure::kNone;
  int error = 0;  // the errno, for kPermanent and most kPassing (ENOENT for what is missing)
  std::optional<RefusedLink> refusedLink;
  // kAmbiguous: the names of the directory that the component matched, as listed.
  std::vector<std::string> caseTwins = {};
  // The host path that the walk of a DOS path reached, as messages name it: the file as
  // the path names it, each component spelled as the entry found (a link by its own
  // name); for a failed open, where the walk stopped, the rest as given. Relative to the
  // current directory unless it starts with '/'; empty from anything but such a walk.
  std::string hostPath;
};

// Whether the failure is a file that is not there (nor a directory on its path): what a
// writer creates, and a dry run says it would.
inline bool isMissing(const PathError& failure) {
  return failure.failure == PathFailure::kPermanent && failure.error == ENOENT;
}

// The failure that an errno from the host is, as classifyOpenError judges it.
PathError hostFailure(int error);
// A failure of the walk's own, with no errno.
PathError walkFailure(PathFailure failure);

// Whether the process, by its effective identity, may write what the handle names (or
// AT_FDCWD, the current directory): `access` is W_OK for a file, W_OK | X_OK for a
// directory a file is to be created in. A read-only mount refuses with EROFS, as an open
// for writing there does; an append-only or immutable file with EPERM, and a directory
// on a file system without a free inode with ENOSPC (paths/kernel_questions.h).
// `openFile`: the handle is a regular file open for reading, not an O_PATH handle. Asked
// of the kernel, which decides as the open would; nothing is opened or changed.
PathError writeRefusal(int handle, int access, bool openFile = false);

// Why an open failed, in words for a message: the host's text for the errno
// ("No such file or directory"), or what an ambiguous path or a refused link is.
std::string describePathFailure(const PathError& why);

// An open file, or why there is none.
struct PathOpen : PathError {
  PathOpen() = default;
  PathOpen(PathError why) : PathError(std::move(why)) {}  // a failure is a failed open
  int fd = -1;                                            // the open file, or -1 and the reason above
  bool created = false;                                   // the open made the file
  // For an open file: which file it is, as the walk saw it on the open descriptor; none
  // where the walk did not look.
  std::optional<FileIdentity> identity;
  // For an open file: its host path as the walk resolved it (through the links that a run
  // as root follows), relative to the current directory unless it starts with '/'.
  std::string resolvedPath;
  // For an open file, where the walk was asked to keep it (PathWalk::keepDirectory): the
  // directory that holds the file, opened for reading (O_CLOEXEC), or, where the host
  // refuses to open it so (a directory that can be searched but not read), as a handle
  // (O_PATH) that names it; the caller's to keep or close (closeHandle). -1 otherwise. A
  // failure that may pass fails the open.
  int directory = -1;
  bool directoryReadable = false;  // `directory` was opened for reading
};

// A handle of the walk: a descriptor that names a directory or an entry (O_PATH), closed
// through the host table when the handle goes, or AT_FDCWD, which is never closed.
class WalkHandle {
 public:
  explicit WalkHandle(int fd) : fd_(fd) {}
  // A descriptor that another part of the program keeps open (the system directory's, a
  // directory the walks keep), which this handle never closes.
  static WalkHandle borrowed(int fd) {
    WalkHandle handle(fd);
    handle.owned_ = false;
    return handle;
  }
  WalkHandle(WalkHandle&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.fd_ = -1; }
  WalkHandle& operator=(WalkHandle&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(owned_, other.owned_);
    return *this;
  }
  WalkHandle(const WalkHandle&) = delete;
  WalkHandle& operator=(const WalkHandle&) = delete;
  ~WalkHandle();
  int fd() const { return fd_; }
  bool owned() const { return owned_; }
  // The descriptor, given up to the caller, who closes it from now on.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
  bool owned_ = true;
};

// The result of one step of a walk: a value, or why the step failed.
template <typename T>
struct Step {
  Step(T reached) : value(std::move(reached)) {}
  Step(PathError why) : failure(std::move(why)) {}
  explicit operator bool() const { return value.has_value(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }

  std::optional<T> value;
  PathError failure;
};

// A symbolic link that a look met on its way, for a root run to weigh its owner.
struct MetLink {
  std::string hostPath;  // the link itself
  uid_t owner;
};

// One walk of a path. `shown` arguments are host paths of what is met, for messages.
//
// A root run (rootAccess) follows no symbolic link that another user owns, anywhere on the path:
// each link is read and checked where it is met, and followed by the walk itself, so
// nothing can be swapped in between the check and the open; and it opens no existing
// file that has more than one hard link. A file that root creates is
// given the owner and group of the directory it is created in before anything is
// written to it. Any other user's run follows links as the host does.
class PathWalk {
 public:
  // Takes the rules of the user that the host says the process runs as.
  PathWalk();
  // The look of a root run that has not yet settled whose identity it takes: links are
  // walked as root walks them, but every one is followed, whoever owns it, and noted in
  // `met`; no file is refused for its hard links. It is for opens that only read.
  explicit PathWalk(std::vector<MetLink>& met);

  // Whether the walk checks links as a root run's does, and whether it notes them (the
  // look above): walks by other rules than the last one's do not share what it reached.
  bool checksLinks() const { return checksLinks_; }
  bool notesLinks() const { return met_ != nullptr; }

  // From now on an open hands over the directory it opened the file in (PathOpen::directory).
  void keepDirectory() { keepsDirectory_ = true; }

  // The directory that host path text names, walked from `from` (from the root when the
  // text starts with '/'), every component taken exactly as written.
  Step<WalkHandle> walkText(const WalkHandle& from, std::string_view text, std::string shown);
  // The entry `name` of `from` as a directory.
  Step<WalkHandle> enter(const WalkHandle& from, const std::string& name, const std::string& shown);
  // Opens the entry `name` of `directory` by the intent; `mayCreate` says whether a
  // missing file may be created there. `listedRegular`: the directory's listing said the
  // entry is a regular file, so that a run as root may open it at once, never following
  // a link, before it looks any closer.
  PathOpen open(const WalkHandle& directory, const std::string& name, OpenIntent intent, bool mayCreate,
                const std::string& shown, bool listedRegular = false);

 private:
  // As the host has always opened files: it follows every link.
  PathOpen openAsTheHostDoes(const WalkHandle& directory, const std::string& name, OpenIntent intent, bool mayCreate);
  // As root: a link is followed only when root owns it, one component at a time.
  PathOpen openCheckingLinks(const WalkHandle& directory, const std::string& name, OpenIntent intent, bool mayCreate,
                             const std::string& shown, bool listedRegular = false);
  // The target text of the link met at `shown`, which `status` describes; refused when
  // another user owns it, and a loop when it is one link too many.
  Step<std::string> linkTarget(int link, const struct stat& status, const std::string& shown);

  // The result of an open of the entry `shown` in `directory`, with what the caller is
  // handed besides the file.
  PathOpen handOver(PathOpen result, const WalkHandle& directory, const std::string& shown) const;
  // The file a root run's walk opened at fd (or -1 and errno), looked at once on the open
  // descriptor: never a directory, and, unless the walk only notes links, no file with a
  // second hard link.
  PathOpen lookedAt(int fd, const std::string& shown) const;

  bool checksLinks_;
  std::vector<MetLink>* met_ = nullptr;
  bool keepsDirectory_ = false;
  int linksFollowed_ = 0;
};
