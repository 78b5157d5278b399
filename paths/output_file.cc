#include "paths/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>

#include "host/host.h"
#include "host/host_errors.h"
#include "host/process_state.h"
#include "host/wait_events.h"
#include "paths/dos_path.h"
#include "text/dos_text.h"

namespace {

// The descriptors of the output files open, closed by closeOpenOutputFiles at process
// end; -1 marks a free slot. A plain array: it must still be there when the exit handlers
// run.
int openOutputFiles[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

const ProcessState kReset(closeOpenOutputFiles);

OutputFile notOpened(PathError why, std::string hostPath) {
  OutputFile file;
  file.opening = std::move(why);
  file.opening.hostPath = std::move(hostPath);
  return file;
}

// Writes what it can of `size` bytes at the file's end, `offset`: there for a journal, at
// the position, which the writes keep there, for the report. What the host's call gives.
ssize_t writeSome(const OutputFile& file, const void* bytes, size_t size, int64_t offset) {
  return file.streamed ? host.write(file.fd, bytes, size) : host.writeAt(file.fd, bytes, size, offset);
}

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

// What is past `length` is taken back, and the report's next write goes there; a file that
// cannot be cut (a pipe) keeps it.
void cutBack(const OutputFile& file, int64_t length) {
  if (host.cut(file.fd, length) == 0 && file.streamed) static_cast<void>(host.seek(file.fd, length));
}

}  // namespace

OutputFile openOutputFile(OutputIntent intent, const OutputName& where) {
  int* slot = std::find(std::begin(openOutputFiles), std::end(openOutputFiles), -1);
  // Opened only where it can be kept, so that the exit handler closes it.
  if (slot == std::end(openOutputFiles)) {
    PathError full;
    full.failure = PathFailure::kNoSlot;
    return notOpened(std::move(full), where.hostPath);
  }
  OutputFile file;
  if (intent == OutputIntent::kReport) {
    PathOpen opened = openDosPath(where.name, OpenIntent::kWriteText);
    if (opened.fd < 0) {
      std::string reached = opened.hostPath;
      return notOpened(std::move(static_cast<PathError&>(opened)), std::move(reached));
    }
    file.fd = opened.fd;
    file.created = opened.created;
    file.opening.hostPath = std::move(opened.hostPath);
  } else {
    const bool create = intent == OutputIntent::kNewJournal;
    const int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | (create ? O_CREAT | O_EXCL : O_NONBLOCK);
    file.fd = host.open(where.directory, where.name.c_str(), flags, 0600);
    if (file.fd < 0) return notOpened(hostFailure(errno), where.hostPath);
    file.created = create;
    file.opening.hostPath = where.hostPath;
    if (create && rootAccess()) {
      // The nodes and the sysop run as the BBS's user: what root makes for them is theirs,
      // as the directory it lies in is. Where the host will not have it, it stays root's.
      struct stat owner;
      if (host.statusAt(where.directory, "", &owner, AT_EMPTY_PATH) == 0)
        static_cast<void>(host.changeOwner(file.fd, owner.st_uid, owner.st_gid));
    }
  }
  // Opened without blocking, so that a FIFO nobody reads fails at once; one with a
  // reader is written to as a file is.
  if (intent != OutputIntent::kNewJournal) static_cast<void>(host.clearNonBlocking(file.fd));
  file.streamed = intent == OutputIntent::kReport;
  *slot = file.fd;
  return file;
}

bool cutOutputFile(OutputFile& file) {
  if (!file) {
    errno = EBADF;
    return false;
  }
  if (host.cut(file.fd, 0) == 0) {
    file.length = 0;
    return true;
  }
  // What is no regular file (a terminal, /dev/null, a pipe) has nothing to cut.
  const int error = errno;
  struct stat status;
  if (host.statusAt(file.fd, "", &status, AT_EMPTY_PATH) == 0 && !S_ISREG(status.st_mode)) return true;
  errno = error;
  return false;
}

PieceWrite writeTextLine(OutputFile& file, std::string_view text) {
  if (!file) return {};
  std::string converted;
  appendDosText(converted, text);
  std::string_view left = converted;
  FileWait wait(WaitFor::kWrite, file.length, static_cast<uint32_t>(converted.size()));
  for (int failures = 0; !left.empty();) {
    const ssize_t n =
        writeSome(file, left.data(), left.size(), file.length + static_cast<int64_t>(converted.size() - left.size()));
    if (n > 0) {
      left.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    const int error = n < 0 ? errno : 0;
    if (error == EINTR) continue;
    if ((error != 0 && classifyWriteError(error) == WriteFailure::kPermanent) || ++failures >= kAttemptLimit ||
        !wait.pauseAfterFailedAttempt()) {
      // The part that went out is taken back.
      cutBack(file, file.length);
      return {false, error};
    }
  }
  file.length += static_cast<int64_t>(converted.size());
  return {};
}

PieceWrite appendPiece(OutputFile& file, const void* bytes, size_t size) {
  if (!file) return {false, EBADF};
  const ssize_t written = writeSome(file, bytes, size, file.length);
  if (written == static_cast<ssize_t>(size)) {
    file.length += static_cast<int64_t>(size);
    return {};
  }
  const PieceWrite failure = failedWrite(file.fd, size, file.length, written);
  // A piece in part is no piece: the file goes back to its last whole one.
  if (written > 0) cutBack(file, file.length);
  return failure;
}

PieceWrite overwritePiece(OutputFile& file, int64_t offset, const void* bytes, size_t size) {
  if (!file) return {false, EBADF};
  const ssize_t written = host.writeAt(file.fd, bytes, size, offset);
  if (written == static_cast<ssize_t>(size)) return {};
  return failedWrite(file.fd, size, offset, written);
}

int flushOutputFile(const OutputFile& file) {
  if (!file) return EBADF;
  return host.flush(file.fd) == 0 ? 0 : errno;
}

int dropOutputCache(const OutputFile& file) {
  if (!file) return EBADF;
  return host.dropCachedPages(file.fd) == 0 ? 0 : errno;
}

bool readOutputPiece(const OutputFile& file, int64_t offset, void* bytes, size_t size) {
  if (!file) {
    errno = EBADF;
    return false;
  }
  const ssize_t read = host.readAt(file.fd, bytes, size, offset);
  if (read == static_cast<ssize_t>(size)) return true;
  if (read >= 0) errno = 0;
  return false;
}

void outputFileNamed(OutputFile& file, std::string hostPath) { file.opening.hostPath = std::move(hostPath); }

void closeOutputFile(OutputFile& file) {
  if (!file) return;
  int* slot = std::find(std::begin(openOutputFiles), std::end(openOutputFiles), file.fd);
  // One the exit handler closed already is not closed again: its number may be another
  // file's by now.
  if (slot != std::end(openOutputFiles)) {
    *slot = -1;
    host.close(file.fd);
  }
  file.fd = -1;
}

void closeOpenOutputFiles() {
  for (int& fd : openOutputFiles) {
    if (fd < 0) continue;
    host.close(fd);
    fd = -1;
  }
}
