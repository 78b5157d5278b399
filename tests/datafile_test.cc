#include "datafile/datafile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/fatal_error.h"
#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/data_layer_test.h"
#include "tests/support/fatal_capture.h"
#include "tests/support/node_process.h"
#include "tests/support/recording_host.h"
#include "tests/support/region_lock.h"
#include "tests/support/state_reset.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kUser = sizeof(USERSDATA);

USERSDATA numberedUser(int n) {
  USERSDATA user = makeUser("User " + std::to_string(n), "01/0" + std::to_string(n % 10) + "/99",
                            static_cast<int16_t>(10 * n), false, false);
  user.opaque410[0] = static_cast<uint8_t>(n);
  return user;
}

// The bytes of a user file holding users 1 to count.
std::string userFile(int count) {
  std::string bytes;
  for (int n = 1; n <= count; ++n) bytes += recordBytes(numberedUser(n));
  return bytes;
}

// The data-layer fixture (data_layer_test.h) and a user file object.
class DataFileTest : public DataLayerTest {
 protected:
  DATAFILE<USERSDATA> users;
};

// ---- open ------------------------------------------------------------------------

TEST_F(DataFileTest, OpenOfAMissingFileCreatesItEmpty) {
  users.open("new.dat");
  EXPECT_TRUE(users.isOpen);
  EXPECT_EQ(users.fileName, "NEW.DAT");
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"NEW.DAT"});
  EXPECT_EQ(readFile(dir.file("NEW.DAT")), "");
  EXPECT_EQ(users.recordCount(), 0);
  EXPECT_TRUE(recordedFatalMessages().empty());
}

TEST_F(DataFileTest, StoredNameIsUpperCasedAndOnlyLettersChange) {
  ASSERT_EQ(::mkdir(dir.file("bbs1\xe9").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(dir.file("bbs1\xe9/mwork").c_str(), 0777), 0);
  ScopedEnv drive("QUINTARR_DRIVE_C", dir.path());
  users.open("c:\\bbs1\xe9\\mwork\\users.dat");
  EXPECT_TRUE(users.isOpen);
  EXPECT_EQ(users.fileName, "C:\\BBS1\xe9\\MWORK\\USERS.DAT");
  EXPECT_TRUE(pathExists(dir.file("bbs1\xe9/mwork/USERS.DAT")));
}

// However the program spells the path, the file on disk is found: ignoring case, with
// either separator, through a mapped drive or from the host root.
TEST_F(DataFileTest, OpenFindsAnExistingFileWhateverItsSpelling) {
  ASSERT_EQ(::mkdir(dir.file("mwork").c_str(), 0777), 0);
  writeFile(dir.file("mwork/users.dat"), userFile(2));
  ScopedEnv mapped("QUINTARR_DRIVE_X", dir.path());
  ScopedEnv unmapped("QUINTARR_DRIVE_Y", std::nullopt);
  const std::string absolute = upperCased(dir.dosPath());
  const std::string spellings[] = {
      "MWORK\\USERS.DAT",
      "mwork/Users.Dat",
      "X:\\MWORK\\USERS.DAT",
      "x:MWORK/USERS.DAT",
      "Y:" + absolute + "\\MWORK\\USERS.DAT",
      absolute + "\\MWORK\\USERS.DAT",
  };
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    users.open(spelling);
    EXPECT_TRUE(users.isOpen);
    EXPECT_EQ(users.recordCount(), 2);
  }
  EXPECT_TRUE(recordedFatalMessages().empty());
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"mwork"});
  EXPECT_EQ(listDirectory(dir.file("mwork")), std::vector<std::string>{"users.dat"});
}

// "r+b" refused for a while (no free descriptor, say), then finding no file although one
// is there by the time the creating open comes: that open must open the file as it is,
// never cut it, within the attempts left of the 60.
TEST_F(DataFileTest, CreatingFallbackNeverCutsAFileThatExists) {
  writeFile(dir.file("USERS.DAT"), userFile(3));
  calls.setFaults({fails('O', EMFILE).between(1, 30), fails('O', ENOENT).only(31)});
  users.open("USERS.DAT");
  EXPECT_TRUE(users.isOpen);
  EXPECT_EQ(users.recordCount(), 3);
  EXPECT_EQ(readFile(dir.file("USERS.DAT")), userFile(3));
  EXPECT_EQ(calls.callsOf('P'), 30);
  for (const OpenCall& open : calls.opens()) EXPECT_EQ(open.flags & O_TRUNC, 0);
}

// A refusal that may pass costs 60 attempts in all, whichever way the open is tried
// ("open existing", then "create" once the file turns out missing); one that waiting
// cannot mend (permissions, on the host) is reported at once.
TEST_F(DataFileTest, FileThatCannotBeOpenedAtAllIsReportedAndKept) {
  writeFile(dir.file("USERS.DAT"), userFile(3));
  struct Case {
    int error;
    bool missingFirst;  // the first attempt finds no file, the creating ones go on
    int pauses;
  };
  // One pause after each failure that may pass: 60 of them, or 59 after the missing file.
  for (const Case& c : {Case{EMFILE, false, 60}, Case{EMFILE, true, 59}, Case{EACCES, false, 0}}) {
    SCOPED_TRACE(std::to_string(c.error) + (c.missingFirst ? " after a missing file" : ""));
    calls.forget();
    recordedFatalMessages().clear();
    if (c.missingFirst)
      calls.setFaults({fails('O', ENOENT).only(1), fails('O', c.error).from(2)});
    else
      calls.setFaults({fails('O', c.error)});
    users.open("users.dat");
    EXPECT_FALSE(users.isOpen);
    EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{"Unable to open: USERS.DAT"});
    EXPECT_EQ(calls.callsOf('P'), c.pauses);
    EXPECT_EQ(readFile(dir.file("USERS.DAT")), userFile(3));
  }
}

// Run as root, a link that another user owns is not followed: the open fails at once, in
// both modes, and says which link it met.
TEST_F(DataFileTest, ALinkOfAnotherUserIsRefusedAtOnceWhenRunAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "links are refused only in a run as root";
  TempDir elsewhere(false);
  writeFile(elsewhere.file("victim"), userFile(1));
  ASSERT_EQ(::symlink(elsewhere.file("victim").c_str(), dir.file("USERS.DAT").c_str()), 0);
  ASSERT_EQ(::lchown(dir.file("USERS.DAT").c_str(), kBbsUser, kBbsGroup), 0);
  users.open("USERS.DAT");
  EXPECT_FALSE(users.isOpen);
  EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{"Unable to open: USERS.DAT"});
  EXPECT_EQ(calls.only("OP"), "") << "the link was opened or the open retried";
  EXPECT_EQ(readFile(elsewhere.file("victim")), userFile(1));
}

TEST_F(DataFileTest, OpenOfAnOpenObjectClosesTheOldStreamFirst) {
  writeFile(dir.file("A.DAT"), userFile(1));
  writeFile(dir.file("B.DAT"), userFile(2));
  users.open("A.DAT");
  const int first = users.stream.descriptor();
  calls.forget();
  users.open("B.DAT");
  EXPECT_EQ(calls.closed(), std::vector<int>{first});
  EXPECT_EQ(calls.only("OC"), "CO");
  EXPECT_EQ(users.fileName, "B.DAT");
  EXPECT_EQ(users.recordCount(), 2);
}

// The files of a program that only looks: never created, read under a shared lock (a
// descriptor open for reading can take no other), never written.
TEST_F(DataFileTest, AReadOnlyFileIsNeverCreatedAndNeverWritten) {
  users.open("missing.dat", DataAccess::kReadOnly);
  EXPECT_FALSE(users.isOpen);
  EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{"cannot open MISSING.DAT"});
  const std::string cause = takeFatalCause();
  EXPECT_EQ(cause, dir.file("MISSING.DAT") + ": No such file or directory");
  EXPECT_TRUE(listDirectory(dir.path()).empty());

  writeFile(dir.file("USERS.DAT"), userFile(2));
  checkShare();
  users.open("users.dat", DataAccess::kReadOnly);
  ASSERT_TRUE(users.isOpen);
  EXPECT_EQ(calls.opens().back().flags & O_ACCMODE, O_RDONLY);
  ASSERT_TRUE(users.readRecord(2));
  EXPECT_EQ(recordBytes(users.record), recordBytes(numberedUser(2)));
  ASSERT_EQ(calls.locks().size(), 1u);
  EXPECT_EQ(calls.locks()[0].mode, LockMode::kShared);
  users.writeRecord(1);
  EXPECT_FALSE(users.updateRecord(1, [](USERSDATA&) { return true; }));
  EXPECT_EQ(calls.callsOf('W'), 0);
  EXPECT_EQ(readFile(dir.file("USERS.DAT")), userFile(2));
}

// ---- counting --------------------------------------------------------------------

TEST_F(DataFileTest, RecordCountCountsWholeRecordsOnly) {
  struct Case {
    int64_t length;
    int32_t users;
  };
  const Case cases[] = {{0, 0}, {kUser - 1, 0}, {kUser, 1}, {kUser + kUser / 2, 1}, {2 * kUser, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    writeFile(dir.file("USERS.DAT"), std::string(static_cast<size_t>(c.length), 'u'));
    users.open("USERS.DAT");
    EXPECT_EQ(users.recordCount(), c.users);
  }
  DATAFILE<USERSSUPFILES> bytes;
  writeFile(dir.file("USERS.SPF"), "12345");
  bytes.open("USERS.SPF");
  EXPECT_EQ(bytes.recordCount(), 5);
}

TEST_F(DataFileTest, RecordCountMeasuresAnewAndLeavesThePosition) {
  writeFile(dir.file("USERS.DAT"), userFile(1));
  writeFile(dir.file("more.bin"), userFile(2));
  users.open("USERS.DAT");
  ASSERT_TRUE(users.stream.seek(kUser));
  calls.forget();
  EXPECT_EQ(users.recordCount(), 1);

  NodeProcess appender({dir.file("USERS.DAT"), "append:" + dir.file("more.bin")});
  ASSERT_EQ(appender.wait(), 0);
  EXPECT_EQ(users.recordCount(), 3);
  NodeProcess shrinker({dir.file("USERS.DAT"), "truncate:" + std::to_string(kUser + 100)});
  ASSERT_EQ(shrinker.wait(), 0);
  EXPECT_EQ(users.recordCount(), 1);

  EXPECT_EQ(users.stream.position(), kUser);
  EXPECT_EQ(calls.log(), "SSS") << "each count is one fstat and nothing else";
}

TEST_F(DataFileTest, RequireRecordsReportsAFileWithTooFewRecords) {
  writeFile(dir.file("USERS.DAT"), userFile(2) + "partial");
  users.open("users.dat");
  users.requireRecords(2);
  EXPECT_TRUE(recordedFatalMessages().empty());
  users.requireRecords(3);
  EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{"Possibly Corrupted Data File: USERS.DAT"});
}

TEST_F(DataFileTest, ObjectThatIsNotOpenDoesNothing) {
  const USERSDATA before = numberedUser(7);
  users.record = before;
  users.close();
  EXPECT_EQ(users.recordCount(), 0);
  users.requireRecords(1);
  EXPECT_FALSE(users.readRecord(1));
  users.writeRecord(1);
  EXPECT_EQ(recordBytes(users.record), recordBytes(before));
  EXPECT_EQ(calls.log(), "");
  EXPECT_TRUE(recordedFatalMessages().empty());
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{});
}

// ---- record transfers ------------------------------------------------------------

TEST_F(DataFileTest, WrittenRecordsReadBackAndOneBeyondTheEndAppends) {
  writeFile(dir.file("USERS.DAT"), userFile(2));
  checkShare();
  users.open("USERS.DAT");
  users.record = numberedUser(9);
  users.writeRecord(users.recordCount() + 1);
  EXPECT_EQ(users.recordCount(), 3);
  users.record = numberedUser(8);
  users.writeRecord(1);

  EXPECT_EQ(readFile(dir.file("USERS.DAT")),
            recordBytes(numberedUser(8)) + recordBytes(numberedUser(2)) + recordBytes(numberedUser(9)));
  ASSERT_TRUE(users.readRecord(3));
  EXPECT_EQ(recordBytes(users.record), recordBytes(numberedUser(9)));
  ASSERT_TRUE(users.readRecord(1));
  EXPECT_EQ(recordBytes(users.record), recordBytes(numberedUser(8)));
  EXPECT_EQ(calls.callsOf('P'), 0);
}

// ---- what the host does wrong, through the host seam ------------------------------

// The record operation a fault case makes on record 2 of a file of users 1 to 3.
// kReplace: replaceRecord writes bytes chosen from elsewhere, and puts back the record as
// read, which it keeps, should the write fail.
enum class Operation { kRead, kWrite, kUpdate, kReplace };

struct HostFault {
  const char* name;
  Operation operation;
  std::vector<Fault> faults;
  std::string log;                       // the calls on the host, only those of "OCLURWP"
  const char* fatal;                     // the fatal message, or "" when the operation succeeds
  bool written;                          // whether record 2 is user 5 afterwards (else user 2, untouched)
  std::vector<LockKind> lockKinds = {};  // when not empty: the kinds of the lock calls
};

void PrintTo(const HostFault& fault, std::ostream* out) { *out << fault.name; }

std::string repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

constexpr LockKind kOfd = LockKind::kOpenFileDescription;
constexpr LockKind kClassic = LockKind::kClassic;

const HostFault kHostFaults[] = {
    // A read that fails is tried again after a pause and a reopen; 60 failures end the run.
    {"ReadFailsOnce", Operation::kRead, {fails('R', EIO).only(1)}, "LRUPCOLRU", "", false},
    {"ReadFallsShortOnce", Operation::kRead, {fallsShort('R', 100).only(1)}, "LRUPCOLRU", "", false},
    {"ReadAlwaysFails",
     Operation::kRead,
     {fails('R', EIO)},
     repeat("LRUPCO", 59) + "LRU",
     "Unable to read: USERS.DAT",
     false},
    // A write that fails or falls short is carried on under the same lock with the bytes
    // still to be written; the record is never re-read or re-decided on the way.
    {"WriteFailsOnce", Operation::kWrite, {fails('W', ENOSPC).only(1)}, "LWPWU", "", true},
    {"WriteFallsShortOnce", Operation::kWrite, {fallsShort('W', 512).only(1)}, "LWPWU", "", true},
    {"WriteAlwaysFallsShort", Operation::kWrite, {fallsShort('W', 300)}, "LWPWPWPWU", "", true},
    {"UpdateWriteFailsOnce", Operation::kUpdate, {fails('W', EIO).only(1)}, "LRWPWU", "", true},
    {"UpdateWriteFallsShortOnce", Operation::kUpdate, {fallsShort('W', 512).only(1)}, "LRWPWU", "", true},
    {"UpdateWriteAlwaysFallsShort", Operation::kUpdate, {fallsShort('W', 512)}, "LRWPWU", "", true},
    // A disk that stays full: after 60 failed writes the run ends, and what was written of
    // the record is put back as it was read.
    {"UpdateWriteAlwaysFails",
     Operation::kUpdate,
     {fails('W', ENOSPC)},
     "LR" + repeat("WP", 59) + "WU",
     "Unable to write: USERS.DAT",
     false},
    {"UpdateWriteShortThenFails",
     Operation::kUpdate,
     {fallsShort('W', 512).only(1), fails('W', EIO).between(2, 60)},
     "LR" + repeat("WP", 59) + "WWU",
     "Unable to write: USERS.DAT",
     false},
    {"ReplaceWriteFallsShortOnce", Operation::kReplace, {fallsShort('W', 512).only(1)}, "LRWPWU", "", true},
    {"ReplaceWriteAlwaysFails",
     Operation::kReplace,
     {fails('W', ENOSPC)},
     "LR" + repeat("WP", 59) + "WU",
     "Unable to write: USERS.DAT",
     false},
    {"ReplaceWriteShortThenFails",
     Operation::kReplace,
     {fallsShort('W', 512).only(1), fails('W', EIO).between(2, 60)},
     "LR" + repeat("WP", 59) + "WWU",
     "Unable to write: USERS.DAT",
     false},
    {"ReplaceLockHeldThrice", Operation::kReplace, {fails('L', EAGAIN).between(1, 3)}, "LPLPLPLRWU", "", true},
    // Locks that cannot be had on this file system: after a round of attempts the run ends
    // instead of waiting for ever. OFD locks refused alone: classic locks serve.
    {"NoLocksOfEitherKind",
     Operation::kRead,
     {fails('L', ENOLCK)},
     repeat("LLP", 60),
     "Unable to lock: USERS.DAT",
     false},
    {"LocksNotSupported",
     Operation::kUpdate,
     {fails('L', EOPNOTSUPP)},
     repeat("LLP", 60),
     "Unable to lock: USERS.DAT",
     false},
    {"OfdLocksRefused", Operation::kUpdate, {fails('L', ENOLCK).ofKind(kOfd)}, "LLRWU", "", true, {kOfd, kClassic}},
    {"OfdLocksUnsupported", Operation::kRead, {fails('L', EINVAL).ofKind(kOfd)}, "LLRU", "", false, {kOfd, kClassic}},
    // A lock another owner holds is waited for, a pause after each refusal.
    {"LockHeldThrice", Operation::kUpdate, {fails('L', EAGAIN).between(1, 3)}, "LPLPLPLRWU", "", true},
    {"LockRefusedThrice", Operation::kRead, {fails('L', EACCES).between(1, 3)}, "LPLPLPLRU", "", false},
};

class HostFaultTest : public DataFileTest, public ::testing::WithParamInterface<HostFault> {};

TEST_P(HostFaultTest, IsRetriedOrReportedAndNoRecordIsTorn) {
  const HostFault& c = GetParam();
  writeFile(dir.file("USERS.DAT"), userFile(3));
  checkShare();
  users.open("users.dat");
  calls.forget();
  calls.setFaults(c.faults);
  int decisions = 0;
  switch (c.operation) {
    case Operation::kRead: EXPECT_EQ(users.readRecord(2), !*c.fatal); break;
    case Operation::kWrite:
      users.record = numberedUser(5);
      users.writeRecord(2);
      break;
    case Operation::kUpdate:
      EXPECT_EQ(users.updateRecord(2,
                                   [&decisions](USERSDATA& user) {
                                     ++decisions;
                                     user = numberedUser(5);
                                     return true;
                                   }),
                !*c.fatal);
      EXPECT_EQ(decisions, c.log.find('R') != std::string::npos ? 1 : 0) << "the change was decided again";
      break;
    case Operation::kReplace: {
      const USERSDATA replacement = numberedUser(5);
      EXPECT_EQ(users.replaceRecord(2,
                                    [&decisions, &replacement](const USERSDATA& user) {
                                      ++decisions;
                                      EXPECT_TRUE(recordBytes(user) == recordBytes(numberedUser(2)));
                                      return &replacement;
                                    }),
                !*c.fatal);
      EXPECT_EQ(decisions, c.log.find('R') != std::string::npos ? 1 : 0) << "the change was decided again";
      if (!*c.fatal) {
        EXPECT_TRUE(recordBytes(users.record) == recordBytes(numberedUser(2))) << "not the record as read";
      }
      break;
    }
  }
  EXPECT_EQ(calls.only("OCLURWP"), c.log);
  EXPECT_EQ(recordedFatalMessages(), *c.fatal ? std::vector<std::string>{c.fatal} : std::vector<std::string>{});
  const int second = c.written ? 5 : 2;
  EXPECT_EQ(readFile(dir.file("USERS.DAT")),
            recordBytes(numberedUser(1)) + recordBytes(numberedUser(second)) + recordBytes(numberedUser(3)));
  if (!c.lockKinds.empty()) {
    EXPECT_EQ(kindsOf(calls.locks()), c.lockKinds);
  }
  // Whatever happened, the lock was let go, by the kind that took it.
  for (const UnlockCall& unlock : calls.unlocks()) EXPECT_EQ(unlock.kind, calls.locks().back().kind);
  EXPECT_TRUE(canLockNow(dir.file("USERS.DAT"), 0, 0));
  if (!*c.fatal) {
    EXPECT_EQ(users.fileName, "USERS.DAT");
  }
}

INSTANTIATE_TEST_SUITE_P(, HostFaultTest, ::testing::ValuesIn(kHostFaults),
                         [](const ::testing::TestParamInfo<HostFault>& info) { return info.param.name; });

// Once OFD locks were refused as unavailable, the run goes on with classic locks.
TEST_F(DataFileTest, ClassicLocksServeForTheRestOfTheRunOnceOfdLocksAreRefused) {
  writeFile(dir.file("USERS.DAT"), userFile(3));
  checkShare();
  users.open("USERS.DAT");
  calls.setFaults({fails('L', ENOLCK).ofKind(kOfd)});
  ASSERT_TRUE(users.readRecord(1));
  calls.forget();
  ASSERT_TRUE(users.readRecord(2));
  EXPECT_EQ(kindsOf(calls.locks()), std::vector<LockKind>{kClassic});
  EXPECT_EQ(recordBytes(users.record), recordBytes(numberedUser(2)));
}

// A record that stays locked through two whole rounds of 60 attempts is still read in
// the end: each round is followed by a reopen, and the retrying has no bound.
TEST_F(DataFileTest, ReadWaitsOutALockThatOutlastsRoundsOfAttempts) {
  writeFile(dir.file("USERS.DAT"), userFile(3));
  checkShare();
  users.open("USERS.DAT");
  calls.forget();
  calls.setFaults({fails('L', EAGAIN).between(1, 130)});
  EXPECT_TRUE(users.readRecord(2));
  EXPECT_EQ(recordBytes(users.record), recordBytes(numberedUser(2)));
  EXPECT_EQ(calls.callsOf('L'), 131);
  EXPECT_EQ(calls.callsOf('P'), 130);
  EXPECT_EQ(calls.only("CO"), "COCO");
}

// Another node cuts the file while the read waits for the record's lock: once the lock
// is had, the record is gone, and the read says so instead of trying for ever.
TEST_F(DataFileTest, ReadOfARecordThatANodeCutAwayGivesUp) {
  writeFile(dir.file("USERS.DAT"), userFile(3));
  NodeProcess node({dir.file("USERS.DAT"), "lock:2048:1024", "ready", "wait-line", "truncate:2048", "unlock:2048:1024",
                    "say:shrunk", "wait-line"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  calls.afterPause([&node](int pause) {
    if (pause != 2) return;
    node.sendLine("go");
    EXPECT_TRUE(node.waitForLine("shrunk", 5000));
  });
  checkShare();
  users.open("USERS.DAT");
  const USERSDATA before = numberedUser(7);
  users.record = before;

  EXPECT_FALSE(users.readRecord(3));
  EXPECT_EQ(recordBytes(users.record), recordBytes(before));
  EXPECT_EQ(calls.callsOf('L'), 3);
  EXPECT_EQ(calls.callsOf('R'), 1);
  EXPECT_EQ(users.recordCount(), 2);
  EXPECT_TRUE(users.isOpen);
  EXPECT_EQ(node.wait(), 0);
}

TEST_F(DataFileTest, ReadOfARecordNotInTheFileGivesUp) {
  writeFile(dir.file("USERS.DAT"), userFile(2));
  checkShare();
  users.open("USERS.DAT");
  EXPECT_FALSE(users.readRecord(3));
  EXPECT_FALSE(users.readRecord(0));
  EXPECT_FALSE(users.readRecord(-1));
  EXPECT_LE(calls.callsOf('R'), 1);
  EXPECT_EQ(calls.callsOf('P'), 0);
  EXPECT_EQ(readFile(dir.file("USERS.DAT")), userFile(2));
}

// A node rewrites a number in user 1 again and again while this process changes another
// number of the same record through updateRecord: neither side may lose an update.
TEST_F(DataFileTest, UpdateLosesNoChangeThatANodeMakesMeanwhile) {
  writeFile(dir.file("USERS.DAT"), userFile(1));
  calls.afterPause([](int) { ::usleep(1000); });
  checkShare();
  users.open("USERS.DAT");
  NodeProcess node({dir.file("USERS.DAT"), "ready", "rewrite:1024:1:448:1500"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));

  uint32_t updates = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(users.updateRecord(1, [](USERSDATA& user) {
      uint32_t count;
      std::memcpy(&count, user.opaque410 + 4, sizeof count);
      ++count;
      std::memcpy(user.opaque410 + 4, &count, sizeof count);
      return true;
    }));
    ++updates;
  }
  const std::optional<std::string> report = node.readLine(10000);
  ASSERT_TRUE(report.has_value());
  ASSERT_EQ(report->rfind("rewrites ", 0), 0u) << *report;
  const long rewrites = std::stol(report->substr(9));
  EXPECT_EQ(node.wait(), 0);

  const USERSDATA after = recordFromBytes<USERSDATA>(readFile(dir.file("USERS.DAT")));
  uint32_t ours;
  std::memcpy(&ours, after.opaque410 + 4, sizeof ours);
  EXPECT_GT(rewrites, 0);
  EXPECT_GT(updates, 0u);
  EXPECT_EQ(after.number448, rewrites) << "an update of the node was lost";
  EXPECT_EQ(ours, updates) << "an update of ours was lost";
}

// ---- fatal reports as the process sees them --------------------------------------

// An end that told its reason already (a replaced user file) exits as a fatal report
// does: 1, or the status QUINTARR_FATAL_STATUS names.
TEST(FatalEnd, ExitsWithTheStatusThatAutomationAsksFor) {
  for (const auto& [value, status] : {std::pair{"", 1}, std::pair{"9", 9}, std::pair{"200", 1}}) {
    SCOPED_TRACE(value);
    const ChildResult ended = runInChild([value = value] {
      if (*value) ::setenv("QUINTARR_FATAL_STATUS", value, 1);
      endAsFatal();
    });
    EXPECT_EQ(ended.exitCode, status);
  }
}

struct FatalCase {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  std::function<void()> act;       // run in the child, with the real fatalError
  std::string expected;            // the whole of standard output
  std::vector<std::string> after;  // what the directory holds afterwards
  std::string reason;  // the standard error line after "quintarr: DIR/" (after "quintarr: " when it is absolute)
};

void PrintTo(const FatalCase& c, std::ostream* out) { *out << c.name; }

using FatalReportTest = InFreshDirectoryTest<FatalCase>;

// The message, the upper-cased path as stored, exactly as it stands (percent signs
// too, however long), no line end, exit code 1; on standard error the host path as
// found, ignoring case, and why.
TEST_P(FatalReportTest, PrintsTheMessageAndExitsWithOne) {
  const FatalCase& c = GetParam();
  if (c.prepare) c.prepare(dir);
  expectFatalExit(c.act, c.expected, "quintarr: " + (c.reason[0] == '/' ? c.reason : dir.path() + "/" + c.reason));
  EXPECT_EQ(listDirectory(dir.path()), c.after);
}

std::string longMissingPath() {
  std::string path = "nodir";
  for (int i = 0; i < 200; ++i) path += "\\abcdefghij";
  return path + "\\x.dat";
}

// A DOS path relative to the current directory as its host path: each '\\' a '/'.
std::string hostForm(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Record 2 of users.dat read, or written, while every call of one kind fails with `error`.
void failingTransfer(char call, int error, bool write) {
  RecordingHost calls;
  calls.setFaults({fails(call, error)});
  checkShare();
  DATAFILE<USERSDATA> file;
  file.open("users.dat");
  if (write)
    file.writeRecord(2);
  else
    file.readRecord(2);
}

void openUsers(const std::string& path, int32_t required) {
  DATAFILE<USERSDATA> file;
  file.open(path);
  file.requireRecords(required);
}

INSTANTIATE_TEST_SUITE_P(
    , FatalReportTest,
    ::testing::Values(FatalCase{"MissingDirectory",
                                nullptr,
                                [] { openUsers("nodir\\users.dat", 0); },
                                "Unable to open: NODIR\\USERS.DAT",
                                {},
                                "NODIR/USERS.DAT: No such file or directory"},
                      FatalCase{"PercentSignsInAMissingPath",
                                nullptr,
                                [] { openUsers("bbs%1%s\\x%n.dat", 0); },
                                "Unable to open: BBS%1%S\\X%N.DAT",
                                {},
                                "BBS%1%S/X%N.DAT: No such file or directory"},
                      FatalCase{"LongMissingPath",
                                nullptr,
                                [] { openUsers(longMissingPath(), 0); },
                                "Unable to open: " + upperCased(longMissingPath()),
                                {},
                                hostForm(upperCased(longMissingPath())) + ": No such file or directory"},
                      FatalCase{"NewFileHasNoRecords",
                                nullptr,
                                [] { openUsers("new.dat", 1); },
                                "Possibly Corrupted Data File: NEW.DAT",
                                {"NEW.DAT"},
                                "NEW.DAT: shorter than one record (0 bytes)"},
                      FatalCase{"PercentSignsInAShortFile",
                                [](const TempDir& d) {
                                  ASSERT_EQ(::mkdir(d.file("pct%d").c_str(), 0777), 0);
                                  writeFile(d.file("pct%d/short.dat"), std::string(kUser - 1, 's'));
                                },
                                [] { openUsers("pct%d\\short.dat", 1); },
                                "Possibly Corrupted Data File: PCT%D\\SHORT.DAT",
                                {"pct%d"},
                                "pct%d/short.dat: shorter than one record (1023 bytes)"},
                      FatalCase{"ReopenFailsDuringARetry",
                                [](const TempDir& d) { writeFile(d.file("USERS.DAT"), userFile(2)); },
                                [] {
                                  RecordingHost calls;
                                  // The read fails, and so does the reopen that its retry makes.
                                  calls.setFaults({fails('R', EIO).only(1), fails('O', ENOENT).from(2)});
                                  DATAFILE<USERSDATA> file;
                                  file.open("users.dat");
                                  file.readRecord(1);
                                },
                                "Unable to open: USERS.DAT",
                                {"USERS.DAT"},
                                "USERS.DAT: No such file or directory"},
                      FatalCase{"LocksCannotBeHad",
                                [](const TempDir& d) { writeFile(d.file("users.dat"), userFile(2)); },
                                [] { failingTransfer('L', ENOLCK, false); },
                                "Unable to lock: USERS.DAT",
                                {"users.dat"},
                                "users.dat: record 2: No locks available"},
                      FatalCase{"ReadFailsEveryTime",
                                [](const TempDir& d) { writeFile(d.file("users.dat"), userFile(2)); },
                                [] { failingTransfer('R', EIO, false); },
                                "Unable to read: USERS.DAT",
                                {"users.dat"},
                                "users.dat: record 2: Input/output error"},
                      FatalCase{"WriteFailsEveryTime",
                                [](const TempDir& d) { writeFile(d.file("users.dat"), userFile(2)); },
                                [] { failingTransfer('W', ENOSPC, true); },
                                "Unable to write: USERS.DAT",
                                {"users.dat"},
                                "users.dat: record 2: No space left on device"},
                      // A drive letter with no directory named for it: the sysop is told how it was taken.
                      FatalCase{"DriveWithoutItsVariable",
                                nullptr,
                                [] {
                                  ::unsetenv("QUINTARR_DRIVE_Q");
                                  openUsers("q:\\nobbs\\users.dat", 0);
                                },
                                "Unable to open: Q:\\NOBBS\\USERS.DAT",
                                {},
                                "/NOBBS/USERS.DAT: No such file or directory; Q: was taken as the host root /, for "
                                "QUINTARR_DRIVE_Q (the host directory that stands for drive Q:) is not set"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

}  // namespace
