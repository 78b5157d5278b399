// The stand-in node's own contract, which the tests that meet another node rely on.

#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Run as a program in a working directory of its own.
TEST(FakeNodeTest, RunsInItsDirectoryAndReportsMisuse) {
  TempDir dir;
  writeFile(dir.file("DATA.DAT"), "12345678");
  const ChildResult done = runProgram({{FAKE_NODE_BINARY, "DATA.DAT", "truncate:3", "say:done"}, {}, dir.path()});
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(done.out, "done\n");
  EXPECT_EQ(readFile(dir.file("DATA.DAT")), "123");

  EXPECT_EQ(runProgram({{FAKE_NODE_BINARY, "DATA.DAT", "lock:1"}, {}, dir.path()}).exitCode, 2);
  EXPECT_EQ(readFile(dir.file("DATA.DAT")), "123") << "a bad command line must do nothing";
  EXPECT_EQ(runProgram({{FAKE_NODE_BINARY, "MISSING.DAT", "ready"}, {}, dir.path()}).exitCode, 3);
}

}  // namespace
