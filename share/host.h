#pragma once

// The few operating-system services under the data-file layer, gathered in one table so
// that a test can replace an entry: refuse a lock a number of times, fail a transfer,
// or count pauses instead of sleeping. `host` starts out as posixHost().

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The two kinds of record lock the host offers; see the comment in host.cc.
enum class LockKind { kOpenFileDescription, kClassic };

// What a record lock keeps out: an exclusive lock every other lock, a shared lock only
// exclusive ones. A file open for reading only can take shared locks alone.
enum class LockMode { kExclusive, kShared };

struct HostServices {
  // openat(2) of the entry `name` of an open directory (or AT_FDCWD); a descriptor, or
  // -1 with errno set.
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
  int (*close)(int fd);
  // Returns after at least this many milliseconds.
  void (*pause)(unsigned milliseconds);
  // The current calendar time, seconds since 1970-01-01 00:00:00 UTC.
  int64_t (*now)();
};

extern HostServices host;

const HostServices& posixHost();
