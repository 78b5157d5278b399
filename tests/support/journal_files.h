#pragma once

// Undo journals (QUINTARR.UND) read back by the tests, field by field, so that a test
// can say what a run wrote before it changed a record.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct JournalRead {
  bool headerIntact = false;  // the text, the version, the record size and the header's CRC
  int64_t startTime = 0;
  int32_t DAYS = 0, LOWER = 0, UPPER = 0;
  uint64_t device = 0, inode = 0;
  uint32_t entryCount = 0;  // as the header says
  uint32_t passEnd = 0;
  size_t cutShortBytes = 0;  // after the last whole entry
  struct Entry {
    uint32_t record;
    bool intact;        // its CRC matches
    std::string bytes;  // the record's 1,024 bytes
  };
  std::vector<Entry> entries;
};

// The journal in these bytes; headerIntact false when they do not begin with one.
JournalRead readJournal(const std::string& bytes);

// Whether every record of `now` that differs from `before` (both user files' bytes) has
// an intact entry in the journal that holds its bytes of `before`, and every entry is
// intact; what is wrong, or empty.
std::string journalCoversChanges(const JournalRead& journal, const std::string& before, const std::string& now);
