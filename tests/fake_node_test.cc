// The stand-in node's own contract, which the tests that meet another node rely on.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/node_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Run as a program in a working directory of its own.
TEST(FakeNodeTest, RunsInItsDirectoryAndReportsMisuse) {
  TempDir dir;
  writeFile(dir.file("DATA.DAT"), "12345678");
  const ChildResult done = runProgram({{FAKE_NODE_BINARY, "DATA.DAT", "truncate:3", "say:done"}, {}, dir.path()});
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_EQ(done.out, "done\n");
  EXPECT_EQ(readFile(dir.file("DATA.DAT")), "123");

  EXPECT_EQ(runProgram({{FAKE_NODE_BINARY, "DATA.DAT", "lock:1"}, {}, dir.path()}).exitCode, 2);
  EXPECT_EQ(readFile(dir.file("DATA.DAT")), "123") << "a bad command line must do nothing";
  EXPECT_EQ(runProgram({{FAKE_NODE_BINARY, "MISSING.DAT", "ready"}, {}, dir.path()}).exitCode, 3);
}

// The locks of the steps meet as the kernel's do: two read locks of the whole file
// side by side, a write lock waiting for them; an append locked from the end.
TEST(FakeNodeTest, ItsReadLocksAreSharedAndItsTimedLocksTellTheirWait) {
  TempDir dir;
  writeFile(dir.file("DATA.DAT"), "1234");
  writeFile(dir.file("MORE"), "56");
  NodeProcess reader({dir.file("DATA.DAT"), "read-lock:0:0", "ready", "wait-line"});
  ASSERT_TRUE(reader.waitForLine("ready", 5000));
  const ChildResult second = runProgram({{FAKE_NODE_BINARY, "DATA.DAT", "timed-read-lock:0:0"}, {}, dir.path()});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(second.out.rfind("waited ", 0), 0u) << second.out;
  NodeProcess writer({dir.file("DATA.DAT"), "ready", "timed-lock:2:0", "append-locked:" + dir.file("MORE")});
  ASSERT_TRUE(writer.waitForLine("ready", 5000));
  EXPECT_FALSE(writer.readLine(300).has_value()) << "a write lock was had beside a read lock";
  reader.sendLine("go");
  EXPECT_EQ(reader.wait(), 0);
  const std::optional<std::string> waited = writer.readLine(5000);
  ASSERT_TRUE(waited.has_value());
  EXPECT_EQ(waited->rfind("waited ", 0), 0u) << *waited;
  EXPECT_GE(std::stoi(waited->substr(7)), 250) << *waited;
  EXPECT_EQ(writer.readLine(5000).value_or("").rfind("appended after ", 0), 0u);
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(readFile(dir.file("DATA.DAT")), "123456");
}

// A record written back as a node writes it: under a write lock of exactly its bytes,
// which waits for another holder of any of them, and in place.
TEST(FakeNodeTest, WritesBytesInPlaceUnderALockOfThemThatWaitsForTheirHolder) {
  TempDir dir;
  writeFile(dir.file("DATA.DAT"), "12345678");
  writeFile(dir.file("PIECE"), "ab");
  NodeProcess holder({dir.file("DATA.DAT"), "read-lock:5:1", "ready", "wait-line"});
  ASSERT_TRUE(holder.waitForLine("ready", 5000));
  NodeProcess writer({dir.file("DATA.DAT"), "write-at:4:" + dir.file("PIECE")});
  EXPECT_FALSE(writer.readLine(300).has_value()) << "written while another held byte 5";
  EXPECT_EQ(readFile(dir.file("DATA.DAT")), "12345678");
  holder.sendLine("go");
  EXPECT_EQ(holder.wait(), 0);
  EXPECT_EQ(writer.readLine(5000).value_or(""), "written");
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(readFile(dir.file("DATA.DAT")), "1234ab78");
  EXPECT_EQ(runProgram({{FAKE_NODE_BINARY, "DATA.DAT", "write-at:4"}, {}, dir.path()}).exitCode, 2);
}

}  // namespace
