#pragma once

// The fixture of the in-process tests of the data-file layer and the shared files under it.

#include <gtest/gtest.h>

#include "datafile/fatal_error.h"
#include "tests/support/fatal_capture.h"
#include "tests/support/recording_host.h"
#include "tests/support/state_reset.h"
#include "tests/support/temp_dir.h"

// A fresh current directory, every host call recorded (pauses return at once), fatal
// reports recorded instead of ending the process, and the process-wide state reset
// afterwards.
class DataLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { fatalErrorHook = recordFatalMessage; }

  TempDir dir{true};
  HostGuard guard;
  RecordingHost calls;
};
