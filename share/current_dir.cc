/*
 * Lets getcwd allocate a buffer of the needed size, freed by unique_ptr, and swaps separators in a
 * copy.
 */
#include "share/current_dir.h"

#include <unistd.h>

#include <algorithm>
#include <memory>

std::string currentDosDirectory() {
  std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
  if (!cwd) return std::string();
  std::string directory = cwd.get();
  std::replace(directory.begin(), directory.end(), '/', '\\');
  return directory;
}
