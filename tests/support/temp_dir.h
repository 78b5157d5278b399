#pragma once

// Files for a test: a self-cleaning temporary directory, an environment variable set for
// a while, and reading and writing whole files.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A fresh, empty directory under $TMPDIR (or /tmp when that is unset or too long for a
// BBS main directory), named qtXXXXXX so that its path fits the 80 characters of a
// SYSDAT2.DAT record. With `enter` the process changes into it. The destructor returns to
// the directory the process was in and removes the whole tree, also when a test failed.
class TempDir {
 public:
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute host path, without a trailing '/'.
  const std::string& path() const { return path_; }
  // The host path of `relative` inside the directory.
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }
  // The directory as the program names it: every '/' turned into '\'.
  std::string dosPath() const;

 private:
  std::string path_;
  std::string previous_;  // the directory to return to; empty when not entered
};

// The host path as the program spells it: every '/' turned into '\'.
std::string dosForm(const std::string& hostPath);

// ASCII letters upper-cased, every other byte unchanged, as the data files store names.
std::string upperCased(std::string text);

// Sets (or, with nullopt, unsets) an environment variable until destruction, which puts
// back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Writes all of bytes to the descriptor, going on after a partial write; false when it
// fails first.
bool writeAll(int fd, const std::string& bytes);
// Writes bytes as the whole file, created or replaced.
void writeFile(const std::string& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);
// Whether anything exists at the path.
bool pathExists(const std::string& path);
// What is at the path, never followed (lstat); all zero where nothing is.
struct stat entryAt(const std::string& path);
// Its permission bits (07777); 0 where nothing is.
mode_t permissionBitsAt(const std::string& path);
// Gives the tree at path, itself and everything below it (links not followed), to the
// user and group; fails the test when that cannot be done.
void giveTree(const std::string& path, uid_t user, gid_t group);
// The names in a directory, "." and ".." left out, in byte order.
std::vector<std::string> listDirectory(const std::string& path);
