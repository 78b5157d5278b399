/*
 * Two bitmaps tell record numbers added once from those added again. makeIndex turns the second
 * into a sorted list, which noteEntry fills in and find searches. The order is add for every
 * entry, makeIndex, then noteEntry and find.
 */
#include "undo/record_index.h"

#include <algorithm>
#include <bit>

RecordIndex::Chunk* RecordIndex::chunkOf(uint32_t n, bool make) {
  const size_t at = n / kChunkBits;
  if (at >= chunks_.size()) {
    if (!make) return nullptr;
    // The new slots are null; only the one asked for gets its bitmaps below.
    chunks_.resize(at + 1);
  }
  if (!chunks_[at] && make) {
    chunks_[at] = std::make_unique<Chunk>();
    chunks_[at]->seen.assign(kChunkBits / 64, 0);
    chunks_[at]->twice.assign(kChunkBits / 64, 0);
  }
  return chunks_[at].get();
}

void RecordIndex::add(uint32_t n) {
  Chunk* chunk = chunkOf(n, true);
  const uint32_t bit = n % kChunkBits;
  const uint64_t mask = uint64_t{1} << (bit % 64);
  uint64_t& seen = chunk->seen[bit / 64];
  // The second add of a number sets its bit in twice; a third changes nothing.
  if (seen & mask) chunk->twice[bit / 64] |= mask;
  seen |= mask;
}

bool RecordIndex::repeated(uint32_t n) const {
  const size_t at = n / kChunkBits;
  if (at >= chunks_.size() || !chunks_[at]) return false;
  const uint32_t bit = n % kChunkBits;
  return (chunks_[at]->twice[bit / 64] >> (bit % 64)) & 1u;
}

// No add may follow, since it would write into the emptied seen bitmaps.
void RecordIndex::makeIndex() {
  size_t count = 0;
  for (const auto& chunk : chunks_)
    if (chunk)
      for (const uint64_t word : chunk->twice) count += static_cast<size_t>(std::popcount(word));
  index_.clear();
  index_.reserve(count);
  for (size_t at = 0; at < chunks_.size(); ++at) {
    if (!chunks_[at]) continue;
    const std::vector<uint64_t>& twice = chunks_[at]->twice;
    for (size_t word = 0; word < twice.size(); ++word)
      for (uint64_t bits = twice[word]; bits != 0; bits &= bits - 1) {
        RepeatedRecord repeated;
        // Undoes the split made in add: 262209 lies in chunk 1, word 1, bit 1, and 262144 + 64 + 1
        // gives it back. Rising chunks, words and bits leave index_ sorted, as the binary search
        // in find needs.
        repeated.record = static_cast<uint32_t>(at * kChunkBits + word * 64 + static_cast<size_t>(std::countr_zero(bits)));
        index_.push_back(repeated);
      }
  }
  // The bitmap of records seen once is not needed any more.
  for (auto& chunk : chunks_)
    if (chunk) std::vector<uint64_t>().swap(chunk->seen);
}

void RecordIndex::noteEntry(uint32_t n, EntryPlace place, uint32_t crc) {
  RepeatedRecord* record = find(n);
  if (!record) return;
  record->oldest = place;
  record->oldestCrc = crc;
}

RepeatedRecord* RecordIndex::find(uint32_t n) {
  // This bit test spares records named once the search.
  if (!repeated(n)) return nullptr;
  const auto at = std::lower_bound(index_.begin(), index_.end(), n,
                                   [](const RepeatedRecord& record, uint32_t number) { return record.record < number; });
  return at != index_.end() && at->record == n ? &*at : nullptr;
}
