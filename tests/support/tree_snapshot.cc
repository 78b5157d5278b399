/*
 * Flattens a directory tree into a map of strings, so that two snapshots can be compared with ==.
 */
#include "tests/support/tree_snapshot.h"

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

std::map<std::string, std::string> treeSnapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat status;
    if (::lstat(entry.path().c_str(), &status) != 0) continue;
    std::string facts = std::to_string(status.st_mode) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
                        std::to_string(status.st_mtim.tv_nsec) + " ";
    if (S_ISREG(status.st_mode)) facts += readFile(entry.path().string());
    // The key keeps its leading slash: root "/tmp/a" turns "/tmp/a/b" into "/b" when root has none
    // at its end.
    tree[entry.path().string().substr(root.size())] = facts;
  }
  return tree;
}
