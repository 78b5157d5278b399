// quintarr --most N and --most N%: under, at and over the ceiling, in both modes, for the
// run and its dry run, each against the same run without the ceiling on a twin BBS; the
// preview's word on the ceiling against the run's end; the words that are no ceiling;
// and a node that makes a user due while the run's look waits for a record it holds.

#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/condition_wait.h"
#include "tests/support/node_process.h"
#include "tests/support/output_file.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/signal_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

// Delete mode with the defaults: records 1 to 7 are looked at (not deleted, not locked
// out), of which 2 to 6 are due. Undelete mode: records 8, 10 and 11 are looked at
// (deleted, not locked out), of which 8 and 10 lie in the window.
const std::vector<USERSDATA> kUsers = {
    makeUser("Sam Sysop", "12/20/126", 255, false, false),    makeUser("Old Caller 1", "01/01/90", 10, false, false),
    makeUser("Old Caller 2", "01/01/90", 10, false, false),   makeUser("Old Caller 3", "03/15/95", 20, false, false),
    makeUser("Old Caller 4", "never", 30, false, false),      makeUser("Old Caller 5", "01/01/90", 39, false, false),
    makeUser("Recent Caller", "12/20/126", 10, false, false), makeUser("Gone Caller", "01/01/90", 12, false, true),
    makeUser("Locked Caller", "01/01/90", 12, true, false),   makeUser("Gone Too", "06/01/99", 15, false, true),
    makeUser("Gone Sysop", "01/01/90", 255, false, true),
};

enum class Verdict { kUnder, kAt, kOver };

struct CeilingCase {
  const char* what;
  std::vector<std::string> numbers;  // DAYS LOWER UPPER as given
  const char* most;
  Verdict verdict;
  const char* line;                // over the ceiling: the line on standard error, without the name
  const char* keepList = nullptr;  // MWORK/QUINTARR.KEP of both BBSes, where there is one
};

void PrintTo(const CeilingCase& c, std::ostream* out) { *out << c.what; }

const CeilingCase kCases[] = {
    {"delete, a number under", {}, "6", Verdict::kUnder, nullptr},
    {"delete, a number at", {}, "5", Verdict::kAt, nullptr},
    {"delete, a number over",
     {},
     "4",
     Verdict::kOver,
     "5 users would be deleted, more than the ceiling of 4: nothing was changed"},
    {"delete, zero",
     {"365"},
     "0",
     Verdict::kOver,
     "5 users would be deleted, more than the ceiling of 0: nothing was changed"},
    {"delete, a share under", {}, "86%", Verdict::kUnder, nullptr},  // 6.02 of 7
    {"delete, a share at", {}, "72%", Verdict::kAt, nullptr},        // 5.04 of 7
    {"delete, a share over",
     {},
     "71%",
     Verdict::kOver,  // 4.97 of 7
     "5 users would be deleted, more than the ceiling of 4 (71% of 7): nothing was changed"},
    {"undelete, a number under", {"0"}, "3", Verdict::kUnder, nullptr},
    {"undelete, a number at", {"0"}, "2", Verdict::kAt, nullptr},
    {"undelete, a number over",
     {"0"},
     "1",
     Verdict::kOver,
     "2 users would be undeleted, more than the ceiling of 1: nothing was changed"},
    {"undelete, a share under", {"0"}, "100%", Verdict::kUnder, nullptr},  // 3 of 3
    {"undelete, a share at", {"0"}, "67%", Verdict::kAt, nullptr},         // 2.01 of 3
    {"undelete, a share over",
     {"0", "0", "40"},
     "66%",
     Verdict::kOver,  // 1.98 of 3
     "2 users would be undeleted, more than the ceiling of 1 (66% of 3): nothing was changed"},
    {"nobody to change, zero", {"0", "20", "20"}, "0", Verdict::kAt, nullptr},
    // Kept users count neither among the changes nor among the users looked at: records
    // 2 and 3 kept leave 3 changes of 5 in delete mode; record 8 kept leaves 1 of 2 in
    // undelete mode.
    {"delete, kept users, a number at", {}, "3", Verdict::kAt, nullptr, "#2\r\nOld Caller 2\r\n"},
    {"delete, kept users, a number over",
     {},
     "2",
     Verdict::kOver,
     "3 users would be deleted, more than the ceiling of 2: nothing was changed",
     "#2\n#3\n"},
    {"delete, kept users, a share at", {}, "60%", Verdict::kAt, nullptr, "#2\n#3\n"},  // 3.0 of 5
    {"delete, kept users, a share over",
     {},
     "59%",
     Verdict::kOver,  // 2.95 of 5
     "3 users would be deleted, more than the ceiling of 2 (59% of 5): nothing was changed",
     "#2\n#3\n"},
    {"undelete, a kept user, a number at", {"0"}, "1", Verdict::kAt, nullptr, "Gone Caller\n"},
    {"undelete, a kept user, zero",
     {"0"},
     "0",
     Verdict::kOver,
     "1 user would be undeleted, more than the ceiling of 0: nothing was changed",
     "Gone Caller\n"},
};

class CeilingTest : public ::testing::TestWithParam<CeilingCase> {
 protected:
  // Both BBSes as a sysop's after an earlier run: the lock file made, and a report.
  void SetUp() override {
    for (const TempDir* dir : {&withCeiling_, &without_}) {
      writeBbs(dir->path(), kUsers);
      if (GetParam().keepList) writeFile(dir->file("MWORK/QUINTARR.KEP"), GetParam().keepList);
      const ChildResult earlier = runProgram(quintarrCommand({"0", "0", "0"}, dir->path(), kDecember22));
      ASSERT_EQ(earlier.exitCode, 0) << earlier.out << earlier.err;
      writeFile(dir->file("QUINTARR.OUT"), "an earlier run's report\r\n");
    }
  }

  TempDir withCeiling_;
  TempDir without_;
};

// Text with the BBS's directory, as a host path and in DOS form, made one placeholder,
// so that the lines of twin BBSes compare.
std::string withoutDirectory(std::string text, const std::string& dir) {
  for (const std::string& named : {upperCased(dosForm(dir)), dir})
    for (size_t at; (at = text.find(named)) != std::string::npos;) text.replace(at, named.size(), "<BBS>");
  return text;
}

// The line naming the user file that standard error begins with, where it does (a dry
// run's always); else empty.
std::string userFileLine(const std::string& err) {
  if (err.rfind("quintarr: user file ", 0) != 0) return std::string();
  return err.substr(0, err.find("\r\n") + 2);
}

std::vector<std::string> withOptions(std::vector<std::string> args, bool dryRun, const char* most) {
  if (most) args.insert(args.begin(), {"--most", most});
  if (dryRun) args.insert(args.begin(), "--dry-run");
  return args;
}

TEST_P(CeilingTest, OverTheCeilingNothingIsTouchedAndOtherwiseTheRunIsTheRunWithout) {
  const CeilingCase& c = GetParam();
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    const auto before = treeSnapshot(withCeiling_.path());
    const ChildResult ceiled =
        runProgram(quintarrCommand(withOptions(c.numbers, dryRun, c.most), withCeiling_.path(), kDecember22));
    const ChildResult plain =
        runProgram(quintarrCommand(withOptions(c.numbers, dryRun, nullptr), without_.path(), kDecember22));
    const std::string ceiledErr = withoutDirectory(ceiled.err, withCeiling_.path());
    const std::string plainErr = withoutDirectory(plain.err, without_.path());
    if (c.verdict == Verdict::kOver) {
      EXPECT_EQ(ceiled.exitCode, 4) << ceiled.err;
      // The banner and the announcement, and nothing of the pass.
      const size_t pass = plain.out.find("\r1 - ");
      ASSERT_NE(pass, std::string::npos) << plain.out;
      EXPECT_EQ(ceiled.out, plain.out.substr(0, pass));
      EXPECT_EQ(ceiledErr, userFileLine(plainErr) + "quintarr: " + std::string(c.line) + "\r\n" +
                               (dryRun ? nothingWritten() : ""));
      EXPECT_TRUE(treeSnapshot(withCeiling_.path()) == before) << "a run over its ceiling changed the BBS";
      EXPECT_EQ(readFile(withCeiling_.file("QUINTARR.OUT")), "an earlier run's report\r\n");
    } else {
      EXPECT_EQ(ceiled.exitCode, plain.exitCode) << ceiled.err;
      EXPECT_EQ(ceiled.out, plain.out);
      EXPECT_EQ(ceiledErr, plainErr);
      EXPECT_EQ(readFile(withCeiling_.file("QUINTARR.OUT")), readFile(without_.file("QUINTARR.OUT")));
      EXPECT_EQ(readFile(withCeiling_.file("MWORK/USERS.DAT")), readFile(without_.file("MWORK/USERS.DAT")));
      EXPECT_EQ(pathExists(withCeiling_.file("QUINTARR.UND")), pathExists(without_.file("QUINTARR.UND")));
      if (dryRun) {
        EXPECT_TRUE(treeSnapshot(withCeiling_.path()) == before) << "a dry run changed the BBS";
      }
    }
  }
}

// The preview lists every user as without the ceiling, names it in its heading, and says
// after the summary whether it would stop the run: exactly where the run stops.
TEST_P(CeilingTest, ThePreviewListsTheUsersAndSaysWhetherTheCeilingWouldStopTheRun) {
  const CeilingCase& c = GetParam();
  std::vector<std::string> args = {"--preview"};
  args.insert(args.end(), c.numbers.begin(), c.numbers.end());
  const ChildResult plain = runProgram(programCommand(QUINTARR_LIST_BINARY, args, withCeiling_.path(), kDecember22));
  args.insert(args.end(), {"--most", c.most});
  const ChildResult ceiled = runProgram(programCommand(QUINTARR_LIST_BINARY, args, withCeiling_.path(), kDecember22));
  EXPECT_EQ(ceiled.exitCode, 0) << ceiled.err;
  EXPECT_EQ(ceiled.err, plain.err);
  const std::string heading = "Preview of quintarr ";
  ASSERT_EQ(plain.out.rfind(heading, 0), 0u) << plain.out;
  std::string expected = plain.out;
  expected.insert(heading.size(), "--most " + std::string(c.most) + " ");
  ASSERT_EQ(ceiled.out.substr(0, expected.size()), expected);
  const std::string verdict = ceiled.out.substr(expected.size());
  const bool stops = verdict.find("more than the ceiling") != std::string::npos;
  EXPECT_EQ(stops, c.verdict == Verdict::kOver) << verdict;
  EXPECT_EQ(verdict.rfind("\n--most " + std::string(c.most) + ": ", 0), 0u) << verdict;
  if (c.verdict == Verdict::kOver) {
    std::string line = c.line;
    line.replace(line.find(": nothing was changed"), std::string::npos,
                 ": the run would end there, and nothing would be changed");
    EXPECT_EQ(verdict, "\n--most " + std::string(c.most) + ": " + line + "\n");
  }
  args.push_back("--json");
  const ChildResult json = runProgram(programCommand(QUINTARR_LIST_BINARY, args, withCeiling_.path(), kDecember22));
  const size_t last = json.out.rfind("{\"type\":");
  ASSERT_NE(last, std::string::npos) << json.out;
  const std::string object = json.out.substr(last);
  EXPECT_EQ(object.rfind("{\"type\":\"ceiling\",", 0), 0u) << object;
  EXPECT_NE(object.find(c.verdict == Verdict::kOver ? "\"stops\":true}" : "\"stops\":false}"), std::string::npos)
      << object;
}

INSTANTIATE_TEST_SUITE_P(Ceilings, CeilingTest, ::testing::ValuesIn(kCases));

struct BadCeiling {
  const char* what;
  std::vector<std::string> args;
  Environment environment;
  std::string line;  // on standard error after the usage text, without the name
};

// A ceiling that is no ceiling is a bad command line before the BBS is looked at, for the
// run and the dry run alike; so is the fatal end's status made the ceiling's.
TEST(CeilingWords, ABadCeilingIsABadCommandLineThatTouchesNothing) {
  const std::string program = QUINTARR_BINARY;
  const BadCeiling cases[] = {
      {"a letter O", {"--most", "4O"}, {}, "--most \"4O\" is not a whole number (it would read as 4)"},
      {"a DOS line end after a slip",
       {"--most", "4O\r"},
       {},
       "--most \"4O\\x0D\" is not a whole number (it would read as 4) (the script has DOS line ends?)"},
      {"a share past all", {"--most", "150%"}, {}, "--most \"150%\" is more than 100%"},
      {"negative",
       {"30", "--most", "-1"},
       {},
       "--most \"-1\" is negative: a ceiling is a number of users, or a share of them"},
      {"no value", {"30", "--most"}, {}, "--most needs a value; see " + program + " --help"},
      {"twice", {"--most", "5", "--most", "5"}, {}, "--most is given more than once"},
      {"the fatal status 4",
       {"--most", "5"},
       {{"QUINTARR_FATAL_STATUS", "4"}},
       "QUINTARR_FATAL_STATUS=4 is the status of a run that --most stops: give a fatal end another status"},
  };
  TempDir dir;
  writeBbs(dir.path(), kUsers);
  const auto before = treeSnapshot(dir.path());
  for (const BadCeiling& c : cases) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dryRun ? ", dry run" : ""));
      std::vector<std::string> args = c.args;
      if (dryRun) args.insert(args.begin(), "-n");
      Command command = quintarrCommand(args, dir.path(), kDecember22);
      command.environment.insert(command.environment.end(), c.environment.begin(), c.environment.end());
      const ChildResult result = runProgram(command);
      EXPECT_EQ(result.exitCode, 2);
      EXPECT_EQ(result.out, dosText(kBanner));
      EXPECT_EQ(result.err, quintarrUsage(program) + "quintarr: " + c.line + "\r\n");
      EXPECT_TRUE(treeSnapshot(dir.path()) == before) << "a bad command line touched the BBS";
    }
  }
  // Any other fatal status goes with the ceiling.
  Command fatalFive = quintarrCommand({"--most", "4", "-n"}, dir.path(), kDecember22);
  fatalFive.environment.emplace_back("QUINTARR_FATAL_STATUS", "5");
  EXPECT_EQ(runProgram(fatalFive).exitCode, 4);
}

// quintarr-list takes a ceiling only with the preview, read as quintarr reads it, and
// refuses it as it refuses any bad command line: before the BBS is looked at.
TEST(CeilingWords, ThePreviewRefusesTheSameWordsAndTheListsOtherViewsAnyCeiling) {
  struct Refused {
    std::vector<std::string> args;
    std::string line;
  };
  const Refused cases[] = {
      {{"--preview", "--most", "4O"}, "--most \"4O\" is not a whole number (it would read as 4)"},
      {{"--preview", "--most", "101%"}, "--most \"101%\" is more than 100%"},
      {{"--preview", "--most", "1", "--most", "2"}, "--most is given more than once"},
      {{"--most", "3"}, "--most is for the preview: quintarr-list --preview --most N"},
      {{"--ages", "--most", "3"}, "--most is for the preview: quintarr-list --preview --most N"},
      {{"--due", "7", "--most", "3"}, "--most is for the preview: quintarr-list --preview --most N"},
  };
  TempDir dir;
  writeBbs(dir.path(), kUsers);
  const auto before = treeSnapshot(dir.path());
  for (const Refused& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildResult result = runProgram(programCommand(QUINTARR_LIST_BINARY, c.args, dir.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quintarr-list: " + c.line + "\nquintarr-list: Try 'quintarr-list --help' for more information.\n");
  }
  EXPECT_TRUE(treeSnapshot(dir.path()) == before);
}

// A node holds the last record while the run's look reads up to it; meanwhile it writes
// back record 2 with a last call that makes its user due. The look counted records 1
// and 3; the pass deletes those, leaves record 2 as the node wrote it, and says so.
TEST(CeilingLook, AUserWhoBecameDueAfterTheLookIsLeftForTheNextRunAndTold) {
  TempDir dir;
  TempDir scratch;
  const std::vector<USERSDATA> users = {
      makeUser("Old Caller 1", "01/01/90", 10, false, false),
      makeUser("Recent Caller", "12/20/126", 10, false, false),
      makeUser("Old Caller 3", "01/01/90", 10, false, false),
  };
  writeBbs(dir.path(), users);
  USERSDATA due = users[1];
  std::strcpy(due.lastCall, "01/01/90");
  writeFile(scratch.file("record2"), recordBytes(due));
  const std::string file = dir.file("MWORK/USERS.DAT");

  NodeProcess node({file, "lock:2048:1024", "ready", "wait-line", "write-at:1024:" + scratch.file("record2"),
                    "wait-line", "unlock:2048:1024"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  Capture out(scratch.file("out"));
  Capture err(scratch.file("err"));
  ProgramProcess run(quintarrCommand({"--most", "5"}, dir.path(), kDecember22),
                     Streams{.in = kNullDevice, .out = out.fd(), .err = err.fd()});
  // Asleep: the look pauses between its attempts at record 3, the only record held, and
  // so has read records 1 and 2. Nothing else in a run puts it to sleep before its pass.
  ASSERT_TRUE(within20Seconds([&] { return run.ended() || processState(run.pid()) == 'S'; }));
  ASSERT_FALSE(run.ended()) << err.text();
  EXPECT_EQ(readFile(dir.file("MWORK/USERS.DAT")), recordsBytes(users)) << "written before the look was done";
  node.sendLine("write record 2");
  ASSERT_TRUE(node.waitForLine("written", 5000));
  node.sendLine("let go of record 3");
  EXPECT_EQ(node.wait(), 0);

  EXPECT_EQ(run.wait(), 1) << err.text();
  EXPECT_EQ(err.text(),
            "quintarr: record 2 (Recent Caller) would be deleted now, but was not among the users counted before the "
            "pass: left as it is, for the next run\r\n");
  const std::string after = readFile(file);
  ASSERT_EQ(after.size(), 3u * 1024);
  EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(after.substr(0, 1024))));
  EXPECT_EQ(after.substr(1024, 1024), recordBytes(due)) << "record 2 is not as the node wrote it";
  EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(after.substr(2048, 1024))));
  EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")),
            " Old Caller 1 deleted (level 10), last call: 01/01/90\r\n"
            " Old Caller 3 deleted (level 10), last call: 01/01/90\r\n");
  // The next run, under the same ceiling, takes the user left.
  const ChildResult next = runProgram(quintarrCommand({"--most", "5"}, dir.path(), kDecember22));
  EXPECT_EQ(next.exitCode, 1) << next.err;
  EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(readFile(file).substr(1024, 1024))));
}

// The look reads as a reader does, under shared locks: a node that holds the last record
// under a read lock keeps the look from nothing, and only the pass, which writes, waits
// for it. A look that took exclusive locks would wait there before the report was cut.
TEST(CeilingLook, TakesSharedLocksThatANodesReadLockDoesNotHoldUp) {
  TempDir dir;
  TempDir scratch;
  writeBbs(dir.path(), oldCallers(3));
  writeFile(dir.file("QUINTARR.OUT"), "an earlier run's report\r\n");
  NodeProcess node({dir.file("MWORK/USERS.DAT"), "read-lock:2048:1024", "ready", "wait-line", "unlock:2048:1024"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  Capture out(scratch.file("out"));
  Capture err(scratch.file("err"));
  ProgramProcess run(quintarrCommand({"--most", "3"}, dir.path(), kDecember22),
                     Streams{.in = kNullDevice, .out = out.fd(), .err = err.fd()});
  const std::string twoLines = oldCallerReportLine(1) + oldCallerReportLine(2);
  EXPECT_TRUE(within20Seconds([&] { return run.ended() || readFile(dir.file("QUINTARR.OUT")) == twoLines; }))
      << "the pass did not reach the record the node reads: " << readFile(dir.file("QUINTARR.OUT"));
  EXPECT_FALSE(run.ended()) << "the pass wrote a record a node held: " << err.text();
  node.sendLine("let go");
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(run.wait(), 1) << err.text();
  EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")), twoLines + oldCallerReportLine(3));
}

}  // namespace
