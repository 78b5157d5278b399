// End-to-end runs beside real node processes that lock the user file as the BBS's nodes
// do: the whole file, a record and everything after it, a read lock of a user who may
// only read the file, an append under a lock from the end of the file, and a node that
// asks for the whole file while it holds a record the pass waits for. Whatever they
// hold, the run never ends as if another run were at work: it waits for the records it
// needs and finishes once they are let go. A node's waiting lock meets no lock of the
// run's beyond the one record in hand, so it returns at once.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/condition_wait.h"
#include "tests/support/node_process.h"
#include "tests/support/output_file.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// A node's waiting lock that meets no lock of the run's, or only a record the run has
// in hand for a moment, returns within this; the pass around it lasts seconds.
constexpr int64_t kPromptMillis = 100;

// How long the tests watch a run that must still be waiting: beyond one of its pauses.
constexpr auto kBeyondAPause = std::chrono::milliseconds(1500);

std::string lockOf(const char* verb, int64_t start, int64_t length) {
  return std::string(verb) + ":" + std::to_string(start) + ":" + std::to_string(length);
}

int64_t recordStart(int record) { return static_cast<int64_t>(record - 1) * 1024; }

// The milliseconds of a node's "waited N ms" or "appended after N ms" line; -1 for any
// other line or none.
int64_t millisOf(const std::optional<std::string>& line) {
  if (!line) return -1;
  const size_t end = line->rfind(" ms");
  const size_t begin = line->rfind(' ', end == std::string::npos ? 0 : end - 1);
  if (end == std::string::npos || begin == std::string::npos || end + 3 != line->size()) return -1;
  return std::stoll(line->substr(begin + 1, end - begin - 1));
}

class NodeLocks : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string users() const { return path("MWORK/USERS.DAT"); }

  // A BBS of `count` old callers, the BBS user's when the test runs as root, as a real
  // one is; the run then takes that user's identity.
  void writeOldCallers(int count) {
    writeBbs(dir_.path(), oldCallers(count));
    if (::geteuid() == 0) giveTree(dir_.path(), kBbsUser, kBbsGroup);
  }
  // Starts a real run of the delete pass with the defaults.
  ProgramProcess& startRun() {
    run_.emplace(quintarrCommand({}, dir_.path(), kDecember22),
                 Streams{.in = kNullDevice, .out = out_.fd(), .err = err_.fd()});
    return *run_;
  }
  // The report of the first n old callers.
  static std::string reportOf(int n) {
    std::string report;
    for (int i = 1; i <= n; ++i) report += oldCallerReportLine(i);
    return report;
  }
  // Whether the run, still running, has written its lines for the records before
  // `record` and no more: it waits there. Waits up to 20 s for the lines.
  bool waitsAtRecord(int record) {
    within20Seconds([&] { return run_->ended() || readFile(path("QUINTARR.OUT")) == reportOf(record - 1); });
    return !run_->ended() && readFile(path("QUINTARR.OUT")) == reportOf(record - 1);
  }
  // What a run that deleted all `count` old callers leaves, checked.
  void expectEveryoneDeleted(int count) {
    EXPECT_EQ(run_->wait(), 1) << err_.text();
    EXPECT_EQ(err_.text(), "");
    EXPECT_TRUE(readFile(path("QUINTARR.OUT")) == reportOf(count)) << "the report is not one line per old caller";
    const std::string file = readFile(users());
    ASSERT_EQ(file.size(), static_cast<size_t>(count) * 1024);
    for (int i = 0; i < count; ++i)
      EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(file.substr(static_cast<size_t>(i) * 1024, 1024)))) << i + 1;
  }
  std::string runErrors() const { return err_.text(); }

  TempDir dir_{false};
  TempDir scratch_{false};  // the test's own files, outside the BBS
  Capture out_{scratch_.file("out")};
  Capture err_{scratch_.file("err")};
  std::optional<ProgramProcess> run_;
};

// A node holds a lock when the nightly run starts. The run waits at the first record the
// lock covers, through its pauses, and the node meanwhile lets its lock go and asks for
// it again: that waiting lock returns at once, for the run holds no lock while it
// waits. Once the node lets go for good the run finishes, every record deleted.
struct HeldAtStart {
  const char* name;
  std::string held;   // the node's lock, taken before the run starts
  std::string again;  // the same lock asked for again, timed
  int waitsAt;        // the record the pass waits for
};

void PrintTo(const HeldAtStart& c, std::ostream* out) { *out << c.name; }

class HeldAtStartTest : public NodeLocks, public ::testing::WithParamInterface<HeldAtStart> {};

TEST_P(HeldAtStartTest, TheRunWaitsItsPausesAndFinishesAndTheNodesLockIsNeverKeptWaiting) {
  const HeldAtStart& c = GetParam();
  constexpr int kUsers = 8;
  writeOldCallers(kUsers);
  NodeProcess node(
      {users(), c.held, "ready", "wait-line", lockOf("unlock", 0, 0), c.again, "wait-line", lockOf("unlock", 0, 0)});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  ProgramProcess& run = startRun();
  ASSERT_TRUE(waitsAtRecord(c.waitsAt)) << runErrors();
  std::this_thread::sleep_for(kBeyondAPause);
  ASSERT_FALSE(run.ended()) << "the run did not wait for the node: exit " << run.wait() << "\n" << runErrors();
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), reportOf(c.waitsAt - 1)) << "a record under the node's lock was written";

  node.sendLine("let go and ask again");
  const std::optional<std::string> waited = node.readLine(5000);
  ASSERT_TRUE(waited.has_value()) << "the node's lock did not come back";
  EXPECT_GE(millisOf(waited), 0) << *waited;
  EXPECT_LT(millisOf(waited), kPromptMillis) << *waited;
  EXPECT_FALSE(run.ended()) << runErrors();

  node.sendLine("let go");
  expectEveryoneDeleted(kUsers);
  EXPECT_EQ(node.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , HeldAtStartTest,
    ::testing::Values(HeldAtStart{"AWholeFileLock", lockOf("classic-lock", 0, 0), lockOf("timed-lock", 0, 0), 1},
                      HeldAtStart{"ALockFromRecordFiveToTheEnd", lockOf("classic-lock", recordStart(5), 0),
                                  lockOf("timed-lock", recordStart(5), 0), 5},
                      HeldAtStart{"AReadersReadLockOfTheWholeFile", lockOf("read-lock", 0, 0),
                                  lockOf("timed-read-lock", 0, 0), 1}),
    [](const ::testing::TestParamInfo<HeldAtStart>& info) { return std::string(info.param.name); });

// While the pass waits for a record that one node holds, another node appends a record
// under a lock from the end of the file with length 0, as nodes append: it gets the lock
// at once, and the pass visits the new record once the first node lets go.
TEST_F(NodeLocks, ANodeAppendingDuringAPassThatWaitsIsNotKeptWaiting) {
  constexpr int kUsers = 20;
  constexpr int kHeld = 10;
  writeOldCallers(kUsers);
  writeFile(scratch_.file("appended"), recordBytes(oldCallers(kUsers + 1).back()));
  NodeProcess holder({users(), lockOf("classic-lock", recordStart(kHeld), 1024), "ready", "wait-line",
                      lockOf("unlock", recordStart(kHeld), 1024)});
  NodeProcess appender({users(), "ready", "wait-line", "append-locked:" + scratch_.file("appended"), "wait-line"});
  ASSERT_TRUE(holder.waitForLine("ready", 5000));
  ASSERT_TRUE(appender.waitForLine("ready", 5000));
  ProgramProcess& run = startRun();
  ASSERT_TRUE(waitsAtRecord(kHeld)) << runErrors();

  appender.sendLine("append");
  const std::optional<std::string> appended = appender.readLine(5000);
  ASSERT_TRUE(appended.has_value()) << "the appending node was kept waiting by the pass";
  EXPECT_EQ(appended->rfind("appended after ", 0), 0u) << *appended;
  EXPECT_GE(millisOf(appended), 0) << *appended;
  EXPECT_LT(millisOf(appended), kPromptMillis) << *appended;
  EXPECT_FALSE(run.ended()) << runErrors();

  holder.sendLine("let go");
  expectEveryoneDeleted(kUsers + 1);
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(appender.wait(), 0);
}

// A node holds record 2, the pass waits for it, and the node then asks for the whole file
// with a waiting lock, as a node that packs or indexes the file does: it gets it at once
// (the run holds nothing while it waits), and the run goes on once the node lets go. A
// run lock on a byte of the file would leave both waiting for ever.
TEST_F(NodeLocks, ANodeThatAsksForTheWholeFileWhileThePassWaitsForItsRecordGetsIt) {
  constexpr int kUsers = 4;
  writeOldCallers(kUsers);
  NodeProcess node({users(), lockOf("classic-lock", recordStart(2), 1024), "ready", "wait-line",
                    lockOf("timed-lock", 0, 0), "wait-line", lockOf("unlock", 0, 0)});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  ProgramProcess& run = startRun();
  ASSERT_TRUE(waitsAtRecord(2)) << runErrors();

  node.sendLine("the whole file");
  const std::optional<std::string> waited = node.readLine(5000);
  ASSERT_TRUE(waited.has_value()) << "the node and the run wait for each other";
  EXPECT_GE(millisOf(waited), 0) << *waited;
  EXPECT_LT(millisOf(waited), kPromptMillis) << *waited;
  std::this_thread::sleep_for(kBeyondAPause);
  EXPECT_FALSE(run.ended()) << runErrors();
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), reportOf(1)) << "a record under the node's lock was written";

  node.sendLine("let go");
  expectEveryoneDeleted(kUsers);
  EXPECT_EQ(node.wait(), 0);
}

}  // namespace
