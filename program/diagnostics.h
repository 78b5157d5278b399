#pragma once

// The one way to standard error. Every line that a program tells the sysop there is
// written here: its own, and those of the floors below it, which come up through
// console/diagnostic_line.h. A line starts with the program's short name ("quintarr: ",
// "quintarr-list: ", "quintarr-undo: "), shows the stored text in it by one rule
// (shownText: bytes below 0x20 and 0x7F as \xNN, the others as stored, or as code page
// 437 glyphs on a terminal), and ends with the program's line end. Standard output is
// written out before it, so that a combined capture keeps the order in which the program
// spoke; where the two are one file and standard output left a line unended, the line
// starts on a line of its own.
//
// Only the system's own fixed texts, which batch files and sysops expect byte for byte,
// go out as they stand: the usage text and "ERROR opening QUINTARR.OUT" (and its twin for
// QUINTARR.UND).
//
// A call site says what happened and to which file, never how to print it.

#include <string_view>

// A program's line end on standard error.
enum class LineEnds {
  kDos,   // "\r\n": standard error is a DOS text stream, as the BBS's batch files read it
  kHost,  // "\n"
};

// The program whose lines these are from now on: its short name and its line end. Until
// a program says, "quintarr" with DOS line ends.
void startDiagnostics(const char* name, LineEnds ends);

// The short name that opens the program's lines.
const char* programName();

// One line: "NAME: TEXT" and the line end. TEXT is one line; the stored text it holds
// (names, paths from records, words of the command line) may be any bytes.
void tell(std::string_view text);

// One of the system's fixed texts, exactly as it stands, each '\n' as the program's line
// end: no name in front, no byte shown otherwise.
void tellAsItStands(std::string_view text);

// From now on an allocation that fails ends the process with "NAME: out of memory" and
// the fatal end's status (fatalExitStatus), what standard output holds written out
// first and the exit handlers run, instead of an abort.
void endOnFailedAllocation();
