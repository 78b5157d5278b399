/*
 * Tries index selectors just past either end of 0 to 1, one on each index object.
 */
#include "datafile/data_files.h"

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"
#include "tests/support/data_layer_test.h"
#include "tests/support/fatal_capture.h"

namespace {

// A BBS in the data-layer fixture's directory (data_layer_test.h).
class DataFilesTest : public DataLayerTest {};

TEST_F(DataFilesTest, IndexSelectorOtherThanZeroOrOneOpensNothing) {
  writeBbs(dir.path(), {});
  mainDir = dir.dosPath();
  usersIdx.openFile(2);
  aliasIdx.openFile(-1);
  EXPECT_FALSE(usersIdx.file.isOpen);
  EXPECT_FALSE(aliasIdx.file.isOpen);
  // An empty log means the selector was turned down before any open was tried.
  EXPECT_EQ(calls.log(), "");
  EXPECT_TRUE(recordedFatalMessages().empty());
}

}  // namespace
