#pragma once

// The undo journal of a real run (datafile/undo_journal.h), written as the pass goes: the
// header once the journal is cut, one entry per changed record under the record's lock
// before the record is written, and at the end of the pass the number of entries and how
// the pass ended, then one flush to the disk. A process that ends in the middle (a fatal
// end, a signal, SIGKILL) leaves a journal that holds an entry for every record it changed.

#include <cstdint>
#include <string>

#include "datafile/records.h"
#include "datafile/undo_journal.h"
#include "share/journal_file.h"

struct RunState;

// An entry that could not be written: the pass stopped at its record, which was left as
// it was read.
struct JournalFailure {
  int32_t record = 0;
  int error = 0;  // the errno of the failed write; 0 when the file took no more bytes
};

// Writes the header of the run that `state` describes to its cut journal, for the user
// file that usersDat has open, and makes sure that whatever ends the process from now on
// finds the header finished (as kStopped) when the pass did not finish it itself. 0, or
// the errno of the failed write (0 for a short one is told as EIO).
int startJournal(RunState& state);

// Writes the entry of record i, as read under its lock, in one write. False, with what
// the write left cut off, when it could not be written: the record must not change.
PieceWrite writeJournalEntry(JournalFile& journal, int32_t i, const USERSDATA& asRead);

// The entries the journal holds.
uint32_t journalEntries(const JournalFile& journal);

// Writes into the header the number of entries and how the pass ended, and flushes the
// journal to the disk. 0, or the errno of what failed.
int finishJournal(JournalFile& journal, PassEnd end);

// The line for standard error, without its line end, when an entry could not be written:
// the program, the journal's host path, the reason, and the record at which the pass
// stopped, which was left as it was.
std::string journalFailureText(const JournalFailure& failure, const std::string& journalPath);
