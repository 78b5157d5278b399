#pragma once

// What a writer's open would do, found without creating, cutting, writing or locking
// anything: for a run that only shows what it would do. Each question is asked of the
// kernel under the process's effective identity, the one the writer would have, so that
// a refusal the writer would meet (a file or directory it may not write, a read-only
// mount) is met here too.

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string_view>

#include "paths/dos_path.h"
#include "paths/file_identity.h"
#include "paths/kernel_questions.h"

// Why the writer's open of the data file at dosPath would fail, given that an open of it
// for reading only gave `opened` (its descriptor, or -1) and otherwise `failure`; kNone
// when it would succeed. A file that is there must be writable; a missing one is created
// by the writer, which the directory that would hold it must allow. `created` is set when
// the writer would create the file.
PathError writerOpenRefusal(std::string_view dosPath, int opened, const PathError& failure, bool& created);

// What an open for writing of the text file dosName in the current directory would
// find: why it would fail (kNone when it would not), and the existing file's identity.
// A file is writable when this process may write it; a missing one when it may create
// entries in the current directory.
struct TextFileProbe {
  PathError why;
  std::optional<FileIdentity> identity;  // of the file that is there
  // The file that is there is a FIFO: the writer's open succeeds only while something
  // reads it, which cannot be known without opening it.
  bool fifo = false;
  mode_t mode = 0;         // of the file that is there: its kind and permission bits; 0 when none
  uint64_t bytesHeld = 0;  // the bytes of the disk that the file there holds
  // The room on the file system where the file is, or would be created; none when the
  // host cannot tell.
  std::optional<FreeSpace> space;
};
TextFileProbe textFileProbe(const char* dosName);
