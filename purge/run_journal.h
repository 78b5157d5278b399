#pragma once

// The undo journal of a real run (datafile/undo_journal.h), written as the pass goes: the
// header once the journal is made, one entry per changed record under the record's lock
// before the record is written (the first of them also gives the journal its name,
// purge/journal_names.h), and at the end of the pass the number of entries and how the
// pass ended, then one flush to the disk and a read back of what was written. A process
// that ends in the middle (a fatal end, a signal, SIGKILL) leaves a journal that holds an
// entry for every record it changed.

#include <cstdint>
#include <optional>
#include <string>

#include "datafile/records.h"
#include "datafile/undo_journal.h"
#include "paths/output_file.h"

struct RunState;

// An entry that could not be written, or the names that could not be moved at the first
// change: the pass stopped at its record, which was left as it was read.
struct JournalFailure {
  int32_t record = 0;
  int error = 0;  // the errno of the failed write or rename; 0 when the file took no more bytes
  // Set where the names could not be moved: the name the failed rename was to give, and
  // where the journals are now, in words.
  std::string target;
  std::string left;
  std::string namedPath;  // the host path of QUINTARR.UND, which messages name then
};

// Writes the header of the run that `state` describes to its new journal, for the user
// file that usersDat has open, and makes sure that whatever ends the process from now on
// finds the header finished (as kStopped) when the pass did not finish it itself, or the
// new journal removed while it holds no change. 0, or the errno of the failed write (0
// for a short one is told as EIO).
int startJournal(RunState& state);

// Writes the entry of record i, as read under its lock, in one write; at the run's first
// change, the journal then takes the name QUINTARR.UND. Nothing when the record may be
// written; else why it must not.
std::optional<JournalFailure> writeJournalEntry(RunState& state, int32_t i, const USERSDATA& asRead);

// The entries the journal holds.
uint32_t journalEntries(const OutputFile& journal);

// Ends the run's journal: one that holds no change is removed; else the number of entries
// and how the pass ended go into its header, it is flushed to the disk, and its header and
// last entry are read back from the disk and compared with what was written. Empty, or
// the line for standard error (without its line end) that tells what failed.
std::string finishJournal(RunState& state, PassEnd end);

// The line for standard error, without its line end, when an entry could not be written
// or the names not moved: the program, the journal's host path, the reason, and the
// record at which the pass stopped, which was left as it was.
std::string journalFailureText(const JournalFailure& failure, const std::string& journalPath);
