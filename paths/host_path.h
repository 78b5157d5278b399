#pragma once

// The host path that a DOS path of the program stands for, as a message shows it to the
// sysop: the path that the walk of its open reached, carried with the open.

#include <string>
#include <string_view>

// The host path of a message about the DOS path dosPath whose open reached `walked`
// (PathError::hostPath): that path, made absolute against the current directory where
// it is relative. Where no walk reached anything (`walked` empty), the DOS path mapped
// as openDosPath maps it: a drive prefix X: to QUINTARR_DRIVE_X (or the host root when
// that is unset), a leading separator to the host root, anything else to the current
// directory; each '\' a '/', each component as given.
std::string messageHostPath(std::string_view dosPath, std::string_view walked = {});

// When the DOS path begins with a drive letter whose QUINTARR_DRIVE_X is not set, a
// sentence that says so and how the path was taken; otherwise empty.
std::string driveHint(std::string_view dosPath);
