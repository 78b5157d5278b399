#pragma once

// Where a run finds its keep list, and the list read from there: MWORK\QUINTARR.KEP
// beside the user file (found ignoring case, so that every system directory that shares
// the user file shares its list), or the file that --keep names by its host path, or
// none at all (--keep none).
//
// The list steers a run as SYSDAT2.DAT does, so it is read as such a file is: opened
// for reading only, never through a symbolic link and never waiting on a FIFO
// (O_NONBLOCK|O_NOFOLLOW), after a root run has taken the owner's identity; it must be a
// regular file of at most 1 MiB, and a run that stays root takes none that a user other
// than root owns or that another may write (paths/own_files.h).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "purge/rules/keep_list.h"

struct KeepChoice {
  enum class Source { kBeside, kFile, kNone };
  Source source = Source::kBeside;
  std::string path;  // kFile: the host path as given
};

// The choice that the words given after --keep make, in order: none, the list beside the
// user file; "none", no list; anything else, the host path of a list. Not `error` empty:
// the command line is wrong ("--keep is given twice", "--keep needs a file or none").
struct KeepWords {
  KeepChoice choice;
  std::string error;
};
KeepWords keepChoiceOf(std::span<const std::string_view> given);

struct KeepLoad {
  enum class Outcome {
    kNoList,      // --keep none, or no QUINTARR.KEP beside the user file
    kLoaded,      // `list` is in force
    kUnreadable,  // it cannot be read, is no regular file, is too large, or a line is wrong
    kRefused,     // a run that stays root may not take it from its owner
  };
  Outcome outcome = Outcome::kNoList;
  std::optional<KeepList> list;
  // kUnreadable and kRefused: the line for standard error, without the program's name,
  // as in "QUINTARR.KEP line 7: ..." or "/srv/bbs/MAIN/MWORK/QUINTARR.KEP: ...".
  std::string error;
};

// The keep list of the run, once start-up has named the user file (usersDat) and a root
// run has settled its identity.
KeepLoad loadKeepList(const KeepChoice& choice);
