#include "undo/shared_records.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace {

// Entries read at a time from each journal: the journals are read side by side, so each
// takes a small block.
constexpr uint32_t kBlockEntries = 64;

// One journal's entries in the order of their record numbers, a record at a time: of the
// record at hand, its first entry and its last (the same one, but in a journal that
// names a record twice).
class RecordOrder {
 public:
  RecordOrder(const NamedJournal& journal, uint32_t place) : journal_(journal), place_(place) {}

  // Goes to the first record. False when a read failed (error()).
  bool start();
  bool atEnd() const { return atEnd_; }
  uint32_t record() const { return record_; }
  uint32_t place() const { return place_; }
  // Whether the journal has one entry of the record at hand.
  bool single() const { return firstIndex_ == lastIndex_; }
  uint32_t firstIndex() const { return firstIndex_; }
  // Makes the first and the last entry of the record at hand readable. False when a read
  // failed.
  bool fetch();
  const JournalEntry& first() const { return *first_; }
  const JournalEntry& last() const { return *last_; }
  // Goes to the next record. False when a read failed.
  bool next();
  int error() const { return error_; }

 private:
  bool readBlock(uint32_t from);
  void takeFromIndex();

  const NamedJournal& journal_;
  const uint32_t place_;
  // In order: a block of the entries from number blockFirst_, the one at hand at at_.
  std::vector<JournalEntry> block_;
  uint32_t blockFirst_ = 0, at_ = 0;
  // Out of order: the record and the number of every entry, sorted; those of the record
  // at hand from from_ up to to_, their first and last entries read into these.
  std::vector<std::pair<uint32_t, uint32_t>> index_;
  size_t from_ = 0, to_ = 0;
  JournalEntry firstEntry_{}, lastEntry_{};

  const JournalEntry* first_ = nullptr;
  const JournalEntry* last_ = nullptr;
  uint32_t record_ = 0, firstIndex_ = 0, lastIndex_ = 0;
  bool atEnd_ = false;
  int error_ = 0;
};

bool RecordOrder::readBlock(uint32_t from) {
  const uint32_t count = std::min(journal_.entries - from, kBlockEntries);
  block_.resize(count);
  blockFirst_ = from;
  at_ = 0;
  const int64_t offset = static_cast<int64_t>(kJournalHeaderSize) + int64_t{from} * int64_t{kJournalEntrySize};
  error_ = readCheckedBytes(journal_, block_.data(), size_t{count} * kJournalEntrySize, offset);
  return error_ == 0;
}

bool RecordOrder::start() {
  atEnd_ = journal_.entries == 0;
  if (atEnd_) return true;
  if (!journal_.ascending) {
    index_.reserve(journal_.entries);
    for (uint32_t from = 0; from < journal_.entries; from += kBlockEntries) {
      if (!readBlock(from)) return false;
      for (uint32_t i = 0; i < block_.size(); ++i) index_.emplace_back(block_[i].record, from + i);
    }
    std::vector<JournalEntry>().swap(block_);
    std::sort(index_.begin(), index_.end());
    takeFromIndex();
    return true;
  }
  if (!readBlock(0)) return false;
  record_ = block_[0].record;
  return true;
}

void RecordOrder::takeFromIndex() {
  from_ = to_;
  if (from_ == index_.size()) {
    atEnd_ = true;
    return;
  }
  record_ = index_[from_].first;
  for (to_ = from_ + 1; to_ < index_.size() && index_[to_].first == record_; ++to_) {
  }
  firstIndex_ = index_[from_].second;
  lastIndex_ = index_[to_ - 1].second;
}

bool RecordOrder::fetch() {
  if (journal_.ascending) {
    first_ = last_ = &block_[at_];
    return true;
  }
  error_ = readEntry(journal_, firstIndex_, firstEntry_);
  if (error_ == 0 && !single()) error_ = readEntry(journal_, lastIndex_, lastEntry_);
  if (error_ != 0) return false;
  first_ = &firstEntry_;
  last_ = single() ? &firstEntry_ : &lastEntry_;
  return true;
}

bool RecordOrder::next() {
  if (!journal_.ascending) {
    takeFromIndex();
    return true;
  }
  const uint32_t following = blockFirst_ + at_ + 1;
  if (following == journal_.entries) {
    atEnd_ = true;
    return true;
  }
  if (++at_ == block_.size() && !readBlock(following)) return false;
  record_ = block_[at_].record;
  firstIndex_ = lastIndex_ = following;
  return true;
}

// Notes what record a, named before b, says of their runs' order.
void noteChains(const RecordOrder& a, const RecordOrder& b, ChainsBetween& chains) {
  const bool aThenB = holdsWhatTheRunWrote(b.first().before, a.last().before);
  const bool bThenA = holdsWhatTheRunWrote(a.first().before, b.last().before);
  if (!aThenB && !bThenA) return;
  SharedRecords& shared = chains[{a.place(), b.place()}];
  const auto count = [record = a.record()](uint32_t& seen, uint32_t& first) {
    if (seen++ == 0) first = record;
  };
  if (aThenB && bThenA)
    count(shared.bothWays, shared.bothWaysRecord);
  else if (aThenB)
    count(shared.aFirst, shared.aFirstRecord);
  else
    count(shared.bFirst, shared.bFirstRecord);
}

}  // namespace

SharedRecordsFound findSharedRecords(const std::vector<NamedJournal>& journals, const std::vector<uint32_t>& among,
                                     RecordIndex& records) {
  SharedRecordsFound found;
  std::vector<RecordOrder> orders;
  orders.reserve(among.size());
  for (const uint32_t place : among) orders.emplace_back(journals[place], place);
  const auto failed = [&found](const RecordOrder& order) {
    found.error = order.error();
    found.failedJournal = order.place();
    return found;
  };
  // The record at hand of each journal, and the journal's place among `orders`: the
  // smallest record first, and of one record the journal named first.
  using Head = std::pair<uint32_t, uint32_t>;
  std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  for (uint32_t k = 0; k < orders.size(); ++k) {
    if (!orders[k].start()) return failed(orders[k]);
    if (!orders[k].atEnd()) heads.emplace(orders[k].record(), k);
  }
  std::vector<uint32_t> group;  // the journals that hold the record at hand
  while (!heads.empty()) {
    const uint32_t record = heads.top().first;
    group.clear();
    for (; !heads.empty() && heads.top().first == record; heads.pop()) group.push_back(heads.top().second);
    if (group.size() > 1 || !orders[group[0]].single()) {
      for (const uint32_t k : group)
        if (!orders[k].fetch()) return failed(orders[k]);
      const RecordOrder& oldest = orders[group[0]];
      RepeatedRecord repeated;
      repeated.record = record;
      repeated.oldest = EntryPlace{oldest.place(), oldest.firstIndex()};
      repeated.oldestCrc = oldest.first().crc;
      records.add(repeated);
      for (size_t i = 0; i < group.size(); ++i)
        for (size_t j = i + 1; j < group.size(); ++j) noteChains(orders[group[i]], orders[group[j]], found.chains);
    }
    for (const uint32_t k : group) {
      if (!orders[k].next()) return failed(orders[k]);
      if (!orders[k].atEnd()) heads.emplace(orders[k].record(), k);
    }
  }
  return found;
}
