#pragma once

// The few operating-system services under the data-file layer, gathered in one table so
// that a test can replace an entry: refuse a lock a number of times, fail a transfer,
// fail a step of a path's walk, count pauses instead of sleeping, move the clocks, or
// run as another user. `host` starts out as posixHost().

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The clock and the file offsets are 64 bits on every host: the build asks a 32-bit C
// library for them (_TIME_BITS, _FILE_OFFSET_BITS), since a 32-bit time_t runs out in
// January 2038 and a 32-bit off_t at 2 GiB.
static_assert(sizeof(time_t) == 8, "time_t must be 64 bits: build with _TIME_BITS=64");
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with _FILE_OFFSET_BITS=64");

// A file as the host knows it: its device and inode numbers.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// One name of a directory's listing, and whether the listing says that it is a regular
// file (a hint: the entry may have changed since; false where the host cannot tell).
struct DirectoryEntry {
  std::string name;
  bool regular = false;
};

// The two kinds of record lock the host offers; see the comment in host.cc.
enum class LockKind { kOpenFileDescription, kClassic };

// What a record lock keeps out: an exclusive lock every other lock, a shared lock only
// exclusive ones. A file open for reading only can take shared locks alone.
enum class LockMode { kExclusive, kShared };

// The login name and primary group of a user, as the user database gives them.
struct UserAccount {
  std::string name;
  gid_t group = 0;
};

struct HostServices {
  // openat(2) of the entry `name` of an open directory (or AT_FDCWD); a descriptor, or
  // -1 with errno set. Apart from openHandle so that the sweep of failures can fail the
  // open of a file without failing every step of the walk that found it.
  int (*open)(int directory, const char* name, int flags, mode_t mode);
  // One attempt, never waiting, at a lock of the given kind and mode on `length` bytes
  // from `start`; 0, or -1 with errno set (classifyLockError tells what it means).
  int (*lock)(int fd, int64_t start, int64_t length, LockKind kind, LockMode mode);
  // Releases a lock of that kind on exactly those bytes.
  int (*unlock)(int fd, int64_t start, int64_t length, LockKind kind);
  ssize_t (*readAt)(int fd, void* buffer, size_t size, int64_t offset);
  ssize_t (*writeAt)(int fd, const void* buffer, size_t size, int64_t offset);
  // The file's length in bytes, or -1.
  int64_t (*fileSize)(int fd);
  // Closes a file that open gave. Apart from closeHandle for the same reason as open.
  int (*close)(int fd);
  // Returns after at least this many milliseconds, or sooner once a stop signal has
  // come (host/stop_signals.h).
  void (*pause)(unsigned milliseconds);
  // The current calendar time, seconds since 1970-01-01 00:00:00 UTC.
  int64_t (*now)();
  // Milliseconds on a clock that only goes forward: what the waits, their listeners and
  // the console time against.
  int64_t (*monotonicMillis)();

  // The walk of a path, one directory at a time, has entries of its own, so that each
  // of its steps can fail apart from the opens of the files themselves.
  // openat(2) of the entry `name` of a directory (or AT_FDCWD) as a handle of the walk,
  // mostly O_PATH: a descriptor, or -1 with errno set.
  int (*openHandle)(int directory, const char* name, int flags);
  // Closes a handle of the walk (or a listing's): apart from close so that a walk's
  // handles can be failed, and traced, apart from the files it opens.
  int (*closeHandle)(int fd);
  // fstatat(2): 0, or -1 with errno set.
  int (*statusAt)(int directory, const char* name, struct stat* status, int flags);
  // The target text of the symbolic link that an O_PATH handle names (readlinkat(2)
  // with an empty name): its length, or -1 with errno set.
  ssize_t (*readLink)(int link, char* buffer, size_t size);
  // Every name in a directory, given by any handle of it: nothing, with errno set, when
  // it cannot be opened for reading or read to the end.
  std::optional<std::vector<DirectoryEntry>> (*listDirectory)(int directory);
  // fchown(2): 0, or -1 with errno set.
  int (*changeOwner)(int fd, uid_t owner, gid_t group);
  // The effective user id of the process.
  uid_t (*effectiveUser)();
  // Whether the process may pass over file modes as root does: CAP_DAC_OVERRIDE or
  // CAP_DAC_READ_SEARCH in its effective set.
  bool (*accessOverride)();
  // The passwd entry of a user id (getpwuid_r(3)): its login name and primary group;
  // nothing where there is none, or the user database cannot be read.
  std::optional<UserAccount> (*userAccount)(uid_t user);

  // The run lock: flock(2) of an open file or directory, never waiting. `operation` is
  // LOCK_EX, LOCK_SH or LOCK_UN; 0, or -1 with errno set (EWOULDBLOCK: another holds it;
  // ENOLCK, EINVAL, EOPNOTSUPP: the file system has no such lock; EBADF: fd is a handle
  // that cannot be locked, an O_PATH one).
  int (*flockFile)(int fd, int operation);
  // The type of the file system that fd lies on, as fileSystemMagic gives statfs's
  // f_type, or -1 with errno set.
  int64_t (*fileSystemType)(int fd);
  // Whether the process has group `group`: its effective group or one of its
  // supplementary groups (getegid, getgroups). A list that cannot be read has no group.
  bool (*inGroup)(gid_t group);
  // The whole text of a small file that the kernel makes as it is read (/proc/locks,
  // /proc/PID/stat), read to its end: nothing, with errno set, when it cannot be opened
  // or read (ENOENT: no such file or process; EACCES: refused).
  std::optional<std::string> (*readKernelText)(const char* path);
  // The files that process `pid` has open, by identity: a stat through each entry of
  // /proc/PID/fd (a descriptor closed meanwhile is left out). Nothing, with errno set,
  // when that list cannot be read: ENOENT, no such process (or one this process may not
  // see); EACCES or EPERM, a process of another user, or one that changed its user.
  std::optional<std::vector<FileIdentity>> (*openFilesOf)(int pid);

  // What the kernel refuses beyond the mode bits, for a dry run to ask before the real
  // run meets it (paths/kernel_questions.h).
  // faccessat(2) of the entry `name` of a directory (or AT_FDCWD): whether the process
  // may have the access `mode` (W_OK, X_OK, ...), by its effective ids where `flags`
  // holds AT_EACCESS; 0, or -1 with errno set (EACCES, EPERM for an immutable file,
  // EROFS, EINVAL where the host takes no AT_EMPTY_PATH).
  int (*accessAt)(int directory, const char* name, int mode, int flags);
  // The attributes that statx(2) tells of what fd names (any descriptor, O_PATH too):
  // `known` the STATX_ATTR_ bits the file system keeps (stx_attributes_mask), `set` those
  // the file has (stx_attributes); 0, or -1 with errno set (ENOSYS on a host without
  // statx).
  int (*attributes)(int fd, uint64_t* known, uint64_t* set);
  // The inode flags (FS_APPEND_FL, FS_IMMUTABLE_FL, ...) of a regular file open for
  // reading or writing, by the FS_IOC_GETFLAGS ioctl(2); 0, or -1 with errno set
  // (ENOTTY or EOPNOTSUPP where the file system keeps none).
  int (*inodeFlags)(int fd, int* flags);
  // fstatvfs(2) of what fd names, statvfs(2) of "." for AT_FDCWD: the file system's
  // blocks and inodes, free and in all, and its mount flags; 0, or -1 with errno set.
  int (*fileSystemSpace)(int fd, struct statvfs* space);
  // The process's file size limit in bytes (the soft RLIMIT_FSIZE of getrlimit(2)),
  // past which a write fails with EFBIG; UINT64_MAX where there is none. It cannot fail.
  uint64_t (*fileSizeLimit)();
  // The undo journals' names in the system directory.
  // renameat2(2) of the entry `from` of a directory to the entry `to` of another (or
  // AT_FDCWD), with `flags` 0 (a plain renameat, replacing `to`), RENAME_EXCHANGE (both
  // names must exist; they swap) or RENAME_NOREPLACE (EEXIST where `to` exists): 0, or
  // -1 with errno set; EINVAL (or ENOSYS) where the kernel or the file system has no such
  // flag, EPERM for a sticky directory's entry of another user or an append-only or
  // immutable file or directory, EXDEV across file systems.
  int (*renameAt)(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags);
  // unlinkat(2) of a directory's entry that is no directory: 0, or -1 with errno set
  // (ENOENT where it is gone, EISDIR for a directory, EPERM or EACCES where the
  // directory does not let this process remove it).
  int (*removeAt)(int directory, const char* name);
  // fdatasync(2): the file's data, and what is needed to read it back, on the disk; 0, or
  // -1 with errno set (EIO where the disk lost a write, ENOSPC or EDQUOT on a file
  // system that allocates only then).
  int (*flush)(int fd);
  // posix_fadvise(2) POSIX_FADV_DONTNEED over the whole file: the kernel may drop its
  // cached pages, so that the next read comes from the disk; 0, or -1 with errno set
  // (ESPIPE for a pipe, EBADF).
  int (*dropCachedPages)(int fd);

  // fchmod(2): gives the open file these permission bits; 0, or -1 with errno set.
  int (*changeMode)(int fd, mode_t mode);

  // The identity of a root run (paths/privilege_drop.h), each entry one system call.
  // capget(2): the process's effective, permitted and inheritable capability sets, in
  // that order, each as 64 bits; 0, or -1 with errno set. A host without capabilities
  // has three empty sets.
  int (*readCapabilities)(uint64_t sets[3]);
  // capset(2) of those three sets; 0, or -1 with errno set (EPERM: a set beyond what the
  // permitted set allows).
  int (*writeCapabilities)(const uint64_t sets[3]);
  // prctl(2) PR_CAP_AMBIENT with the operation and capability given: for
  // PR_CAP_AMBIENT_IS_SET 1 or 0, for PR_CAP_AMBIENT_CLEAR_ALL 0; -1 with errno set
  // (EINVAL: a kernel without an ambient set, or a capability it does not know).
  int (*ambientCapabilities)(int operation, int capability);
  // setgroups(2): the supplementary groups; 0, or -1 with errno set (EPERM without
  // CAP_SETGID).
  int (*setGroups)(size_t count, const gid_t* groups);
  // setresgid(2) and setresuid(2): the real, effective and saved ids, -1 for one left
  // as it is; 0, or -1 with errno set (EPERM without CAP_SETGID or CAP_SETUID, for an
  // id the process does not hold already).
  int (*setGroupIds)(gid_t real, gid_t effective, gid_t saved);
  int (*setUserIds)(uid_t real, uid_t effective, uid_t saved);
  // getresuid(2) and getresgid(2): the real, effective and saved ids; 0, or -1 with
  // errno set.
  int (*userIds)(uid_t ids[3]);
  int (*groupIds)(gid_t ids[3]);
  // getgrouplist(3): the groups the user database gives the user `name` at login, its
  // primary group `group` among them (what initgroups would set); nothing, with errno
  // set, where it cannot be read.
  std::optional<std::vector<gid_t>> (*loginGroups)(const char* name, gid_t group);
  // getgrgid_r(3): the name of a group, or nothing where there is none or the group
  // database cannot be read.
  std::optional<std::string> (*groupName)(gid_t group);
  // fgetxattr(2) of the file's POSIX access list ("system.posix_acl_access"), through its
  // name in /proc/self/fd for an O_PATH handle: the list's size (with a null buffer, the
  // size it needs), or -1 with errno set (ENODATA: no list; ENOTSUP: the file system
  // keeps none; ERANGE: the buffer is too small).
  ssize_t (*accessList)(int fd, void* buffer, size_t size);

  // The report, the journals and the console.
  // write(2) at the file's position, once: the bytes it took, or -1 with errno set
  // (EINTR where a signal came first, EAGAIN, EPIPE, ENOSPC, EDQUOT, EIO, EFBIG). The
  // caller carries on after a short or interrupted write as its file's rules say.
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  // ftruncate(2): the file cut to `length` bytes; 0, or -1 with errno set (EINVAL for a
  // file that has no length to cut, a pipe or a terminal; EPERM, EIO, EFBIG).
  int (*cut)(int fd, int64_t length);
  // lseek(2) SEEK_SET: the position that the next write starts at; 0, or -1 with errno
  // set (ESPIPE for a pipe, EINVAL).
  int (*seek)(int fd, int64_t offset);
  // fcntl(2) F_GETFL and F_SETFL: the file's status flags without O_NONBLOCK, so that a
  // file opened without blocking on a FIFO is read and written as any file is; 0, or -1
  // with errno set (EBADF).
  int (*clearNonBlocking)(int fd);
  // isatty(3): whether fd is a terminal (false, with errno set, where it is not).
  bool (*isTerminal)(int fd);
  // The TIOCGWINSZ ioctl(2): the columns of the terminal fd is, 0 where it tells none;
  // -1 with errno set (ENOTTY for what is no terminal).
  int (*terminalColumns)(int fd);
  // poll(2) of fd for writing, for at most `milliseconds`: 1 once it takes bytes (or has
  // failed, which the write then tells), 0 when the time ran out, -1 with errno set
  // (EINTR where a signal came).
  int (*waitWritable)(int fd, int milliseconds);
  // fcntl(2) F_GETFD: whether fd is an open descriptor (false only for EBADF).
  bool (*isOpen)(int fd);
  // dup2(2): `target` made a copy of fd; target, or -1 with errno set.
  int (*duplicateTo)(int fd, int target);
  // getcwd(3): the current directory's host path; nothing, with errno set, where it has
  // none (ENOENT: it was removed; EACCES: a directory above it cannot be read).
  std::optional<std::string> (*currentDirectory)();
};

// The file system type that statfs's f_type holds, as the unsigned 32-bit number that a
// file system's magic is. f_type is a signed word whose width differs between hosts: a
// 32-bit int holds CIFS's 0xFF534D42 as a negative number, a 64-bit long as a positive
// one, and both are the same magic.
template <typename Word>
constexpr int64_t fileSystemMagic(Word fType) {
  return static_cast<int64_t>(static_cast<uint32_t>(fType));
}

extern HostServices host;

// Whether this is a root run, as the host tells it: effective user 0, or a capability
// that passes over file modes. Such a run settles whose identity it takes before it opens
// a file of the BBS, and walks paths by root's rules.
bool rootAccess();

const HostServices& posixHost();
