#pragma once

// Which file a descriptor is, whatever name it was opened by, and the files that the
// program opened as data files, so that no file serves in two roles: a report that is
// the user file under another name (a hard or symbolic link) would be cut to nothing.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/host.h"

// The identity of the open file fd; nothing when the host cannot tell.
std::optional<FileIdentity> identityOf(int fd);

// Notes the open file fd as the data file named `name` (the name as messages show it).
// A file noted again keeps its first name.
void noteDataFile(const std::string& name, int fd);
// The same, for the file of that identity (the open's own look at it).
void noteDataFile(const std::string& name, const FileIdentity& identity);

// The name of the data file noted with this identity; nothing when no data file is it.
std::optional<std::string> dataFileWithIdentity(const FileIdentity& identity);

// The file's kind and permission bits (st_mode), or 0 when the host cannot tell.
mode_t fileModeOf(int fd);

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
