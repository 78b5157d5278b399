#pragma once

// The records that more than one entry of an undo's journals names, found by reading all
// the journals at once in the order of their record numbers, as a merge of sorted files
// is read. A journal that a run wrote names its records in ascending order already: it
// is read from its start in small blocks. One that does not (no run writes such a
// journal) is read through an index of its record numbers, eight bytes an entry. So
// what this holds is a block for each journal, the index of a journal out of order, and
// the records named more than once (RecordIndex), whatever numbers the journals name.
//
// On the way, every record that two journals both hold is looked at for what it says of
// their runs' order (undo/journal_order.h): whether each one's first entry of it holds
// what the other's run wrote over its last.

#include <cstdint>
#include <vector>

#include "undo/journal_order.h"
#include "undo/journals.h"
#include "undo/record_index.h"

struct SharedRecordsFound {
  ChainsBetween chains;
  int error = 0;               // 0, or why a journal could not be read (journalReadFailure)
  uint32_t failedJournal = 0;  // its place, when one could not
};

// Reads the journals at the places `among` (ascending places in the order named, each
// journal once) in record order. Every record that they name more than once goes into
// `records`, its oldest entry being its first one in the journal named first; the
// chains between the journals are given.
SharedRecordsFound findSharedRecords(const std::vector<NamedJournal>& journals, const std::vector<uint32_t>& among,
                                     RecordIndex& records);
