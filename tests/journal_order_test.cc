// The order of an undo's journals as the records they share tell it: a table of what
// the records of each pair of journals show, with the start times of their runs, and the
// verdict: the order named stands (with what is told on the way), or it is refused with
// the order to name them in, or with the advice to undo one journal at a time.

#include "undo/journal_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int64_t kNight = 1798000000;  // a start time; others a day or 30 days off it
// Seconds in a day, the unit of the start times: kNight - 30 * kDay is a run whose clock stood 30
// days back.
constexpr int64_t kDay = 86400;

// b holds record `record` as a's run wrote it (a named before b), and not the other way.
SharedRecords aFirst(uint32_t record) { return SharedRecords{.aFirst = 2, .aFirstRecord = record}; }
// The mirror of aFirst: a holds the record as b's run wrote it, so the journal named later ran
// earlier and the order named is wrong. No expected text shows the count 3; the messages cite only
// the record number.
SharedRecords bFirst(uint32_t record) { return SharedRecords{.bFirst = 3, .bFirstRecord = record}; }
// Each of the two journals holds the record as the other's run would have written it, so the chain
// points both ways and proves neither order.
SharedRecords bothWays(uint32_t record) { return SharedRecords{.bothWays = 2, .bothWaysRecord = record}; }

// One row of the table. The rows fill the fields by position, so a field added or moved here
// shifts the meaning of every row; an empty {} holds the place of a field that a row does not use.
struct OrderCase {
  const char* what;
  // In the order the user named them, which need not be the order of time. A journal's position
  // here is the index that sameAs and chains refer to.
  std::vector<JournalRun> runs;
  // Otherwise one entry for each run, giving the index of the first journal that is the same: {0,
  // 1, 0} says that the third named is the first one again.
  std::vector<uint32_t> sameAs;  // empty: every journal is its own
  // Keyed by two indexes into runs, the lower first, so a is the journal named earlier and b the
  // one named later. A pair left out shares no record; a pair with an empty SharedRecords shares
  // some that show no chain. Both leave the order named as it is.
  ChainsBetween chains;
  // Expected even beside a refusal: a chain that contradicts the clocks is told whether or not the
  // order named stands.
  std::vector<std::string> notes;
  // Empty where the order named stands.
  std::string refusal;
};

// The rows pin down a precedence. A chain that runs one way decides, even against the clocks and
// beside five records that run both ways. Start times decide only where all chains run both ways,
// and then a note says so. Equal start times, one-way chains in both directions or a circle of
// chains leave no order to offer, so the verdict is a refusal.
TEST(JournalOrder, TheRecordsDecideWhereTheyCanAndTheClocksOnlyWhereTheyCannot) {
  // The proposed order follows, each name with a blank before it, and a journal named twice
  // appears in it once.
  const std::string renamed = "; nothing was undone. Name each journal once, oldest first:";
  // Ends the refusals that have no order to propose.
  const std::string oneAtATime = "; nothing was undone. Undo one journal at a time, newest first";
  // Only the start of a sentence: the rows go on with how the start times settle it, as a note, or
  // with why they cannot, as a refusal.
  const std::string eachAsTheOther = "A.UND and B.UND each hold record 7 as the other's run would have written it";
  // In the row of three journals, C, A and B have the indexes 0, 1 and 2. Pair {1, 2} puts A
  // before B by record 4, and pair {0, 2} puts B before C by record 5, which gives A, B, C. The
  // refusal cites record 5, because C was named before B, while A and B already stood in order.
  const OrderCase cases[] = {
      {"one journal", {{"A.UND", kNight}}, {}, {}, {}, ""},
      {"journals that share no record keep the order named, whatever their clocks",
       {{"C.UND", kNight + kDay}, {"A.UND", kNight}, {"B.UND", kNight - 30 * kDay}},
       {},
       {},
       {},
       ""},
      {"shared records that show no chain (a node changed them between the runs) decide nothing",
       {{"B.UND", kNight + kDay}, {"A.UND", kNight}},
       {},
       {{{0, 1}, SharedRecords{}}},
       {},
       ""},
      {"a chain that agrees with the order named and the clocks",
       {{"A.UND", kNight}, {"B.UND", kNight + kDay}},
       {},
       {{{0, 1}, aFirst(7)}},
       {},
       ""},
      {"a chain against the clock of a run set back 30 days: the order named stands, the clocks are told",
       {{"A.UND", kNight}, {"B.UND", kNight - 30 * kDay}},
       {},
       {{{0, 1}, aFirst(7)}},
       {"B.UND holds record 7 as A.UND's run wrote it, so A.UND's run came first, though its start time is later "
        "than B.UND's: a run's clock was wrong"},
       ""},
      {"the same two named the other way round: refused with the order of the chain",
       {{"B.UND", kNight - 30 * kDay}, {"A.UND", kNight}},
       {},
       {{{0, 1}, bFirst(7)}},
       {"B.UND holds record 7 as A.UND's run wrote it, so A.UND's run came first, though its start time is later "
        "than B.UND's: a run's clock was wrong"},
       "the journals are not named oldest first (B.UND holds record 7 as A.UND's run wrote it)" + renamed +
           " A.UND B.UND"},
      {"two runs in one second, named in the order of the chain",
       {{"A.UND", kNight}, {"B.UND", kNight}},
       {},
       {{{0, 1}, aFirst(7)}},
       {},
       ""},
      {"two runs in one second, named the other way round",
       {{"B.UND", kNight}, {"A.UND", kNight}},
       {},
       {{{0, 1}, bFirst(7)}},
       {},
       "the journals are not named oldest first (B.UND holds record 7 as A.UND's run wrote it)" + renamed +
           " A.UND B.UND"},
      {"a one-way record decides where others run both ways",
       {{"A.UND", kNight + kDay}, {"B.UND", kNight}},
       {},
       {{{0, 1}, SharedRecords{.aFirst = 1, .bothWays = 5, .aFirstRecord = 9, .bothWaysRecord = 2}}},
       {"B.UND holds record 9 as A.UND's run wrote it, so A.UND's run came first, though its start time is later "
        "than B.UND's: a run's clock was wrong"},
       ""},
      {"chains both ways only: the start times decide, and that is told",
       {{"A.UND", kNight}, {"B.UND", kNight + kDay}},
       {},
       {{{0, 1}, bothWays(7)}},
       {eachAsTheOther + ", so their records cannot tell which run came first; their start times put A.UND's "
                         "first: if a run's clock was wrong, undo one journal at a time, newest first"},
       ""},
      {"chains both ways only, named against the start times",
       {{"A.UND", kNight + kDay}, {"B.UND", kNight}},
       {},
       {{{0, 1}, bothWays(7)}},
       {eachAsTheOther + ", so their records cannot tell which run came first; their start times put B.UND's "
                         "first: if a run's clock was wrong, undo one journal at a time, newest first"},
       "the journals are not named oldest first (their start times put B.UND's run before A.UND's)" + renamed +
           " B.UND A.UND"},
      {"chains both ways only, and the runs started in the same second",
       {{"A.UND", kNight}, {"B.UND", kNight}},
       {},
       {{{0, 1}, bothWays(7)}},
       {},
       eachAsTheOther + ", and their runs started in the same second: which came first cannot be told" + oneAtATime},
      {"records that show both orders one way each",
       {{"A.UND", kNight}, {"B.UND", kNight + kDay}},
       {},
       {{{0, 1}, SharedRecords{.aFirst = 1, .bFirst = 1, .aFirstRecord = 3, .bFirstRecord = 9}}},
       {},
       "the records that A.UND and B.UND share show both orders (B.UND holds record 3 as A.UND's run wrote it, and "
       "A.UND holds record 9 as B.UND's run wrote it)" +
           oneAtATime},
      {"three journals, each chained to the next, named with the newest first",
       {{"C.UND", kNight + 2 * kDay}, {"A.UND", kNight}, {"B.UND", kNight + kDay}},
       {},
       {{{1, 2}, aFirst(4)}, {{0, 2}, bFirst(5)}},
       {},
       "the journals are not named oldest first (C.UND holds record 5 as B.UND's run wrote it)" + renamed +
           " A.UND B.UND C.UND"},
      {"chains that go round in a circle",
       {{"A.UND", kNight}, {"B.UND", kNight}, {"C.UND", kNight}},
       {},
       {{{0, 1}, aFirst(1)}, {{1, 2}, aFirst(2)}, {{0, 2}, bFirst(3)}},
       {},
       "the records that the journals share show no order in which their runs could have come (A.UND, B.UND, "
       "C.UND)" +
           oneAtATime},
      {"one journal named twice, in the order of the chains",
       {{"A.UND", kNight}, {"B.UND", kNight + kDay}, {"COPY.UND", kNight}},
       {0, 1, 0},
       {{{0, 1}, aFirst(7)}},
       {},
       "A.UND and COPY.UND are the same journal, named twice" + renamed + " A.UND B.UND"},
      {"one journal named twice, the other out of order too",
       {{"B.UND", kNight + kDay}, {"A.UND", kNight}, {"B.UND", kNight + kDay}},
       {0, 1, 0},
       {{{0, 1}, bFirst(7)}},
       {},
       "B.UND and B.UND are the same journal, named twice" + renamed + " A.UND B.UND"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because the row is const and an empty sameAs has to be filled in before the call.
    std::vector<uint32_t> sameAs = c.sameAs;
    // Each journal stands for itself: two runs give {0, 1}.
    if (sameAs.empty())
      for (uint32_t k = 0; k < c.runs.size(); ++k) sameAs.push_back(k);
    const OrderVerdict verdict = judgeOrder(c.runs, sameAs, c.chains);
    // Compared whole, so a note too many, missing or reworded fails the row.
    EXPECT_EQ(verdict.notes, c.notes);
    EXPECT_EQ(verdict.refusal, c.refusal);
  }
}

}  // namespace
