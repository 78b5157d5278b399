/*
 * Builds the text of a host path from directory listings. dosPathStart picks the starting
 * directory, then each component is looked up in the path built so far, so they must be resolved
 * from left to right. A name without a single match stays as typed, so a missing file still gets a
 * path.
 */
#include "share/host_path.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "share/dos_path.h"

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The one entry of `directory` that `name` matches ignoring ASCII case; `name` itself
// when there is none, or more than one, or the directory cannot be listed.
std::string entryAsFound(const std::string& directory, std::string_view name) {
  DIR* listing = ::opendir(directory.c_str());
  if (!listing) return std::string(name);
  std::string found;
  int matches = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view candidate = entry->d_name;
    // Counting goes on after the first match, for a second one must bring back the typed name.
    if (equalIgnoringCase(candidate, name) && ++matches == 1) found = candidate;
  }
  ::closedir(listing);
  return matches == 1 ? found : std::string(name);
}

}  // namespace

std::string hostPathOf(std::string_view dosPath) {
  std::string path;
  const DosPathStart from = dosPathStart(dosPath);
  if (from.root) {
    path = from.root;
  } else {
    std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
    path = cwd ? cwd.get() : ".";
  }
  dosPath = from.rest;
  size_t start = 0;
  // Empty components are skipped: from /srv/bbs, DATA\\USERS.DAT becomes /srv/bbs/data/Users.dat
  // if the entries are data and Users.dat.
  while (start < dosPath.size()) {
    size_t end = start;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    if (end > start) {
      const std::string directory = path;
      if (path.empty() || path.back() != '/') path += '/';
      path += entryAsFound(directory, dosPath.substr(start, end - start));
    }
    start = end + 1;
  }
  return path;
}

std::string driveHint(std::string_view dosPath) {
  const DosPathStart from = dosPathStart(dosPath);
  if (!from.driveUnmapped) return std::string();
  const std::string drive = std::string(1, from.drive) + ":";
  return drive + " was taken as the host root /, for QUINTARR_DRIVE_" + from.drive +
         " (the host directory that stands for drive " + drive + ") is not set";
}
