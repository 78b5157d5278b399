// The pass against a node that changes a user record while the pass runs. The pass takes
// one lock per record and reads, decides and writes back under it, so there is no moment
// between its read and its write-back at which a node could change the record; the node
// changes it at the last moment before the pass takes it, when the pass lets go of the
// record before. The change is made through an open file description of the node's own,
// under its own record lock: deterministic, where a racing process would only hit that
// moment by luck. And the pass's calls on the host show the single lock.

#include "purge/user_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "datafile/data_files.h"
#include "host/host.h"
#include "paths/output_file.h"
#include "purge/journal_names.h"
#include "purge/run_journal.h"
#include "purge/run_state.h"
#include "share/shared_file.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/journal_files.h"
#include "tests/support/recording_host.h"
#include "tests/support/region_lock.h"
#include "tests/support/state_reset.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kFirstRecord = 0;
constexpr int64_t kSecondRecord = 1024;
constexpr int kCounterOffset = 420;  // in the opaque bytes, which the pass keeps

// What the node does to the record; set by each test.
void (*nodeChange)(USERSDATA& user) = nullptr;
std::string usersPath;
bool nodeHasRun = false;

// A node's update of record 2: lock it, read it, change it, write it, unlock.
void nodeUpdatesSecondRecord() {
  const int fd = ::open(usersPath.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(tryRegionLock(fd, kSecondRecord, sizeof(USERSDATA))) << "the pass still holds the record";
  USERSDATA user;
  ASSERT_EQ(::pread(fd, &user, sizeof user, kSecondRecord), static_cast<ssize_t>(sizeof user));
  nodeChange(user);
  ASSERT_EQ(::pwrite(fd, &user, sizeof user, kSecondRecord), static_cast<ssize_t>(sizeof user));
  releaseRegionLock(fd, kSecondRecord, sizeof(USERSDATA));
  ::close(fd);
}

// The pass's unlock, followed the first time it lets go of record 1 by the node's update
// of record 2.
int unlockThenNode(int fd, int64_t start, int64_t length, LockKind kind) {
  const int result = posixHost().unlock(fd, start, length, kind);
  if (start == kFirstRecord && !nodeHasRun) {
    nodeHasRun = true;
    nodeUpdatesSecondRecord();
  }
  return result;
}

// Makes and starts the undo journal of the pass in dir, as the run driver does: it becomes
// QUINTARR.UND at the first change. The directory's descriptor stays open to the end of
// the (child) process.
void startJournalIn(const std::string& dir) {
  const int directory = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  JournalNamesFound found = findJournalNames(directory);
  ASSERT_EQ(found.refusal, "");
  runState.journalNames = found.names;
  runState.journal = makeFreshJournal(runState.journalNames, 0600);
  ASSERT_TRUE(runState.journal);
  ASSERT_EQ(startJournal(runState), 0);
}

class UserPassAgainstANode : public ::testing::Test {
 protected:
  // Runs the pass in delete mode over three old callers, in a child so that its console
  // output is captured; gives what it printed.
  ChildResult runPass() {
    std::vector<USERSDATA> users = {
        makeUser("First Caller", "01/01/90", 10, false, false),
        makeUser("Second Caller", "01/01/90", 10, false, false),
        makeUser("Third Caller", "01/01/90", 10, false, false),
    };
    writeBbs(dir_.path(), users);
    usersPath = dir_.path() + "/MWORK/USERS.DAT";
    return runInChild([this] {
      HostGuard guard;
      mainDir = dosForm(dir_.path());
      checkShare();
      usersDat.openFile();
      runState.settings.DAYS = 365;
      runState.settings.cutoff = 790146000;  // 1995-01-15, after every last call above
      runState.reportFile =
          openOutputFile(OutputIntent::kReport, {dosForm(dir_.path()) + "\\QUINTARR.OUT", AT_FDCWD, ""});
      startJournalIn(dir_.path());
      host.unlock = unlockThenNode;
      userPass();
      closeOpenOutputFiles();
      std::printf("\ncounted %d %d %d %d %d", runState.realUsers, runState.skipped, runState.alreadyDeleted,
                  runState.lockedOut, runState.newDeletions);
    });
  }

  USERSDATA secondRecord() {
    return recordFromBytes<USERSDATA>(readFile(usersPath).substr(kSecondRecord, sizeof(USERSDATA)));
  }

  TempDir dir_{false};
};

TEST_F(UserPassAgainstANode, AnUpdateJustBeforeThePassTakesTheRecordIsKept) {
  nodeChange = [](USERSDATA& user) {
    user.opaque410[kCounterOffset - 410] = 0x42;
    std::strcpy(user.lastCall, "01/02/90");
  };
  const ChildResult pass = runPass();
  ASSERT_EQ(pass.exitCode, 0) << pass.out << pass.err;
  const USERSDATA second = secondRecord();
  EXPECT_EQ(second.opaque410[kCounterOffset - 410], 0x42) << "the node's update was undone";
  EXPECT_STREQ(second.lastCall, "01/02/90");
  EXPECT_TRUE(isDeleted(second));
  // What is shown and reported is what was written: the node's last call.
  EXPECT_NE(pass.out.find("\r2 - Second Caller deleted (level 10), last call: 01/02/90\r\n"), std::string::npos)
      << pass.out;
  EXPECT_NE(readFile(dir_.path() + "/QUINTARR.OUT").find(" Second Caller deleted (level 10), last call: 01/02/90\r\n"),
            std::string::npos);
  EXPECT_NE(pass.out.find("counted 3 0 0 0 3"), std::string::npos) << pass.out;
}

TEST_F(UserPassAgainstANode, TheDecisionIsMadeOnWhatIsInTheFileUnderTheLock) {
  // The node locks the user out meanwhile: the pass leaves the record as the node wrote it.
  nodeChange = [](USERSDATA& user) { user.flags[0] |= 0x01; };
  const ChildResult pass = runPass();
  ASSERT_EQ(pass.exitCode, 0) << pass.out << pass.err;
  const USERSDATA second = secondRecord();
  EXPECT_FALSE(isDeleted(second));
  EXPECT_TRUE(isLockedOut(second));
  EXPECT_NE(pass.out.find("\r2 - Second Caller -- LOCKED OUT\r\n"), std::string::npos) << pass.out;
  EXPECT_EQ(readFile(dir_.path() + "/QUINTARR.OUT").find("Second Caller"), std::string::npos);
  EXPECT_NE(pass.out.find("counted 2 0 0 1 2"), std::string::npos) << pass.out;
}

// Each record costs one lock, under which it is read once and, when its deleted bit
// changes, its journal entry written and then the record, once each; at the first change
// the journal takes the name QUINTARR.UND between the two (one rename, for there was no
// journal before). The file is counted at the start and at the last record known of, not
// for every record.
TEST(UserPassCalls, OneLockOneReadAndAtMostOneWritePerRecord) {
  TempDir dir(false);
  writeBbs(dir.path(), {
                           makeUser("Old Caller", "01/01/90", 10, false, false),
                           makeUser("Sysop", "01/01/90", 90, false, false),
                       });
  const ChildResult pass = runInChild([&dir] {
    HostGuard guard;
    mainDir = dosForm(dir.path());
    checkShare();
    usersDat.openFile();
    runState.settings.DAYS = 365;
    runState.settings.cutoff = 790146000;  // 1995-01-15
    startJournalIn(dir.path());
    RecordingHost calls;
    userPass();
    std::printf("\ncalls %s", calls.log().c_str());
  });
  ASSERT_EQ(pass.exitCode, 0) << pass.out << pass.err;
  // Record 1 changes, record 2 does not; the count after the last record finds the end.
  // The journal's new name is told as messages name it, from the current directory (y).
  EXPECT_NE(pass.out.find("\ncalls SLRWEyWULRUS"), std::string::npos) << pass.out;
  EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(readFile(dir.path() + "/MWORK/USERS.DAT"))));
}

// A write-back that falls short once is carried on with the same bytes under the same
// lock: the record is whole and as the rules make it, the user counts as newly deleted,
// and the report has its line. Deciding again on the half-written record would count an
// already deleted user and leave the tail as it was.
TEST(UserPassCalls, AShortWriteIsCompletedNotDecidedAgain) {
  TempDir dir(false);
  USERSDATA user = makeUser("Old Caller", "01/01/90", 10, false, false);
  std::memset(user.reserved, 0xEE, sizeof user.reserved);
  user.flags[5] = 0x77;
  writeBbs(dir.path(), {user});
  const ChildResult pass = runInChild([&dir] {
    HostGuard guard;
    mainDir = dosForm(dir.path());
    checkShare();
    usersDat.openFile();
    runState = RunState{};
    runState.settings.DAYS = 365;
    runState.settings.cutoff = 790146000;  // 1995-01-15
    runState.reportFile = openOutputFile(OutputIntent::kReport, {dosForm(dir.path()) + "\\QUINTARR.OUT", AT_FDCWD, ""});
    startJournalIn(dir.path());
    RecordingHost calls;
    calls.setFaults({fallsShort('W', 512).only(2)});  // the record's, after its journal entry
    userPass();
    closeOpenOutputFiles();
    std::printf("\ncalls %s counted %d %d %d %d %d", calls.only("LRWUP").c_str(), runState.realUsers, runState.skipped,
                runState.alreadyDeleted, runState.lockedOut, runState.newDeletions);
  });
  ASSERT_EQ(pass.exitCode, 0) << pass.out << pass.err;
  EXPECT_NE(pass.out.find("\ncalls LRWWPWU counted 1 0 0 0 1"), std::string::npos) << pass.out;
  USERSDATA expected = user;
  setDeleted(expected, true);
  applyUserWriteRule(expected);
  EXPECT_EQ(readFile(dir.path() + "/MWORK/USERS.DAT"), recordBytes(expected));
  EXPECT_EQ(readFile(dir.path() + "/QUINTARR.OUT"), " Old Caller deleted (level 10), last call: 01/01/90\r\n");
}

// A journal entry that cannot be written whole is not tried again while the record is
// locked: the record is not written, its lock is let go, what the write left of the entry
// is cut off, and the pass stops there, so that no record is changed without its entry
// and no node waits on retries.
TEST(UserPassCalls, AJournalEntryThatFailsLeavesTheRecordAndStopsThePass) {
  const struct {
    const char* name;
    Fault fault;
    int error;
  } cases[] = {
      {"disk full", fails('W', ENOSPC).only(3), ENOSPC},
      {"short", fallsShort('W', 300).only(3), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    const std::vector<USERSDATA> users = {
        makeUser("Old Caller", "01/01/90", 10, false, false),
        makeUser("Second Old Caller", "01/01/90", 10, false, false),
        makeUser("Third Old Caller", "01/01/90", 10, false, false),
    };
    writeBbs(dir.path(), users);
    const Fault fault = c.fault;
    const ChildResult pass = runInChild([&dir, fault] {
      HostGuard guard;
      mainDir = dosForm(dir.path());
      checkShare();
      usersDat.openFile();
      runState = RunState{};
      runState.settings.DAYS = 365;
      runState.settings.cutoff = 790146000;  // 1995-01-15
      runState.reportFile =
          openOutputFile(OutputIntent::kReport, {dosForm(dir.path()) + "\\QUINTARR.OUT", AT_FDCWD, ""});
      startJournalIn(dir.path());
      RecordingHost calls;
      calls.setFaults({fault});  // the entry of record 2
      userPass();
      std::printf("\ncalls %s held %zu counted %d %d failed %d %d", calls.only("LRWU").c_str(), calls.locksHeld(),
                  runState.realUsers, runState.newDeletions,
                  runState.journalFailure ? runState.journalFailure->record : 0,
                  runState.journalFailure ? runState.journalFailure->error : -1);
      std::fflush(stdout);
      closeOpenOutputFiles();
    });
    ASSERT_EQ(pass.exitCode, 0) << pass.out << pass.err;
    EXPECT_NE(pass.out.find("\ncalls LRWWULRWU held 0 counted 1 1 failed 2 " + std::to_string(c.error)),
              std::string::npos)
        << pass.out;
    USERSDATA first = users[0];
    markDeleted(first, true);
    EXPECT_EQ(readFile(dir.path() + "/MWORK/USERS.DAT"),
              recordBytes(first) + recordBytes(users[1]) + recordBytes(users[2]));
    const JournalRead journal = readJournal(readFile(dir.path() + "/QUINTARR.UND"));
    ASSERT_EQ(journal.entries.size(), 1u);
    EXPECT_EQ(journal.cutShortBytes, 0u) << "the part of the entry that was written stayed";
    EXPECT_EQ(journal.entries[0].record, 1u);
    EXPECT_EQ(journal.entries[0].bytes, recordBytes(users[0]));
    EXPECT_EQ(readFile(dir.path() + "/QUINTARR.OUT"), " Old Caller deleted (level 10), last call: 01/01/90\r\n");
  }
}

}  // namespace
