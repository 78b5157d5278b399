#pragma once

// Standard output, a DOS text stream (text/dos_text.h): every '\n' the program writes
// goes out as "\r\n", once, through the console (console/console.h).

#include <string_view>

#include "text/dos_text.h"

// Writes text to standard output through the console, each '\n' as "\r\n" (as it is
// after useHostLineEnds).
void writeOutput(std::string_view text);

// From now on every '\n' written to standard output goes out as it is: for --help and
// --version, which answer the host's shell rather than the BBS's batch files.
void useHostLineEnds();

// Formats by printf rules, then writes as writeOutput does. Nothing is ever cut short.
void printOutput(const char* format, ...) QUINTARR_PRINTF(1, 2);
