#include "datafile/record_walk.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/data_layer_test.h"
#include "tests/support/fatal_capture.h"
#include "tests/support/node_process.h"

namespace {

constexpr int64_t kUser = sizeof(USERSDATA);

// The bytes of users named first, first + 1, ... up to last.
std::string usersNamed(int first, int last) {
  std::string bytes;
  for (int n = first; n <= last; ++n)
    bytes += recordBytes(makeUser("User " + std::to_string(n), "01/01/99", 10, false, false));
  return bytes;
}

// USERS.DAT in a fresh current directory, read under record locks, every host call
// recorded.
class RecordWalkTest : public DataLayerTest {
 protected:
  void SetUp() override {
    DataLayerTest::SetUp();
    checkShare();
  }

  // Walks the file, calling during(n) before record n is read; the names read, in order.
  std::vector<std::string> walk(const std::function<void(int32_t n)>& during = nullptr) {
    std::vector<std::string> names;
    users.open("USERS.DAT", DataAccess::kReadOnly);
    calls.forget();
    walkRecords(users, [&](int32_t n) {
      if (during) during(n);
      if (!users.readRecord(n)) return false;
      names.emplace_back(fieldText(users.record.name));
      return true;
    });
    return names;
  }

  // A real second process that appends `bytes` to the user file, or cuts it to `length`.
  void nodeAppends(const std::string& bytes) {
    writeFile(dir.file("more.bin"), bytes);
    NodeProcess node({dir.file("USERS.DAT"), "append:" + dir.file("more.bin")});
    ASSERT_EQ(node.wait(), 0);
  }
  void nodeCuts(int64_t length) {
    NodeProcess node({dir.file("USERS.DAT"), "truncate:" + std::to_string(length)});
    ASSERT_EQ(node.wait(), 0);
  }

  DATAFILE<USERSDATA> users;
};

using Names = std::vector<std::string>;

TEST_F(RecordWalkTest, TheCountIsAskedAtTheStartAndAtTheLastRecordKnownOfOnly) {
  writeFile(dir.file("USERS.DAT"), usersNamed(1, 3));
  EXPECT_EQ(walk(), (Names{"User 1", "User 2", "User 3"}));
  EXPECT_EQ(calls.only("SLRUW"), "SLRULRULRUS");
}

TEST_F(RecordWalkTest, RecordsAppendedMeanwhileAreVisited) {
  writeFile(dir.file("USERS.DAT"), usersNamed(1, 3));
  // Appended while the walk is at record 2, and again once it has read the last two it
  // knew of: each count at the end finds more.
  const Names names = walk([this](int32_t n) {
    if (n == 2) nodeAppends(usersNamed(4, 5));
    if (n == 5) nodeAppends(usersNamed(6, 6));
  });
  EXPECT_EQ(names, (Names{"User 1", "User 2", "User 3", "User 4", "User 5", "User 6"}));
  EXPECT_EQ(calls.only("SLRU"), "SLRULRULRUSLRULRUSLRUS");
}

TEST_F(RecordWalkTest, AFileCutMeanwhileEndsTheWalkAtItsNewEndAndAPartialRecordIsNone) {
  const struct {
    const char* what;
    int64_t cutTo;
    Names read;
  } cases[] = {
      {"cut to two records", 2 * kUser, {"User 1", "User 2"}},
      {"cut to one record and a half", kUser + kUser / 2, {"User 1"}},
      {"cut to nothing", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("USERS.DAT"), usersNamed(1, 4));
    EXPECT_EQ(walk([&](int32_t n) {
                if (n == 1) nodeCuts(c.cutTo);
              }),
              c.read);
    EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{}) << "a record gone is no read error";
  }
}

TEST_F(RecordWalkTest, AFileThatEndsInAPartRecordIsWalkedToItsLastWholeOne) {
  writeFile(dir.file("USERS.DAT"), usersNamed(1, 2) + std::string(300, 'x'));
  EXPECT_EQ(walk(), (Names{"User 1", "User 2"}));
  EXPECT_EQ(calls.only("SLRU"), "SLRULRUS");
}

TEST_F(RecordWalkTest, AVisitThatReturnsFalseEndsTheWalk) {
  writeFile(dir.file("USERS.DAT"), usersNamed(1, 3));
  users.open("USERS.DAT", DataAccess::kReadOnly);
  std::vector<int32_t> visited;
  walkRecords(users, [&](int32_t n) {
    visited.push_back(n);
    return n < 2;
  });
  EXPECT_EQ(visited, (std::vector<int32_t>{1, 2}));
}

}  // namespace
