#pragma once

// The order of the runs whose journals an undo is given, as their records tell it, not
// their clocks: where two journals hold the same record, the newer one's bytes of it are
// what the older one's run wrote (whatTheRunWrote). A clock set back, or two runs in one
// second, cannot mislead that.
//
// Once a run has written a record, its write-rule bytes are zero, and so are those of
// many records that no run has touched: then a deletion's bytes and the undeletion's
// before it are each what the other's run would write, and such a record tells nothing
// of which run came first. Only where no record of two journals tells it do their start
// times decide, and that is told; where they started in the same second too, nothing can
// tell, and the undo is refused.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What the records that two journals both hold say of their runs' order: for journals a
// and b (a named before b), how many records b holds as a's run wrote them and not the
// other way round, how many a holds as b's run wrote them and not the other way round,
// and how many each holds as the other's run wrote them; the first record of each kind.
struct SharedRecords {
  uint32_t aFirst = 0, bFirst = 0, bothWays = 0;
  uint32_t aFirstRecord = 0, bFirstRecord = 0, bothWaysRecord = 0;
};
// By the two journals' places in the order named, the smaller first.
using ChainsBetween = std::map<std::pair<uint32_t, uint32_t>, SharedRecords>;

struct JournalRun {
  std::string name;   // as named
  int64_t startTime;  // as its header gives it
};

struct OrderVerdict {
  // Told on standard error whatever the verdict: where start times decided, or disagree
  // with what the records show.
  std::vector<std::string> notes;
  // Empty when the order named stands; else why not, and what to do instead.
  std::string refusal;
};

// Judges the order in which the runs were named. `sameAs[k]` is the place of the first
// journal named that is the same journal as the k-th (k itself for most); `chains` are
// between the first of each.
OrderVerdict judgeOrder(const std::vector<JournalRun>& runs, const std::vector<uint32_t>& sameAs,
                        const ChainsBetween& chains);
