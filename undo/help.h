#pragma once

// What quintarr-undo --help prints: the usage, the options, the exit statuses and the
// manual page, with '\n' line ends.

#include <string>

std::string undoHelpText();
