/*
 * Maps errno values to failure kinds; the create and list classifiers take out their own cases
 * first and let classifyOpenError decide the rest.
 */
#include "host/host_errors.h"

#include <cerrno>

OpenFailure classifyOpenError(int error) {
  switch (error) {
    case ENOENT: return OpenFailure::kMissing;
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENXIO:
    case ENODEV:
    case ENAMETOOLONG:
    case EROFS:
    case EACCES:
    case EPERM: return OpenFailure::kPermanent;
    default: return OpenFailure::kPassing;
  }
}

CreateFailure classifyCreateError(int error) {
  if (error == EEXIST) return CreateFailure::kTaken;
  // ENOENT lands in kPermanent here: classifyOpenError answers kMissing, which is not kPassing.
  return classifyOpenError(error) == OpenFailure::kPassing ? CreateFailure::kPassing : CreateFailure::kPermanent;
}

ListFailure classifyListError(int error) {
  // Tested first, since classifyOpenError would count both as kPermanent.
  if (error == EACCES || error == EPERM) return ListFailure::kSearchOnly;
  return classifyOpenError(error) == OpenFailure::kPassing ? ListFailure::kPassing : ListFailure::kPermanent;
}

LockFailure classifyLockError(int error) {
  return error == EAGAIN || error == EACCES ? LockFailure::kHeld : LockFailure::kUnavailable;
}

WriteFailure classifyWriteError(int error) {
  return error == EFBIG ? WriteFailure::kPermanent : WriteFailure::kPassing;
}
