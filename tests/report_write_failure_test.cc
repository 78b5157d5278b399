// A report that cannot be written: the system directory on a small tmpfs that fills up
// during the pass, mounted for the test (root only). The whole program runs in a child
// whose pauses return at once, so that the retries of a full disk take no time.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "purge/run_driver.h"
#include "share/host.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kUsers = 2000;

// A tmpfs of 64 KiB at a fresh directory, unmounted at destruction.
class SmallFileSystem {
 public:
  SmallFileSystem() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0; }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_{false};
  bool mounted_ = false;
};

// In the child: whether a node updates the record whose report line failed, at the first
// pause, which is the first retry of that line (no lock is waited for in this run).
bool nodeWritesMeanwhile = false;
std::string usersPath;

// The node's version of a record: its own update, deleted bit and all.
USERSDATA nodesVersion() { return makeUser("Renamed By Node", "12/24/126", 10, false, true); }

void pauseAsANodeWrites(unsigned) {
  if (!nodeWritesMeanwhile) return;
  nodeWritesMeanwhile = false;
  // The record just written is the last one with the deleted bit.
  const std::string users = readFile(usersPath);
  int last = 0;
  for (int i = 1; static_cast<size_t>(i) * 1024 <= users.size(); ++i)
    if (isDeleted(recordFromBytes<USERSDATA>(users.substr(static_cast<size_t>(i - 1) * 1024, 1024)))) last = i;
  const int fd = ::open(usersPath.c_str(), O_RDWR | O_CLOEXEC);
  const USERSDATA changed = nodesVersion();
  const ssize_t n = ::pwrite(fd, &changed, sizeof changed, static_cast<off_t>(last - 1) * 1024);
  static_cast<void>(n);
  ::close(fd);
}

class ReportOnAFullDisk : public ::testing::TestWithParam<bool> {};

// The report's file system fills up part way through a pass that deletes every user.
// The pass stops at the record whose line did not fit: that record is put back (or,
// when a node changed it meanwhile, left as the node wrote it), the report ends with
// its last whole line, one line per record that stayed changed, and no later record is
// touched. The summary counts what stayed, a line on standard error tells it, exit 3.
TEST_P(ReportOnAFullDisk, StopsWithExactlyTheChangedRecordsReported) {
  const bool nodeWrites = GetParam();
  SmallFileSystem system;
  if (!system.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
  TempDir main(false);  // the main directory with MWORK, on a disk with room
  writeBbs(main.path(), oldCallers(kUsers));
  const std::string original = readFile(main.file("MWORK/USERS.DAT"));
  const std::string systemDir = system.dir().path();
  writeFile(systemDir + "/SYSDAT2.DAT", sysdat2Bytes(dosForm(main.path())));

  const ChildResult result = runInChild([&] {
    if (::chdir(systemDir.c_str()) != 0) std::_Exit(100);
    usersPath = main.file("MWORK/USERS.DAT");
    nodeWritesMeanwhile = nodeWrites;
    host.pause = pauseAsANodeWrites;
    char program[] = "quintarr";
    char* argv[] = {program, nullptr};
    std::exit(runQuintarr(1, argv));
  });
  EXPECT_EQ(result.exitCode, 3) << result.err;

  const std::string report = readFile(systemDir + "/QUINTARR.OUT");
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

INSTANTIATE_TEST_SUITE_P(NodeMeanwhile, ReportOnAFullDisk, ::testing::Bool());

// In the child: the pauses made so far, each also told to a file for the test.
int pausesMade = 0;
std::string pausesFile;

// The first pause, the first retry of the report line that did not fit, is where a stop
// signal comes; the pauses are counted.
void pauseAsAStopComes(unsigned) {
  writeFile(pausesFile, std::to_string(++pausesMade));
  if (pausesMade == 1) std::raise(SIGTERM);
}

// A stop signal while the report's line waits for room on the full disk: the line is
// given up at once, not after its sixty pauses, and the run ends as a full disk ends
// it, exactly the records changed reported, and then by the signal.
TEST(ReportOnAFullDiskAndAStop, GivesUpTheLineAtOnceWithTheReportExact) {
  SmallFileSystem system;
  if (!system.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (not root?)";
  TempDir main(false);
  writeBbs(main.path(), oldCallers(kUsers));
  const std::string original = readFile(main.file("MWORK/USERS.DAT"));
  const std::string systemDir = system.dir().path();
  writeFile(systemDir + "/SYSDAT2.DAT", sysdat2Bytes(dosForm(main.path())));
  pausesFile = main.file("pauses");

  const ChildResult result = runInChild([&] {
    if (::chdir(systemDir.c_str()) != 0) std::_Exit(100);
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
    const bool unchanged = file.compare(static_cast<size_t>(i - 1) * 1024, 1024, original,
                                        static_cast<size_t>(i - 1) * 1024, 1024) == 0;
    if (unchanged && failed == 0) failed = i;
    if (!unchanged) {
      ASSERT_EQ(failed, 0) << "record " << i << " changed after the pass stopped";
      expectedReport += oldCallerReportLine(i);
    }
  }
  ASSERT_GT(failed, 1) << "the disk never filled up, or filled before the first line";
  EXPECT_EQ(readFile(systemDir + "/QUINTARR.OUT"), expectedReport);
  EXPECT_NE(result.out.find("\t" + std::to_string(failed - 1) + " new deletions.\r\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "quintarr: " + systemDir + "/QUINTARR.OUT: No space left on device; the report lacks record " +
                            std::to_string(failed) + " and every record after it, and the pass stopped there; record " +
                            std::to_string(failed) + " was put back as it was\r\n");
}

}  // namespace
