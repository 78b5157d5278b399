/*
 * Decides whether journals were named oldest first, from what each pair's shared records show.
 * judgeOrder turns each pair that tells something into a Before, taking start times only where the
 * records fit both orders, and orderKeeping sorts the journals by those. A contradiction, a tie or
 * a circle refuses the undo at once; otherwise a journal named twice or too early is refused with
 * the right order spelled out. Journals are handled throughout by their places in the order named,
 * so a smaller place means named earlier.
 */
#include "undo/journal_order.h"

#include <functional>
#include <queue>

namespace {

// One run known to have come before another, and what shows it.
struct Before {
  uint32_t older = 0, newer = 0;
  std::string why;
};

constexpr const char* kOneAtATime = "; nothing was undone. Undo one journal at a time, newest first";

std::string heldAsWritten(const std::string& holder, uint32_t record, const std::string& writer) {
  return holder + " holds record " + std::to_string(record) + " as " + writer + "'s run wrote it";
}

std::string eachAsTheOther(const std::string& a, const std::string& b, uint32_t record) {
  return a + " and " + b + " each hold record " + std::to_string(record) + " as the other's run would have written it";
}

// The journals (their places) in an order that keeps every `before`, the order named
// wherever none decides; nothing when no order keeps them all.
std::vector<uint32_t> orderKeeping(const std::vector<uint32_t>& journals, const std::vector<Before>& befores,
                                   size_t named) {
  // Sized by all the journals named, copies included, so that a place can be the index. Befores
  // may join only places in `journals`: one whose older journal is a later copy would never be
  // released, and its newer one would wait for good.
  std::vector<std::vector<uint32_t>> newer(named);
  std::vector<uint32_t> olderCount(named, 0);
  for (const Before& before : befores) {
    newer[before.older].push_back(before.newer);
    ++olderCount[before.newer];
  }
  // The smallest place comes out first, which keeps the order named wherever no before decides.
  // With journals 0, 1, 2 and 2 known older than 0, the queue starts with 1 and 2, and 0 enters
  // once 2 is out: 1, 2, 0.
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> ready;
  for (const uint32_t journal : journals)
    if (olderCount[journal] == 0) ready.push(journal);
  std::vector<uint32_t> order;
  while (!ready.empty()) {
    const uint32_t journal = ready.top();
    ready.pop();
    order.push_back(journal);
    for (const uint32_t later : newer[journal])
      if (--olderCount[later] == 0) ready.push(later);
  }
  // Journals in a circle wait for each other and never reach a count of zero, so the order comes
  // out short.
  if (order.size() != journals.size()) return {};
  return order;
}

}  // namespace

OrderVerdict judgeOrder(const std::vector<JournalRun>& runs, const std::vector<uint32_t>& sameAs,
                        const ChainsBetween& chains) {
  OrderVerdict verdict;
  std::vector<uint32_t> journals;  // the first of each journal named
  std::string twice;
  for (uint32_t k = 0; k < runs.size(); ++k) {
    if (sameAs[k] == k)
      journals.push_back(k);
    else if (twice.empty())
      twice = runs[sameAs[k]].name + " and " + runs[k].name + " are the same journal";
  }

  std::vector<Before> befores;
  for (const auto& [pair, shared] : chains) {
    const auto [a, b] = pair;
    const JournalRun& runA = runs[a];
    const JournalRun& runB = runs[b];
    // One record for each order is enough to refuse, however many more speak for one side.
    if (shared.aFirst != 0 && shared.bFirst != 0) {
      verdict.refusal = "the records that " + runA.name + " and " + runB.name + " share show both orders (" +
                        heldAsWritten(runB.name, shared.aFirstRecord, runA.name) + ", and " +
                        heldAsWritten(runA.name, shared.bFirstRecord, runB.name) + ")" + kOneAtATime;
      return verdict;
    }
    // Records that fit both orders are ignored here: a single one that fits only one order decides
    // the pair.
    if (shared.aFirst != 0 || shared.bFirst != 0) {
      const bool aOlder = shared.aFirst != 0;
      const JournalRun& older = aOlder ? runA : runB;
      const JournalRun& newer = aOlder ? runB : runA;
      const std::string shows =
          heldAsWritten(newer.name, aOlder ? shared.aFirstRecord : shared.bFirstRecord, older.name);
      if (older.startTime > newer.startTime)
        verdict.notes.push_back(shows + ", so " + older.name +
                                "'s run came first, though its start time is later than " + newer.name +
                                "'s: a run's clock was wrong");
      befores.push_back({aOlder ? a : b, aOlder ? b : a, shows});
      continue;
    }
    // Nothing shared tells of an order, so the pair may stand either way.
    if (shared.bothWays == 0) continue;
    const std::string each = eachAsTheOther(runA.name, runB.name, shared.bothWaysRecord);
    if (runA.startTime == runB.startTime) {
      verdict.refusal =
          each + ", and their runs started in the same second: which came first cannot be told" + kOneAtATime;
      return verdict;
    }
    const bool aOlder = runA.startTime < runB.startTime;
    const JournalRun& older = aOlder ? runA : runB;
    const JournalRun& newer = aOlder ? runB : runA;
    verdict.notes.push_back(each + ", so their records cannot tell which run came first; their start times put " +
                            older.name +
                            "'s first: if a run's clock was wrong, undo one journal at a time, newest "
                            "first");
    befores.push_back(
        {aOlder ? a : b, aOlder ? b : a, "their start times put " + older.name + "'s run before " + newer.name + "'s"});
  }

  const std::vector<uint32_t> order = orderKeeping(journals, befores, runs.size());
  // An empty order means a circle only if there were journals to sort.
  if (order.empty() && !journals.empty()) {
    std::string names;
    for (const uint32_t journal : journals) names += (names.empty() ? "" : ", ") + runs[journal].name;
    verdict.refusal = "the records that the journals share show no order in which their runs could have come (" +
                      names + ")" + kOneAtATime;
    return verdict;
  }
  std::string wrong = twice.empty() ? "" : twice + ", named twice";
  // A repeated journal is reported ahead of a wrong order; the list below mends both.
  if (wrong.empty())
    for (const Before& before : befores)
      if (before.older > before.newer) {
        wrong = "the journals are not named oldest first (" + before.why + ")";
        break;
      }
  if (wrong.empty()) return verdict;
  std::string names;
  // `order` holds the first place of each journal, so a copy is not listed again.
  for (const uint32_t journal : order) names += " " + runs[journal].name;
  verdict.refusal = wrong + "; nothing was undone. Name each journal once, oldest first:" + names;
  return verdict;
}
