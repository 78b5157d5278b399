#include "share/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "share/host.h"
#include "share/host_errors.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

// A directory on the walk: an O_PATH descriptor that this object closes, or AT_FDCWD.
class Directory {
 public:
  explicit Directory(int fd) : fd_(fd) {}
  Directory(Directory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Directory& operator=(Directory&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

PathOpen failed(int error) {
  PathOpen result;
  result.error = error;
  result.failure = classifyOpenError(error) == OpenFailure::kPermanent ? PathFailure::kPermanent
                                                                        : PathFailure::kPassing;
  return result;
}

PathOpen failedWith(PathFailure failure) {
  PathOpen result;
  result.failure = failure;
  return result;
}

// Links followed on one walk, at most: more is a loop, as the host would say.
constexpr int kLinkLimit = 40;

// One walk of a path. A failure on the way is kept in `failure`.
class Walk {
 public:
  Walk() : guardLinks_(::geteuid() == 0) {}

  // The entry `name` of `from` as a directory; `shown` is its host path, for messages.
  std::optional<Directory> enter(const Directory& from, const std::string& name, const std::string& shown);
  // The directory that host path text names, walked from `from` (from the root when the
  // text starts with '/'), every component taken exactly as written.
  std::optional<Directory> walkText(const Directory& from, std::string_view text, std::string shown);
  // Opens the entry `name` of `directory` by the intent; `mayCreate` says whether a
  // missing file may be created there.
  PathOpen openEntry(const Directory& directory, const std::string& name, OpenIntent intent, bool mayCreate,
                     const std::string& shown);

  PathOpen failure;

 private:
  // For a link met at `shown`, described by `status`: its target text, or nothing when
  // it is refused or one link too many.
  std::optional<std::string> linkTarget(int linkFd, const struct stat& status, const std::string& shown);
  PathOpen created(const Directory& directory, int fd);

  bool guardLinks_;
  int linksFollowed_ = 0;
};

std::optional<std::string> Walk::linkTarget(int linkFd, const struct stat& status, const std::string& shown) {
  if (status.st_uid != 0) {
    failure = failedWith(PathFailure::kRefusedLink);
    failure.refusedLink = RefusedLink{shown, status.st_uid};
    return std::nullopt;
  }
  if (++linksFollowed_ > kLinkLimit) {
    failure = failed(ELOOP);
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
  const ssize_t length = ::readlinkat(linkFd, "", text.data(), text.size());
  if (length < 0 || static_cast<size_t>(length) >= text.size()) {
    failure = failed(length < 0 ? errno : ENAMETOOLONG);
    return std::nullopt;
  }
  text.resize(static_cast<size_t>(length));
  return text;
}

std::optional<Directory> Walk::enter(const Directory& from, const std::string& name, const std::string& shown) {
  // Another user's run lets the host follow links; a run as root looks at each itself.
  const int fd = ::openat(from.fd(), name.c_str(), O_PATH | O_CLOEXEC | (guardLinks_ ? O_NOFOLLOW : O_DIRECTORY));
  if (fd < 0) {
    failure = failed(errno);
    return std::nullopt;
  }
  Directory entry(fd);
  if (!guardLinks_) return entry;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    failure = failed(errno);
    return std::nullopt;
  }
  if (S_ISDIR(status.st_mode)) return entry;
  if (!S_ISLNK(status.st_mode)) {
    failure = failed(ENOTDIR);
    return std::nullopt;
  }
  const std::optional<std::string> target = linkTarget(fd, status, shown);
  if (!target) return std::nullopt;
  const std::string::size_type slash = shown.rfind('/');
  return walkText(from, *target, slash == std::string::npos ? std::string() : shown.substr(0, slash + 1));
}

std::optional<Directory> Walk::walkText(const Directory& from, std::string_view text, std::string shown) {
  std::optional<Directory> current;
  if (!text.empty() && text[0] == '/') {
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
      failure = failed(errno);
      return std::nullopt;
    }
    current.emplace(root);
    shown.assign(1, '/');
  } else {
    const int same = ::openat(from.fd(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (same < 0) {
      failure = failed(errno);
      return std::nullopt;
    }
    current.emplace(same);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string component(text.substr(start, end - start));
    start = end + 1;
    if (component.empty() || component == ".") continue;
    shown += component;
    current = enter(*current, component, shown);
    if (!current) return std::nullopt;
    shown += '/';
  }
  return current;
}

PathOpen Walk::created(const Directory& directory, int fd) {
  // The nodes run as the BBS's user: a file that root makes for them is theirs, as the
  // directory it lies in is. Where the host will not have it (a network file system
  // that maps root to nobody), the file stays as the host made it.
  struct stat owner;
  if (::fstat(directory.fd(), &owner) == 0) {
    const int ignored = ::fchown(fd, owner.st_uid, owner.st_gid);
    static_cast<void>(ignored);
  }
  PathOpen result;
  result.fd = fd;
  return result;
}

// The open flags of an intent, without O_CREAT.
int flagsOf(OpenIntent intent) {
  switch (intent) {
    case OpenIntent::kReadWrite:
    case OpenIntent::kCreateReadWrite: return O_RDWR;
    // Without O_NONBLOCK a FIFO in a file's place would hold the open for ever: a reader's
    // until somebody writes to it, a writer's until somebody reads it; with it, a reader
    // opens at once, and a writer fails at once when nobody reads.
    case OpenIntent::kReadOnly: return O_RDONLY | O_NONBLOCK;
    case OpenIntent::kReplaceText: return O_WRONLY | O_TRUNC | O_NONBLOCK;
  }
  return O_RDONLY;
}

bool creates(OpenIntent intent) {
  return intent == OpenIntent::kCreateReadWrite || intent == OpenIntent::kReplaceText;
}

// The result of the open that gave fd: a file, never a directory, which O_RDONLY would
// open too.
PathOpen opened(int fd) {
  if (fd < 0) return failed(errno);
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    host.close(fd);
    return failed(EISDIR);
  }
  PathOpen result;
  result.fd = fd;
  return result;
}

PathOpen Walk::openEntry(const Directory& directory, const std::string& name, OpenIntent intent, bool mayCreate,
                         const std::string& shown) {
  const int flags = flagsOf(intent);
  const int dir = directory.fd();
  if (!guardLinks_) {
    // As the host has always opened them: it follows every link.
    if (!creates(intent) || !mayCreate) return opened(host.open(dir, name.c_str(), flags, 0));
    if (intent == OpenIntent::kReplaceText) return opened(host.open(dir, name.c_str(), flags | O_CREAT, 0666));
    const int fd = host.open(dir, name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    // The file appeared meanwhile, or was there all along: it is opened as it is.
    if (fd < 0 && errno == EEXIST) return opened(host.open(dir, name.c_str(), flags, 0));
    return opened(fd);
  }

  const int probe = ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (probe < 0) {
    if (errno != ENOENT || !creates(intent) || !mayCreate) return failed(errno);
    const int fd = host.open(dir, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    // Something was put there meanwhile; the next attempt looks at it afresh.
    if (fd < 0) return errno == EEXIST ? failed(EAGAIN) : failed(errno);
    return created(directory, fd);
  }
  const Directory entry(probe);
  struct stat status;
  if (::fstat(probe, &status) != 0) return failed(errno);
  if (!S_ISLNK(status.st_mode)) {
    // O_NOFOLLOW: a link swapped in since the look fails the open instead of being followed.
    return opened(host.open(dir, name.c_str(), flags | O_NOFOLLOW, 0));
  }
  const std::optional<std::string> target = linkTarget(probe, status, shown);
  if (!target) return failure;
  // The link's target: its directory walked as any link's, then its last component
  // opened by the same rules, a link there included.
  const std::string_view text = *target;
  const size_t slash = text.rfind('/');
  const std::string last(slash == std::string_view::npos ? text : text.substr(slash + 1));
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash + 1);
  const std::string linkDirectory = shown.substr(0, shown.rfind('/') + 1);
  const std::optional<Directory> targetDirectory = walkText(directory, parent, linkDirectory);
  if (!targetDirectory) return failure;
  if (last.empty() || last == "." || last == "..") return failed(EISDIR);
  const std::string targetShown = !text.empty() && text[0] == '/' ? std::string(text) : linkDirectory + std::string(text);
  return openEntry(*targetDirectory, last, intent, true, targetShown);
}

struct Entry {
  std::string name;  // as found, or as given when there is none
  enum Status { kFound, kMissing, kNotFound, kAmbiguous, kBusy } status;
  bool listable = true;  // whether the directory could be listed, and so written in
};

// The entry of the directory that `component` names, ignoring case.
Entry findEntry(const Directory& directory, std::string_view component) {
  const std::string given(component);
  if (component == "." || component == "..") return {given, Entry::kFound};
  const int listFd = ::openat(directory.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!listing) {
    const int error = errno;
    if (listFd >= 0) ::close(listFd);
    if (error == EACCES || error == EPERM) {
      // Search without read permission: only the exact name can be looked up, and a
      // file that is not there must not be created beside one that may differ in case.
      struct stat status;
      const bool there = ::fstatat(directory.fd(), given.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
      return {given, there ? Entry::kFound : Entry::kNotFound, false};
    }
    return {given, classifyOpenError(error) == OpenFailure::kPassing ? Entry::kBusy : Entry::kNotFound, false};
  }
  Entry found{given, Entry::kMissing};
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!equalIgnoringCase(name, component)) continue;
    if (found.status == Entry::kFound) {
      found.status = Entry::kAmbiguous;
      break;
    }
    found = {std::string(name), Entry::kFound};
  }
  ::closedir(listing);
  return found;
}

}  // namespace

PathOpen openDosPath(std::string_view dosPath, OpenIntent intent) {
  Walk walk;
  std::optional<Directory> directory;
  std::string shown;
  const Directory here(AT_FDCWD);
  if (dosPath.size() >= 2 && dosPath[1] == ':' && upperAscii(dosPath[0]) >= 'A' &&
      upperAscii(dosPath[0]) <= 'Z') {
    const std::string variable = std::string("QUINTARR_DRIVE_") + upperAscii(dosPath[0]);
    const char* root = std::getenv(variable.c_str());
    const std::string rootText = root && *root ? root : "/";
    directory = walk.walkText(here, rootText, "/");
    shown = rootText;
    dosPath.remove_prefix(2);
  } else if (!dosPath.empty() && isSeparator(dosPath[0])) {
    directory = walk.walkText(here, "/", "/");
    shown.assign(1, '/');
  } else {
    directory = walk.walkText(here, ".", "");
  }
  if (!directory) return walk.failure;
  if (!shown.empty() && shown.back() != '/') shown += '/';

  size_t start = 0;
  while (start < dosPath.size()) {
    size_t end = start;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    const std::string_view component = dosPath.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    const bool last = dosPath.find_first_not_of("\\/", end) == std::string_view::npos;
    const Entry entry = findEntry(*directory, component);
    switch (entry.status) {
      case Entry::kFound: break;
      case Entry::kMissing:
        // A missing directory is as good as a missing file in it: neither is created.
        if (!last || !creates(intent)) return failed(ENOENT);
        break;
      case Entry::kNotFound: return failed(ENOENT);
      case Entry::kAmbiguous: return failedWith(PathFailure::kAmbiguous);
      case Entry::kBusy: return failed(EAGAIN);
    }
    if (last) return walk.openEntry(*directory, entry.name, intent, entry.listable, shown + entry.name);
    shown += entry.name;
    directory = walk.enter(*directory, entry.name, shown);
    if (!directory) return walk.failure;
    shown += '/';
  }
  // The path names a directory, not a file.
  return failed(dosPath.empty() ? ENOENT : EISDIR);
}

std::string describeRefusedLink(const RefusedLink& link) {
  std::string owner = "uid " + std::to_string(link.owner);
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(link.owner, &entry, buffer, sizeof buffer, &found) == 0 && found)
    owner = std::string(found->pw_name) + " (" + owner + ")";
  return "Not followed: " + link.hostPath + " is a symbolic link owned by " + owner +
         "; a run as root follows only links that root owns";
}

std::string describePathFailure(const PathError& why) {
  switch (why.failure) {
    case PathFailure::kNone: break;
    case PathFailure::kPermanent:
    case PathFailure::kPassing: return std::strerror(why.error);
    case PathFailure::kAmbiguous: return "two or more names on the path differ only in case";
    case PathFailure::kRefusedLink: return "a symbolic link on the path was not followed";
  }
  return "no reason given";
}

std::string currentDosDirectory() {
  std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
  if (!cwd || cwd.get()[0] != '/') return std::string();
  std::string directory = cwd.get();
  std::replace(directory.begin(), directory.end(), '/', '\\');
  return directory;
}
