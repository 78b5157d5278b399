/*
 * Maps errno values to what a caller can do; an unlisted value counts as passing for opens and
 * writes, but as unavailable for locks.
 */
#include "share/host_errors.h"

#include <cerrno>

OpenFailure classifyOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENXIO:
    case ENODEV:
    case ENAMETOOLONG:
    case EROFS:
    case EACCES:
    case EPERM:
      return OpenFailure::kPermanent;
    default:
      return OpenFailure::kPassing;
  }
}

LockFailure classifyLockError(int error) {
  // EACCES means contention here, though permanent for an open.
  return error == EAGAIN || error == EACCES ? LockFailure::kHeld : LockFailure::kUnavailable;
}

WriteFailure classifyWriteError(int error) {
  return error == EFBIG ? WriteFailure::kPermanent : WriteFailure::kPassing;
}
