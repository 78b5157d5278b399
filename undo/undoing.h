#pragma once

// The undo itself: the entries of every journal, newest first, each decided on the user
// record as it is now and undone under its lock. A record that holds exactly what the
// run wrote gets back the bytes it had before the run; one that holds the bytes of its
// oldest entry among the journals named is already as before; any other was changed
// since the run and is left alone, as is a record past the end of the user file.

#include <cstdint>
#include <vector>

#include "datafile/undo_journal.h"
#include "undo/journals.h"
#include "undo/options.h"
#include "undo/record_index.h"

// What became of one entry.
enum class Outcome {
  kUndone,
  kAlready,
  kChanged,
  kPastEnd,  // the record lies past the end of the user file
  kNotAskedFor,
  kNotReached,  // a stop signal came while the record's lock was waited for
};

// The entries read, and what became of them.
struct Tally {
  int64_t entries = 0, undone = 0, already = 0, leftAlone = 0, pastEnd = 0, notAskedFor = 0;
};

class Undoing {
 public:
  Undoing(std::vector<NamedJournal>& journals, RecordIndex& records, const UndoOptions& options)
      : journals_(journals), records_(records), options_(options) {}

  // Undoes every entry, one line each on standard output (a dry run only decides);
  // false when a stop signal ended it early. A journal that cannot be read any more is
  // told, and its older entries are left.
  bool run(Tally& tally);

 private:
  Outcome undoEntry(const JournalEntry& entry, EntryPlace place);
  // Whether `current` holds the bytes of the record's oldest entry.
  bool holdsOldest(const USERSDATA& current, const JournalEntry& entry, EntryPlace place,
                   const RepeatedRecord* repeated);
  Outcome decide(const USERSDATA& current, const JournalEntry& entry, EntryPlace place, const RepeatedRecord* repeated);

  std::vector<NamedJournal>& journals_;
  RecordIndex& records_;
  const UndoOptions& options_;
  JournalEntry other_{};  // room for an entry read on its own
};
