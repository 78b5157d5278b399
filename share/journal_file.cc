#include "share/journal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "share/host.h"
#include "share/process_state.h"

namespace {

// The descriptor of the file open for writing, closed by closeOpenJournalFile at process
// end; -1 when none is. A plain int: it must still be there when the exit handlers run.
int openDescriptor = -1;

// How a write of `size` bytes at `offset` that moved `written` of them failed. A write
// that the file took only in part gives no errno; its reason is the one the kernel
// would give the rest, found from what it counts: EFBIG where the piece passes the file
// size limit, ENOSPC where the disk has no block free for this process; else none (0),
// told as bytes that the file did not take.
PieceWrite failedWrite(int fd, size_t size, int64_t offset, ssize_t written) {
  if (written < 0) return {false, errno};
  if (static_cast<uint64_t>(offset) + size > host.fileSizeLimit()) return {false, EFBIG};
  struct statvfs space;
  if (host.fileSystemSpace(fd, &space) == 0 && space.f_blocks > 0 && space.f_bavail == 0) return {false, ENOSPC};
  return {false, 0};
}

}  // namespace

JournalFile openJournalAt(int directory, const std::string& name, JournalOpen how, std::string hostPath) {
  JournalFile file;
  file.hostPath = std::move(hostPath);
  if (openDescriptor >= 0) {
    file.openFailure = hostFailure(EMFILE);
    return file;
  }
  const bool create = how == JournalOpen::kCreateNew;
  // Opened without blocking, so that a FIFO nobody reads fails at once.
  const int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | (create ? O_CREAT | O_EXCL : O_NONBLOCK);
  const int fd = host.open(directory, name.c_str(), flags, 0600);
  if (fd < 0) {
    file.openFailure = hostFailure(errno);
    file.openFailure.hostPath = file.hostPath;
    return file;
  }
  if (!create) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  } else if (rootAccess()) {
    // The nodes and the sysop run as the BBS's user: what root makes for them is theirs,
    // as the directory it lies in is. Where the host will not have it, it stays root's.
    struct stat owner;
    if (host.statusAt(directory, "", &owner, AT_EMPTY_PATH) == 0)
      static_cast<void>(host.changeOwner(fd, owner.st_uid, owner.st_gid));
  }
  file.fd = openDescriptor = fd;
  file.created = create;
  return file;
}

mode_t fileModeOf(int fd) {
  struct stat status;
  return fd >= 0 && ::fstat(fd, &status) == 0 ? status.st_mode : 0;
}


// An open leaves length at 0 even when the file already holds bytes, so the cut has to come before
// the first append, which would otherwise write over the old content from offset 0.
bool cutJournalFile(JournalFile& file) {
  if (!file || ::ftruncate(file.fd, 0) != 0) return false;
  file.length = 0;
  return true;
}

PieceWrite appendPiece(JournalFile& file, const void* bytes, size_t size) {
  if (!file) return {false, EBADF};
  const ssize_t written = host.writeAt(file.fd, bytes, size, file.length);
  if (written == static_cast<ssize_t>(size)) {
    file.length += static_cast<int64_t>(size);
    return {};
  }
  const PieceWrite failure = failedWrite(file.fd, size, file.length, written);
  // A piece in part is no piece: the file goes back to its last whole one.
  if (written > 0) static_cast<void>(::ftruncate(file.fd, static_cast<off_t>(file.length)));
  return failure;
}

PieceWrite overwritePiece(JournalFile& file, int64_t offset, const void* bytes, size_t size) {
  if (!file) return {false, EBADF};
  const ssize_t written = host.writeAt(file.fd, bytes, size, offset);
  if (written == static_cast<ssize_t>(size)) return {};
  return failedWrite(file.fd, size, offset, written);
}

int syncJournalFile(const JournalFile& file) {
  if (!file) return EBADF;
  return host.flush(file.fd) == 0 ? 0 : errno;
}

int dropJournalCache(const JournalFile& file) {
  if (!file) return EBADF;
  return host.dropCachedPages(file.fd) == 0 ? 0 : errno;
}

bool readJournalPiece(const JournalFile& file, int64_t offset, void* bytes, size_t size) {
  if (!file) {
    errno = EBADF;
    return false;
  }
  const ssize_t read = host.readAt(file.fd, bytes, size, offset);
  if (read == static_cast<ssize_t>(size)) return true;
  if (read >= 0) errno = 0;
  return false;
}

void closeJournalFile(JournalFile& file) {
  if (!file) return;
  // Cleared so that closeOpenJournalFile does not close this number again, which a later open may
  // have been given.
  if (file.fd == openDescriptor) openDescriptor = -1;
  host.close(file.fd);
  file.fd = -1;
}

void closeOpenJournalFile() {
  if (openDescriptor < 0) return;
  host.close(openDescriptor);
  openDescriptor = -1;
}

namespace {

const ProcessState kReset(closeOpenJournalFile);

}  // namespace

int openForReading(const char* hostPath) {
  const int fd = host.open(AT_FDCWD, hostPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::optional<FileLook> lookAt(int fd) {
  struct stat status;
  if (host.statusAt(fd, "", &status, AT_EMPTY_PATH) != 0) return std::nullopt;
  FileLook look;
  look.regular = S_ISREG(status.st_mode);
  look.size = static_cast<int64_t>(status.st_size);
  look.device = status.st_dev;
  look.inode = status.st_ino;
  look.modifiedNanos = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  look.changedNanos = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
  return look;
}
