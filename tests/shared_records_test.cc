// The undo's reading of its journals in record order: the records named more than once
// are found among many named once, wherever their numbers lie and in whatever order a
// journal names them, each with its oldest entry; the records that two journals share
// say what they say of the order of their runs; and a journal that changed after it was
// checked is not read on.

#include "undo/shared_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/undo_journal.h"
#include "tests/support/bbs_files.h"
#include "tests/support/temp_dir.h"

namespace {

// A user whose bytes tell its record apart; with a tail, or with the write rule's bytes
// zero.
USERSDATA userOf(uint32_t record, bool tail) {
  USERSDATA user = makeUser("User " + std::to_string(record), "01/01/90", 10, false, false);
  user.number448 = static_cast<int32_t>(record);
  if (tail) std::memset(user.reserved, 0x3C, sizeof user.reserved);
  return user;
}

std::string journalBytes(const std::vector<JournalEntry>& entries) {
  JournalHeader header;
  header.entries = static_cast<uint32_t>(entries.size());
  header.passEnd = PassEnd::kWalkedToEnd;
  const JournalHeaderBytes head = encodeJournalHeader(header);
  std::string bytes(reinterpret_cast<const char*>(head.data()), head.size());
  for (const JournalEntry& entry : entries) bytes.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return bytes;
}

// Journals written into a directory and opened as the undo has them once they are
// checked.
class Journals {
 public:
  ~Journals() {
    for (NamedJournal& journal : journals_) ::close(journal.fd);
  }
  void add(const std::vector<JournalEntry>& entries) {
    NamedJournal& journal = journals_.emplace_back();
    journal.name = dir_.file("J" + std::to_string(journals_.size()) + ".UND");
    writeFile(journal.name, journalBytes(entries));
    journal.fd = ::open(journal.name.c_str(), O_RDONLY | O_CLOEXEC);
    journal.look = *lookAt(journal.fd);
    journal.entries = static_cast<uint32_t>(entries.size());
    for (size_t i = 1; i < entries.size(); ++i)
      if (entries[i].record <= entries[i - 1].record) journal.ascending = false;
  }
  SharedRecordsFound find(RecordIndex& records) const {
    std::vector<uint32_t> all;
    for (uint32_t k = 0; k < journals_.size(); ++k) all.push_back(k);
    return findSharedRecords(journals_, all, records);
  }
  const NamedJournal& operator[](size_t k) const { return journals_[k]; }

 private:
  TempDir dir_;
  std::vector<NamedJournal> journals_;
};

std::vector<JournalEntry> entriesOf(const std::vector<uint32_t>& records) {
  std::vector<JournalEntry> entries;
  for (const uint32_t record : records)
    entries.push_back(makeJournalEntry(static_cast<int32_t>(record), userOf(record, true)));
  return entries;
}

// Around the edges of any chunking of the record numbers, the highest record there is,
// and in a journal out of order one record twice.
TEST(SharedRecords, TheRecordsNamedMoreThanOnceWhereverTheyLieWithTheirOldestEntry) {
  Journals journals;
  const std::vector<uint32_t> first = {1, 2, 3, 262143, 262144, 262145, 1000000, 2147483646, 2147483647};
  journals.add(entriesOf(first));
  journals.add(entriesOf({3, 262144, 2147483647}));
  journals.add(entriesOf({2147483647, 5, 3, 5, 700000}));
  RecordIndex records;
  const SharedRecordsFound found = journals.find(records);
  ASSERT_EQ(found.error, 0);
  const struct {
    uint32_t record;
    EntryPlace oldest;
  } repeated[] = {{3, {0, 2}}, {5, {2, 1}}, {262144, {0, 4}}, {2147483647, {0, 8}}};
  EXPECT_EQ(records.repeatedRecords(), std::size(repeated));
  for (const auto& r : repeated) {
    SCOPED_TRACE(r.record);
    const RepeatedRecord* found = records.find(r.record);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->oldest, r.oldest);
    EXPECT_EQ(found->oldestCrc, makeJournalEntry(static_cast<int32_t>(r.record), userOf(r.record, true)).crc);
  }
  for (const uint32_t once : {1u, 2u, 4u, 262143u, 262145u, 700000u, 1000000u, 2147483646u})
    EXPECT_EQ(records.find(once), nullptr) << once;
}

// Journals longer than the blocks they are read in, whose records interleave.
TEST(SharedRecords, JournalsReadSideBySideAcrossTheirBlocks) {
  Journals journals;
  std::vector<uint32_t> odd, all;
  for (uint32_t record = 1; record <= 1000; ++record) {
    all.push_back(record);
    if (record % 2 == 1) odd.push_back(record);
  }
  journals.add(entriesOf(odd));
  journals.add(entriesOf(all));
  RecordIndex records;
  ASSERT_EQ(journals.find(records).error, 0);
  EXPECT_EQ(records.repeatedRecords(), odd.size());
  for (const uint32_t record : {1u, 129u, 999u}) {
    ASSERT_NE(records.find(record), nullptr) << record;
    EXPECT_EQ(records.find(record)->oldest, (EntryPlace{0, (record - 1) / 2}));
  }
  EXPECT_EQ(records.find(2), nullptr);
  EXPECT_EQ(records.find(1000), nullptr);
}

// What one record held by two journals says: its bytes in the second are what the first
// one's run wrote, or the other way round, or both (the write rule's bytes were zero
// already), or neither.
TEST(SharedRecords, WhatASharedRecordSaysOfTheOrderOfTheRuns) {
  const USERSDATA withTail = userOf(7, true);
  const USERSDATA bare = userOf(7, false);
  const struct {
    const char* what;
    USERSDATA a, b;  // the record's bytes in the journal named first, and in the second
    SharedRecords shows;
  } cases[] = {
      {"a's run deleted a record with a tail; b's undeleted it", withTail, whatTheRunWrote(withTail),
       SharedRecords{.aFirst = 1, .aFirstRecord = 7}},
      {"named the other way round", whatTheRunWrote(withTail), withTail, SharedRecords{.bFirst = 1, .bFirstRecord = 7}},
      {"a deletion and an undeletion of bytes that the write rule leaves alone", bare, whatTheRunWrote(bare),
       SharedRecords{.bothWays = 1, .bothWaysRecord = 7}},
      {"changed by a node in between", withTail, userOf(8, true), SharedRecords{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Journals journals;
    journals.add({makeJournalEntry(3, userOf(3, true)), makeJournalEntry(7, c.a)});
    journals.add({makeJournalEntry(7, c.b), makeJournalEntry(9, userOf(9, true))});
    RecordIndex records;
    const SharedRecordsFound found = journals.find(records);
    ASSERT_EQ(found.error, 0);
    const auto pair = found.chains.find({0, 1});
    if (c.shows.aFirst + c.shows.bFirst + c.shows.bothWays == 0) {
      EXPECT_EQ(pair, found.chains.end());
      continue;
    }
    ASSERT_NE(pair, found.chains.end());
    const SharedRecords& shows = pair->second;
    EXPECT_EQ(shows.aFirst, c.shows.aFirst);
    EXPECT_EQ(shows.bFirst, c.shows.bFirst);
    EXPECT_EQ(shows.bothWays, c.shows.bothWays);
    EXPECT_EQ(shows.aFirstRecord, c.shows.aFirstRecord);
    EXPECT_EQ(shows.bFirstRecord, c.shows.bFirstRecord);
    EXPECT_EQ(shows.bothWaysRecord, c.shows.bothWaysRecord);
  }
}

// Bytes read from a journal after it changed are not the bytes that were checked.
TEST(SharedRecords, AJournalThatChangedAfterItWasCheckedIsNotReadOn) {
  Journals journals;
  journals.add(entriesOf({1, 2}));
  journals.add(entriesOf({2, 3}));
  // The same bytes written again: the journal's size is the same, its change time not.
  const std::string bytes = readFile(journals[1].name);
  for (int i = 0; i < 200 && lookAt(journals[1].fd)->changedNanos == journals[1].look.changedNanos; ++i) {
    ::usleep(5000);
    writeFile(journals[1].name, bytes);
  }
  RecordIndex records;
  const SharedRecordsFound found = journals.find(records);
  EXPECT_EQ(found.error, kJournalChanged);
  EXPECT_EQ(found.failedJournal, 1u);
}

}  // namespace
