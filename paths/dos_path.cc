#include "paths/dos_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "host/host.h"
#include "host/host_errors.h"
#include "host/process_state.h"
#include "paths/system_directory.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

struct Entry {
  std::string name;  // as found, or as given when there is none
  enum Status { kFound, kMissing, kNotFound, kAmbiguous, kBusy } status;
  bool listable = true;                   // whether the directory could be listed, and so written in
  bool regular = false;                   // listed as a regular file
  int error = 0;                          // kBusy: why the directory could not be listed
  std::vector<std::string> matches = {};  // kAmbiguous: every name that matched, as listed
};

// The entry of the directory that `component` names, ignoring case. `known` is the
// directory's listing as the run made it before, or where to keep the one made now; null
// when the directory is not kept.
Entry findEntry(const WalkHandle& directory, std::string_view component,
                std::optional<std::vector<DirectoryEntry>>* known) {
  const std::string given(component);
  if (component == "." || component == "..") return {given, Entry::kFound};
  std::optional<std::vector<DirectoryEntry>> listed;
  if (!known || !*known) listed = host.listDirectory(directory.fd());
  if (known && !*known && listed) *known = std::move(listed);
  const std::optional<std::vector<DirectoryEntry>>& names = known && *known ? *known : listed;
  if (!names) {
    const int error = errno;
    switch (classifyListError(error)) {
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
      case ListFailure::kPassing: return {given, Entry::kBusy, false, false, error};
      case ListFailure::kPermanent: return {given, Entry::kNotFound, false};
    }
  }
  Entry found{given, Entry::kMissing};
  std::vector<std::string> matches;
  for (const DirectoryEntry& listed : *names) {
    if (!equalIgnoringCase(listed.name, component)) continue;
    matches.push_back(listed.name);
    if (found.status == Entry::kMissing) found = {listed.name, Entry::kFound, true, listed.regular};
  }
  if (matches.size() > 1) {
    // In one order whatever the listing's, so that the message is the same every night.
    std::sort(matches.begin(), matches.end());
    return {given, Entry::kAmbiguous, true, false, 0, std::move(matches)};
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

// The directories that the run's walks reached, each kept as its handle with its listing
// once made, so that a run reaches and lists each directory once, not once for every
// file below it. They are the walks of one set of rules, a root run's or another user's:
// a run that gives up root walks afresh, by its own rights. Forgotten where the run
// tries again after a pause, and when a walk that went through them fails, so that what
// changed meanwhile is seen.
struct KnownDirectory {
  std::string shown;                                 // the host path the walk gave it, from the root, with its '/'
  int handle;                                        // kept open until forgotten
  std::optional<std::vector<DirectoryEntry>> names;  // its listing, once made
};
struct WalkMemory {
  bool rootRules = false;  // the rules of the walks that reached them
  std::vector<KnownDirectory> known;
};
WalkMemory memory;
// Directories kept at most: a BBS's paths meet a handful.
constexpr size_t kKnownLimit = 16;
// Whether walks keep what they reach: not in the walk that is made again because one
// through kept directories failed, which may have failed for want of the descriptors
// they hold.
bool keeping = true;

KnownDirectory* knownDirectory(const std::string& shown) {
  for (KnownDirectory& directory : memory.known)
    if (directory.shown == shown) return &directory;
  return nullptr;
}

// The walk's own handle of a directory, kept for later walks where there is room; the
// handle to walk on from it.
WalkHandle keep(const std::string& shown, WalkHandle handle) {
  if (!keeping || !handle.owned() || handle.fd() < 0 || memory.known.size() >= kKnownLimit) return handle;
  // Closed at every end of the process, as every other descriptor of the run is.
  static const bool closedAtExit = std::atexit(forgetWalkedDirectories) == 0;
  static_cast<void>(closedAtExit);
  memory.known.reserve(kKnownLimit);  // so that no pointer to a kept directory moves
  memory.known.push_back({shown, handle.release(), std::nullopt});
  return WalkHandle::borrowed(memory.known.back().handle);
}

// `path` with the components of `rest` after it, each '/'-separated, as they are given.
std::string joined(std::string path, std::string_view rest) {
  size_t begin = 0;
  while (begin < rest.size()) {
    size_t end = begin;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    if (end > begin) {
      if (!path.empty() && path.back() != '/') path += '/';
      path.append(rest.substr(begin, end - begin));
    }
    begin = end + 1;
  }
  return path;
}

// The walk of openDosPath up to the path's last component, by `walk`'s rules; what is
// done there is atLast(walk, directory, entry, shown), whose result is the walk's. The
// result's hostPath is the path the walk reached: the file, spelled as found, or where
// the walk stopped, the rest as given.
template <typename AtLast>
PathOpen walkDosPath(std::string_view dosPath, OpenIntent intent, PathWalk& walk, AtLast&& atLast) {
  // What walks by other rules reached is not this walk's: forgotten.
  if (walk.checksLinks() != memory.rootRules) {
    forgetWalkedDirectories();
    memory.rootRules = walk.checksLinks();
  }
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
  if (!shown.empty() && shown.back() != '/') shown += '/';
  // The walk's end where it stops before the path's last component: `why`, at the
  // directory reached, with the components from `unreached` on as given.
  const auto stop = [&shown, dosPath](PathError why, size_t unreached) {
    PathOpen stopped(std::move(why));
    stopped.hostPath = joined(shown, dosPath.substr(std::min(unreached, dosPath.size())));
    if (stopped.hostPath.size() > 1 && stopped.hostPath.back() == '/') stopped.hostPath.pop_back();
    return stopped;
  };
  // Directories are kept by their host path from the root. A path from here starts at
  // the system directory's descriptor, which stays what it is, and is kept under the
  // system directory's path (it is shown as it is given, from here); without that
  // descriptor the current directory may change, and the walk is made afresh each time,
  // as is a look that notes the links on its way.
  std::string keyPrefix;
  if (fromHere && !inSystem && system >= 0) {
    keyPrefix = systemDirectoryName();
    std::replace(keyPrefix.begin(), keyPrefix.end(), '\\', '/');
    if (keyPrefix.empty() || keyPrefix.back() != '/') keyPrefix += '/';
  }
  const bool keeps = ((!shown.empty() && shown[0] == '/') || !keyPrefix.empty()) && !walk.notesLinks();
  KnownDirectory* known = keeps ? knownDirectory(keyPrefix + shown) : nullptr;
  Step<WalkHandle> directory = WalkHandle::borrowed(known ? known->handle : -1);
  if (!known) {
    directory = walk.walkText(here, start, fromHere ? "" : "/");
    if (!directory) return stop(directory.failure, 0);
    if (keeps) directory = keep(keyPrefix + shown, std::move(*directory));
    known = keeps ? knownDirectory(keyPrefix + shown) : nullptr;
  }

  size_t begin = 0;
  while (begin < dosPath.size()) {
    size_t end = begin;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    const std::string_view component = dosPath.substr(begin, end - begin);
    const size_t at = begin;
    begin = end + 1;
    if (component.empty()) continue;
    const bool last = dosPath.find_first_not_of("\\/", end) == std::string_view::npos;
    const Entry entry = findEntry(*directory, component, known ? &known->names : nullptr);
    switch (entry.status) {
      case Entry::kFound: break;
      case Entry::kMissing:
        // A missing directory is as good as a missing file in it: neither is created.
        if (!last || !createsFile(intent)) return stop(hostFailure(ENOENT), at);
        break;
      case Entry::kNotFound: return stop(hostFailure(ENOENT), at);
      case Entry::kAmbiguous: {
        PathError ambiguous = walkFailure(PathFailure::kAmbiguous);
        ambiguous.caseTwins = entry.matches;
        return stop(std::move(ambiguous), at);
      }
      case Entry::kBusy: {
        // It may pass: the listing's own reason (too many open files), told as it is.
        PathError busy = walkFailure(PathFailure::kPassing);
        busy.error = entry.error;
        return stop(std::move(busy), at);
      }
    }
    if (last) {
      PathOpen result = atLast(walk, *directory, entry, shown + entry.name);
      result.hostPath = shown + entry.name;
      // A file created here is in the directory's listing from now on.
      if (result.fd >= 0 && entry.status == Entry::kMissing && known && known->names)
        known->names->push_back({entry.name, true});
      return result;
    }
    shown += entry.name;
    shown += '/';
    if (KnownDirectory* next = keeps ? knownDirectory(keyPrefix + shown) : nullptr) {
      known = next;
      directory = WalkHandle::borrowed(next->handle);
      continue;
    }
    directory = walk.enter(*directory, entry.name, shown.substr(0, shown.size() - 1));
    if (!directory) return stop(directory.failure, begin);
    if (keeps) directory = keep(keyPrefix + shown, std::move(*directory));
    known = keeps ? knownDirectory(keyPrefix + shown) : nullptr;
  }
  // The path names a directory, not a file.
  return stop(hostFailure(dosPath.empty() && !inSystem ? ENOENT : EISDIR), dosPath.size());
}

// walkDosPath, made once more afresh, keeping nothing, when it failed while the walks
// kept directories: one of them may have changed since, or the descriptors they hold
// may be what the walk lacked.
template <typename AtLast>
PathOpen walkDosPathAfresh(std::string_view dosPath, OpenIntent intent, PathWalk& walk, AtLast&& atLast) {
  PathOpen result = walkDosPath(dosPath, intent, walk, atLast);
  if (result.fd >= 0 || result.failure == PathFailure::kNone || memory.known.empty() || walk.notesLinks())
    return result;
  forgetWalkedDirectories();
  keeping = false;
  result = walkDosPath(dosPath, intent, walk, atLast);
  keeping = true;
  return result;
}

}  // namespace

void forgetWalkedDirectories() {
  for (const KnownDirectory& directory : memory.known) host.closeHandle(directory.handle);
  memory.known.clear();
}

namespace {

const ProcessState kReset([] {
  forgetWalkedDirectories();
  memory.rootRules = false;
  keeping = true;
});

}  // namespace

PathOpen openDosPath(std::string_view dosPath, OpenIntent intent, KeepDirectory keep) {
  PathWalk walk;
  if (keep == KeepDirectory::kYes) walk.keepDirectory();
  return openDosPath(dosPath, intent, walk);
}

PathOpen openDosPath(std::string_view dosPath, OpenIntent intent, PathWalk& walk) {
  return walkDosPathAfresh(
      dosPath, intent, walk,
      [intent](PathWalk& on, const WalkHandle& directory, const Entry& entry, const std::string& shown) {
        return on.open(directory, entry.name, intent, entry.listable, shown, entry.regular);
      });
}

PathLook lookAtDosPath(std::string_view dosPath, OpenIntent intent) {
  PathLook look;
  PathWalk walk;
  const PathOpen end = walkDosPathAfresh(
      dosPath, intent, walk,
      [&look](PathWalk& walk, const WalkHandle& directory, const Entry& entry, const std::string& shown) {
        look = PathLook{};
        if (entry.status == Entry::kMissing) {
          // Created by the open: the directory must let this process make an entry.
          PathError refused = writeRefusal(directory.fd(), W_OK | X_OK);
          look.wouldCreate = refused.failure == PathFailure::kNone;
          look.space = freeSpace(directory.fd());
          if (look.wouldCreate) foreseeCreate(directory.fd());
          return PathOpen(std::move(refused));
        }
        PathOpen found = walk.open(directory, entry.name, OpenIntent::kLook, entry.listable, shown);
        if (found.fd < 0) return found;
        struct stat status;
        if (host.statusAt(found.fd, "", &status, AT_EMPTY_PATH) == 0) {
          look.identity = FileIdentity{status.st_dev, status.st_ino};
          look.fifo = S_ISFIFO(status.st_mode);
          look.mode = status.st_mode;
          look.bytesHeld = static_cast<uint64_t>(status.st_blocks) * 512;
        }
        look.space = freeSpace(found.fd);
        PathOpen refused(writeRefusal(found.fd, W_OK));
        host.close(found.fd);
        return refused;
      });
  static_cast<PathError&>(look) = end;
  return look;
}
