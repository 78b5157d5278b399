// End-to-end runs beside a node that holds a single byte of the user file: the first or
// the last byte of a record, for real, in another process. The pass's lock on a record
// must cover every byte of it and no byte of its neighbours, so it waits at exactly the
// record that holds the byte, and goes on once the node lets go.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kUsers = 5;
constexpr size_t kRecordSize = sizeof(USERSDATA);

struct HeldByte {
  const char* name;
  int64_t byte;  // the one byte of USERS.DAT the node holds
  int waitsAt;   // the record that holds it, where the pass must wait
  bool dryRun;   // the dry run's shared lock meets it as well
};

void PrintTo(const HeldByte& c, std::ostream* out) { *out << c.name; }

// The progress line of old caller i, as a pass writes it to a file.
std::string progressLine(int i) { return "\r" + std::to_string(i) + " - Old Caller " + std::to_string(i) + " deleted"; }

class RecordLockEdgeTest : public ::testing::TestWithParam<HeldByte> {};

// The node takes its byte before the pass starts. The console is a file, written out
// only when its buffer fills, before a pause or at the end: with five users, the
// progress lines reach it with the first pause of the wait for the node's byte. At that
// moment the record before the held one is done, the held one is not, and the run is
// still on; once the node lets go, the run ends as it would have without it.
TEST_P(RecordLockEdgeTest, ThePassWaitsAtTheRecordThatHoldsTheByte) {
  const HeldByte& c = GetParam();
  TempDir dir;
  writeBbs(dir.path(), oldCallers(kUsers));
  const std::string usersPath = dir.file("MWORK/USERS.DAT");
  const std::string original = readFile(usersPath);
  NodeProcess node({usersPath, "lock:" + std::to_string(c.byte) + ":1", "ready", "wait-line",
                    "unlock:" + std::to_string(c.byte) + ":1", "say:released"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));

  const std::string consolePath = dir.file("console");
  const int console = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(console, 0);
  std::vector<std::string> arguments;
  if (c.dryRun) arguments.push_back("--dry-run");
  ProgramProcess run(quintarrCommand(arguments, dir.path(), kDecember22), {.in = kNullDevice, .out = console});
  ::close(console);

  // What the console shows once the pass waits: the line of the record before the held
  // one, or for record 1 the announcement that the pass follows.
  const std::string shownFirst = c.waitsAt > 1 ? progressLine(c.waitsAt - 1) : "who haven't called since";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readFile(consolePath).find(shownFirst) == std::string::npos && !run.ended() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string shownAtTheWait = readFile(consolePath);
  EXPECT_FALSE(run.ended()) << "the run did not wait for the node's byte:\n" << shownAtTheWait;
  const std::string users = readFile(usersPath);
  ASSERT_EQ(users.size(), original.size());
  if (c.waitsAt > 1) {
    EXPECT_NE(shownAtTheWait.find(progressLine(c.waitsAt - 1)), std::string::npos) << shownAtTheWait;
  }
  EXPECT_EQ(shownAtTheWait.find(progressLine(c.waitsAt)), std::string::npos) << shownAtTheWait;
  for (int i = 1; i <= kUsers; ++i) {
    SCOPED_TRACE("record " + std::to_string(i) + " at the wait");
    const size_t at = static_cast<size_t>(i - 1) * kRecordSize;
    const bool deleted = isDeleted(recordFromBytes<USERSDATA>(users.substr(at, kRecordSize)));
    EXPECT_EQ(deleted, !c.dryRun && i < c.waitsAt);
    if (!deleted) {
      EXPECT_EQ(users.compare(at, kRecordSize, original, at, kRecordSize), 0);
    }
  }

  node.sendLine("go");
  EXPECT_TRUE(node.waitForLine("released", 5000));
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(node.wait(), 0);
  const std::string shown = readFile(consolePath);
  for (int i = 1; i <= kUsers; ++i) EXPECT_NE(shown.find(progressLine(i)), std::string::npos) << i;
  std::string report;
  for (int i = 1; i <= kUsers; ++i) report += oldCallerReportLine(i);
  if (c.dryRun) {
    EXPECT_EQ(readFile(usersPath), original);
    EXPECT_FALSE(pathExists(dir.file("QUINTARR.OUT")));
  } else {
    EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")), report);
    const std::string after = readFile(usersPath);
    for (int i = 1; i <= kUsers; ++i) {
      const size_t at = static_cast<size_t>(i - 1) * kRecordSize;
      EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(after.substr(at, kRecordSize)))) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, RecordLockEdgeTest,
                         ::testing::Values(HeldByte{"FirstByteOfRecord3", 2 * 1024, 3, false},
                                           HeldByte{"LastByteOfRecord3", 3 * 1024 - 1, 3, false},
                                           HeldByte{"FirstByteOfRecord1", 0, 1, false},
                                           HeldByte{"LastByteOfTheLastRecord", kUsers * 1024 - 1, kUsers, false},
                                           HeldByte{"DryRunFirstByteOfRecord3", 2 * 1024, 3, true},
                                           HeldByte{"DryRunLastByteOfRecord3", 3 * 1024 - 1, 3, true}),
                         [](const ::testing::TestParamInfo<HeldByte>& info) { return std::string(info.param.name); });

}  // namespace
