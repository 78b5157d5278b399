#pragma once

// The console: standard output as a sysop sees it.
//
// Standard output is fully buffered when it is not a terminal. On a terminal, progress
// stays visible: the output is flushed at every ended line and at least every 100 ms,
// and stored text is shown as code page 437 glyphs. A reader that goes away (a pipe
// closed early) never ends the program.

#include <string>
#include <string_view>

// Sets up standard output's buffering and ignores SIGPIPE; call once before the first
// output.
void startConsole();

// Whether standard output is a terminal (as found by startConsole).
bool consoleIsTerminal();

// Tells the console that text went to standard output, and whether it ended a line; on
// a terminal this flushes by the rule above.
void consoleWritten(bool endedLine);

// Writes out what standard output holds: before a wait, and before anything goes to
// standard error, so that a combined capture keeps the order in which the program spoke.
void flushConsole();

// A name or other stored text as it is to be shown on standard output: on a terminal
// each byte becomes its code page 437 glyph in UTF-8, so that no byte of it can act on
// the terminal and accented names read right; anywhere else the bytes as stored.
std::string consoleText(std::string_view stored);
