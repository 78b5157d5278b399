#pragma once

// A wait on a condition that another process brings about, for tests that watch a
// program at work: polled every 5 ms, never a fixed sleep.

#include <chrono>
#include <thread>

// Waits up to 20 s for `done`; whether it came.
template <typename Done>
bool within20Seconds(Done&& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
