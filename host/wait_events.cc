/*
 * Keeps one process-wide list of listeners and tells them, in order, as a FileWait pauses, resumes
 * and ends.
 */
#include "host/wait_events.h"

#include <algorithm>
#include <vector>

#include "host/host.h"
#include "host/process_state.h"
#include "host/stop_signals.h"

namespace {

std::vector<WaitListener*>& listeners() {
  static std::vector<WaitListener*> all;
  return all;
}

const ProcessState kReset([] { listeners().clear(); });

void tell(const WaitEvent& event) {
  for (WaitListener* listener : listeners()) listener->hear(event);
}

}  // namespace

void listenToWaits(WaitListener& listener) {
  std::vector<WaitListener*>& all = listeners();
  if (std::find(all.begin(), all.end(), &listener) == all.end()) all.push_back(&listener);
}

void stopListeningToWaits(WaitListener& listener) {
  std::vector<WaitListener*>& all = listeners();
  all.erase(std::remove(all.begin(), all.end(), &listener), all.end());
}

bool FileWait::pauseAfterFailedAttempt(bool heldByOther) {
  if (stopSignal() != 0) return false;
  // Only the first failure, as attempt goes from 0 to 1, sets the start time.
  if (event_.attempt++ == 0) event_.sinceMillis = host.monotonicMillis();
  event_.heldByOther = heldByOther;
  event_.stage = WaitStage::kPause;
  tell(event_);
  host.pause(kPauseMillis);
  event_.stage = WaitStage::kPaused;
  tell(event_);
  // Asked again because a stop may come during the pause; the listeners have heard kPaused either
  // way.
  return stopSignal() == 0;
}

FileWait::~FileWait() {
  // No pause was made, so the listeners heard of no wait to end.
  if (event_.attempt == 0) return;
  event_.stage = WaitStage::kOver;
  tell(event_);
}
