/*
 * Tells the registered listeners how a wait goes. A FileWait reports before and after the pause
 * that follows a failed attempt, and its destructor reports the end; with no failed attempt it
 * reports nothing. Listeners are called in the order they were added.
 */
#include "share/wait_events.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "share/host.h"

namespace {

std::vector<WaitListener>& listeners() {
  static std::vector<WaitListener> all;
  return all;
}

void tell(const WaitEvent& event) {
  // A listener must not add or remove listeners: the loop runs over the same vector.
  for (const WaitListener listener : listeners()) listener(event);
}

}  // namespace

int64_t monotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void listenToWaits(WaitListener listener) {
  std::vector<WaitListener>& all = listeners();
  if (std::find(all.begin(), all.end(), listener) == all.end()) all.push_back(listener);
}

void stopListeningToWaits(WaitListener listener) {
  std::vector<WaitListener>& all = listeners();
  all.erase(std::remove(all.begin(), all.end(), listener), all.end());
}

void FileWait::pauseAfterFailedAttempt(bool heldByOther) {
  // Only the first failure sets the start, so later pauses keep the same sinceMillis.
  if (event_.attempt++ == 0) event_.sinceMillis = monotonicMillis();
  event_.heldByOther = heldByOther;
  event_.stage = WaitStage::kPause;
  tell(event_);
  host.pause(kPauseMillis);
  event_.stage = WaitStage::kPaused;
  tell(event_);
}

FileWait::~FileWait() {
  if (event_.attempt == 0) return;
  event_.stage = WaitStage::kOver;
  tell(event_);
}
