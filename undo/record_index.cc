/*
 * Looks records up by binary search in a plain vector; nothing is sorted here, so add must be
 * called in ascending record order.
 */
#include "undo/record_index.h"

#include <algorithm>

void RecordIndex::add(const RepeatedRecord& record) { index_.push_back(record); }

RepeatedRecord* RecordIndex::find(uint32_t n) {
  const auto at = std::lower_bound(index_.begin(), index_.end(), n, [](const RepeatedRecord& record, uint32_t number) {
    return record.record < number;
  });
  return at != index_.end() && at->record == n ? &*at : nullptr;
}
