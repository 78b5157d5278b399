#pragma once

// DOS paths on the host: the current directory in DOS form, and the one place where a
// DOS path of the program becomes a path on the host.

#include <string>
#include <string_view>

// Maps a DOS path to the host path to open. Both '\' and '/' separate components. A
// drive prefix X: starts at the directory named by QUINTARR_DRIVE_X (X upper case), or
// at the host root when that is unset; a path that starts with a separator starts at
// the host root; any other path is relative to the current directory. Each existing
// component is found as DOS would find it, ignoring case: the exact name first, else
// the single entry that matches ignoring ASCII case, else the first such entry in byte
// order. A component that does not exist keeps the spelling given, so that a missing
// file is created under the program's name for it and a missing directory stays
// missing.
std::string hostPath(std::string_view dosPath);

// The current directory in DOS form: every '/' becomes '\', case unchanged ("/srv/bbs"
// is "\srv\bbs"). Empty when it cannot be read.
std::string currentDosDirectory();
