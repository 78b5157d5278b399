// The runner of child programs that the tests start the built program and the fake node
// with.

#include "tests/support/child_process.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/bbs_user.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// The BBS user of the tests is a user of this host whose login group is not its user id.
TEST(BbsUser, IsInTheUserDatabaseWithAnotherGroup) {
  const struct passwd* entry = ::getpwuid(kBbsUser);
  ASSERT_NE(entry, nullptr) << "no user " << kBbsUser << " here";
  EXPECT_EQ(entry->pw_gid, kBbsGroup);
  EXPECT_NE(static_cast<gid_t>(kBbsUser), kBbsGroup);
  EXPECT_EQ(kBbsUserShown, std::string(entry->pw_name) + " (uid " + std::to_string(kBbsUser) + ")");
}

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

// Which files of the pinned clock of process `pid` exist: "both", "neither", "state" or
// "semaphore".
std::string clockFilesOf(pid_t pid) {
  const bool state = pathExists(kClockStatePrefix + std::to_string(pid));
  const bool semaphore = pathExists(kClockSemaphorePrefix + std::to_string(pid));
  if (state == semaphore) return state ? "both" : "neither";
  return state ? "state" : "semaphore";
}

// A pinned-clock program that a signal ends, however it is waited for, leaves no file of
// its clock behind, where libfaketime would leave both.
TEST(ProgramRunTest, AProgramKilledWithItsClockPinnedLeavesNoClockFiles) {
  const struct {
    const char* what;
    int signal;
    bool byKill;  // ended by ProgramProcess::kill, else by signal and wait
  } cases[] = {{"kill", SIGKILL, true}, {"SIGTERM, then wait", SIGTERM, false}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramProcess sleeper(programCommand("/bin/sleep", {"30"}, dir.path(), kDecember22), {});
    ASSERT_TRUE(sleeper.started());
    const pid_t pid = sleeper.pid();
    // libfaketime makes both as the program starts.
    for (int tries = 0; tries < 500 && clockFilesOf(pid) != "both"; ++tries) ::usleep(10000);
    ASSERT_EQ(clockFilesOf(pid), "both") << "the pinned clock keeps no files of these names";
    int exitCode;
    if (c.byKill) {
      exitCode = sleeper.kill();
    } else {
      sleeper.signal(c.signal);
      exitCode = sleeper.wait();
    }
    EXPECT_EQ(exitCode, 128 + c.signal);
    EXPECT_EQ(clockFilesOf(pid), "neither");
  }
}

// A pinned-clock program that gives up root for another user exits normally but can no
// longer remove root's clock files from the sticky /dev/shm: Quintarr in a BBS that
// another user owns. The files are gone all the same once it is reaped, whether by
// wait or by ended.
TEST(ProgramRunTest, AProgramThatGaveUpRootLeavesNoClockFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give it up";
  for (const bool byEnded : {false, true}) {
    SCOPED_TRACE(byEnded ? "ended" : "wait");
    TempDir dir;
    ASSERT_EQ(runProgram({{MAKE_SAMPLE_BBS_BINARY, dir.file("bbs")}, {}, ""}).exitCode, 0);
    ASSERT_EQ(runProgram({{"/bin/chown", "-R", kBbsOwner, dir.file("bbs")}, {}, ""}).exitCode, 0);
    ProgramProcess program(quintarrCommand({"--dry-run"}, dir.file("bbs"), kDecember22), {});
    ASSERT_TRUE(program.started());
    const pid_t pid = program.pid();
    if (byEnded) {
      int tries = 0;
      while (!program.ended() && tries++ < 1000) ::usleep(10000);
      ASSERT_LT(tries, 1000) << "the program did not end";
    }
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(clockFilesOf(pid), "neither");
  }
}

}  // namespace
