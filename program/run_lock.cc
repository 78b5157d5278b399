#include "program/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "share/dos_path.h"
#include "share/file_identity.h"
#include "share/host.h"
#include "share/process_state.h"
#include "share/shared_file.h"
#include "share/wait_events.h"

namespace {

// File systems on which a flock keeps out the runs of this host only, by their statfs
// type: another host's flock never reaches this one.
struct NetworkFileSystem {
  int64_t type;
  const char* name;
};
constexpr NetworkFileSystem kNetworkFileSystems[] = {
    {0x6969, "NFS"},      {0x517B, "SMB"},      {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"}, {0x65735546, "FUSE"}, {0x01021997, "9p"},
};

// The directory that holds the user file, as the run's walk to it found it: the run
// lock is held on it. Nothing closes it before the process ends, when its destruction
// does.
WalkHandle lockedDirectory(-1);
std::string userFileHostPath;           // the host path that walk resolved
std::optional<FileIdentity> userFile;  // as start-up opened it
UserFileFate watchedFate = UserFileFate::kSame;
std::string uncheckedReason;  // why userFileFate could not look, for kUnchecked

const ProcessState kReset([] {
  lockedDirectory = WalkHandle(-1);
  userFileHostPath.clear();
  userFile.reset();
  watchedFate = UserFileFate::kSame;
  uncheckedReason.clear();
});

void tell(const std::string& text) { stderrLineHook(std::string(programName) + ": " + text); }

// The walk to the user file, with the directory that holds it kept: the file opened
// read-only, with sharedOpen's attempts at a failure that passes.
PathOpen walkToUserFile() {
  const std::string& name = usersDat.file.fileName;
  FileWait wait(WaitFor::kOpen, 0, 0, name.c_str());
  PathOpen found;
  for (int attempt = 1; attempt <= kAttemptLimit; ++attempt) {
    found = openDosPath(name, OpenIntent::kReadOnly, KeepDirectory::kYes);
    if (found.fd >= 0 || found.failure != PathFailure::kPassing || !wait.pauseAfterFailedAttempt()) break;
  }
  return found;
}

enum class Attempts { kHad, kHeldByAnother, kFailed };

// The attempts at a flock of the directory (LOCK_EX, or LOCK_SH let go at once): the
// first, and one after each pause while another holds it. On kFailed errno tells why.
Attempts attemptRunLock(int directory, int operation) {
  for (int attempt = 1;; ++attempt) {
    if (host.lockDirectory(directory, operation) == 0) {
      if (operation == LOCK_SH) host.lockDirectory(directory, LOCK_UN);
      return Attempts::kHad;
    }
    if (errno != EWOULDBLOCK) return Attempts::kFailed;
    if (attempt == kRunLockAttempts) return Attempts::kHeldByAnother;
    host.pause(kRunLockPauseMillis);
  }
}

// The network file system that the directory lies on, if it does.
const char* networkFileSystemOf(int directory) {
  const int64_t type = host.fileSystemType(directory);
  if (type < 0) return nullptr;
  for (const NetworkFileSystem& known : kNetworkFileSystems)
    if (known.type == type) return known.name;
  return nullptr;
}

bool watchReopen(const SharedFile& reopened) {
  if (userFile && identityOf(reopened.descriptor()) == userFile) return true;
  watchedFate = UserFileFate::kReplaced;
  return false;
}

}  // namespace

RunLock takeRunLock() {
  DATAFILE<USERSDATA>& users = usersDat.file;
  lockedDirectory = WalkHandle(-1);
  users.reopenWatch = nullptr;
  userFile = identityOf(users.stream.descriptor());
  watchedFate = UserFileFate::kSame;
  uncheckedReason.clear();

  PathOpen found = walkToUserFile();
  if (found.fd < 0) {
    if (found.refusedLink) noteRefusedLink(*found.refusedLink);
    noteFatalCause(users.fileName, found.hostPath, describePathFailure(found));
    fatalErrorHook("Unable to open: " + users.fileName);
    return RunLock::kFailed;
  }
  const std::optional<FileIdentity> walked = identityOf(found.fd);
  host.close(found.fd);
  lockedDirectory = WalkHandle(found.directory);
  userFileHostPath = found.resolvedPath;
  if (!userFile || walked != userFile) return RunLock::kReplaced;

  switch (attemptRunLock(lockedDirectory.fd(), LOCK_EX)) {
    case Attempts::kHeldByAnother: return RunLock::kOtherRun;
    case Attempts::kFailed:
      // No flock to be had here: the run goes on, as a run did before there was a lock.
      tell("the run lock on the directory of " + users.fileName + " could not be taken (" +
           (lockedDirectory.fd() < 0 ? std::string("the directory could not be opened for reading") : std::strerror(errno)) +
           "): a second run at the same time would not be kept out");
      break;
    case Attempts::kHad:
      if (const char* network = networkFileSystemOf(lockedDirectory.fd()))
        tell(users.fileName + " lies on a network file system (" + network +
             "): the run lock keeps out the runs of this host only, not a run from another host; run "
             "quintarr and quintarr-undo from one host");
      break;
  }
  users.reopenWatch = watchReopen;
  return RunLock::kTaken;
}

bool runLockHeldByAnotherRun() {
  if (!usersDat.file.stream.isOpen()) return false;
  const PathOpen found = walkToUserFile();
  if (found.fd < 0) return false;
  host.close(found.fd);
  const WalkHandle directory(found.directory);
  return directory.fd() >= 0 && attemptRunLock(directory.fd(), LOCK_SH) == Attempts::kHeldByAnother;
}

UserFileFate userFileFate() {
  if (watchedFate != UserFileFate::kSame) return watchedFate;
  struct stat named;
  if (host.statusAt(AT_FDCWD, userFileHostPath.c_str(), &named, 0) != 0) {
    const int error = errno;
    // Nothing under the name, or a file where a directory of the path was.
    if (error == ENOENT || error == ENOTDIR) return UserFileFate::kReplaced;
    uncheckedReason = std::strerror(error);
    return UserFileFate::kUnchecked;
  }
  const SharedFile& users = usersDat.file.stream;
  const std::optional<FileIdentity> held = users.isOpen() ? identityOf(users.descriptor()) : userFile;
  if (!held) {
    uncheckedReason = "the open user file could not be looked at";
    return UserFileFate::kUnchecked;
  }
  return FileIdentity{named.st_dev, named.st_ino} == *held ? UserFileFate::kSame : UserFileFate::kReplaced;
}

std::string describeUserFileFate(UserFileFate fate) {
  const std::string& name = usersDat.file.fileName;
  switch (fate) {
    case UserFileFate::kSame: break;
    case UserFileFate::kReplaced:
      return name + " was replaced during the run: the changes above went to a file that has since been "
                    "replaced, and the file there now has none of them";
    case UserFileFate::kUnchecked: return "Could not check whether " + name + " was replaced: " + uncheckedReason;
  }
  return std::string();
}

std::string describeOtherRun() {
  return "Another run is working on this BBS's user file " + usersDat.file.fileName + "; this run changed nothing";
}
