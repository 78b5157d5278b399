#include "host/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

#include <cstdint>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include "host/process_state.h"
#include "host/stop_signals.h"

// Record locks.
//
// A node of the BBS guards each record transfer with an exclusive lock on exactly the
// bytes of that record. On the host these are Linux open-file-description (OFD) locks.
// Classic fcntl locks have two traps that make them unfit here: they belong to the
// process, so two descriptors of one process never conflict, and closing any
// descriptor of a file drops every lock the process holds on it. OFD locks belong to
// the open file description instead: they conflict with the classic locks of other
// programs on the same bytes (so nodes using either kind keep out of each other's
// way), they conflict between two descriptors of one process (so a test can play both
// sides), and they go away only with their own description.
//
// A lock is taken with F_OFD_SETLK, which never waits: the layer above makes its own
// bounded attempts with a pause between them. Where OFD locks cannot be had (a kernel
// without them, a network file system that refuses them), the layer above falls back to
// the classic F_SETLK, which meets the same locks of other programs; within this process
// it holds at most one lock at a time, so the classic kind's traps cannot bite it.
//
// A file opened for reading only, as quintarr-list opens every file, cannot take an
// exclusive lock: the host refuses a write lock on a descriptor that is not open for
// writing. It takes a shared lock on the same bytes instead. That keeps out every node's
// exclusive lock just as well, so the reader waits while a node holds the record, and a
// node waits only while the record is read; two readers do not keep each other out.
//
// The data files are unbuffered: a record is one pread or pwrite at a position the
// layer keeps. So the written record is in the file before the region is unlocked, and
// a read under the lock never returns bytes buffered before it was taken.

namespace {

int setLock(int fd, short type, int64_t start, int64_t length, LockKind kind) {
  struct flock region = {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = static_cast<off_t>(start);
  region.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
  if (kind == LockKind::kOpenFileDescription) return fcntl(fd, F_OFD_SETLK, &region);
#else
  if (kind == LockKind::kOpenFileDescription) {
    errno = EINVAL;
    return -1;
  }
#endif
  return fcntl(fd, F_SETLK, &region);
}

int posixOpen(int directory, const char* name, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(directory, name, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int posixLock(int fd, int64_t start, int64_t length, LockKind kind, LockMode mode) {
  return setLock(fd, mode == LockMode::kShared ? F_RDLCK : F_WRLCK, start, length, kind);
}

int posixUnlock(int fd, int64_t start, int64_t length, LockKind kind) {
  return setLock(fd, F_UNLCK, start, length, kind);
}

ssize_t posixReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  ssize_t n;
  do n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t posixWriteAt(int fd, const void* buffer, size_t size, int64_t offset) {
  ssize_t n;
  do n = ::pwrite(fd, buffer, size, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  return n;
}

// The pass counts the user file before every record, so the count asks for the size
// alone. A full fstat would also report the file's times, and a kernel with
// fine-grained timestamps then gives the next write a new time of its own, which goes
// through the file system's journal: with a count before every write-back that made a
// pass a quarter slower. Where statx is missing, fstat serves.
int64_t posixFileSize(int fd) {
#ifdef STATX_SIZE
  struct statx sized;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_SIZE, &sized) == 0 && (sized.stx_mask & STATX_SIZE))
    return static_cast<int64_t>(sized.stx_size);
#endif
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  return status.st_size;
}

int posixClose(int fd) { return ::close(fd); }

void posixPause(unsigned milliseconds) {
  struct timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // Another signal (a stop from the terminal and its continue) sleeps on.
  while (nanosleep(&left, &left) != 0 && errno == EINTR && stopSignal() == 0) {
  }
}

int64_t posixNow() { return static_cast<int64_t>(::time(nullptr)); }

int64_t posixMonotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int posixOpenHandle(int directory, const char* name, int flags) {
  int fd;
  do fd = ::openat(directory, name, flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int posixCloseHandle(int fd) { return ::close(fd); }

int posixStatusAt(int directory, const char* name, struct stat* status, int flags) {
  return ::fstatat(directory, name, status, flags);
}

ssize_t posixReadLink(int link, char* buffer, size_t size) { return ::readlinkat(link, "", buffer, size); }

std::optional<std::vector<DirectoryEntry>> posixListDirectory(int directory) {
  const int fd = posixOpenHandle(directory, ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return std::nullopt;
  // Read straight from the kernel, a buffer at a time: no directory stream to set up.
  alignas(struct dirent64) char buffer[32768];
  std::vector<DirectoryEntry> entries;
  for (;;) {
    const ssize_t length = ::getdents64(fd, buffer, sizeof buffer);
    if (length == 0) break;
    if (length < 0) {
      // A listing cut short is no listing: a name not seen may still be there.
      const int error = errno;
      ::close(fd);
      errno = error;
      return std::nullopt;
    }
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type == DT_REG});
    }
  }
  ::close(fd);
  return entries;
}

int posixChangeOwner(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

uid_t posixEffectiveUser() { return ::geteuid(); }

bool posixAccessOverride() {
  // Asked at every walk: the effective set alone, in one call, through the table, so that
  // what a test makes of the capabilities holds here too. CAP_DAC_OVERRIDE reads and
  // writes anything, CAP_DAC_READ_SEARCH reads anything (host/capabilities.h).
  uint64_t sets[3];
  if (host.readCapabilities(sets) != 0) return false;
#if defined(__linux__)
  return (sets[0] & (uint64_t{1} << CAP_DAC_OVERRIDE | uint64_t{1} << CAP_DAC_READ_SEARCH)) != 0;
#else
  return false;
#endif
}

// The entry of the user or group database for an id (getpwuid_r, getgrgid_r), given to
// `take`, its buffer grown while the entry does not fit; nothing where there is none or
// the database cannot be read.
template <typename Entry, typename Id, typename Lookup, typename Take>
auto databaseEntry(Id id, Lookup lookup, Take take) -> std::optional<decltype(take(std::declval<const Entry&>()))> {
  std::vector<char> buffer(16384);
  for (;;) {
    Entry entry;
    Entry* found = nullptr;
    const int error = lookup(id, &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error != 0 || !found) return std::nullopt;
    return take(entry);
  }
}

std::optional<UserAccount> posixUserAccount(uid_t user) {
  return databaseEntry<struct passwd>(user, ::getpwuid_r, [](const struct passwd& entry) {
    return UserAccount{entry.pw_name, entry.pw_gid};
  });
}

int posixFlockFile(int fd, int operation) {
  int result;
  do result = ::flock(fd, operation | LOCK_NB);
  while (result < 0 && errno == EINTR);
  return result;
}

int64_t posixFileSystemType(int fd) {
  struct statfs status;
  if (::fstatfs(fd, &status) != 0) return -1;
  return fileSystemMagic(status.f_type);
}

bool posixInGroup(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int listed = ::getgroups(count, groups.data());
  for (int i = 0; i < listed; ++i)
    if (groups[static_cast<size_t>(i)] == group) return true;
  return false;
}

std::optional<std::string> posixReadKernelText(const char* path) {
  const int fd = posixOpen(AT_FDCWD, path, O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  // The kernel makes the text as it is read, so its size is not known before: read to
  // the end.
  std::string text;
  char chunk[8192];
  for (;;) {
    ssize_t n;
    do n = ::read(fd, chunk, sizeof chunk);
    while (n < 0 && errno == EINTR);
    if (n == 0) break;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return std::nullopt;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::vector<FileIdentity>> posixOpenFilesOf(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  const int directory = posixOpenHandle(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
  if (directory < 0) return std::nullopt;
  const std::optional<std::vector<DirectoryEntry>> entries = posixListDirectory(directory);
  if (!entries) {
    const int error = errno;
    ::close(directory);
    errno = error;
    return std::nullopt;
  }
  std::vector<FileIdentity> files;
  for (const DirectoryEntry& entry : *entries) {
    // Each entry is a link to what the descriptor has open; stat follows it there.
    struct stat status;
    if (::fstatat(directory, entry.name.c_str(), &status, 0) == 0) files.push_back({status.st_dev, status.st_ino});
  }
  ::close(directory);
  return files;
}

int posixAccessAt(int directory, const char* name, int mode, int flags) {
  return ::faccessat(directory, name, mode, flags);
}

int posixAttributes(int fd, uint64_t* known, uint64_t* set) {
#ifdef STATX_BASIC_STATS
  struct statx status;
  if (::statx(fd, "", AT_EMPTY_PATH, 0, &status) != 0) return -1;
  *known = status.stx_attributes_mask;
  *set = status.stx_attributes;
  return 0;
#else
  static_cast<void>(fd);
  *known = *set = 0;
  errno = ENOSYS;
  return -1;
#endif
}

int posixInodeFlags(int fd, int* flags) {
  int result;
  do result = ::ioctl(fd, FS_IOC_GETFLAGS, flags);
  while (result < 0 && errno == EINTR);
  return result;
}

int posixFileSystemSpace(int fd, struct statvfs* space) {
  return fd == AT_FDCWD ? ::statvfs(".", space) : ::fstatvfs(fd, space);
}

uint64_t posixFileSizeLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

int posixRenameAt(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
  if (flags == 0) return ::renameat(fromDirectory, from, toDirectory, to);
#ifdef SYS_renameat2
  // Called by its number, which every C library gives, where the library's own may lack it.
  return static_cast<int>(::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, flags));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int posixRemoveAt(int directory, const char* name) { return ::unlinkat(directory, name, 0); }

int posixFlush(int fd) {
  int result;
  do result = ::fdatasync(fd);
  while (result < 0 && errno == EINTR);
  return result;
}

int posixDropCachedPages(int fd) {
  // posix_fadvise gives its error as its result, not in errno.
  const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

int posixChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int posixReadCapabilities(uint64_t sets[3]) {
  sets[0] = sets[1] = sets[2] = 0;
#if defined(__linux__)
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return -1;
  sets[0] = static_cast<uint64_t>(data[1].effective) << 32 | data[0].effective;
  sets[1] = static_cast<uint64_t>(data[1].permitted) << 32 | data[0].permitted;
  sets[2] = static_cast<uint64_t>(data[1].inheritable) << 32 | data[0].inheritable;
#endif
  return 0;
}

int posixWriteCapabilities(const uint64_t sets[3]) {
#if defined(__linux__)
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  for (int half = 0; half < 2; ++half) {
    data[half].effective = static_cast<uint32_t>(sets[0] >> (32 * half));
    data[half].permitted = static_cast<uint32_t>(sets[1] >> (32 * half));
    data[half].inheritable = static_cast<uint32_t>(sets[2] >> (32 * half));
  }
  return static_cast<int>(::syscall(SYS_capset, &header, data));
#else
  return sets[0] == 0 && sets[1] == 0 && sets[2] == 0 ? 0 : (errno = EPERM, -1);
#endif
}

int posixAmbientCapabilities(int operation, int capability) {
#if defined(__linux__)
  return ::prctl(PR_CAP_AMBIENT, static_cast<unsigned long>(operation), static_cast<unsigned long>(capability), 0UL,
                 0UL);
#else
  static_cast<void>(operation);
  static_cast<void>(capability);
  errno = EINVAL;
  return -1;
#endif
}

int posixSetGroups(size_t count, const gid_t* groups) { return ::setgroups(count, groups); }

int posixSetGroupIds(gid_t real, gid_t effective, gid_t saved) { return ::setresgid(real, effective, saved); }

int posixSetUserIds(uid_t real, uid_t effective, uid_t saved) { return ::setresuid(real, effective, saved); }

int posixUserIds(uid_t ids[3]) { return ::getresuid(&ids[0], &ids[1], &ids[2]); }

int posixGroupIds(gid_t ids[3]) { return ::getresgid(&ids[0], &ids[1], &ids[2]); }

std::optional<std::vector<gid_t>> posixLoginGroups(const char* name, gid_t group) {
  std::vector<gid_t> groups(64);
  for (int tries = 0; tries < 8; ++tries) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name, group, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return groups;
    }
    // Too small: count says how many there are.
    groups.resize(std::max(static_cast<size_t>(count), groups.size() * 2));
  }
  errno = ERANGE;
  return std::nullopt;
}

std::optional<std::string> posixGroupName(gid_t group) {
  return databaseEntry<struct group>(group, ::getgrgid_r,
                                     [](const struct group& entry) { return std::string(entry.gr_name); });
}

constexpr const char* kAccessListName = "system.posix_acl_access";

ssize_t posixAccessList(int fd, void* buffer, size_t size) {
  const ssize_t read = ::fgetxattr(fd, kAccessListName, buffer, size);
  if (read >= 0 || errno != EBADF) return read;
  // A handle opened with O_PATH is read through its name in /proc.
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  return ::getxattr(name.c_str(), kAccessListName, buffer, size);
}

ssize_t posixWrite(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }

int posixCut(int fd, int64_t length) {
  int result;
  do result = ::ftruncate(fd, static_cast<off_t>(length));
  while (result < 0 && errno == EINTR);
  return result;
}

int posixSeek(int fd, int64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0; }

int posixClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return (flags & O_NONBLOCK) == 0 ? 0 : ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

bool posixIsTerminal(int fd) { return ::isatty(fd) == 1; }

int posixTerminalColumns(int fd) {
  struct winsize size = {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return -1;
  return size.ws_col;
}

int posixWaitWritable(int fd, int milliseconds) {
  struct pollfd ready = {fd, POLLOUT, 0};
  return ::poll(&ready, 1, milliseconds);
}

bool posixIsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

int posixDuplicateTo(int fd, int target) {
  int result;
  do result = ::dup2(fd, target);
  while (result < 0 && errno == EINTR);
  return result;
}

std::optional<std::string> posixCurrentDirectory() {
  std::unique_ptr<char, decltype(&free)> cwd(::getcwd(nullptr, 0), &free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

constexpr HostServices kPosixHost = {
    posixOpen,
    posixLock,
    posixUnlock,
    posixReadAt,
    posixWriteAt,
    posixFileSize,
    posixClose,
    posixPause,
    posixNow,
    posixMonotonicMillis,
    posixOpenHandle,
    posixCloseHandle,
    posixStatusAt,
    posixReadLink,
    posixListDirectory,
    posixChangeOwner,
    posixEffectiveUser,
    posixAccessOverride,
    posixUserAccount,
    posixFlockFile,
    posixFileSystemType,
    posixInGroup,
    posixReadKernelText,
    posixOpenFilesOf,
    posixAccessAt,
    posixAttributes,
    posixInodeFlags,
    posixFileSystemSpace,
    posixFileSizeLimit,
    posixRenameAt,
    posixRemoveAt,
    posixFlush,
    posixDropCachedPages,
    posixChangeMode,
    posixReadCapabilities,
    posixWriteCapabilities,
    posixAmbientCapabilities,
    posixSetGroups,
    posixSetGroupIds,
    posixSetUserIds,
    posixUserIds,
    posixGroupIds,
    posixLoginGroups,
    posixGroupName,
    posixAccessList,
    posixWrite,
    posixCut,
    posixSeek,
    posixClearNonBlocking,
    posixIsTerminal,
    posixTerminalColumns,
    posixWaitWritable,
    posixIsOpen,
    posixDuplicateTo,
    posixCurrentDirectory,
};

}  // namespace

HostServices host = kPosixHost;

namespace {

const ProcessState kHostReset(ProcessState::Order::kHost, [] { host = kPosixHost; });

}  // namespace

const HostServices& posixHost() { return kPosixHost; }

bool rootAccess() { return host.effectiveUser() == 0 || host.accessOverride(); }
