/*
 * Foretells, for a dry run, where the real run's writes would hit the file size limit or a full
 * disk. One DryRunWrites carries the running totals: the header sets the journal's length, so it
 * must be foreseen before the records, which add to it. The notes are made last, from the finished
 * totals.
 */
#include "purge/dry_run_writes.h"

#include <cerrno>

#include "datafile/undo_journal.h"

namespace {

bool pastLimit(const DryRunWrites& writes, uint64_t end) { return writes.sizeLimit && end > *writes.sizeLimit; }

}  // namespace

// Returns an errno value, or 0 when the header fits. Only a definite kNone counts as a full disk
// here; doubtful answers are left to the notes.
int foreseeHeader(DryRunWrites& writes) {
  writes.journalLength = kJournalHeaderSize;
  if (pastLimit(writes, kJournalHeaderSize)) return EFBIG;
  if (writes.space && roomFor(*writes.space, kJournalHeaderSize, writes.freed) == RoomFor::kNone) return ENOSPC;
  return 0;
}

ChangeEnd foreseeRecord(DryRunWrites& writes, int32_t n, size_t recordSize) {
  // The entry goes to the journal first, then the record is written.
  writes.journalLength += kJournalEntrySize;
  ++writes.entries;
  // Past the stop, entries are still counted, so that the note can give the whole journal's need,
  // but only the first record that did not fit is kept.
  if (writes.journalStopsAt != 0) return ChangeEnd::kWritten;
  if (pastLimit(writes, writes.journalLength)) {
    writes.journalStopsAt = n;
    return ChangeEnd::kWritten;
  }
  // Records count from 1, which leaves 0 free to mean "no stop": record 3 of 100 bytes ends at
  // 300, which a limit of 300 allows and 299 does not. The cast keeps the product in 64 bits.
  const uint64_t end = static_cast<uint64_t>(n) * recordSize;
  return pastLimit(writes, end) ? ChangeEnd::kRecordPastLimit : ChangeEnd::kWritten;
}

void foreseeReportLine(DryRunWrites& writes, size_t reportBytes) { writes.reportLength += reportBytes; }

std::vector<std::string> dryRunWriteNotes(const DryRunWrites& writes) {
  std::vector<std::string> notes;
  const std::string journal = "the journal " + writes.journalPath;
  if (writes.journalStopsAt != 0) {
    const std::string record = "record " + std::to_string(writes.journalStopsAt);
    // The limit is set here, since only pastLimit finding one leads to a stop.
    notes.push_back(journal + " needs " + sizeText(writes.journalLength) + " for " + std::to_string(writes.entries) +
                    (writes.entries == 1 ? " entry" : " entries") + ", more than the file size limit of " +
                    sizeText(*writes.sizeLimit) + ": the real run stops at the entry of " + record +
                    ", leaving it unchanged (exit 3), unless fewer records change before it");
  }
  if (!writes.space) return notes;
  // A report on another disk takes no room from the journal's.
  const uint64_t report = writes.reportOnJournalDisk ? writes.reportLength : 0;
  const uint64_t needed = writes.journalLength + report;
  const std::string needs = journal + " needs " + sizeText(writes.journalLength) +
                            (report != 0 ? " and the report " + sizeText(report) : std::string());
  switch (roomFor(*writes.space, needed, writes.freed)) {
    case RoomFor::kRoom: break;
    case RoomFor::kUnknown:
      notes.push_back("the disk of " + writes.journalPath +
                      " keeps no count of its free blocks: whether the journal's " + sizeText(writes.journalLength) +
                      (report != 0 ? " and the report's " + sizeText(report) : "") + " fit cannot be told");
      break;
    case RoomFor::kNone:
    case RoomFor::kLikelyNot: {
      const FreeSpace& space = *writes.space;
      std::string text = needs + ", " + sizeText(space.available + writes.freed) + " free";
      if (space.freeForRoot > space.available)
        text += " (and " + sizeText(space.freeForRoot - space.available) + " more kept for root)";
      notes.push_back(text + ": the real run may stop when the disk is full");
      break;
    }
  }
  return notes;
}
