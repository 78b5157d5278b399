#include "share/shared_file.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/four_record_file.h"
#include "tests/support/node_process.h"
#include "tests/support/region_lock.h"

namespace {

// DATA.DAT of four records (four_record_file.h); every host call recorded, pauses return
// at once.
class SharedFileTest : public FourRecordFileTest {};

enum class Direction { kRead, kWrite };

std::string directionName(const ::testing::TestParamInfo<Direction>& info) {
  return info.param == Direction::kRead ? "Read" : "Write";
}

// One record at the stream's position, in the given direction: the buffer is read into
// or written from.
uint16_t transfer(Direction direction, std::string& buffer, SharedFile& stream) {
  return direction == Direction::kRead ? lockedRead(buffer.data(), kRecord, 1, stream).items
                                       : lockedWrite(buffer.data(), kRecord, 1, stream).items;
}

// ---- contention ------------------------------------------------------------------

struct Holder {
  const char* lockStep;  // the fake node's step that takes the lock
  Direction direction;
};

void PrintTo(Direction direction, std::ostream* out) { *out << (direction == Direction::kRead ? "read" : "write"); }

void PrintTo(const Holder& holder, std::ostream* out) {
  *out << holder.lockStep << ", ";
  PrintTo(holder.direction, out);
}

class ContentionTest : public SharedFileTest, public ::testing::WithParamInterface<Holder> {};

// Another node holds record 3 until the third pause; the fourth attempt must get it and
// transfer exactly that record, and nothing may stay locked.
TEST_P(ContentionTest, WaitsOutAnotherNodeAndGoesAheadWhenItLetsGo) {
  const Holder holder = GetParam();
  NodeProcess node({dataPath(), std::string(holder.lockStep) + ":2048:1024", "ready", "wait-line", "unlock:2048:1024",
                    "say:released", "wait-line"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  ASSERT_FALSE(canLockNow(dataPath(), kThird, kRecord)) << "the node does not hold the record";

  calls.afterPause([&node](int pause) {
    if (pause != 3) return;
    node.sendLine("go");
    EXPECT_TRUE(node.waitForLine("released", 5000));
  });
  checkShare();
  SharedFile stream = openData();
  ASSERT_TRUE(stream.isOpen());
  ASSERT_TRUE(stream.seek(kThird));
  std::string buffer(kRecord, holder.direction == Direction::kRead ? '?' : 'w');

  EXPECT_EQ(transfer(holder.direction, buffer, stream), 1);
  EXPECT_EQ(calls.only("LPUWR"), holder.direction == Direction::kRead ? "LPLPLPLRU" : "LPLPLPLWU");
  for (const LockCall& lock : calls.locks()) EXPECT_EQ(lock.region, (Region{kThird, kRecord}));
  EXPECT_EQ(regionsOf(calls.unlocks()), (std::vector<Region>{{kThird, kRecord}}));
  EXPECT_EQ(calls.pausedMillis(), 3000u);
  EXPECT_EQ(stream.position(), kThird + kRecord);
  if (holder.direction == Direction::kRead) {
    EXPECT_EQ(buffer, std::string(kRecord, 'C'));
  } else {
    std::string expected = original;
    expected.replace(kThird, kRecord, buffer);
    EXPECT_EQ(readFile(dataPath()), expected);
  }
  EXPECT_TRUE(canLockNow(dataPath(), 0, 0)) << "a lock was left behind";
  EXPECT_EQ(node.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(, ContentionTest,
                         ::testing::Values(Holder{"lock", Direction::kRead}, Holder{"lock", Direction::kWrite},
                                           Holder{"classic-lock", Direction::kRead},
                                           Holder{"classic-lock", Direction::kWrite}),
                         [](const ::testing::TestParamInfo<Holder>& info) {
                           return std::string(info.param.lockStep[0] == 'c' ? "ClassicLock" : "OfdLock") +
                                  (info.param.direction == Direction::kRead ? "Read" : "Write");
                         });

class RefusalTest : public SharedFileTest, public ::testing::WithParamInterface<Direction> {};

// A holder of only some bytes of the record (3000-3099) that never lets go: 60 attempts,
// each followed by a 1000 ms pause, then 0 with nothing transferred or moved.
TEST_P(RefusalTest, GivesUpAfterSixtyAttemptsWithNothingTouched) {
  RegionHolder holder(dataPath(), 3000, 100);
  ASSERT_TRUE(holder.held());
  checkShare();
  SharedFile stream = openData();
  ASSERT_TRUE(stream.seek(kThird));
  std::string buffer(kRecord, 'Z');

  EXPECT_EQ(transfer(GetParam(), buffer, stream), 0);
  EXPECT_EQ(calls.only("LPRWU"), repeated("LP", 60));
  EXPECT_EQ(calls.pausedMillis(), 60000u);
  EXPECT_EQ(buffer, std::string(kRecord, 'Z'));
  EXPECT_EQ(stream.position(), kThird);
  EXPECT_EQ(readFile(dataPath()), original);
  holder.release();
  EXPECT_TRUE(canLockNow(dataPath(), 0, 0)) << "a lock was left behind";
}

INSTANTIATE_TEST_SUITE_P(, RefusalTest, ::testing::Values(Direction::kRead, Direction::kWrite), directionName);

// Locks on the bytes just before and just after the record do not stand in the way: the
// lock covers exactly the record.
TEST_F(SharedFileTest, LocksExactlyTheTransferredBytes) {
  RegionHolder before(dataPath(), kThird - 1, 1);
  RegionHolder after(dataPath(), kThird + kRecord, 1);
  ASSERT_TRUE(before.held() && after.held());
  checkShare();
  SharedFile stream = openData();
  ASSERT_TRUE(stream.seek(kThird));
  std::string buffer(kRecord, '?');

  EXPECT_EQ(lockedRead(buffer.data(), kRecord, 1, stream).items, 1);
  EXPECT_EQ(buffer, std::string(kRecord, 'C'));
  EXPECT_EQ(calls.callsOf('P'), 0);
  EXPECT_EQ(regionsOf(calls.locks()), (std::vector<Region>{{kThird, kRecord}}));
  EXPECT_EQ(regionsOf(calls.unlocks()), regionsOf(calls.locks()));
}

// Whatever a transfer gives, whole or short, its lock is gone when it returns.
TEST_F(SharedFileTest, LeavesNoLockBehind) {
  struct Case {
    const char* what;
    Direction direction;
    int64_t position;
    uint16_t expected;
  };
  const Case cases[] = {
      {"whole read", Direction::kRead, kThird, 1},
      {"whole write", Direction::kWrite, kThird, 1},
      {"read of half a record at the end", Direction::kRead, 3 * kRecord + kRecord / 2, 0},
      {"read past the end", Direction::kRead, 4 * kRecord, 0},
      {"write past the end", Direction::kWrite, 4 * kRecord, 1},
  };
  checkShare();
  SharedFile stream = openData();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buffer(kRecord, 'x');
    ASSERT_TRUE(stream.seek(c.position));
    EXPECT_EQ(transfer(c.direction, buffer, stream), c.expected);
    EXPECT_TRUE(canLockNow(dataPath(), 0, 0)) << "a lock was left behind";
  }
  EXPECT_EQ(regionsOf(calls.unlocks()), regionsOf(calls.locks()));
  EXPECT_EQ(calls.callsOf('P'), 0);
}

// Before checkShare no lock is taken or released, so another owner's lock on the very
// bytes does not hold the transfer up.
TEST_F(SharedFileTest, TakesNoLockBeforeCheckShare) {
  RegionHolder holder(dataPath(), kThird, kRecord);
  ASSERT_TRUE(holder.held());
  SharedFile stream = openData();
  ASSERT_TRUE(stream.seek(kThird));
  std::string buffer(kRecord, '?');
  EXPECT_EQ(lockedRead(buffer.data(), kRecord, 1, stream).items, 1);
  EXPECT_EQ(buffer, std::string(kRecord, 'C'));
  std::string record(kRecord, 'n');
  ASSERT_TRUE(stream.seek(kThird));
  EXPECT_EQ(lockedWrite(record.data(), kRecord, 1, stream).items, 1);
  EXPECT_EQ(readFile(dataPath()).substr(kThird, kRecord), record);
  EXPECT_EQ(calls.only("LUP"), "");
}

TEST_F(SharedFileTest, TakesNoLockForAnEmptyTransfer) {
  RegionHolder holder(dataPath(), 0, 0);
  ASSERT_TRUE(holder.held());
  checkShare();
  SharedFile stream = openData();
  ASSERT_TRUE(stream.seek(kThird));
  char buffer[kRecord];
  EXPECT_EQ(lockedRead(buffer, kRecord, 0, stream).items, 0);
  EXPECT_EQ(lockedRead(buffer, 0, 5, stream).items, 0);
  EXPECT_EQ(lockedWrite(buffer, kRecord, 0, stream).items, 0);
  EXPECT_EQ(lockedWrite(buffer, 0, 5, stream).items, 0);
  EXPECT_EQ(calls.only("LUP"), "");
  EXPECT_EQ(stream.position(), kThird);
  EXPECT_EQ(readFile(dataPath()), original);
}

// The read and the write-back of an update happen under one lock.
TEST_F(SharedFileTest, UpdateWritesBackUnderTheLockOfItsRead) {
  checkShare();
  SharedFile stream = openData();
  ASSERT_TRUE(stream.seek(kThird));
  std::array<char, kRecord> buffer;
  buffer.fill('?');
  auto unchanged = [](std::array<char, kRecord>&) { return false; };
  EXPECT_EQ(lockedUpdate(buffer, stream, unchanged).items, 1);
  EXPECT_EQ(calls.only("LRWU"), "LRU");
  EXPECT_EQ(stream.position(), kThird + kRecord);

  ASSERT_TRUE(stream.seek(kThird));
  calls.forget();
  auto change = [](std::array<char, kRecord>& bytes) {
    bytes[5] = '!';
    return true;
  };
  EXPECT_EQ(lockedUpdate(buffer, stream, change).items, 1);
  EXPECT_EQ(calls.only("LRWU"), "LRWU");
  std::string expected = original;
  expected[kThird + 5] = '!';
  EXPECT_EQ(readFile(dataPath()), expected);
  EXPECT_TRUE(canLockNow(dataPath(), 0, 0));
}

// ---- sharedOpen ------------------------------------------------------------------

// A missing file, or a missing directory or a file in place of one on the path: no
// file at once, after one attempt and no pause; "w+b" creates a missing file only.
TEST_F(SharedFileTest, OpenOfWhatIsMissingFailsAtOnce) {
  struct Case {
    const char* path;
    const char* mode;
  };
  const Case cases[] = {
      {"NEW.DAT", "r+b"},           {"NODIR\\NEW.DAT", "r+b"},    {"NODIR\\NEW.DAT", "w+b"},
      {"DATA.DAT\\NEW.DAT", "r+b"}, {"DATA.DAT\\NEW.DAT", "w+b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.path);
    calls.forget();
    EXPECT_FALSE(sharedOpen(c.path, c.mode, kDenyNone).isOpen());
    // The walk of the path finds what is missing before the file itself is opened.
    EXPECT_EQ(calls.only("OP"), "");
  }
  EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"DATA.DAT"});
}

TEST_F(SharedFileTest, CreatingOpenMakesAMissingFileAndNeverCutsAnExistingOne) {
  SharedFile created = sharedOpen("NEW.DAT", "w+b", kDenyNone);
  EXPECT_TRUE(created.isOpen());
  EXPECT_TRUE(pathExists(dir.file("NEW.DAT")));
  EXPECT_EQ(created.length(), 0);

  SharedFile existing = sharedOpen("DATA.DAT", "w+b", kDenyNone);
  EXPECT_TRUE(existing.isOpen());
  EXPECT_EQ(existing.length(), 4 * kRecord);
  EXPECT_EQ(readFile(dataPath()), original);
  for (const OpenCall& open : calls.opens()) EXPECT_EQ(open.flags & O_TRUNC, 0);
  EXPECT_EQ(calls.callsOf('P'), 0);
}

struct OpenRefusal {
  const char* name;
  int error;
  bool permanent;  // waiting cannot mend it: the open fails at once
};

void PrintTo(const OpenRefusal& refusal, std::ostream* out) { *out << refusal.name; }

const OpenRefusal kPermanentRefusals[] = {
    {"AccessDenied", EACCES, true},      {"NotPermitted", EPERM, true},       {"IsADirectory", EISDIR, true},
    {"LoopOfLinks", ELOOP, true},        {"NoDevice", ENXIO, true},           {"NoDriver", ENODEV, true},
    {"NameTooLong", ENAMETOOLONG, true}, {"ReadOnlyFileSystem", EROFS, true},
};
const OpenRefusal kPassingRefusals[] = {
    {"NoFreeDescriptor", EMFILE, false},
    {"SystemTableFull", ENFILE, false},
    {"NoMemory", ENOMEM, false},
    {"Busy", EBUSY, false},
    {"IoError", EIO, false},
    {"Interrupted", EINTR, false},
};

std::string refusalName(const ::testing::TestParamInfo<OpenRefusal>& info) { return info.param.name; }

class OpenRefusalTest : public SharedFileTest, public ::testing::WithParamInterface<OpenRefusal> {};
class RefusalThatPassesTest : public OpenRefusalTest {};

// An open refused for a reason that may pass is tried 60 times with a pause after each;
// one that cannot pass by waiting fails at once. The file is left as it was.
TEST_P(OpenRefusalTest, IsTriedSixtyTimesUnlessItCannotPass) {
  const OpenRefusal refusal = GetParam();
  calls.setFaults({fails('O', refusal.error)});
  for (const char* mode : {"r+b", "w+b"}) {
    SCOPED_TRACE(mode);
    calls.forget();
    EXPECT_FALSE(sharedOpen("DATA.DAT", mode, kDenyNone).isOpen());
    EXPECT_EQ(calls.only("OP"), refusal.permanent ? "O" : repeated("OP", 60));
    EXPECT_EQ(calls.pausedMillis(), refusal.permanent ? 0u : 60000u);
  }
  EXPECT_EQ(readFile(dataPath()), original);
}

// A refusal that passes: the attempt after it opens the file.
TEST_P(RefusalThatPassesTest, OpensOnceTheRefusalPasses) {
  const OpenRefusal refusal = GetParam();
  calls.setFaults({fails('O', refusal.error).between(1, 3)});
  SharedFile stream = sharedOpen("DATA.DAT", "r+b", kDenyNone);
  EXPECT_TRUE(stream.isOpen());
  EXPECT_EQ(calls.only("OP"), "OPOPOPO");
  EXPECT_EQ(stream.length(), 4 * kRecord);
}

INSTANTIATE_TEST_SUITE_P(Permanent, OpenRefusalTest, ::testing::ValuesIn(kPermanentRefusals), refusalName);
INSTANTIATE_TEST_SUITE_P(Passing, OpenRefusalTest, ::testing::ValuesIn(kPassingRefusals), refusalName);
INSTANTIATE_TEST_SUITE_P(, RefusalThatPassesTest, ::testing::ValuesIn(kPassingRefusals), refusalName);

}  // namespace
