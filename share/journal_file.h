#pragma once

// Binary files that the program writes in whole pieces, such as the undo journal
// QUINTARR.UND: nothing is buffered in the program, and each piece goes to the end of
// the file in one write, or not at all: a piece that the file took only in part is cut
// off again at once, so that the file holds whole pieces only, whatever ends the process
// next. One such file is open at a time; the exit handler closes it (closeOpenJournalFile).
// Every call goes through the host table (share/host.h).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "share/dos_path.h"

struct JournalFile {
  int fd = -1;
  // Why the open failed, when it did (describePathFailure tells it in words).
  PathError openFailure;
  bool created = false;  // the open made the file
  int64_t length = 0;    // the bytes it holds since it was cut
  std::string hostPath;  // the host path the open reached, open or not (PathError::hostPath)
  explicit operator bool() const { return fd >= 0; }
};

// How openJournalAt opens the entry.
enum class JournalOpen {
  // A new file, made by this open (O_CREAT | O_EXCL | O_NOFOLLOW), readable and writable
  // by its owner alone until it is given its mode; where root makes it, it is given the
  // owner and group of its directory, as every file root makes for the BBS is.
  kCreateNew,
  // The file that is there, never through a symbolic link (O_NOFOLLOW) and without
  // blocking on a FIFO; never cut.
  kExisting,
};

// Opens the entry `name` of the directory (a descriptor, or AT_FDCWD) for reading and
// writing, as `how` says; `hostPath` is how messages name it. Not open, with
// openFailure set, when it cannot be opened, or when another is open already (EMFILE).
JournalFile openJournalAt(int directory, const std::string& name, JournalOpen how, std::string hostPath);

// The file's kind and permission bits (st_mode), or 0 when the host cannot tell.
mode_t fileModeOf(int fd);

// Cuts the file to zero length. False when it could not be cut.
bool cutJournalFile(JournalFile& file);

// How the write of a piece ended: whole, or not at all, with the errno of the failure
// (0 when the file took fewer bytes without an error).
struct PieceWrite {
  bool written = true;
  int error = 0;
};

// Writes `size` bytes at the end of the file in one write of the host's, never tried
// again: what a failed or short write left is cut off. A short write's reason is the
// one the kernel would give the rest: EFBIG past the file size limit, ENOSPC on a disk
// with no block free.
PieceWrite appendPiece(JournalFile& file, const void* bytes, size_t size);

// Writes `size` bytes over what the file holds at `offset`, in one write of the host's;
// a short one's reason as above.
PieceWrite overwritePiece(JournalFile& file, int64_t offset, const void* bytes, size_t size);

// Flushes what the file holds to the disk (the host's flush); 0, or the errno of the
// failure.
int syncJournalFile(const JournalFile& file);

// Lets the host drop the file's cached pages, so that what is read next comes from the
// disk; 0, or the errno of the failure.
int dropJournalCache(const JournalFile& file);

// Reads `size` bytes at `offset` in one read of the host's: true when all of them came,
// false with errno set (0 for a read that came back short).
bool readJournalPiece(const JournalFile& file, int64_t offset, void* bytes, size_t size);

void closeJournalFile(JournalFile& file);
// Closes the file that is still open, if any; for the exit handler.
void closeOpenJournalFile();

// ---- reading: a journal named on the command line, by its host path -------------

// Opens the host path for reading only, without blocking on a FIFO and without taking a
// terminal: a descriptor, or -1 with errno set.
int openForReading(const char* hostPath);

// What an open file is, as the host describes it (fstat), so that a file can be told
// to have changed between two looks.
struct FileLook {
  bool regular = false;
  int64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  int64_t modifiedNanos = 0, changedNanos = 0;
  bool operator==(const FileLook&) const = default;
};
// Nothing, with errno set, when the host cannot tell.
std::optional<FileLook> lookAt(int fd);
