#pragma once

// quintarr-undo: puts back exactly what the named runs of Quintarr changed, from the
// undo journals that they wrote (QUINTARR.UND). The journals are named oldest first,
// checked whole before anything is written, and undone newest first, each entry under
// its record's lock: a record that holds exactly what the run wrote gets back the bytes
// it had before the run; one that holds the bytes of its oldest entry already is as
// before; any other is left alone.
//
//   quintarr-undo [--dry-run] [--record N]... JOURNAL...
//
// Exit status: 0 nothing changed and nothing left alone; 1 users changed and nothing
// left alone, or a fatal data-file error; 2 bad command line, or a journal that cannot
// be read, is damaged or is named out of order (nothing is changed then); 3 another run
// is working on the BBS's user file (nothing is changed); 4 some entries were left alone,
// whether or not users changed.

int runUndo(int argc, char** argv);
