#pragma once

// One undo, from the journals named to the summary: the journals read and checked
// whole, the BBS found and its user file opened, the run lock held, the entries undone
// (undo/undoing.h), and the exit status.

#include "undo/options.h"

enum UndoExit : int {
  kUndoNoChange = 0,
  kUndoAllUndone = 1,
  kUndoFatalEnd = 1,  // the data layer's fatal end
  kUndoBadInput = 2,
  kUndoOtherRun = 3,  // another run holds the run lock on the user file
  kUndoPartly = 4,
};

// Undoes what the journals of `options` hold, as `options` ask; the exit status.
int undoJournals(const UndoOptions& options);
