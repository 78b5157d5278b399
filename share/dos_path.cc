#include "share/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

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

bool exists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

struct Entry {
  std::string name;  // as found, or as given when there is none
  PathStatus status;
};

// The entry of `directory` ("" for the current directory, else ending in '/') that
// `component` names.
Entry findEntry(const std::string& directory, std::string_view component) {
  const std::string given(component);
  if (component == "." || component == "..") return {given, PathStatus::kFound};
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) {
    if (errno == EACCES || errno == EPERM) {
      // Search without read permission: only the exact name can be looked up, and a
      // file that is not there must not be created beside one that may differ in case.
      return {given, exists(directory + given) ? PathStatus::kFound : PathStatus::kNotFound};
    }
    if (classifyOpenError(errno) == OpenFailure::kPassing) return {given, PathStatus::kBusy};
    return {given, PathStatus::kNotFound};
  }
  Entry found{given, PathStatus::kMissing};
  while (const struct dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!equalIgnoringCase(name, component)) continue;
    if (found.status == PathStatus::kFound) {
      found.status = PathStatus::kAmbiguous;
      break;
    }
    found = {std::string(name), PathStatus::kFound};
  }
  ::closedir(listing);
  return found;
}

}  // namespace

HostPath resolveDosPath(std::string_view dosPath) {
  HostPath result;
  std::string& path = result.path;
  if (dosPath.size() >= 2 && dosPath[1] == ':' && upperAscii(dosPath[0]) >= 'A' &&
      upperAscii(dosPath[0]) <= 'Z') {
    const std::string variable = std::string("QUINTARR_DRIVE_") + upperAscii(dosPath[0]);
    const char* root = std::getenv(variable.c_str());
    path = root && *root ? root : "/";
    dosPath.remove_prefix(2);
  } else if (!dosPath.empty() && isSeparator(dosPath[0])) {
    path = "/";
  }
  if (!path.empty() && path.back() != '/') path += '/';

  size_t start = 0;
  while (start < dosPath.size()) {
    size_t end = start;
    while (end < dosPath.size() && !isSeparator(dosPath[end])) ++end;
    const std::string_view component = dosPath.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    const bool last = dosPath.find_first_not_of("\\/", end) == std::string_view::npos;
    const Entry entry = findEntry(path, component);
    path += entry.name;
    if (!last) path += '/';
    if (entry.status == PathStatus::kFound) continue;
    // A missing directory is as good as a missing file in it: neither is created.
    result.status = entry.status == PathStatus::kMissing && !last ? PathStatus::kNotFound : entry.status;
    if (result.status != PathStatus::kMissing) return result;
  }
  return result;
}

std::string currentDosDirectory() {
  std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
  if (!cwd || cwd.get()[0] != '/') return std::string();
  std::string directory = cwd.get();
  std::replace(directory.begin(), directory.end(), '/', '\\');
  return directory;
}
