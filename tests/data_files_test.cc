#include "datafile/data_files.h"

#include <gtest/gtest.h>

#include "datafile/fatal_error.h"
#include "tests/support/bbs_files.h"
#include "tests/support/fatal_capture.h"
#include "tests/support/recording_host.h"
#include "tests/support/state_reset.h"
#include "tests/support/temp_dir.h"

namespace {

// A BBS in a fresh current directory, every host call recorded, fatal reports recorded
// instead of ending the process.
class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { fatalErrorHook = recordFatalMessage; }

  TempDir bbs{true};
  HostGuard guard;
  RecordingHost calls;
};

TEST_F(DataFilesTest, IndexSelectorOtherThanZeroOrOneOpensNothing) {
  writeBbs(bbs.path(), {});
  mainDir = bbs.dosPath();
  usersIdx.openFile(2);
  aliasIdx.openFile(-1);
  EXPECT_FALSE(usersIdx.file.isOpen);
  EXPECT_FALSE(aliasIdx.file.isOpen);
  EXPECT_EQ(calls.log, "");
  EXPECT_TRUE(recordedFatalMessages().empty());
}

}  // namespace
