#pragma once

// The walk over every record of a data file that the BBS's nodes may append to or
// shrink while it runs: the one walk of the purge and its dry run, of quintarr-undo, of
// quintarr-list and of every other pass over the user file.

#include <cstdint>

#include "datafile/datafile.h"
#include "host/stop_signals.h"

// Calls visit(n) for n = 1, 2, ... while it returns true; visit transfers record n
// through `file` (readRecord or updateRecord) and returns whether it got the record.
//
// The record count is asked once at the start and again only when the walk reaches the
// last record it knew of, not before every record: a size query per record would cost
// as much as a tenth of the pass. Records that a node appends meanwhile are still
// visited, for the walk asks again before it ends. A file that a node shrinks ends the
// walk at its new end: the read of a record that is no longer there comes back short
// under its lock, and the transfer then gives up (visit returns false). A partial last
// record is not a record. The walk also ends when a stop signal has come.
template <typename T, typename Visit>
void walkRecords(DATAFILE<T>& file, Visit&& visit) {
  int32_t known = file.recordCount();
  for (int32_t n = 1; stopSignal() == 0; ++n) {
    if (n > known && n > (known = file.recordCount())) return;
    if (!visit(n) || n == INT32_MAX) return;
  }
}
