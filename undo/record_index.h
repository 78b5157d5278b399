#pragma once

// The records that the journals of one undo name, kept small enough for a night of a
// million changed users: a bitmap of record numbers, made of chunks that are only made
// where a record lies, finds the records named more than once, and only those are kept
// in the index, with where their oldest entry lies. A record named once needs nothing
// more: its one entry is its oldest.

#include <cstdint>
#include <memory>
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
  // Counts one more entry of record n (1 to INT32_MAX).
  void add(uint32_t n);
  // Whether record n was added more than once.
  bool repeated(uint32_t n) const;
  // Makes the index of the repeated records, in the order of their numbers, their
  // places still to be filled (noteEntry). Call once every entry was added.
  void makeIndex();
  // Notes an entry of a repeated record, met newest first: the last one noted is the
  // oldest.
  void noteEntry(uint32_t n, EntryPlace place, uint32_t crc);
  // The index's record n; null when n is not repeated.
  RepeatedRecord* find(uint32_t n);
  size_t repeatedRecords() const { return index_.size(); }

 private:
  static constexpr uint32_t kChunkBits = 1u << 18;  // records per chunk: 32 KiB a bitmap
  struct Chunk {
    std::vector<uint64_t> seen, twice;
  };
  Chunk* chunkOf(uint32_t n, bool make);
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<RepeatedRecord> index_;
};
