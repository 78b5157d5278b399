#pragma once

// DOS paths on the host: the current directory in DOS form, and the one place where a
// DOS path of the program becomes an open file on the host.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// How a file is to be opened.
enum class OpenIntent {
  kReadWrite,        // an existing file, for reading and writing
  kCreateReadWrite,  // a missing file created; an existing one opened as it is, never cut
  kReadOnly,         // an existing file, for reading only
  kWriteText,        // a text file for writing: created, or an existing one opened as it
                     // is; the caller cuts it once it knows the file may be cut
};

// A link that a run as root would not follow: a symbolic link that another user owns, or
// an existing file with more than one hard link, whose other names may lie anywhere.
struct RefusedLink {
  std::string hostPath;  // the link itself
  uid_t owner;
  nlink_t hardLinks = 0;  // a file's hard links when there are several; 0 for a symbolic link
};

// One line that tells a sysop why the link was not followed: the link, its owner's name
// and number, and that a run as root follows only root's links (or opens only files with
// one link).
std::string describeRefusedLink(const RefusedLink& link);

enum class PathFailure {
  kNone,
  kPermanent,    // waiting cannot mend it: `error` tells what (ENOENT for a missing file)
  kPassing,      // it may pass by waiting: `error` tells what
  kAmbiguous,    // a component matches two or more entries that differ only in case
  kRefusedLink,  // `refusedLink` tells which
};

// Why an open of a DOS path failed; kNone when it did not.
struct PathError {
  PathFailure failure = PathFailure::kNone;
  int error = 0;  // the errno, for kPermanent and kPassing (ENOENT for what is missing)
  std::optional<RefusedLink> refusedLink;
};

// Why an open failed, in words for a message: the host's text for the errno
// ("No such file or directory"), or what an ambiguous path or a refused link is.
std::string describePathFailure(const PathError& why);

struct PathOpen : PathError {
  int fd = -1;  // the open file, or -1 and the reason above
};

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
// The path is walked one directory at a time. When the process runs as root it follows
// no symbolic link that another user owns, anywhere on the path: each link is read and
// checked where it is met, and followed by the program itself, so nothing can be swapped
// in between the check and the open; and it opens no existing file that has more than
// one hard link. A file that root creates is given the owner and
// group of the directory it is created in before anything is written to it. Any other
// user's run follows links as the host does.
PathOpen openDosPath(std::string_view dosPath, OpenIntent intent);

// The current directory in DOS form: every '/' becomes '\', case unchanged ("/srv/bbs"
// is "\srv\bbs"). Empty when it cannot be named (it was removed, or a directory above
// it cannot be read).
std::string currentDosDirectory();
