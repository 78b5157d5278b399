// End-to-end runs that change more users than 16 bits can count: the summary's counts
// and the exit status must not wrap round. Exactly 65,536 changes is the case that
// shows it: a 16-bit count of them is 0, which would also turn "users changed" into
// "no change".

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kChanged = 65536;  // 2^16 users changed by each pass
constexpr int kRecent = 3;       // and a few in the window that stay as they are

// The number of lines in text.
size_t linesIn(const std::string& text) {
  size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  return lines;
}

// The summary a pass prints after its progress lines, as written.
std::string summaryOf(int realUsers, int alreadyDeleted, int changed, bool deleteMode) {
  return "\r\nTotal number of real users -- " + std::to_string(realUsers) + "\r\n\t0 skipped.\r\n\t" +
         std::to_string(alreadyDeleted) + " were already deleted.\r\n\t" + std::to_string(changed) + " new " +
         (deleteMode ? "" : "un") + "deletions.\r\n\t0 locked-out.\r\n";
}

std::string tail(const std::string& text, size_t length) {
  return text.substr(text.size() - std::min(text.size(), length));
}

// A delete pass over 65,536 old callers and three recent ones deletes the old callers,
// and an undelete pass then undeletes them all again; each pass counts 65,539 real users
// and 65,536 changes, reports a line for each, and ends with status 1.
TEST(WideCounts, PassesThatChangeMoreUsersThanSixteenBitsHoldCountThemAll) {
  TempDir dir;
  std::vector<USERSDATA> users = oldCallers(kChanged);
  for (int i = 1; i <= kRecent; ++i)
    users.push_back(makeUser("Recent Caller " + std::to_string(i), "12/01/126", 10, false, false));
  writeBbs(dir.path(), users);
  const std::string original = readFile(dir.file("MWORK/USERS.DAT"));
  const int realUsers = kChanged + kRecent;

  const ChildResult deleting = runProgram(quintarrCommand({}, dir.path(), kDecember22));
  EXPECT_EQ(deleting.exitCode, 1) << tail(deleting.out, 400) << deleting.err;
  const std::string summary = summaryOf(realUsers, 0, kChanged, true);
  EXPECT_EQ(tail(deleting.out, summary.size()), summary);
  const std::string report = readFile(dir.file("QUINTARR.OUT"));
  EXPECT_EQ(linesIn(report), static_cast<size_t>(kChanged));
  EXPECT_EQ(tail(report, oldCallerReportLine(kChanged).size()), oldCallerReportLine(kChanged));
  const std::string deleted = readFile(dir.file("MWORK/USERS.DAT"));
  ASSERT_EQ(deleted.size(), original.size());
  int deletedUsers = 0;
  for (size_t at = 0; at < deleted.size(); at += sizeof(USERSDATA))
    deletedUsers += isDeleted(recordFromBytes<USERSDATA>(deleted.substr(at, sizeof(USERSDATA))));
  EXPECT_EQ(deletedUsers, kChanged);

  // In undelete mode a deleted user is no longer "already deleted": every one is undone.
  const ChildResult undeleting = runProgram(quintarrCommand({"0"}, dir.path(), kDecember22));
  EXPECT_EQ(undeleting.exitCode, 1) << tail(undeleting.out, 400) << undeleting.err;
  const std::string undeleteSummary = summaryOf(realUsers, 0, kChanged, false);
  EXPECT_EQ(tail(undeleting.out, undeleteSummary.size()), undeleteSummary);
  EXPECT_EQ(linesIn(readFile(dir.file("QUINTARR.OUT"))), static_cast<size_t>(kChanged));
  // The old callers had nothing in the bytes that a write clears: they are as they were.
  EXPECT_TRUE(readFile(dir.file("MWORK/USERS.DAT")) == original);

  // A delete pass over them once more, with the three recent callers deleted by hand:
  // 65,539 already deleted would read as 3 in 16 bits.
  std::string allDeleted = readFile(dir.file("MWORK/USERS.DAT"));
  for (size_t at = 0; at < allDeleted.size(); at += sizeof(USERSDATA)) allDeleted[at + 458] |= kDeletedBit;
  writeFile(dir.file("MWORK/USERS.DAT"), allDeleted);
  const ChildResult nothingLeft = runProgram(quintarrCommand({}, dir.path(), kDecember22));
  EXPECT_EQ(nothingLeft.exitCode, 0) << nothingLeft.err;
  const std::string nothingSummary = "\r\nTotal number of real users -- 0\r\n\t0 skipped.\r\n\t" +
                                     std::to_string(realUsers) +
                                     " were already deleted.\r\n\t0 new deletions.\r\n\t0 locked-out.\r\n";
  EXPECT_EQ(tail(nothingLeft.out, nothingSummary.size()), nothingSummary);
}

}  // namespace
