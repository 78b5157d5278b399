#include "share/host_path.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The drive letter of the path, upper-cased, or 0 when it has none.
char driveOf(std::string_view dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return 0;
  const char letter = dosPath[0] >= 'a' && dosPath[0] <= 'z' ? static_cast<char>(dosPath[0] - 'a' + 'A') : dosPath[0];
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

std::string driveVariable(char letter) { return std::string("QUINTARR_DRIVE_") + letter; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The one entry of `directory` that `name` matches ignoring ASCII case; `name` itself
// when there is none, or more than one, or the directory cannot be listed.
std::string entryAsFound(const std::string& directory, std::string_view name) {
  DIR* listing = ::opendir(directory.c_str());
  if (!listing) return std::string(name);
  std::string found;
  int matches = 0;
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view candidate = entry->d_name;
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < name.size(); ++i) same = lowerAscii(candidate[i]) == lowerAscii(name[i]);
    if (same && ++matches == 1) found = candidate;
  }
  ::closedir(listing);
  return matches == 1 ? found : std::string(name);
}

}  // namespace

std::string hostPathOf(std::string_view dosPath) {
  std::string path;
  if (const char letter = driveOf(dosPath)) {
    const char* root = std::getenv(driveVariable(letter).c_str());
    path = root && *root ? root : "/";
    dosPath.remove_prefix(2);
  } else if (!dosPath.empty() && isSeparator(dosPath[0])) {
    path = "/";
  } else {
    std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
    path = cwd ? cwd.get() : ".";
  }
  size_t start = 0;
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
  const char letter = driveOf(dosPath);
  if (letter == 0) return std::string();
  const char* root = std::getenv(driveVariable(letter).c_str());
  if (root && *root) return std::string();
  const std::string drive = std::string(1, letter) + ":";
  return drive + " was taken as the host root /, for " + driveVariable(letter) +
         " (the host directory that stands for drive " + drive + ") is not set";
}
