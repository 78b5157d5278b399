#include "program/run_lock.h"

#include <cerrno>
#include <optional>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "share/file_identity.h"
#include "share/host.h"
#include "share/host_errors.h"
#include "share/shared_file.h"

namespace {

// The descriptor that holds the lock: nothing closes it before the process ends, when
// its destruction does.
SharedFile lockFile;
LockKind lockKind = LockKind::kOpenFileDescription;
std::optional<FileIdentity> userFile;  // as start-up opened it
UserFileFate watchedFate = UserFileFate::kSame;

int lockOnce(LockKind kind) { return host.lock(lockFile.descriptor(), kRunLockOffset, 1, kind, LockMode::kExclusive); }

bool watchReopen(const SharedFile& reopened) {
  if (identityOf(reopened.descriptor()) != userFile) {
    watchedFate = UserFileFate::kReplaced;
    return false;
  }
  // Closing the old descriptor let a classic lock go.
  if (lockKind == LockKind::kClassic && lockOnce(LockKind::kClassic) != 0) {
    watchedFate = UserFileFate::kLockLost;
    return false;
  }
  return true;
}

}  // namespace

RunLock takeRunLock() {
  DATAFILE<USERSDATA>& users = usersDat.file;
  userFile = identityOf(users.stream.descriptor());
  watchedFate = UserFileFate::kSame;
  lockFile = sharedOpen(users.fileName.c_str(), "r+b", kDenyNone);
  if (!lockFile.isOpen()) {
    fatalErrorHook("Unable to open: " + users.fileName);
    return RunLock::kFailed;
  }
  if (!userFile || identityOf(lockFile.descriptor()) != userFile) return RunLock::kReplaced;
  lockKind = LockKind::kOpenFileDescription;
  int locked = lockOnce(lockKind);
  if (locked != 0 && classifyLockError(errno) == LockFailure::kUnavailable) {
    // No open-file-description locks on this file; classic locks meet the same locks.
    lockKind = LockKind::kClassic;
    locked = lockOnce(lockKind);
  }
  if (locked == 0) {
    users.reopenWatch = watchReopen;
    return RunLock::kTaken;
  }
  if (classifyLockError(errno) == LockFailure::kHeld) return RunLock::kOtherRun;
  fatalErrorHook("Unable to lock: " + users.fileName);
  return RunLock::kFailed;
}

UserFileFate userFileFate() {
  if (watchedFate != UserFileFate::kSame) return watchedFate;
  // The file that the name leads to now. Closing this descriptor lets a classic run lock
  // go, which no longer matters once the pass is over.
  const SharedFile now = sharedOpen(usersDat.file.fileName.c_str(), "rb", kDenyNone);
  return now.isOpen() && identityOf(now.descriptor()) == userFile ? UserFileFate::kSame : UserFileFate::kReplaced;
}

std::string describeUserFileFate(UserFileFate fate) {
  const std::string& name = usersDat.file.fileName;
  switch (fate) {
    case UserFileFate::kSame: break;
    case UserFileFate::kReplaced:
      return name + " was replaced during the run: the changes above went to a file that has since been "
                    "replaced, and the file there now has none of them";
    case UserFileFate::kLockLost:
      return "Another run took this BBS's user file " + name + " while this run reopened it; the pass stopped here";
  }
  return std::string();
}

std::string describeOtherRun() {
  return "Another run is working on this BBS's user file " + usersDat.file.fileName + "; this run changed nothing";
}
