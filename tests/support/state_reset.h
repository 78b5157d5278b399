#pragma once

// The reset of the process-wide state that tests change: everything on the list of
// host/process_state.h, which every file that keeps such state adds itself to (the
// host back to the POSIX services, the data files closed and their names dropped, the
// console, the signals, the hooks of the fatal ends, the recorded fatal messages...).
// It is made after every test of the process, whatever the test did, so that the tests
// pass in any order; a test may also ask for it earlier.

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

// Resets the process-wide state at destruction, while the test still runs (before its
// temporary directory goes, say).
class HostGuard {
 public:
  HostGuard() = default;
  ~HostGuard();
  HostGuard(const HostGuard&) = delete;
  HostGuard& operator=(const HostGuard&) = delete;
};

// A fixture for tables of cases that each run in a fresh current directory, with the
// process-wide state reset afterwards.
template <typename Case>
class InFreshDirectoryTest : public ::testing::TestWithParam<Case> {
 protected:
  TempDir dir{true};
  HostGuard guard;
};
