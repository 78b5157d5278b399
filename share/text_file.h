#pragma once

// Text files the program writes, such as the report QUINTARR.OUT. Nothing is buffered
// in the program: each line reaches the file in one write, with every '\n' as "\r\n",
// so that the file holds every line written even if the process is killed. Each file
// stays on a list of open text files until it is closed, so that the exit handler can
// close what a fatal end left open.

#include <string_view>

#include "share/dos_path.h"

// An open text file; not open when fd is -1.
struct TextFile {
  int fd = -1;
  // Why the open failed, when it did (describePathFailure tells it in words), the
  // symbolic link it would not follow included; kNone for a file that is open.
  PathError openFailure;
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
// Writes text to the file in one write, each '\n' as "\r\n". Errors are not reported:
// nothing a caller could do about them would help the run.
void writeTextLine(const TextFile& file, std::string_view text);
void closeTextFile(const TextFile& file);
// Closes every text file still open; for the exit handler.
void closeOpenTextFiles();
