#pragma once

// The host path that a DOS path of the program stands for, as a message shows it to the
// sysop. It is worked out for the message alone, when the message is made.

#include <string>
#include <string_view>

// The DOS path mapped as openDosPath maps it: a drive prefix X: to QUINTARR_DRIVE_X (or
// the host root when that is unset), a leading separator to the host root, anything else
// to the current directory; each '\' a '/'; each component that names an existing
// entry ignoring case (and only one) spelled as that entry is.
std::string hostPathOf(std::string_view dosPath);

// When the DOS path begins with a drive letter whose QUINTARR_DRIVE_X is not set, a
// sentence that says so and how the path was taken; otherwise empty.
std::string driveHint(std::string_view dosPath);
