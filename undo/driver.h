#pragma once

// quintarr-undo: undoes exactly what the named reports of Quintarr list. The reports are
// named oldest first and undone newest first, each line on the one record it came from:
// a deletion's record (its name, level and last call as the line gives them, deleted)
// is undeleted, an undeletion's record (its name, not deleted) is deleted again, each
// under the record's lock and only while the record still matches. A line that finds no
// such record, or more than one, is told and left alone.
//
//   quintarr-undo [--dry-run] REPORT...
//
// Exit status: 0 no user changed; 1 users changed and every line undone, or a fatal
// data-file error; 2 bad command line, or a report that cannot be read or holds a line
// that is not a report line (nothing is changed then); 3 another run is working on the
// BBS's user file (nothing is changed); 4 users changed, but some lines were left
// undone.

int runUndo(int argc, char** argv);
