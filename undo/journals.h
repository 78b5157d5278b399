#pragma once

// The undo journals named on quintarr-undo's command line (datafile/undo_journal.h),
// opened and checked whole before anything is undone: each must be a regular file with
// a sound header, the size its header gives and an intact CRC in every entry, and they
// must be named oldest first, each once. Their entries are then read from the ends of
// the files, newest first, in large blocks, so that a night of a million entries needs
// little memory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "datafile/undo_journal.h"
#include "share/journal_file.h"
#include "undo/record_index.h"

struct NamedJournal {
  std::string name;  // as named
  int fd = -1;
  FileLook look;     // as checked
  JournalHeader header;
  uint32_t entries = 0;       // whole entries
  int64_t cutShortBytes = 0;  // of an entry that a killed run did not finish: no entry
  uint32_t entriesCrc = 0;    // of its entries' CRCs, to know a journal named twice
};

// Opens and checks every journal, in the order named, noting each entry's record in
// `records`. Nothing, after the reason went to standard error, when one of them cannot
// be read, is no journal, is damaged, or they are named out of order or one twice.
std::optional<std::vector<NamedJournal>> openJournals(const std::vector<std::string>& names, RecordIndex& records);

// Whether every journal is still the file that was checked; tells the first that is not.
bool journalsUnchanged(const std::vector<NamedJournal>& journals);

void closeJournals(std::vector<NamedJournal>& journals);

// Reads one journal's entries from its end, in blocks of many entries.
class EntriesFromEnd {
 public:
  explicit EntriesFromEnd(const NamedJournal& journal);
  // The next entry, newest first, into `entry`, its number (from 0) into `index`. False
  // at the start of the journal, or when a read failed (error() then tells the errno).
  bool next(JournalEntry& entry, uint32_t& index);
  int error() const { return error_; }

 private:
  const NamedJournal& journal_;
  std::vector<unsigned char> block_;
  uint32_t left_;         // entries before those in the block
  uint32_t inBlock_ = 0;  // entries of the block still to give
  uint32_t blockFirst_ = 0;
  int error_ = 0;
};

// Reads entry `index` of the journal on its own; false when it cannot be read whole.
bool readEntry(const NamedJournal& journal, uint32_t index, JournalEntry& entry);
