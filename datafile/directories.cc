#include "datafile/directories.h"

std::string makePath(std::string_view directory, std::string_view relativeName) {
  std::string path(directory);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += relativeName;
  return path;
}

std::string mainDirectoryOf(const SYSDAT2DATA& record) {
  // At most 80 characters, whatever the 81st byte holds.
  return std::string(fieldText(record.mainDirectory).substr(0, 80));
}
