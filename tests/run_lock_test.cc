#include "program/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "datafile/records.h"
#include "share/shared_file.h"
#include "tests/support/bbs_files.h"
#include "tests/support/data_layer_test.h"
#include "tests/support/region_lock.h"

namespace {

std::vector<USERSDATA> threeUsers() {
  return {makeUser("Ann Able", "01/01/90", 10, false, false), makeUser("Ben Best", "02/02/91", 11, false, false),
          makeUser("Cy Cole", "03/03/92", 12, false, false)};
}

// A BBS in the fixture's fresh directory with its user file open, as start-up leaves it.
class RunLockTest : public DataLayerTest {
 protected:
  void SetUp() override {
    DataLayerTest::SetUp();
    writeBbs(dir.path(), threeUsers());
    mainDir = dosForm(dir.path());
    checkShare();
    usersDat.openFile();
    ASSERT_TRUE(usersDat.file.isOpen);
  }

  std::string users() const { return dir.file("MWORK/USERS.DAT"); }
  bool runLockFree() const { return canLockNow(users(), kRunLockOffset, 1); }
  // Makes the next read fail once, so that the user file is reopened for the retry; the
  // lasting faults stay.
  void forceReopen() {
    std::vector<Fault> faults = lasting;
    faults.push_back(fails('R', EIO).only(calls.callsOf('R') + 1));
    calls.setFaults(faults);
  }

  std::vector<Fault> lasting;  // the faults of the whole test
};

TEST_F(RunLockTest, IsHeldOnItsOwnDescriptorThroughEveryReopen) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  EXPECT_FALSE(runLockFree());
  forceReopen();
  ASSERT_TRUE(usersDat.file.readRecord(2));
  EXPECT_EQ(calls.closed().size(), 1u) << "the user file was not reopened";
  EXPECT_FALSE(runLockFree());
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
  EXPECT_TRUE(recordedFatalMessages().empty());
}

TEST_F(RunLockTest, AnotherHolderOfTheByteIsAnotherRun) {
  for (const int64_t start : {kRunLockOffset, int64_t{0}}) {  // 0: a node's lock of the whole file
    SCOPED_TRACE(start);
    RegionHolder other(users(), start, start == 0 ? 0 : 1);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(takeRunLock(), RunLock::kOtherRun);
    EXPECT_EQ(describeOtherRun(), "Another run is working on this BBS's user file " + upperCased(mainDir) +
                                      "\\MWORK\\USERS.DAT; this run changed nothing");
  }
}

TEST_F(RunLockTest, LocksThatCannotBeHadEndTheRunAsUnableToLock) {
  calls.setFaults({fails('L', ENOLCK)});
  EXPECT_EQ(takeRunLock(), RunLock::kFailed);
  EXPECT_EQ(recordedFatalMessages(),
            std::vector<std::string>{"Unable to lock: " + upperCased(mainDir) + "\\MWORK\\USERS.DAT"});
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
            upperCased(mainDir) + "\\MWORK\\USERS.DAT was replaced during the run: the changes above went to a file "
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

// Where the host has classic locks only, a close of any descriptor of the file lets the
// process's lock go: it is taken again after each reopen, and a reopen after which
// another owner has it stops the pass.
TEST_F(RunLockTest, ClassicLocksAreTakenAgainAfterEveryReopen) {
  lasting = {fails('L', EINVAL).ofKind(LockKind::kOpenFileDescription)};
  calls.setFaults(lasting);
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  EXPECT_EQ(calls.locks().back().kind, LockKind::kClassic);
  EXPECT_FALSE(runLockFree());
  forceReopen();
  ASSERT_TRUE(usersDat.file.readRecord(2));
  EXPECT_FALSE(runLockFree()) << "the reopen's close let the run lock go for good";

  // A close of another descriptor lets it go; another owner takes it before the reopen.
  ::close(::open(users().c_str(), O_RDONLY));
  RegionHolder other(users(), kRunLockOffset, 1);
  ASSERT_TRUE(other.held());
  forceReopen();
  EXPECT_FALSE(usersDat.file.readRecord(3));
  EXPECT_EQ(userFileFate(), UserFileFate::kLockLost);
  EXPECT_TRUE(recordedFatalMessages().empty());
}

}  // namespace
