#include "share/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "share/host.h"
#include "share/host_errors.h"
#include "share/system_directory.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct Entry {
  std::string name;  // as found, or as given when there is none
  enum Status { kFound, kMissing, kNotFound, kAmbiguous, kBusy } status;
  bool listable = true;  // whether the directory could be listed, and so written in
  int error = 0;         // for kBusy: why the directory could not be listed for now
};

// The entry of the directory that `component` names, ignoring case.
Entry findEntry(const WalkHandle& directory, std::string_view component) {
  const std::string given(component);
  if (component == "." || component == "..") return {given, Entry::kFound};
  const std::optional<std::vector<std::string>> names = host.listDirectory(directory.fd());
  if (!names) {
    switch (classifyListError(errno)) {
      case ListFailure::kSearchOnly: {
        // Search without read permission: only the exact name can be looked up, and a
        // file that is not there must not be created beside one that may differ in case.
        // A name that cannot be looked up either (no search permission) is left to the
        // open, which fails with the host's own reason.
        struct stat status;
        const bool there =
            host.statusAt(directory.fd(), given.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
        return {given, there ? Entry::kFound : Entry::kNotFound, false};
      }
      case ListFailure::kPassing: return {given, Entry::kBusy, false, errno};
      case ListFailure::kPermanent: return {given, Entry::kNotFound, false};
    }
  }
  Entry found{given, Entry::kMissing};
  for (const std::string& name : *names) {
    if (!equalIgnoringCase(name, component)) continue;
    if (found.status == Entry::kFound) return {given, Entry::kAmbiguous};
    found = {name, Entry::kFound};
  }
  return found;
}

// What of `path` (a DOS path without its drive, from the host root) lies past the
// directory `directory` names (a DOS path from the host root), when its leading
// components name that directory ignoring case; nothing when they do not.
std::optional<std::string_view> withinDirectory(std::string_view path, std::string_view directory) {
  size_t at = 0;
  size_t in = 0;
  for (;;) {
    while (in < directory.size() && isSeparator(directory[in])) ++in;
    if (in == directory.size()) return path.substr(at);
    size_t inEnd = in;
    while (inEnd < directory.size() && !isSeparator(directory[inEnd])) ++inEnd;
    while (at < path.size() && isSeparator(path[at])) ++at;
    size_t atEnd = at;
    while (atEnd < path.size() && !isSeparator(path[atEnd])) ++atEnd;
    if (!equalIgnoringCase(path.substr(at, atEnd - at), directory.substr(in, inEnd - in))) return std::nullopt;
    at = atEnd;
    in = inEnd;
  }
}

}  // namespace

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

DosPathStart dosPathStart(std::string_view dosPath) {
  DosPathStart from;
  from.rest = dosPath;
  if (dosPath.size() >= 2 && dosPath[1] == ':' && upperAscii(dosPath[0]) >= 'A' && upperAscii(dosPath[0]) <= 'Z') {
    from.drive = upperAscii(dosPath[0]);
    const std::string variable = std::string("QUINTARR_DRIVE_") + from.drive;
    const char* root = std::getenv(variable.c_str());
    from.driveUnmapped = !root || !*root;
    from.root = from.driveUnmapped ? "/" : root;
    from.rest.remove_prefix(2);
  } else if (!dosPath.empty() && isSeparator(dosPath[0])) {
    from.root = "/";
  }
  return from;
}

namespace {

// The walk of openDosPath up to the path's last component, by `walk`'s rules; what is
// done there is atLast(walk, directory, entry, shown), whose result is the walk's.
template <typename AtLast>
PathOpen walkDosPath(std::string_view dosPath, OpenIntent intent, PathWalk& walk, AtLast&& atLast) {
  std::string shown;
  // Where the walk starts: the system directory, the drive's directory, the host root,
  // or here.
  const DosPathStart from = dosPathStart(dosPath);
  const int system = systemDirectoryHandle();
  const std::optional<std::string_view> inSystem =
      system >= 0 && !from.drive && from.root ? withinDirectory(from.rest, systemDirectoryName()) : std::nullopt;
  const bool fromHere = from.root == nullptr || inSystem;
  const WalkHandle here = system >= 0 && fromHere ? WalkHandle::borrowed(system) : WalkHandle(AT_FDCWD);
  const std::string_view start = fromHere ? "." : from.root;
  dosPath = inSystem ? *inSystem : from.rest;
  if (inSystem) {
    shown = systemDirectoryName();
    std::replace(shown.begin(), shown.end(), '\\', '/');
  } else if (!fromHere) {
    shown = start;
  }
  Step<WalkHandle> directory = walk.walkText(here, start, fromHere ? "" : "/");
  if (!directory) return directory.failure;
  if (!shown.empty() && shown.back() != '/') shown += '/';

  size_t begin = 0;
  while (begin < dosPath.size()) {
    size_t end = begin;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    const std::string_view component = dosPath.substr(begin, end - begin);
    begin = end + 1;
    if (component.empty()) continue;
    const bool last = dosPath.find_first_not_of("\\/", end) == std::string_view::npos;
    const Entry entry = findEntry(*directory, component);
    switch (entry.status) {
      case Entry::kFound: break;
      case Entry::kMissing:
        // A missing directory is as good as a missing file in it: neither is created.
        if (!last || !createsFile(intent)) return hostFailure(ENOENT);
        break;
      case Entry::kNotFound: return hostFailure(ENOENT);
      case Entry::kAmbiguous: return walkFailure(PathFailure::kAmbiguous);
      case Entry::kBusy: return hostFailure(entry.error);
    }
    if (last) return atLast(walk, *directory, entry, shown + entry.name);
    shown += entry.name;
    directory = walk.enter(*directory, entry.name, shown);
    if (!directory) return directory.failure;
    shown += '/';
  }
  // The path names a directory, not a file.
  return hostFailure(dosPath.empty() && !inSystem ? ENOENT : EISDIR);
}

}  // namespace

PathOpen openDosPath(std::string_view dosPath, OpenIntent intent, KeepDirectory keep) {
  PathWalk walk;
  if (keep == KeepDirectory::kYes) walk.keepDirectory();
  return openDosPath(dosPath, intent, walk);
}

PathOpen openDosPath(std::string_view dosPath, OpenIntent intent, PathWalk& walk) {
  return walkDosPath(dosPath, intent, walk,
                     [intent](PathWalk& on, const WalkHandle& directory, const Entry& entry, const std::string& shown) {
                       return on.open(directory, entry.name, intent, entry.listable, shown);
                     });
}

PathLook lookAtDosPath(std::string_view dosPath, OpenIntent intent) {
  PathLook look;
  PathWalk walk;
  const PathOpen end = walkDosPath(
      dosPath, intent, walk, [&look](PathWalk& walk, const WalkHandle& directory, const Entry& entry, const std::string& shown) {
        if (entry.status == Entry::kMissing) {
          // Created by the open: the directory must let this process make an entry.
          PathError refused = writeRefusal(directory.fd(), W_OK | X_OK);
          look.wouldCreate = refused.failure == PathFailure::kNone;
          return PathOpen(std::move(refused));
        }
        PathOpen found = walk.open(directory, entry.name, OpenIntent::kLook, entry.listable, shown);
        if (found.fd < 0) return found;
        struct stat status;
        if (host.statusAt(found.fd, "", &status, AT_EMPTY_PATH) == 0) {
          look.identity = FileIdentity{status.st_dev, status.st_ino};
          look.fifo = S_ISFIFO(status.st_mode);
          look.mode = status.st_mode;
        }
        PathOpen refused(writeRefusal(found.fd, W_OK));
        host.close(found.fd);
        return refused;
      });
  static_cast<PathError&>(look) = end;
  return look;
}

std::string currentDosDirectory() {
  std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
  if (!cwd || cwd.get()[0] != '/') return std::string();
  std::string directory = cwd.get();
  std::replace(directory.begin(), directory.end(), '/', '\\');
  return directory;
}
