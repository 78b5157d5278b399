#pragma once

// DOS paths on the host: the current directory in DOS form, and the one place where a
// DOS path of the program becomes a path on the host.

#include <string>
#include <string_view>

// What became of a DOS path on the host.
enum class PathStatus {
  kFound,      // every component exists
  kMissing,    // the directories exist; the last component does not, and may be created
  kNotFound,   // a directory is missing, or the file is missing from a directory that
               // cannot be listed (where nothing is ever created)
  kAmbiguous,  // a component matches two or more entries that differ only in case
  kBusy,       // a directory could not be read for a reason that may pass (EMFILE, ...)
};

struct HostPath {
  std::string path;  // the host path to open
  PathStatus status = PathStatus::kFound;
};

// Maps a DOS path to the host path to open. Both '\' and '/' separate components. A
// drive prefix X: starts at the directory named by QUINTARR_DRIVE_X (X upper case), or
// at the host root when that is unset; a path that starts with a separator starts at
// the host root; any other path is relative to the current directory. Each existing
// component is found as DOS would find it: the one entry that matches ignoring ASCII
// case; two or more such entries make the path ambiguous, for the program never guesses
// which of them is meant. A directory that cannot be listed (search permission without
// read permission) is searched for the exact name only. A last component that does not
// exist keeps the spelling given, so that a missing file is created under the program's
// name for it; a missing directory stays missing.
HostPath resolveDosPath(std::string_view dosPath);

// The current directory in DOS form: every '/' becomes '\', case unchanged ("/srv/bbs"
// is "\srv\bbs"). Empty when it cannot be named (it was removed, or a directory above
// it cannot be read).
std::string currentDosDirectory();
