/*
 * Builds the host path as text, without asking whether anything exists there: dosPathStart splits
 * off the root, and each component of the rest is joined on in turn.
 */
#include "paths/host_path.h"

#include "host/host.h"
#include "paths/dos_path.h"

namespace {

std::string hostDirectoryHere() { return host.currentDirectory().value_or("."); }

// `path` and `relative` joined with one '/'.
std::string below(std::string path, std::string_view relative) {
  if (relative.empty()) return path;
  // A path that ends in '/' gets no second one: "/" and "A" give "/A".
  if (path.empty() || path.back() != '/') path += '/';
  return path.append(relative);
}

}  // namespace

std::string messageHostPath(std::string_view dosPath, std::string_view walked) {
  if (!walked.empty()) return walked[0] == '/' ? std::string(walked) : below(hostDirectoryHere(), walked);
  const DosPathStart from = dosPathStart(dosPath);
  std::string path = from.root ? std::string(from.root) : hostDirectoryHere();
  for (size_t start = 0; start < from.rest.size();) {
    size_t end = start;
    while (end < from.rest.size() && from.rest[end] != '\\' && from.rest[end] != '/') ++end;
    // Two separators in a row make an empty component, which below() leaves out: from the root
    // "/", the rest A\\B grows to /A, then /A/B.
    path = below(std::move(path), from.rest.substr(start, end - start));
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
