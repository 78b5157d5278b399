#pragma once

// The console: standard output as a sysop sees it, and standard error.
//
// Standard output is fully buffered, in the console's own 64 KiB buffer rather than the
// C library's: a write that a signal interrupts is carried on, so that every line the
// program has counted is a line it has printed. On a terminal, progress stays live: the
// output is flushed when 100 ms have passed since the last flush, and before every
// wait, and stored text is shown as code page 437 glyphs. A reader that goes away (a
// pipe closed early) never ends the program.
//
// Once a stop signal has come (host/stop_signals.h), standard output and standard
// error each get one second more at most, from their first write after it: the write in
// hand and the summary are completed within it, and a console that has not taken them
// by then is told on standard error ("the console fell behind") and gets nothing more,
// so that a reader that has stopped reading cannot keep the run from ending.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Finds out what standard output and error are, ignores SIGPIPE, and listens to the file
// layer's waits (host/wait_events.h), so that standard output is written out before
// every pause; from the first call on, an exit handler writes out what standard output
// still holds at every end of the process. Call before the first output.
void startConsole();

// From now on the first failure to write standard output is told on standard error
// (see flushConsole), as the line "standard output: REASON; ..." of the program's
// diagnostics (console/diagnostic_line.h), up to the very end of the process.
void tellConsoleFailures();

// Puts bytes on standard output as they are (writeOutput adds the DOS line ends): held,
// and written out when the buffer is full or at a flush.
void writeConsole(std::string_view bytes);

// The bytes standard output holds that are not written out yet.
size_t consoleHeld();

// The errno of the first failure to write standard output, or 0.
int consoleError();

// Writes bytes to standard error at once, as they are, after writing out standard
// output: for the program's diagnostics (program/diagnostics.h), the one writer of
// standard error. Allocates nothing.
void writeError(std::string_view bytes);

// Whether standard output is a terminal (as found by startConsole).
bool consoleIsTerminal();

// Whether standard error is a terminal (as found by startConsole).
bool errorIsTerminal();

// The columns of the terminal that standard output is (TIOCGWINSZ), 80 where it tells
// none; 0 when standard output is no terminal.
int consoleColumns();

// Whether standard output is a terminal that takes escape sequences: one whose TERM is
// set and is not "dumb" (as found by startConsole).
bool consoleTakesEscapes();

// Tells the console that text went to standard output; on a terminal this flushes by
// the rule above.
void consoleWritten();

// Writes out what standard output holds: before a wait, and before anything goes to
// standard error, so that a combined capture keeps the order in which the program spoke.
// Once tellConsoleFailures was called, the first time standard output turns out not to
// take what was written (a full disk, /dev/full, a reader gone, a console that fell
// behind after a stop), one line on standard error says so; the run goes on, and its
// exit status stays what it would have been.
void flushConsole();

// A name or other stored text as it is to be shown on standard output: on a terminal
// each byte becomes its code page 437 glyph in UTF-8, so that no byte of it can act on
// the terminal and accented names read right; anywhere else the bytes as stored.
std::string consoleText(std::string_view stored);

// Appends consoleText(stored) to `out`.
void appendConsoleText(std::string& out, std::string_view stored);

// Where standard output and standard error are one file (the same file, or the same
// terminal, as found by startConsole), what was written to it last decides whether a
// line of standard error starts a line: noteConsoleEnding tells it the last byte of each
// text written to either, and errorStartsMidLine says whether that byte ended no line,
// as after a fatal message, which has no line end. Always false where the two are apart.
void noteConsoleEnding(char last);
bool errorStartsMidLine();
