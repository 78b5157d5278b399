#pragma once

// What a writer's open would do, found without creating, cutting, writing or locking
// anything: for a run that only shows what it would do.

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <string_view>

#include "share/dos_path.h"
#include "share/file_identity.h"

// Whether an open that creates a missing file would create the file at dosPath, given
// that an open of the existing file failed with `failure`: the file is missing and the
// directory that would hold it is there.
bool wouldCreate(std::string_view dosPath, const PathError& failure);

// What an open for writing of the text file dosName in the current directory would
// find: why it would fail (kNone when it would not), and the existing file's identity.
// A file is writable when this process may write it; a missing one when it may create
// entries in the current directory.
struct TextFileProbe {
  PathError why;
  std::optional<FileIdentity> identity;  // of the file that is there
  mode_t mode = 0;                       // its kind and permission bits (st_mode); 0 when none
};
TextFileProbe textFileProbe(const char* dosName);

// Whether an exclusive lock on `length` bytes of the open file from `start` would be
// refused now because another owner holds some of them, asked without taking any lock.
// False as well when the host cannot tell.
bool lockWouldBeRefused(int fd, int64_t start, int64_t length);
