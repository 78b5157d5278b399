// The runner of child programs that the tests start the built program and the fake node
// with.

#include "tests/support/child_process.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// A program run gets the test's environment with the command's on top, runs in the
// command's directory, and both of its output streams come back apart.
TEST(ProgramRunTest, SetsEnvironmentAndDirectoryAndKeepsBothOutputs) {
  TempDir dir;
  ScopedEnv kept("QUINTARR_TEST_KEPT", "kept");
  const ChildResult shell =
      runProgram({{"/bin/sh", "-c", "echo \"$QUINTARR_TEST_SET $QUINTARR_TEST_KEPT\"; pwd; echo oops >&2; exit 7"},
                  {{"QUINTARR_TEST_SET", "set"}},
                  dir.path()});
  EXPECT_EQ(shell.exitCode, 7);
  EXPECT_EQ(shell.out, "set kept\n" + dir.path() + "\n");
  EXPECT_EQ(shell.err, "oops\n");
}

}  // namespace
