#pragma once

// The undo journals named on quintarr-undo's command line (datafile/undo_journal.h),
// opened and checked whole before anything is undone: each must be a regular file with
// a sound header, the size its header gives and an intact CRC in every entry, and they
// must be named oldest first, as the records they share show it (undo/journal_order.h),
// each once. Their entries are then read from the ends of the files, newest first, in
// large blocks, so that a night of a million entries needs little memory.
//
// Each entry's CRC is computed once, when its journal is checked. That the bytes read
// later are still those checked is known otherwise: after every read the journal must
// still be the same file, of the same size, not changed since (FileLook); a journal that
// another program changes meanwhile is never trusted again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datafile/undo_journal.h"
#include "paths/file_identity.h"
#include "undo/record_index.h"

struct NamedJournal {
  std::string name;  // as named
  int fd = -1;
  FileLook look;  // as checked
  JournalHeader header;
  uint32_t entries = 0;       // whole entries
  int64_t cutShortBytes = 0;  // of an entry that a killed run did not finish: no entry
  uint32_t entriesCrc = 0;    // of its entries' CRCs, to know a journal named twice
  // Its entries name records in strictly ascending order, as every run writes them.
  bool ascending = true;
};

// Opens and checks every journal, in the order named, noting in `records` each record
// that they name more than once. Nothing, after the reason went to standard error, when
// one of them cannot be read, is no journal, is damaged, or they are named out of order
// or one twice.
std::optional<std::vector<NamedJournal>> openJournals(const std::vector<std::string>& names, RecordIndex& records);

// Whether every journal is still the file that was checked; tells the first that is not.
bool journalsUnchanged(const std::vector<NamedJournal>& journals);

void closeJournals(std::vector<NamedJournal>& journals);

// What a read of a checked journal gives for a journal that is not as it was checked.
inline constexpr int kJournalChanged = -1;
// A read failure of the readers below (an errno, or kJournalChanged) in words.
std::string journalReadFailure(int error);

// Reads `size` bytes of the journal at `offset`, whole, and only while the journal is as
// it was checked; 0, or why not (an errno, kJournalChanged).
int readCheckedBytes(const NamedJournal& journal, void* into, size_t size, int64_t offset);

// Reads one journal's entries from its end, in blocks of many entries.
class EntriesFromEnd {
 public:
  explicit EntriesFromEnd(const NamedJournal& journal);
  // The next entry, newest first, its number (from 0) into `index`; it stays as it is
  // until the next call. Null at the start of the journal, or when a read failed
  // (error() then tells why).
  const JournalEntry* next(uint32_t& index);
  int error() const { return error_; }

 private:
  const NamedJournal& journal_;
  std::vector<JournalEntry> block_;
  uint32_t left_;         // entries before those in the block
  uint32_t inBlock_ = 0;  // entries of the block still to give
  uint32_t blockFirst_ = 0;
  int error_ = 0;
};

// Reads entry `index` of the journal on its own: 0, or why it could not be read whole
// while the journal is as it was checked (an errno, kJournalChanged).
int readEntry(const NamedJournal& journal, uint32_t index, JournalEntry& entry);
