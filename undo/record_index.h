#pragma once

// The records that the journals of one undo name more than once, with where the oldest
// entry of each lies, in the order of their numbers. Only those are kept: a record named
// once needs nothing more, its one entry is its oldest. They are found by reading the
// journals in record order (undo/shared_records.h), so no bitmap of record numbers is
// needed, whatever numbers the journals name.

#include <cstddef>
#include <cstdint>
#include <vector>

// Where an entry lies: the journal (counted from 0 in the order named) and the entry
// (counted from 0 in its journal).
struct EntryPlace {
  uint32_t journal = 0;
  uint32_t entry = 0;
  bool operator==(const EntryPlace&) const = default;
};

// One record named more than once.
struct RepeatedRecord {
  uint32_t record = 0;
  uint32_t oldestCrc = 0;  // the CRC of its oldest entry
  EntryPlace oldest;       // its oldest entry among the journals named
  // A dry run's record as the undo would have left it so far: the entry whose bytes it
  // would have written back; kNowhere while the record is as in the file.
  static constexpr EntryPlace kNowhere{UINT32_MAX, UINT32_MAX};
  EntryPlace shown = kNowhere;
  bool hasShown() const { return !(shown == kNowhere); }
};
// 16 bytes or less for each entry of a record named more than once, which has two at least.
static_assert(sizeof(RepeatedRecord) <= 32);

class RecordIndex {
 public:
  // Adds a record named more than once; each after those of lower numbers.
  void add(const RepeatedRecord& record);
  // The index's record n; null when n is not named more than once.
  RepeatedRecord* find(uint32_t n);
  size_t repeatedRecords() const { return index_.size(); }

 private:
  std::vector<RepeatedRecord> index_;
};
