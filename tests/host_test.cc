// The host's record locks and pause, met through the shared-file layer above them and a
// real second process: whose a lock is, which other locks it keeps out, and that the
// pause really waits.

#include "host/host.h"

#include <sys/time.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "host/stop_signals.h"
#include "share/shared_file.h"
#include "tests/support/child_process.h"
#include "tests/support/four_record_file.h"
#include "tests/support/node_process.h"
#include "tests/support/region_lock.h"

namespace {

// DATA.DAT of four records (four_record_file.h); every host call recorded, pauses return
// at once unless a test asks the recording host to sleep on them.
class HostTest : public FourRecordFileTest {};

// With the real one-second pause: the holder lets go 2.5 s after the first attempt, so
// the attempts at about 0, 1 and 2 s are refused and the one at about 3 s succeeds.
TEST_F(HostTest, RealPauseHolderLetsGoAfterTwoAndAHalfSeconds) {
  NodeProcess node({dataPath(), "lock:2048:1024", "ready", "wait-line", "sleep:2500", "unlock:2048:1024", "wait-line"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  calls.sleepOnPause();
  std::chrono::steady_clock::time_point first;
  calls.beforeLock([&](int attempt) {
    if (attempt != 1) return;
    first = std::chrono::steady_clock::now();
    node.sendLine("go");
  });
  checkShare();
  SharedFile stream = openData();
  ASSERT_TRUE(stream.seek(kThird));
  std::string buffer(kRecord, '?');

  EXPECT_EQ(lockedRead(buffer.data(), kRecord, 1, stream).items, 1);
  const auto waited = std::chrono::steady_clock::now() - first;
  EXPECT_EQ(calls.callsOf('L'), 4);
  EXPECT_EQ(calls.callsOf('P'), 3);
  EXPECT_GE(waited, std::chrono::milliseconds(3000));
  EXPECT_EQ(buffer, std::string(kRecord, 'C'));
  EXPECT_EQ(node.wait(), 0);
}

// While this process holds a record, a node that locks either way has to wait for it.
class KeepsOutTest : public HostTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(KeepsOutTest, AnotherNodeWaitsForOurLock) {
  checkShare();
  SharedFile stream = openData();
  ASSERT_EQ(lockRegion(stream, kThird, kRecord), LockResult::kLocked);
  NodeProcess node({dataPath(), std::string(GetParam()) + ":3000:1", "say:locked", "unlock:3000:1"});
  EXPECT_EQ(node.readLine(300), std::nullopt) << "the node got a byte of our record";
  unlockRegion(stream, kThird, kRecord);
  EXPECT_TRUE(node.waitForLine("locked", 5000));
  EXPECT_EQ(node.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(, KeepsOutTest, ::testing::Values("lock", "classic-lock"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == 'c' ? "ClassicLock" : "OfdLock");
                         });

// A lock belongs to the open file description that took it: another descriptor of this
// same process is refused the bytes, and closing some other descriptor of the file does
// not let the lock go.
TEST_F(HostTest, LockBelongsToItsOwnOpenFileDescription) {
  checkShare();
  SharedFile holder = openData();
  ASSERT_EQ(lockRegion(holder, kThird, kRecord), LockResult::kLocked);
  SharedFile other = openData();
  calls.forget();
  EXPECT_EQ(lockRegion(other, kThird, kRecord), LockResult::kHeld);
  EXPECT_EQ(calls.only("LP"), repeated("LP", 60));
  { SharedFile passing = openData(); }
  EXPECT_FALSE(canLockNow(dataPath(), kThird, kRecord)) << "closing another descriptor let the lock go";
  unlockRegion(holder, kThird, kRecord);
  EXPECT_TRUE(canLockNow(dataPath(), kThird, kRecord));
}

}  // namespace

namespace {

// The host's pause ends early once a stop signal has come, and only then: a signal that
// only interrupts it (the continue after a stop from the terminal) sleeps on.
TEST(HostPause, EndsEarlyForAStopSignalAndForNoOther) {
  const ChildResult child = runInChild([] {
    // The milliseconds a pause of `millis` lasted when SIGALRM came 50 ms into it.
    const auto pauseWithAlarm = [](unsigned millis) {
      struct itimerval soon = {};
      soon.it_value.tv_usec = 50000;
      const auto started = std::chrono::steady_clock::now();
      ::setitimer(ITIMER_REAL, &soon, nullptr);
      posixHost().pause(millis);
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    };
    std::signal(SIGALRM, [](int) {});
    const long interrupted = static_cast<long>(pauseWithAlarm(1500));
    catchStopSignals();  // SIGALRM is now a stop
    const long stopped = static_cast<long>(pauseWithAlarm(3000));
    std::printf("interrupted: slept on %d; stopped: ended early %d, by %d", interrupted >= 1500, stopped < 1000,
                stopSignal());
  });
  EXPECT_EQ(child.exitCode, 0) << child.err;
  EXPECT_EQ(child.out, "interrupted: slept on 1; stopped: ended early 1, by " + std::to_string(SIGALRM));
}

}  // namespace
