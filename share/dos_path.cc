#include "share/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

bool exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

// The name under which `component` is found in `directory` ("" for the current
// directory), or the component itself when nothing matches.
std::string findEntry(const std::string& directory, std::string_view component) {
  std::string joined = directory + std::string(component);
  if (component == "." || component == ".." || exists(joined)) return std::string(component);
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return std::string(component);
  std::string best;
  bool found = false;
  while (const struct dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (!equalIgnoringCase(name, component)) continue;
    if (!found || name < best) best = std::string(name);
    found = true;
  }
  ::closedir(listing);
  return found ? best : std::string(component);
}

}  // namespace

std::string hostPath(std::string_view dosPath) {
  std::string result;
  if (dosPath.size() >= 2 && dosPath[1] == ':' && upperAscii(dosPath[0]) >= 'A' &&
      upperAscii(dosPath[0]) <= 'Z') {
    const std::string variable = std::string("QUINTARR_DRIVE_") + upperAscii(dosPath[0]);
    const char* root = std::getenv(variable.c_str());
    result = root && *root ? root : "/";
    dosPath.remove_prefix(2);
  } else if (!dosPath.empty() && isSeparator(dosPath[0])) {
    result = "/";
  }
  if (!result.empty() && result.back() != '/') result += '/';

  size_t start = 0;
  while (start < dosPath.size()) {
    size_t end = start;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    std::string_view component = dosPath.substr(start, end - start);
    if (!component.empty()) {
      result += findEntry(result, component);
      if (end < dosPath.size()) result += '/';
    }
    start = end + 1;
  }
  return result;
}

std::string currentDosDirectory() {
  std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
  if (!cwd) return std::string();
  std::string directory = cwd.get();
  std::replace(directory.begin(), directory.end(), '/', '\\');
  return directory;
}
