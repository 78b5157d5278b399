#pragma once

// The reset of the process-wide state that tests change.

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

// Resets, at destruction: `host` back to the POSIX services, shareInstalled false,
// fatalErrorHook back to fatalError, every global data-file object closed (after the
// host is restored, so a test's replaced close is not called), systemDir and mainDir
// empty, the system directory closed, and the recorded fatal messages dropped.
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
