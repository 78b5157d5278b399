#pragma once

// DOS paths on the host: the current directory in DOS form, and the one place where a
// DOS path of the program becomes an open file on the host.

#include <string>
#include <string_view>

#include <optional>

#include "paths/file_identity.h"
#include "paths/kernel_questions.h"
#include "paths/path_walk.h"

// Opens the file that a DOS path names, through the host's open entry.
//
// Both '\' and '/' separate components. A drive prefix X: starts at the directory named
// by QUINTARR_DRIVE_X (X upper case), or at the host root when that is unset; a path
// that starts with a separator starts at the host root; any other path is relative to
// the current directory. Each component is found as DOS would find it: the one entry
// that matches ignoring ASCII case; two or more such entries make the path ambiguous,
// for the program never guesses which of them is meant. A directory that cannot be
// listed (search permission without read permission) is searched for the exact name
// only, and nothing is created in it. A missing file is created, where the intent asks
// for it, under the name as the program spelled it; a missing directory is never
// created.
//
// The path is walked one directory at a time by a PathWalk (paths/path_walk.h), with
// its rules for a run as root: no symbolic link that another user owns is followed, no
// existing file with more than one hard link is opened, and a file that root creates
// belongs to the owner of its directory. With KeepDirectory::kYes the open also hands
// over the directory that holds the file (PathOpen::directory).
//
// The walk starts at the system directory's descriptor (paths/system_directory.h), once it
// is open, for a path in it: a relative one, or one without a drive whose leading
// components name the system directory (ignoring case, as any component matches).
enum class KeepDirectory { kNo, kYes };
PathOpen openDosPath(std::string_view dosPath, OpenIntent intent, KeepDirectory keep = KeepDirectory::kNo);
// The same open, on a walk of the caller's (a root run's look).
PathOpen openDosPath(std::string_view dosPath, OpenIntent intent, PathWalk& walk);

// The walks of a run reach and list each directory once: the directories met are kept
// (a handful of handles) with their listings, for the walks of the same user after them.
// This forgets them, closing their handles: the next walk sees the host as it is now. A
// run calls it where it tries again after a pause; a walk that fails on the way through
// kept directories forgets them and walks once more by itself.
void forgetWalkedDirectories();

// What openDosPath(dosPath, intent) for writing would meet, found by the same walk with
// nothing opened for reading or writing and nothing created: why the open would fail
// (kNone when it would not), asked of the kernel under the process's effective identity.
// A missing file that the intent creates is one the open would create, if the directory
// lets this process make an entry.
struct PathLook : PathError {
  bool wouldCreate = false;              // missing, and the open would create it
  std::optional<FileIdentity> identity;  // of the file that is there
  bool fifo = false;                     // the file that is there is a FIFO
  mode_t mode = 0;                       // its kind and permission bits (st_mode)
  uint64_t bytesHeld = 0;                // the bytes of the disk that it holds (st_blocks)
  // The room on the file system where the file is, or would be created.
  std::optional<FreeSpace> space;
};
PathLook lookAtDosPath(std::string_view dosPath, OpenIntent intent);

// Whether two names are the same ignoring ASCII case, as a component matches an entry.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// Where the walk of a DOS path starts, as openDosPath starts it.
struct DosPathStart {
  char drive = 0;              // the drive letter of a prefix X:, upper-cased; 0 when none
  bool driveUnmapped = false;  // a drive whose QUINTARR_DRIVE_X is unset or empty
  // The host directory the walk starts at: QUINTARR_DRIVE_X's, or the host root ("/")
  // for an unmapped drive or a leading separator; null for the current directory.
  const char* root = nullptr;
  std::string_view rest;  // what is walked from there: the path without its drive prefix
};
DosPathStart dosPathStart(std::string_view dosPath);
