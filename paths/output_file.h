#pragma once

// The files the programs write whole pieces into: the report QUINTARR.OUT and the undo
// journals QUINTARR.UNN and QUINTARR.UND. Nothing is buffered in the program: each piece
// reaches the file in the host's writes, at the file's end, and a piece that the file
// took only in part is cut off again, so that the file holds whole pieces only, whatever
// ends the process next. A journal, always a regular file, is written at its length (the
// host's writeAt); the report at the descriptor's position (the host's write), for it may
// be a FIFO or a terminal, which have no length to write at. Every open file stays in one
// table of open output files until it is closed, so that the exit handler closes what a
// fatal end left open. Every call goes through the host table (host/host.h).

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "paths/path_walk.h"

// An open output file; not open when fd is -1.
struct OutputFile {
  int fd = -1;
  // How its open went: kNone once open, else why it failed (describePathFailure tells it
  // in words), the symbolic link it would not follow included. Its hostPath is the one
  // host path of the file, open or not: where the open reached, and after a rename of the
  // open file its new name (outputFileNamed).
  PathError opening;
  bool created = false;   // the open made the file
  bool streamed = false;  // the report: written at the descriptor's position
  int64_t length = 0;     // the bytes of whole pieces it holds since it was opened or cut
  explicit operator bool() const { return fd >= 0; }
  const std::string& hostPath() const { return opening.hostPath; }
};

// How openOutputFile opens the file.
enum class OutputIntent {
  // The report, by its DOS name (see openDosPath, OpenIntent::kWriteText): created, or
  // the existing one opened as it is, never cut, so that the caller can first make sure
  // that it may be cut (cutOutputFile); opened without blocking, so that a FIFO nobody
  // reads fails at once, and written to as any file is once open.
  kReport,
  // A journal, the entry of a directory: a new file made by this open (O_CREAT | O_EXCL |
  // O_NOFOLLOW), readable and writable by its owner alone until it is given its mode;
  // where root makes it, it is given the owner and group of its directory, as every file
  // root makes for the BBS is.
  kNewJournal,
  // A journal, the entry of a directory that is there: never through a symbolic link
  // (O_NOFOLLOW) and without blocking on a FIFO; never cut. Open for reading too.
  kJournalInPlace,
};

// Where the file is: a DOS name for kReport; for a journal, the entry `name` of an open
// directory (or AT_FDCWD), with the host path that messages give it.
struct OutputName {
  std::string name;
  int directory = AT_FDCWD;
  std::string hostPath;
};

// Opens the file as `intent` says. Not open when it cannot be opened, `opening` telling
// why; a table of open output files with no free slot is told as that (kNoSlot), never
// as a failure of the host's.
OutputFile openOutputFile(OutputIntent intent, const OutputName& where);

// Cuts the open file to zero length. False, with errno set, when a regular file could not
// be cut; other files (a terminal, /dev/null, a pipe) have nothing to cut and are taken
// as they are.
bool cutOutputFile(OutputFile& file);

// How a write ended: whole, or not at all, with the errno of the failure (0 when the file
// took fewer bytes without an error).
struct PieceWrite {
  bool written = true;
  int error = 0;
};

// The report's line: `text` with each '\n' as "\r\n", in one write when the file takes
// it. A write that fails or falls short is carried on with the bytes still to be written
// after a pause, up to kAttemptLimit failures, as a record transfer is; a failure that
// waiting cannot mend (classifyWriteError) gives up at once, and so does every failure
// once a stop signal has come (host/wait_events.h). A line given up is cut off the file
// again, so that it ends with the last whole line.
PieceWrite writeTextLine(OutputFile& file, std::string_view text);

// The journal's piece: `size` bytes at the end of the file in one write of the host's,
// never tried again: what a failed or short write left is cut off. A short write's reason
// is the one the kernel would give the rest: EFBIG past the file size limit, ENOSPC on a
// disk with no block free.
PieceWrite appendPiece(OutputFile& file, const void* bytes, size_t size);

// Writes `size` bytes over what the file holds at `offset`, in one write of the host's;
// a short one's reason as above.
PieceWrite overwritePiece(OutputFile& file, int64_t offset, const void* bytes, size_t size);

// Flushes what the file holds to the disk (the host's flush); 0, or the errno of the
// failure.
int flushOutputFile(const OutputFile& file);

// Lets the host drop the file's cached pages, so that what is read next comes from the
// disk; 0, or the errno of the failure.
int dropOutputCache(const OutputFile& file);

// Reads `size` bytes at `offset` in one read of the host's: true when all of them came,
// false with errno set (0 for a read that came back short).
bool readOutputPiece(const OutputFile& file, int64_t offset, void* bytes, size_t size);

// From now on the file is told by this host path: a journal that took its name at the
// first change, or, in a dry run, the file that the real run would open.
void outputFileNamed(OutputFile& file, std::string hostPath);

// Closes the file, once: a file that is not open, or was closed already, is left alone.
void closeOutputFile(OutputFile& file);
// Closes every output file still open; for the exit handler.
void closeOpenOutputFiles();
