#pragma once

// What an errno from the host means to the layers above. These are the only functions
// that look at errno values; callers branch on their answers.

#include <cerrno>

enum class OpenFailure {
  kMissing,    // ENOENT: the entry, or a directory on its path, does not exist
  kPermanent,  // waiting cannot help: not a directory, a loop of links, refused, ...
  kPassing,    // may pass by waiting: no free descriptor, I/O error, interrupted, ...
};

// What a failed open(2) means. ENOENT is missing; ENOTDIR (a directory on the path is
// a file), EISDIR, ELOOP, ENXIO, ENODEV, ENAMETOOLONG, EROFS, EACCES and EPERM are
// permanent; on the host EACCES and EPERM are permissions, not another node's sharing.
// Everything else is passing.
OpenFailure classifyOpenError(int error);

enum class CreateFailure {
  kTaken,      // EEXIST: something took the name since it was looked for
  kPermanent,  // as classifyOpenError says (missing included)
  kPassing,
};

// What a failed exclusive create (O_CREAT | O_EXCL) means.
CreateFailure classifyCreateError(int error);

enum class ListFailure {
  kSearchOnly,  // EACCES, EPERM: search without read permission; a name can be looked up
  kPermanent,   // waiting cannot help, as for an open
  kPassing,     // may pass by waiting, as for an open
};

// What a directory that cannot be listed means.
ListFailure classifyListError(int error);

enum class LockFailure {
  kHeld,         // another owner holds some of the bytes: wait and try again
  kUnavailable,  // locks cannot be had on this file at all (ENOLCK, EOPNOTSUPP, ...)
};

// What a failed lock attempt means: EAGAIN and EACCES are a lock held by another owner;
// anything else is a lock that cannot be had.
LockFailure classifyLockError(int error);

enum class WriteFailure {
  kPermanent,  // waiting cannot help: the file would pass the process's size limit
  kPassing,    // may pass by waiting: a full disk, a quota, an I/O error, ...
};

// What a failed write(2) means. EFBIG (the file size limit, as `ulimit -f` sets it) is
// permanent; everything else is passing, a full file system included.
WriteFailure classifyWriteError(int error);
