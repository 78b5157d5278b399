#pragma once

// Text output in the DOS manner. Standard output, standard error and the report file
// are text streams: every '\n' the program writes goes out as "\r\n", once, here; a
// '\r' written on its own stays a lone '\r'.
//
// Standard output is fully buffered when it is not a terminal. On a terminal, progress
// stays visible: the output is flushed at every ended line and at least every 100 ms.
// Standard output is flushed before anything goes to standard error, so a combined
// capture keeps the order in which the program spoke.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#define QUINTARR_PRINTF(format_index, first_argument) \
  __attribute__((format(printf, format_index, first_argument)))

// Sets up standard output's buffering; call once before the first output.
void startConsole();

// Whether standard output is a terminal (as found by startConsole).
bool consoleIsTerminal();

// Writes text to a text stream, each '\n' as "\r\n".
void writeText(FILE* stream, std::string_view text);

// Formats by printf rules, then writes as writeText does. Nothing is ever cut short.
void printText(FILE* stream, const char* format, ...) QUINTARR_PRINTF(2, 3);

// The text that printf rules make of format and arguments, however long.
std::string formatText(const char* format, va_list arguments);

// A name or other stored text as it is to be shown on standard output: on a terminal
// each byte becomes its code page 437 glyph in UTF-8, so that no byte of it can act on
// the terminal and accented names read right; anywhere else the bytes as stored.
std::string consoleText(std::string_view stored);

// Each byte of `bytes` as its code page 437 glyph, encoded as UTF-8.
std::string cp437ToUtf8(std::string_view bytes);

// Opens a text file, given by its DOS name, for writing: created, or cut to zero
// length. Null when it cannot be opened. Such a file stays on the list of open text
// files until closeTextFile, so that closeOpenTextFiles can close it at process end.
FILE* openTextFile(const char* dosName);
void closeTextFile(FILE* file);
void closeOpenTextFiles();
