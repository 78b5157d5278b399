#include "purge/lock_wait_log.h"

#include <string>

#include "datafile/datafile.h"
#include "datafile/fatal_error.h"
#include "datafile/records.h"
#include "share/text_output.h"

namespace {

constexpr int64_t kFirstNoteMillis = 60 * 1000;
constexpr int64_t kNoteEveryMillis = 10 * 60 * 1000;
// A new round of attempts for the same record that begins within this time after the
// last one ended goes on with the same wait.
constexpr int64_t kSameWaitMillis = 5 * 1000;

struct LongWait {
  int64_t start = -1;        // the region waited for; -1: no wait
  int64_t beganMillis = 0;   // when its first attempt failed
  int64_t endedMillis = -1;  // when its last round ended; -1 while a round goes on
  int64_t nextNoteMillis = kFirstNoteMillis;
};

LongWait current;

}  // namespace

std::string lockWaitText(int64_t start, int64_t waitedMillis) {
  return formatString("record %lld: waiting for a node to let go of it (%lld s)",
                      static_cast<long long>(recordAt<USERSDATA>(start)), static_cast<long long>(waitedMillis / 1000));
}

void logLongLockWait(const WaitEvent& event) {
  if (event.what != WaitFor::kLock) return;
  const int64_t now = monotonicMillis();
  if (event.stage == WaitStage::kOver) {
    current.endedMillis = now;
    return;
  }
  const bool goesOn = event.start == current.start && (current.endedMillis < 0 || now - current.endedMillis <= kSameWaitMillis);
  if (!goesOn) current = LongWait{event.start, event.sinceMillis, -1, kFirstNoteMillis};
  current.endedMillis = -1;
  if (event.stage != WaitStage::kPaused || !event.heldByOther) return;
  const int64_t waited = now - current.beganMillis;
  if (waited < current.nextNoteMillis) return;
  while (current.nextNoteMillis <= waited) current.nextNoteMillis += kNoteEveryMillis;
  writeText(stderr, std::string(programName) + ": " + lockWaitText(event.start, waited) + "\n");
}
