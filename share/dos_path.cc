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

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct Entry {
  std::string name;  // as found, or as given when there is none
  enum Status { kFound, kMissing, kNotFound, kAmbiguous, kBusy } status;
  bool listable = true;  // whether the directory could be listed, and so written in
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
        struct stat status;
        const bool there = host.statusAt(directory.fd(), given.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        return {given, there ? Entry::kFound : Entry::kNotFound, false};
      }
      case ListFailure::kPassing: return {given, Entry::kBusy, false};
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

// The walk of openDosPath up to the path's last component; what is done there is
// atLast(walk, directory, entry, shown), whose result is the walk's.
template <typename AtLast>
PathOpen walkDosPath(std::string_view dosPath, OpenIntent intent, AtLast&& atLast) {
  PathWalk walk;
  std::string shown;
  const WalkHandle here(AT_FDCWD);
  // Where the walk starts: the drive's directory, the host root, or here.
  const DosPathStart from = dosPathStart(dosPath);
  const bool fromHere = from.root == nullptr;
  const std::string_view start = fromHere ? "." : from.root;
  dosPath = from.rest;
  if (!fromHere) shown = start;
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
      case Entry::kBusy: return hostFailure(kTryAgainError);
    }
    if (last) return atLast(walk, *directory, entry, shown + entry.name);
    shown += entry.name;
    directory = walk.enter(*directory, entry.name, shown);
    if (!directory) return directory.failure;
    shown += '/';
  }
  // The path names a directory, not a file.
  return hostFailure(dosPath.empty() ? ENOENT : EISDIR);
}

}  // namespace

PathOpen openDosPath(std::string_view dosPath, OpenIntent intent, KeepDirectory keep) {
  return walkDosPath(dosPath, intent, [intent, keep](PathWalk& walk, const WalkHandle& directory, const Entry& entry,
                                                     const std::string& shown) {
    if (keep == KeepDirectory::kYes) walk.keepDirectory();
    return walk.open(directory, entry.name, intent, entry.listable, shown);
  });
}

PathLook lookAtDosPath(std::string_view dosPath, OpenIntent intent) {
  PathLook look;
  const PathOpen end = walkDosPath(
      dosPath, intent, [&look](PathWalk& walk, const WalkHandle& directory, const Entry& entry, const std::string& shown) {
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
