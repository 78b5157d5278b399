#include "program/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "datafile/records.h"
#include "share/dos_path.h"
#include "share/shared_file.h"
#include "tests/support/bbs_files.h"
#include "tests/support/data_layer_test.h"
#include "tests/support/directory_lock.h"
#include "tests/support/region_lock.h"

namespace {

std::vector<USERSDATA> threeUsers() {
  return {makeUser("Ann Able", "01/01/90", 10, false, false), makeUser("Ben Best", "02/02/91", 11, false, false),
          makeUser("Cy Cole", "03/03/92", 12, false, false)};
}

std::vector<std::string> toldLines;
void recordLine(const std::string& line) { toldLines.push_back(line); }

// A BBS in the fixture's fresh directory with its user file open, as start-up leaves it;
// the data layer's lines for standard error are recorded.
class RunLockTest : public DataLayerTest {
 protected:
  void SetUp() override {
    DataLayerTest::SetUp();
    writeBbs(dir.path(), threeUsers());
    mainDir = dosForm(dir.path());
    checkShare();
    usersDat.openFile();
    ASSERT_TRUE(usersDat.file.isOpen);
    toldLines.clear();
    savedLineHook_ = stderrLineHook;
    stderrLineHook = recordLine;
    calls.forget();
  }
  void TearDown() override { stderrLineHook = savedLineHook_; }

  std::string users() const { return dir.file("MWORK/USERS.DAT"); }
  std::string mwork() const { return dir.file("MWORK"); }
  std::string storedUsers() const { return upperCased(mainDir) + "\\MWORK\\USERS.DAT"; }
  bool runLockFree() const { return canLockDirectoryNow(mwork()); }
  // Makes the next read fail once, so that the user file is reopened for the retry; the
  // lasting faults stay.
  void forceReopen() {
    std::vector<Fault> faults = lasting;
    faults.push_back(fails('R', EIO).only(calls.callsOf('R') + 1));
    calls.setFaults(faults);
  }

  std::vector<Fault> lasting;  // the faults of the whole test

 private:
  void (*savedLineHook_)(const std::string&) = nullptr;
};

// The lock is on the directory and on no byte of the user file: a node may lock any of
// them, the whole file included, while the run holds it; neither a reopen nor a close of
// another descriptor of the user file lets it go, and OFD locks are not needed for it.
TEST_F(RunLockTest, IsHeldOnTheDirectoryOfTheUserFileAndOnNoByteOfIt) {
  lasting = {fails('L', EINVAL).ofKind(LockKind::kOpenFileDescription)};
  calls.setFaults(lasting);
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  EXPECT_FALSE(runLockFree());
  EXPECT_TRUE(canLockDirectoryNow(dir.path())) << "the lock is on the system directory, not on MWORK";
  EXPECT_TRUE(calls.locks().empty()) << "the run lock took a record lock";
  EXPECT_TRUE(canLockNow(users(), 0, 0)) << "a node cannot lock the whole user file beside the run";
  EXPECT_EQ(toldLines, std::vector<std::string>{});

  calls.forget();
  forceReopen();
  ASSERT_TRUE(usersDat.file.readRecord(2));
  EXPECT_EQ(calls.closed().size(), 1u) << "the user file was not reopened";
  ::close(::open(users().c_str(), O_RDONLY));
  EXPECT_FALSE(runLockFree()) << "closing a descriptor of the user file let the run lock go";
  EXPECT_TRUE(canLockNow(users(), 0, 0));
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
  EXPECT_TRUE(recordedFatalMessages().empty());
}

// Another run's lock is tried again for a second of pauses; one let go meanwhile is
// taken. A node's record locks, whatever bytes they cover, are no run lock at all.
TEST_F(RunLockTest, AnotherRunIsWaitedForASecondAndNoNodeIsAnotherRun) {
  EXPECT_EQ(kRunLockAttempts, 11);
  EXPECT_EQ(kRunLockPauseMillis, 100u);
  {
    DirectoryLockHolder otherRun(mwork());
    ASSERT_TRUE(otherRun.held());
    EXPECT_EQ(takeRunLock(), RunLock::kOtherRun);
    EXPECT_EQ(calls.only("FP"), "FPFPFPFPFPFPFPFPFPFPF");
    EXPECT_EQ(calls.pausedMillis(), 1000u);
    EXPECT_EQ(describeOtherRun(), "Another run is working on this BBS's user file " + storedUsers() +
                                      "; this run changed nothing");
  }
  {
    calls.forget();
    DirectoryLockHolder otherRun(mwork());
    ASSERT_TRUE(otherRun.held());
    calls.afterPause([&](int pause) {
      if (pause == 3) otherRun.release();
    });
    EXPECT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_EQ(calls.only("FP"), "FPFPFPF");
    EXPECT_FALSE(runLockFree());
    calls.afterPause(nullptr);
  }
  const struct {
    const char* what;
    int64_t start, length;
  } nodeLocks[] = {{"the whole file", 0, 0}, {"from record 5 to the end", 4 * 1024, 0}, {"record 2", 1024, 1024}};
  for (const auto& node : nodeLocks) {
    SCOPED_TRACE(node.what);
    calls.forget();
    RegionHolder held(users(), node.start, node.length);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_EQ(calls.only("FP"), "F");
  }
  EXPECT_TRUE(recordedFatalMessages().empty());
}

// A file system without flock lets the run go on, as runs went before there was a run
// lock, and says so once; so does one where the lock keeps out only this host's runs.
TEST_F(RunLockTest, WhereTheLockCannotKeepEveryRunOutTheRunGoesOnAndSaysSoOnce) {
  const struct {
    const char* what;
    int error;           // of every flock, or 0
    int64_t fileSystem;  // the statfs type reported, or 0 for the real one
    std::string told;    // the one line, without the program's name; empty for none
  } cases[] = {
      {"no locks", ENOLCK, 0, "could not be taken (No locks available)"},
      {"not supported", EOPNOTSUPP, 0, "could not be taken (Operation not supported)"},
      {"invalid", EINVAL, 0, "could not be taken (Invalid argument)"},
      {"bad descriptor", EBADF, 0, "could not be taken (Bad file descriptor)"},
      {"NFS", 0, 0x6969, "lies on a network file system (NFS)"},
      {"CIFS", 0, 0xFF534D42, "lies on a network file system (CIFS)"},
      {"SMB2", 0, 0xFE534D42, "lies on a network file system (SMB2)"},
      {"SMB", 0, 0x517B, "lies on a network file system (SMB)"},
      {"FUSE", 0, 0x65735546, "lies on a network file system (FUSE)"},
      {"9p", 0, 0x01021997, "lies on a network file system (9p)"},
      {"ext4", 0, 0xEF53, ""},
      {"tmpfs", 0, 0x01021994, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    toldLines.clear();
    calls.forget();
    calls.setFaults(c.error ? std::vector<Fault>{fails('F', c.error)} : std::vector<Fault>{});
    if (c.fileSystem) calls.reportFileSystemType(c.fileSystem);
    EXPECT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_EQ(calls.only("FP"), "F") << "a lock that cannot be had was waited for";
    if (c.told.empty()) {
      EXPECT_EQ(toldLines, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(toldLines.size(), 1u);
    EXPECT_EQ(toldLines[0].rfind("quintarr: ", 0), 0u) << toldLines[0];
    EXPECT_NE(toldLines[0].find(storedUsers()), std::string::npos) << toldLines[0];
    EXPECT_NE(toldLines[0].find(c.told), std::string::npos) << toldLines[0];
    EXPECT_NE(toldLines[0].find(c.error ? "a second run at the same time would not be kept out"
                                        : "not a run from another host; run quintarr and quintarr-undo from one host"),
              std::string::npos)
        << toldLines[0];
    // The watch of the user file stays, whatever became of the lock.
    forceReopen();
    EXPECT_TRUE(usersDat.file.readRecord(1));
    EXPECT_EQ(userFileFate(), UserFileFate::kSame);
  }
  EXPECT_TRUE(recordedFatalMessages().empty());
}

TEST_F(RunLockTest, AUserFileThatCannotBeWalkedToEndsTheRunAsUnableToOpen) {
  // Walked afresh, as the first walk of a run is, not through the directories that the
  // fixture's opens reached: its first step fails.
  forgetWalkedDirectories();
  calls.setFaults({fails('H', EACCES)});
  EXPECT_EQ(takeRunLock(), RunLock::kFailed);
  EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{"Unable to open: " + storedUsers()});
  EXPECT_EQ(calls.only("F"), "");
}

// The directory is opened for reading for its lock, last of the walk's opens. Refused
// that (searched but not read), the run goes on without the lock and says so; out of
// descriptors, the walk is tried again as any open that may pass, and then ends the run
// rather than let it go on unguarded.
TEST_F(RunLockTest, ADirectoryThatCannotBeOpenedForItsLockIsToldOrWaitedOut) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  const int directoryOpen = calls.callsOf('H');
  calls.forget();
  calls.setFaults({fails('H', EACCES).only(directoryOpen)});
  EXPECT_EQ(takeRunLock(), RunLock::kTaken);
  ASSERT_EQ(toldLines.size(), 1u);
  EXPECT_NE(toldLines[0].find("could not be taken (the directory could not be opened for reading)"), std::string::npos)
      << toldLines[0];
  EXPECT_TRUE(recordedFatalMessages().empty());

  calls.forget();
  calls.setFaults({fails('H', EMFILE).from(directoryOpen)});
  EXPECT_EQ(takeRunLock(), RunLock::kFailed);
  EXPECT_EQ(calls.callsOf('P'), kAttemptLimit) << "one pause after each failed attempt, as every open makes";
  EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{"Unable to open: " + storedUsers()});
  EXPECT_EQ(calls.only("F"), "") << "the run went on without its lock";
}

// The dry run's look: a shared lock, let go at once, so that two dry runs never see each
// other and the writer is not kept out for longer than an instant.
TEST_F(RunLockTest, TheDryRunsLookIsSharedAndLeavesNoLockBehind) {
  EXPECT_FALSE(runLockHeldByAnotherRun());
  EXPECT_TRUE(runLockFree()) << "the look left a lock behind";
  {
    DirectoryLockHolder otherDryRun(mwork(), LOCK_SH);
    ASSERT_TRUE(otherDryRun.held());
    calls.forget();
    EXPECT_FALSE(runLockHeldByAnotherRun()) << "a dry run saw another dry run";
    EXPECT_EQ(calls.only("FP"), "FF") << "the shared lock was not let go at once";
  }
  {
    DirectoryLockHolder writer(mwork());
    ASSERT_TRUE(writer.held());
    calls.forget();
    EXPECT_TRUE(runLockHeldByAnotherRun());
    EXPECT_EQ(calls.pausedMillis(), 1000u) << "the dry run gives the writer the second the real run would";
  }
  calls.setFaults({fails('F', ENOLCK)});
  EXPECT_FALSE(runLockHeldByAnotherRun()) << "the real run would go on without a lock";
  EXPECT_TRUE(runLockFree());
}

// A pack or restore tool that writes a copy and renames it over the user file.
TEST_F(RunLockTest, AReplacedUserFileStopsTheRetryAtTheReopen) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  const std::string copy = recordsBytes(threeUsers());
  writeFile(dir.file("MWORK/USERS.NEW"), copy);
  ASSERT_EQ(::rename(dir.file("MWORK/USERS.NEW").c_str(), users().c_str()), 0);
  forceReopen();
  EXPECT_FALSE(usersDat.file.updateRecord(1, [](USERSDATA& user) {
    setDeleted(user, true);
    return true;
  }));
  EXPECT_FALSE(usersDat.file.isOpen);
  EXPECT_EQ(userFileFate(), UserFileFate::kReplaced);
  EXPECT_EQ(readFile(users()), copy) << "the replacement was written to";
  EXPECT_EQ(describeUserFileFate(UserFileFate::kReplaced),
            storedUsers() + " was replaced during the run: the changes above went to a file "
                            "that has since been replaced, and the file there now has none of them");
}

// Without a reopen the pass goes on with the file it has; what the name leads to is
// looked at once the pass is over: another file, or none.
TEST_F(RunLockTest, AfterThePassTheNameMustStillLeadToTheFileOfTheRun) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  ASSERT_EQ(::rename(users().c_str(), dir.file("MWORK/USERS.OLD").c_str()), 0);
  EXPECT_EQ(userFileFate(), UserFileFate::kReplaced);
  writeFile(users(), recordsBytes(threeUsers()));
  EXPECT_EQ(userFileFate(), UserFileFate::kReplaced);
  ASSERT_EQ(::rename(dir.file("MWORK/USERS.OLD").c_str(), users().c_str()), 0);
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
}

// The look after the pass opens nothing and walks nothing: one stat of the path, which
// a run without a descriptor to spare can still make. A stat that fails for another
// reason than a missing name is told as a check not made, never as a replaced file.
TEST_F(RunLockTest, TheLookAfterThePassOpensNothingAndACheckNotMadeIsNoReplacedFile) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  calls.forget();
  calls.setFaults({fails('H', EMFILE), fails('O', EMFILE)});
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
  EXPECT_EQ(calls.only("HOT"), "T");
  for (const int error : {EACCES, EIO, ELOOP}) {
    SCOPED_TRACE(std::strerror(error));
    calls.setFaults({fails('T', error)});
    EXPECT_EQ(userFileFate(), UserFileFate::kUnchecked);
    EXPECT_EQ(describeUserFileFate(UserFileFate::kUnchecked),
              "Could not check whether " + storedUsers() + " was replaced: " + std::strerror(error));
  }
  calls.setFaults({});
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
}

}  // namespace
