// A report or an undo journal that cannot be written: the one on a small disk that fills
// up during the pass, the other on a disk with room. The small disk is a directory whose
// writes the recording host counts against 64 KiB of room, a flag that runs anywhere;
// one case has a real 64 KiB tmpfs, mounted for the test (root only). The whole program
// runs in a child whose pauses return at once, so that the retries of a full disk take
// no time.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "host/host.h"
#include "host/wait_events.h"
#include "purge/run_driver.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/journal_files.h"
#include "tests/support/node_process.h"
#include "tests/support/recording_host.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kUsers = 2000;

// The small disk: a directory whose writes the recording host counts against 64 KiB of
// room (runs anywhere), or a real tmpfs of 64 KiB (root only).
enum class Disk { kHostFault, kTmpfs };

class SmallDisk {
 public:
  explicit SmallDisk(Disk kind) : kind_(kind) {
    if (kind == Disk::kTmpfs) tmpfs_.emplace();
  }
  // Whether it is there: a tmpfs needs root to be mounted.
  bool ready() const { return kind_ == Disk::kHostFault || tmpfs_->mounted(); }
  const std::string& path() const { return kind_ == Disk::kHostFault ? dir_.path() : tmpfs_->dir().path(); }
  // In the child, before the run: the host that counts the writes there.
  void fillUp(std::optional<RecordingHost>& calls) const {
    if (kind_ != Disk::kHostFault) return;
    calls.emplace();
    calls->fillDiskAfter(path(), 64 * 1024);
  }

 private:
  Disk kind_;
  TempDir dir_{false};
  std::optional<SmallFileSystem> tmpfs_;
};

// In the child: whether a node updates the record whose report line failed, at the first
// pause, which is the first retry of that line (no lock is waited for in this run).
bool nodeWritesMeanwhile = false;
std::string usersPath;

// The node's version of a record: its own update, deleted bit and all.
USERSDATA nodesVersion() { return makeUser("Renamed By Node", "12/24/126", 10, false, true); }

// The record that the pass wrote last: the last one with the deleted bit.
int lastDeleted() {
  const std::string users = readFile(usersPath);
  int last = 0;
  for (int i = 1; static_cast<size_t>(i) * 1024 <= users.size(); ++i)
    if (isDeleted(recordFromBytes<USERSDATA>(users.substr(static_cast<size_t>(i - 1) * 1024, 1024)))) last = i;
  return last;
}

void pauseAsANodeWrites(unsigned) {
  if (!nodeWritesMeanwhile) return;
  nodeWritesMeanwhile = false;
  const int last = lastDeleted();
  const int fd = ::open(usersPath.c_str(), O_RDWR | O_CLOEXEC);
  const USERSDATA changed = nodesVersion();
  const ssize_t n = ::pwrite(fd, &changed, sizeof changed, static_cast<off_t>(last - 1) * 1024);
  static_cast<void>(n);
  ::close(fd);
}

class ReportOnAFullDisk : public ::testing::TestWithParam<std::tuple<bool, Disk>> {};

// The report's file system fills up part way through a pass that deletes every user.
// The pass stops at the record whose line did not fit: that record is put back (or,
// when a node changed it meanwhile, left as the node wrote it), the report ends with
// its last whole line, one line per record that stayed changed, and no later record is
// touched. The summary counts what stayed, a line on standard error tells it, exit 3.
TEST_P(ReportOnAFullDisk, StopsWithExactlyTheChangedRecordsReported) {
  const auto [nodeWrites, kind] = GetParam();
  const SmallDisk system(kind);
  if (!system.ready()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
  TempDir main(false);  // the main directory with MWORK, on a disk with room
  writeBbs(main.path(), oldCallers(kUsers));
  const std::string original = readFile(main.file("MWORK/USERS.DAT"));
  // The system directory, with the journals, lies where there is room; the report, a
  // link from there, on the small file system.
  const std::string systemDir = main.path();
  const std::string reportDir = system.path();
  ASSERT_EQ(::symlink((reportDir + "/QUINTARR.OUT").c_str(), main.file("QUINTARR.OUT").c_str()), 0);

  const ChildResult result = runInChild([&] {
    if (::chdir(systemDir.c_str()) != 0) std::_Exit(100);
    std::optional<RecordingHost> calls;
    system.fillUp(calls);
    usersPath = main.file("MWORK/USERS.DAT");
    nodeWritesMeanwhile = nodeWrites;
    host.pause = pauseAsANodeWrites;
    char program[] = "quintarr";
    char* argv[] = {program, nullptr};
    std::exit(runQuintarr(1, argv));
  });
  EXPECT_EQ(result.exitCode, 3) << result.err;

  const std::string report = readFile(reportDir + "/QUINTARR.OUT");
  ASSERT_GT(report.size(), 0u);
  EXPECT_EQ(report.substr(report.size() - 2), "\r\n") << "the last line is torn";
  const std::string file = readFile(main.file("MWORK/USERS.DAT"));
  ASSERT_EQ(file.size(), original.size());
  std::string expectedReport;
  int changed = 0;
  int failed = 0;  // the record whose line did not fit
  for (int i = 1; i <= kUsers; ++i) {
    const std::string record = file.substr(static_cast<size_t>(i - 1) * 1024, 1024);
    if (record == original.substr(static_cast<size_t>(i - 1) * 1024, 1024)) {
      if (failed == 0) failed = i;
      continue;
    }
    if (failed != 0 || record == recordBytes(nodesVersion())) {
      ASSERT_TRUE(nodeWrites && failed == 0 && record == recordBytes(nodesVersion()))
          << "record " << i << " changed after the pass stopped";
      failed = i;
      ++changed;
      continue;
    }
    ++changed;
    expectedReport += oldCallerReportLine(i);
  }
  ASSERT_GT(failed, 1) << "the disk never filled up, or filled before the first line";
  ASSERT_LT(failed, kUsers);
  EXPECT_EQ(report, expectedReport) << "the report does not list exactly the records changed";
  EXPECT_NE(result.out.find("\t" + std::to_string(changed) + " new deletions.\r\n"), std::string::npos) << result.out;
  const std::string told = nodeWrites ? "was changed by a node meanwhile" : "was put back as it was";
  EXPECT_EQ(result.err, "quintarr: " + systemDir + "/QUINTARR.OUT: No space left on device; the report lacks record " +
                            std::to_string(failed) + " and every record after it, and the pass stopped there; record " +
                            std::to_string(failed) + " " + told +
                            (nodeWrites ? " and is left as it is: changed, but not reported" : "") + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(, ReportOnAFullDisk,
                         ::testing::Values(std::tuple(false, Disk::kHostFault), std::tuple(true, Disk::kHostFault),
                                           std::tuple(false, Disk::kTmpfs)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, Disk>>& info) {
                           return std::string(std::get<0>(info.param) ? "NodeMeanwhile" : "Alone") +
                                  (std::get<1>(info.param) == Disk::kTmpfs ? "OnATmpfs" : "");
                         });

int pausesMade = 0;
void countPause(unsigned) { ++pausesMade; }

// The journal's file system fills up part way through a pass that deletes every user.
// The record whose entry did not fit is not written, and the pass stops there at once,
// with no retry under the record's lock: the user file holds no change that the journal
// lacks, the journal ends with its last whole entry, its header says how many and that
// the pass was stopped, the report lists the same records, exit 3.
TEST(JournalOnAFullDisk, StopsAtTheRecordWhoseEntryDidNotFit) {
  const SmallDisk system(Disk::kHostFault);
  TempDir bbs(false);
  writeBbs(bbs.path(), oldCallers(kUsers));
  const std::string original = readFile(bbs.file("MWORK/USERS.DAT"));
  // The system directory, with the report and the journals, on the small file system;
  // the main directory where there is room.
  const std::string systemDir = system.path();
  writeFile(systemDir + "/SYSDAT2.DAT", sysdat2Bytes(dosForm(bbs.path())));
  const std::string journalPath = systemDir + "/QUINTARR.UND";

  const ChildResult result = runInChild([&] {
    if (::chdir(systemDir.c_str()) != 0) std::_Exit(100);
    std::optional<RecordingHost> calls;
    system.fillUp(calls);
    host.pause = countPause;
    std::atexit([] { std::printf("\npauses %d", pausesMade); });
    char program[] = "quintarr";
    char* argv[] = {program, nullptr};
    std::exit(runQuintarr(1, argv));
  });
  EXPECT_EQ(result.exitCode, 3) << result.err;
  EXPECT_NE(result.out.find("\npauses 0"), std::string::npos) << "an entry was tried again";
  const std::string users = readFile(bbs.file("MWORK/USERS.DAT"));
  const JournalRead journal = readJournal(readFile(journalPath));
  ASSERT_TRUE(journal.headerIntact);
  EXPECT_EQ(journalCoversChanges(journal, original, users), "");
  EXPECT_EQ(journal.cutShortBytes, 0u) << "a partial entry stayed";
  const int entries = static_cast<int>(journal.entries.size());
  ASSERT_GT(entries, 1) << "the disk filled before the first entry";
  ASSERT_LT(entries, kUsers) << "the disk never filled up";
  EXPECT_EQ(journal.entryCount, static_cast<uint32_t>(entries));
  EXPECT_EQ(journal.passEnd, 2u);
  std::string report;
  for (int i = 1; i <= kUsers; ++i) {
    const bool changed =
        users.compare(static_cast<size_t>(i - 1) * 1024, 1024, original, static_cast<size_t>(i - 1) * 1024, 1024) != 0;
    EXPECT_EQ(changed, i <= entries) << "record " << i;
    if (changed) report += oldCallerReportLine(i);
  }
  EXPECT_EQ(readFile(systemDir + "/QUINTARR.OUT"), report);
  EXPECT_NE(result.out.find("\t" + std::to_string(entries) + " new deletions.\r\n"), std::string::npos) << result.out;
  const std::string record = "record " + std::to_string(entries + 1);
  // The entry that did not fit went in part (a short write, which gives no reason) or
  // not at all.
  const std::string told = "; the journal lacks the entry of " + record + ", so " + record +
                           " was left as it was and the pass stopped there; the journal holds every record changed "
                           "before it\r\n";
  const std::string start = "quintarr: " + journalPath + ": ";
  EXPECT_TRUE(result.err == start + "No space left on device" + told ||
              result.err == start + "the file took no more bytes" + told)
      << result.err;
}

// In the child: a real node, another process, that takes the lock of the record whose
// report line failed at the first retry of that line, and holds it until the put-back
// of the record asks for it. Then, still under its lock, it reads the record, adds to a
// number of its own in it and writes it back, and only then lets go, as a node
// updating a user does.
std::unique_ptr<NodeProcess> holdingNode;
bool nodeToldToWrite = false;
constexpr int kNodesNumberOffset = 448;  // number448, which the pass leaves alone

class NodeAtTheWaits final : public WaitListenerOf<NodeAtTheWaits> {
 public:
  void heard(const WaitEvent& event);
};

void NodeAtTheWaits::heard(const WaitEvent& event) {
  if (event.stage != WaitStage::kPause) return;
  if (event.what == WaitFor::kWrite && !holdingNode) {
    const int record = lastDeleted();
    const std::string region = std::to_string(static_cast<int64_t>(record - 1) * 1024) + ":1024";
    holdingNode = std::make_unique<NodeProcess>(std::vector<std::string>{
        usersPath, "lock:" + region, "ready", "wait-line",
        "rewrite:1024:" + std::to_string(record) + ":" + std::to_string(kNodesNumberOffset) + ":1", "say:done"});
    if (!holdingNode->waitForLine("ready", 10000)) std::_Exit(101);
  } else if (event.what == WaitFor::kLock && holdingNode && !nodeToldToWrite) {
    nodeToldToWrite = true;
    holdingNode->sendLine("go");
    std::optional<std::string> line;
    while ((line = holdingNode->readLine(10000)) && *line != "done") {
    }
    if (!line) std::_Exit(102);
  }
}

// The report's disk fills up, and while its line is retried, a node takes the record
// that the pass has just deleted. The put-back must wait for the node's lock, and then
// find the node's update on top of the deletion: it keeps it, and says so. Every
// record before it is deleted and reported, none after it is touched.
TEST(ReportOnAFullDiskBesideANode, ThePutBackWaitsForTheNodeAndKeepsItsChange) {
  const SmallDisk system(Disk::kHostFault);
  TempDir main(false);
  writeBbs(main.path(), oldCallers(kUsers));
  const std::string original = readFile(main.file("MWORK/USERS.DAT"));
  // The system directory, with the journals, lies where there is room; the report, a
  // link from there, on the small file system.
  const std::string systemDir = main.path();
  const std::string reportDir = system.path();
  ASSERT_EQ(::symlink((reportDir + "/QUINTARR.OUT").c_str(), main.file("QUINTARR.OUT").c_str()), 0);

  const ChildResult result = runInChild([&] {
    if (::chdir(systemDir.c_str()) != 0) std::_Exit(100);
    std::optional<RecordingHost> calls;
    system.fillUp(calls);
    usersPath = main.file("MWORK/USERS.DAT");
    host.pause = [](unsigned) {};
    static NodeAtTheWaits nodeAtTheWaits;
    listenToWaits(nodeAtTheWaits);
    char program[] = "quintarr";
    char* argv[] = {program, nullptr};
    const int status = runQuintarr(1, argv);
    if (!nodeToldToWrite) std::_Exit(103);  // the put-back never waited for the node
    if (holdingNode->wait() != 0) std::_Exit(104);
    std::exit(status);
  });
  ASSERT_NE(result.exitCode, 101) << "the node did not start";
  ASSERT_NE(result.exitCode, 103) << "the put-back did not wait for the node's lock";
  EXPECT_EQ(result.exitCode, 3) << result.err;

  const std::string file = readFile(main.file("MWORK/USERS.DAT"));
  ASSERT_EQ(file.size(), original.size());
  int failed = 0;  // the first record that is not deleted as the pass deletes
  for (int i = 1; i <= kUsers && failed == 0; ++i) {
    USERSDATA deleted = recordFromBytes<USERSDATA>(original.substr(static_cast<size_t>(i - 1) * 1024, 1024));
    deleted.flags[0] |= kDeletedBit;
    if (file.compare(static_cast<size_t>(i - 1) * 1024, 1024, recordBytes(deleted)) != 0) failed = i;
  }
  ASSERT_GT(failed, 1);
  ASSERT_LT(failed, kUsers);
  // The failed record: the pass's deletion with the node's update on top, its number
  // raised by every rewrite it made.
  const size_t at = static_cast<size_t>(failed - 1) * 1024;
  USERSDATA expected = recordFromBytes<USERSDATA>(original.substr(at, 1024));
  expected.flags[0] |= kDeletedBit;
  const USERSDATA found = recordFromBytes<USERSDATA>(file.substr(at, 1024));
  EXPECT_GE(found.number448, 1) << "the node's update was lost";
  expected.number448 = found.number448;
  EXPECT_TRUE(recordBytes(found) == recordBytes(expected))
      << "record " << failed << " is neither the pass's nor the node's";
  const size_t after = at + 1024;
  EXPECT_TRUE(file.compare(after, std::string::npos, original, after, std::string::npos) == 0)
      << "a record after record " << failed << " was changed";
  std::string expectedReport;
  for (int i = 1; i < failed; ++i) expectedReport += oldCallerReportLine(i);
  EXPECT_EQ(readFile(reportDir + "/QUINTARR.OUT"), expectedReport);
  EXPECT_NE(result.out.find("\t" + std::to_string(failed) + " new deletions.\r\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "quintarr: " + systemDir + "/QUINTARR.OUT: No space left on device; the report lacks record " +
                            std::to_string(failed) + " and every record after it, and the pass stopped there; record " +
                            std::to_string(failed) +
                            " was changed by a node meanwhile and is left as it is: changed, but not reported\r\n");
}

// In the child: the pauses made so far, each also told to a file for the test.
int pausesOfTheStoppedRun = 0;
std::string pausesFile;

// The first pause, the first retry of the report line that did not fit, is where a stop
// signal comes; the pauses are counted.
void pauseAsAStopComes(unsigned) {
  writeFile(pausesFile, std::to_string(++pausesOfTheStoppedRun));
  if (pausesOfTheStoppedRun == 1) std::raise(SIGTERM);
}

// A stop signal while the report's line waits for room on the full disk: the line is
// given up at once, not after its sixty pauses, and the run ends as a full disk ends
// it, exactly the records changed reported, and then by the signal.
TEST(ReportOnAFullDiskAndAStop, GivesUpTheLineAtOnceWithTheReportExact) {
  const SmallDisk system(Disk::kHostFault);
  TempDir main(false);
  writeBbs(main.path(), oldCallers(kUsers));
  const std::string original = readFile(main.file("MWORK/USERS.DAT"));
  // The system directory, with the journals, lies where there is room; the report, a
  // link from there, on the small file system.
  const std::string systemDir = main.path();
  const std::string reportDir = system.path();
  ASSERT_EQ(::symlink((reportDir + "/QUINTARR.OUT").c_str(), main.file("QUINTARR.OUT").c_str()), 0);
  pausesFile = main.file("pauses");

  const ChildResult result = runInChild([&] {
    if (::chdir(systemDir.c_str()) != 0) std::_Exit(100);
    std::optional<RecordingHost> calls;
    system.fillUp(calls);
    host.pause = pauseAsAStopComes;
    char program[] = "quintarr";
    char* argv[] = {program, nullptr};
    std::exit(runQuintarr(1, argv));
  });
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.err;
  EXPECT_EQ(readFile(pausesFile), "1") << "the line was tried again after the stop";

  const std::string file = readFile(main.file("MWORK/USERS.DAT"));
  ASSERT_EQ(file.size(), original.size());
  std::string expectedReport;
  int failed = 0;  // the first record left as it was: the one whose line did not fit
  for (int i = 1; i <= kUsers; ++i) {
    const bool unchanged =
        file.compare(static_cast<size_t>(i - 1) * 1024, 1024, original, static_cast<size_t>(i - 1) * 1024, 1024) == 0;
    if (unchanged && failed == 0) failed = i;
    if (!unchanged) {
      ASSERT_EQ(failed, 0) << "record " << i << " changed after the pass stopped";
      expectedReport += oldCallerReportLine(i);
    }
  }
  ASSERT_GT(failed, 1) << "the disk never filled up, or filled before the first line";
  EXPECT_EQ(readFile(reportDir + "/QUINTARR.OUT"), expectedReport);
  EXPECT_NE(result.out.find("\t" + std::to_string(failed - 1) + " new deletions.\r\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(result.err, "quintarr: " + systemDir + "/QUINTARR.OUT: No space left on device; the report lacks record " +
                            std::to_string(failed) + " and every record after it, and the pass stopped there; record " +
                            std::to_string(failed) +
                            " was put back as it was\r\nquintarr: stopped by SIGTERM after record " +
                            std::to_string(failed - 1) +
                            ": the summary counts the records up to there, and QUINTARR.OUT and the undo journal "
                            "QUINTARR.UND hold every change made\r\n");
}

}  // namespace
