#pragma once

// What the real run's writes would meet, for a dry run, which writes nothing: the file
// size limit and the room on the disk. The sizes are all known: the journal's header
// (128 bytes) before the pass, and as the pass goes, for every record it would change,
// the journal's entry (1,032 bytes) before the record, the end of the record, and the
// report's line after it, in the order the real run writes them.
//
// Where the answer is certain the dry run ends as the real run would: a header past the
// limit or on a disk with no block free, nor freed by the run's own cuts, ends it before
// the pass (exit 3); a record past the limit ends the pass as a write that failed for
// good ("Unable to write"). What is only likely is told on standard error with the
// figures after the pass, and the exit status kept: a journal that outgrows the limit
// (how many records the pass changes is known only at its end, and the nodes may change
// it), a journal and report that outgrow the room that is free, blocks kept for root, a
// disk that keeps no count. The report never meets the limit first: each of its lines
// is shorter than the journal entry written before it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paths/kernel_questions.h"

struct DryRunWrites {
  std::optional<uint64_t> sizeLimit;  // the file size limit, where there is one
  std::optional<FreeSpace> space;     // of the journal's disk
  uint64_t freed = 0;                 // what cutting the report and the journal would free there
  bool reportOnJournalDisk = true;
  std::string journalPath;  // its host path, for the notes

  // What the real run's files would hold by now.
  uint64_t journalLength = 0;
  uint64_t reportLength = 0;
  int64_t entries = 0;
  // The record whose journal entry would pass the limit, where one would: the real run
  // stops there, which the dry run tells and does not act on; it then foresees no more.
  int32_t journalStopsAt = 0;
};

// How the real run's writes of one changed record would end.
enum class ChangeEnd {
  kWritten,
  kRecordPastLimit,  // the record's write: the run's fatal "Unable to write"
};

// The real run's header write, before the pass: EFBIG past the limit, ENOSPC where
// certainly no block is free; 0 when it would be written or may be.
int foreseeHeader(DryRunWrites& writes);

// The real run's writes for record n, to be changed, of `recordSize` bytes: its journal
// entry and the record.
ChangeEnd foreseeRecord(DryRunWrites& writes, int32_t n, size_t recordSize);
// The report line of a changed record, `reportBytes` long, for the room it takes.
void foreseeReportLine(DryRunWrites& writes, size_t reportBytes);

// The lines for standard error, without line ends, on what the real run's writes would
// likely meet, once the pass is done.
std::vector<std::string> dryRunWriteNotes(const DryRunWrites& writes);
