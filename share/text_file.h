#pragma once

// Text files the program writes, such as the report QUINTARR.OUT. Nothing is buffered
// in the program: each line reaches the file in one write, with every '\n' as "\r\n",
// so that the file holds every line written even if the process is killed. A line that
// cannot be written whole is cut off again, so that the file ends with its last whole
// line. Each file
// stays on a list of open text files until it is closed, so that the exit handler can
// close what a fatal end left open.

#include <cstdint>
#include <string_view>

#include "share/dos_path.h"

// An open text file; not open when fd is -1.
struct TextFile {
  int fd = -1;
  // Why the open failed, when it did (describePathFailure tells it in words), the
  // symbolic link it would not follow included; kNone for a file that is open.
  PathError openFailure;
  int64_t length = 0;  // the bytes written to it since it was opened
  bool created = false;  // the open made the file
  std::string hostPath;  // the host path the open reached, open or not (PathError::hostPath)
  explicit operator bool() const { return fd >= 0; }
};

// Opens a text file, given by its DOS name (see openDosPath), for writing: created, or an
// existing one opened as it is, never cut, so that the caller can first make sure that
// the file may be cut (cutTextFile). Not open when it cannot be opened.
TextFile openTextFile(const char* dosName);
// Cuts the open text file to zero length. False when a regular file could not be cut;
// other files (a terminal, /dev/null, a pipe) have nothing to cut and are taken as they
// are.
bool cutTextFile(const TextFile& file);
// How the write of a line ended: whole, or not at all, with the errno of the last
// failure (0 when the file took no more bytes without giving an error).
struct LineWrite {
  bool written = true;
  int error = 0;
};

// Writes text to the file, each '\n' as "\r\n", in one write when the file takes it. A
// write that fails or falls short is carried on with the bytes still to be written
// after a pause, up to kAttemptLimit failures, as a record transfer is; a failure that
// waiting cannot mend (classifyWriteError) gives up at once, and so does every failure
// once a stop signal has come (share/wait_events.h). A line given up is cut
// off the file again, so that it ends with the last whole line.
LineWrite writeTextLine(TextFile& file, std::string_view text);
void closeTextFile(const TextFile& file);
// Closes every text file still open; for the exit handler.
void closeOpenTextFiles();
