#pragma once

// Text output in the DOS manner. Standard output and the report file are text streams:
// every '\n' the program writes goes out as "\r\n", once, here; a '\r' written on its
// own stays a lone '\r'. Standard error is the program's diagnostics' alone
// (program/diagnostics.h), which end its lines the same way.

#include <string>
#include <string_view>

#define QUINTARR_PRINTF(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))

// Writes text to standard output through the console (share/console.h), each '\n' as
// "\r\n" (as it is after useHostLineEnds).
void writeOutput(std::string_view text);

// From now on every '\n' written to standard output goes out as it is: for --help and
// --version, which answer the host's shell rather than the BBS's batch files.
void useHostLineEnds();

// Appends text to `out` with each '\n' as "\r\n", as a DOS text stream holds it.
void appendDosText(std::string& out, std::string_view text);

// Formats by printf rules, then writes as writeOutput does. Nothing is ever cut short.
void printOutput(const char* format, ...) QUINTARR_PRINTF(1, 2);

// The text that printf rules make of format and arguments, however long.
std::string formatString(const char* format, ...) QUINTARR_PRINTF(1, 2);
