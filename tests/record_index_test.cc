// The undo's index of the records that its journals name: records named more than once
// are found among many named once, wherever their numbers lie (the bitmap is made of
// chunks), and the index keeps the oldest entry of each, the last one noted.

#include "undo/record_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(RecordIndex, FindsTheRecordsNamedMoreThanOnceAndTheirOldestEntry) {
  RecordIndex index;
  // Around the edges of the chunks of 2^18 records, and the highest record there is.
  const std::vector<uint32_t> once = {1, 2, 262143, 262145, 1000000, 2147483646};
  const std::vector<uint32_t> twice = {3, 262144, 524288, 2147483647};
  for (const uint32_t n : once) index.add(n);
  for (const uint32_t n : twice) {
    index.add(n);
    index.add(n);
  }
  index.add(3);  // three times
  index.makeIndex();
  EXPECT_EQ(index.repeatedRecords(), twice.size());
  for (const uint32_t n : once) {
    EXPECT_FALSE(index.repeated(n)) << n;
    EXPECT_EQ(index.find(n), nullptr) << n;
  }
  EXPECT_FALSE(index.repeated(4));
  EXPECT_FALSE(index.repeated(700000));  // in no chunk at all
  for (const uint32_t n : twice) {
    ASSERT_TRUE(index.repeated(n)) << n;
    ASSERT_NE(index.find(n), nullptr) << n;
    EXPECT_EQ(index.find(n)->record, n);
  }
  // Noted newest first: the last noted is the oldest.
  index.noteEntry(3, EntryPlace{2, 7}, 0x1111);
  index.noteEntry(3, EntryPlace{1, 0}, 0x2222);
  index.noteEntry(3, EntryPlace{0, 5}, 0x3333);
  index.noteEntry(2, EntryPlace{0, 1}, 0x4444);  // named once: not kept
  EXPECT_EQ(index.find(3)->oldest, (EntryPlace{0, 5}));
  EXPECT_EQ(index.find(3)->oldestCrc, 0x3333u);
  EXPECT_EQ(index.find(2), nullptr);
}

}  // namespace
