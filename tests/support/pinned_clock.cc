/*
 * Builds the variables for libfaketime, where the @ asks for a clock that starts there and runs
 * on.
 */
#include "tests/support/pinned_clock.h"

Environment pinnedClock(int64_t now, const std::string& timeZone) {
  return {{"TZ", timeZone},
          {"LD_PRELOAD", FAKETIME_LIBRARY},
          {"FAKETIME_FMT", "%s"},
          {"FAKETIME", "@" + std::to_string(now)},
          {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
}
