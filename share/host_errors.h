#pragma once

// What an errno from the host means to the layers above. These are the only functions
// that look at errno values; callers branch on their answers.

enum class OpenFailure {
  kPermanent,  // waiting cannot help: missing, a directory, a loop of links, refused, ...
  kPassing,    // may pass by waiting: no free descriptor, I/O error, interrupted, ...
};

// What a failed open(2) means. ENOENT and ENOTDIR (the file or a directory on its path
// does not exist), EISDIR, ELOOP, ENXIO, ENODEV, ENAMETOOLONG, EROFS, EACCES and EPERM
// are permanent; on the host EACCES and EPERM are permissions, not another node's
// sharing. Everything else is passing.
OpenFailure classifyOpenError(int error);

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
