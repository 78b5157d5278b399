/*
 * Makes the scratch directories that tests run in, and holds small helpers for their files,
 * environment and ownership. TempDir and ScopedEnv change process-wide state (the current
 * directory, a variable) when made and put it back from previous_ when destroyed, so nested ones
 * must end in reverse order. Failures to set up a directory or write a file are recorded in gtest
 * without throwing, so the test carries on.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <gtest/gtest.h>

namespace {

// Longest $TMPDIR used; beyond it the qtXXXXXX directories and the BBS paths below them
// would no longer fit the 80 characters of a SYSDAT2.DAT record.
constexpr size_t kLongestTempBase = 40;

}  // namespace

TempDir::TempDir(bool enter) {
  const char* base = std::getenv("TMPDIR");
  // The length is taken before trailing slashes go: 40 characters and a slash make 41, so /tmp is
  // used.
  std::string root = base && *base && std::strlen(base) <= kLongestTempBase ? base : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::string pattern = root + "/qtXXXXXX";
  // On failure path_ stays empty, which tells the destructor to remove nothing.
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temporary directory under " << root;
    return;
  }
  // The canonical path, as getcwd reports it once the program runs in there.
  char* resolved = ::realpath(pattern.c_str(), nullptr);
  path_ = resolved ? resolved : pattern;
  std::free(resolved);
  if (!enter) return;
  char* cwd = ::getcwd(nullptr, 0);
  // previous_ is set only once the move succeeded, so the destructor goes back only from a
  // directory that was entered.
  if (cwd && ::chdir(path_.c_str()) == 0)
    previous_ = cwd;
  else
    ADD_FAILURE() << "cannot enter " << path_;
  std::free(cwd);
}

TempDir::~TempDir() {
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous_;
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::dosPath() const { return dosForm(path_); }

std::string dosForm(const std::string& hostPath) {
  std::string dos = hostPath;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

std::string upperCased(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied at once, since setenv or unsetenv may invalidate the pointer from getenv.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// A short write goes on where it stopped: if 4 of 10 bytes went, the next call asks for 6 from
// offset 4. A result of 0 counts as failure, so the loop cannot spin.
bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

// A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a dangling one exists.
bool pathExists(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0;
}

struct stat entryAt(const std::string& path) {
  struct stat status = {};
  if (::lstat(path.c_str(), &status) != 0) status = {};
  return status;
}

// Drops the file type but keeps setuid, setgid and sticky: 0100644 gives 0644, a missing entry 0.
mode_t permissionBitsAt(const std::string& path) { return entryAt(path).st_mode & 07777; }

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The iterator leaves out `path` itself, hence the first call. A failed assertion returns at once,
// leaving later entries unchanged.
void giveTree(const std::string& path, uid_t user, gid_t group) {
  ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    ASSERT_EQ(::lchown(entry.path().c_str(), user, group), 0) << entry.path();
}
