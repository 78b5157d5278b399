#pragma once

// How the floors below the programs (datafile/ and the host layer under it) tell the
// sysop something on standard error: they hand one line to the program's diagnostics
// (program/diagnostics.h), which put their writer here as the program loads and write
// every line of the process.
// The floors below may not link upward; this hook is their one way up.

#include <string_view>

// One line, without the program's name and without a line end. Stored text in it (a name,
// a path, a word of the command line) is shown by the diagnostics' one rule.
using DiagnosticWriter = void (*)(std::string_view line);

// The writer of every line; empty only in a binary that has no diagnostics, whose lines
// then go nowhere. Tests may put a recorder here; the process state's reset puts the
// diagnostics' writer back.
extern DiagnosticWriter diagnosticLineHook;

// Tells one line through the hook.
void tellDiagnostic(std::string_view line);
