/*
 * Merges successive rounds of attempts on one record into a single wait, whose age since its first
 * failed attempt decides when the next note is due.
 */
#include "purge/lock_wait_log.h"

#include <string>

#include "datafile/datafile.h"
#include "datafile/records.h"
#include "host/host.h"
#include "program/diagnostics.h"
#include "text/dos_text.h"

namespace {

constexpr int64_t kFirstNoteMillis = 60 * 1000;
constexpr int64_t kNoteEveryMillis = 10 * 60 * 1000;
// A new round of attempts for the same record that begins within this time after the
// last one ended goes on with the same wait.
constexpr int64_t kSameWaitMillis = 5 * 1000;

}  // namespace

std::string lockWaitText(int64_t start, int64_t waitedMillis) {
  return formatString("record %lld: waiting for a node to let go of it (%lld s)",
                      static_cast<long long>(recordAt<USERSDATA>(start)), static_cast<long long>(waitedMillis / 1000));
}

void LockWaitLog::heard(const WaitEvent& event) {
  if (event.what != WaitFor::kLock) return;
  const int64_t now = host.monotonicMillis();
  // The record and its note schedule outlive the round, so a new round for it within five seconds
  // resumes the count instead of restarting it.
  if (event.stage == WaitStage::kOver) {
    endedMillis_ = now;
    return;
  }
  const bool goesOn = event.start == start_ && (endedMillis_ < 0 || now - endedMillis_ <= kSameWaitMillis);
  if (!goesOn) {
    start_ = event.start;
    beganMillis_ = event.sinceMillis;
    nextNoteMillis_ = kFirstNoteMillis;
  }
  endedMillis_ = -1;
  if (event.stage != WaitStage::kPaused || !event.heldByOther) return;
  const int64_t waited = now - beganMillis_;
  // The threshold skips every step already passed, so a late event gives one note: at 700 s the
  // next falls due at 1,260 s.
  if (waited < nextNoteMillis_) return;
  while (nextNoteMillis_ <= waited) nextNoteMillis_ += kNoteEveryMillis;
  tell(lockWaitText(event.start, waited));
}
