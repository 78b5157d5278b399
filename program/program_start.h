#pragma once

// The one start of the three programs, made first of all: the standard descriptors,
// the program's name and line ends on standard error, the out-of-memory end, the
// console, whether its failures are told, and the note on a wait for a user record.

#include "program/diagnostics.h"

struct ProgramStart {
  const char* name;  // the short name that opens its lines on standard error
  LineEnds errorLineEnds;
  // The first failure to write standard output (a full disk, a console that fell behind
  // after a stop) is told on standard error. quintarr-list instead ends its walk when
  // standard output goes, and says nothing of a reader that went away (`| head`).
  bool tellsConsoleFailures;
  // A wait for a user record that a node holds is told on standard error as it begins
  // (program/record_wait_note.h); quintarr shows its waits on the progress line and in
  // its log instead.
  bool notesRecordWaits;
  // The program writes files: a write past the file size limit fails with EFBIG, told
  // with its reason, instead of ending the program by a signal that tells nothing.
  bool writesFiles;
};

// The three programs, side by side.
inline constexpr ProgramStart kQuintarr = {.name = "quintarr",
                                           .errorLineEnds = LineEnds::kDos,
                                           .tellsConsoleFailures = true,
                                           .notesRecordWaits = false,
                                           .writesFiles = true};
// Speaks to the host's shell and its pipes, with '\n' line ends throughout.
inline constexpr ProgramStart kQuintarrList = {.name = "quintarr-list",
                                               .errorLineEnds = LineEnds::kHost,
                                               .tellsConsoleFailures = false,
                                               .notesRecordWaits = true,
                                               .writesFiles = false};
// Writes the user file back.
inline constexpr ProgramStart kQuintarrUndo = {.name = "quintarr-undo",
                                               .errorLineEnds = LineEnds::kDos,
                                               .tellsConsoleFailures = true,
                                               .notesRecordWaits = true,
                                               .writesFiles = true};

// Starts the program: each of descriptors 0, 1 and 2 that is closed opened on /dev/null
// before anything else is opened, its diagnostics named, an allocation that fails made a
// fatal end with a message, and the console started.
void startProgram(const ProgramStart& program);
