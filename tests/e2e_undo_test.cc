// quintarr-undo after real Quintarr runs on real BBS files: what it gives back, what it
// leaves alone, and how it ends. Every expected user file is built here from the users
// written, not from the programs' output.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/directory_lock.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/region_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

// A user as a node leaves one: bytes in the fields that must come back, and in the
// flag bits and the tail that every write clears.
USERSDATA user(const std::string& name, const std::string& lastCall, int16_t level, bool lockedOut, bool deleted,
               int number) {
  USERSDATA u = makeUser(name, lastCall, level, lockedOut, deleted);
  std::memset(u.opaque410, 0x40 + number, sizeof u.opaque410);
  u.flags[0] |= 0x0C;
  u.flags[1] = 0xFF;
  u.flags[6] = 0x77;
  std::memset(u.reserved, 0xEE, sizeof u.reserved);
  return u;
}

// What any write of the record leaves: the unused flag bits and the tail cleared.
USERSDATA writtenOnce(USERSDATA u) {
  u.flags[1] &= 0x03;
  std::memset(u.flags + 2, 0, 8);
  std::memset(u.reserved, 0, sizeof u.reserved);
  return u;
}

class Undo : public ::testing::Test {
 protected:
  std::string usersPath() const { return dir_.file("MWORK/USERS.DAT"); }
  std::string usersFile() const { return readFile(usersPath()); }
  ChildResult quintarr(const std::vector<std::string>& args) {
    return runProgram(quintarrCommand(args, dir_.path(), kDecember22));
  }
  ChildResult undo(const std::vector<std::string>& args, const std::string& where = "") {
    return runProgram(programCommand(QUINTARR_UNDO_BINARY, args, where.empty() ? dir_.path() : where, kDecember22));
  }
  // Keeps the report of the last run under `name`.
  void keepReport(const std::string& name) {
    std::filesystem::copy_file(dir_.file("QUINTARR.OUT"), dir_.file(name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The users as the undo should leave them: as written, with the records `written`
  // (1-based) cleared of what a write clears.
  std::string expected(std::vector<USERSDATA> users, const std::vector<int>& written) {
    for (int record : written) users[static_cast<size_t>(record - 1)] = writtenOnce(users[static_cast<size_t>(record - 1)]);
    return recordsBytes(users);
  }

  TempDir dir_;
};

TEST_F(Undo, APurgeUndoneGivesBackTheUserFileAndUsersDeletedBeforeStayDeleted) {
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Recent", "12/01/126", 10, false, false, 2),
      user("Gone Before", "01/01/90", 10, false, true, 3),
      user("Locked", "01/01/90", 10, true, false, 4),
      user("Sysop", "01/01/90", 255, false, false, 5),
      user("Old Two", "never", 39, false, false, 6),
      user("", "06/30/99", 5, false, false, 7),
  };
  writeBbs(dir_.path(), users);
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  ASSERT_TRUE(usersFile() != recordsBytes(users)) << "the purge changed nothing";

  const ChildResult undone = undo({"QUINTARR.OUT"});
  EXPECT_EQ(undone.exitCode, 1);
  EXPECT_EQ(undone.err, "");
  EXPECT_TRUE(usersFile() == expected(users, {1, 6, 7})) << "the user file did not come back";
  EXPECT_EQ(undone.out, dosText("QUINTARR.OUT, line 3:  deleted (level 5), last call: 06/30/99 -- undeleted (record 7)\n"
                                "QUINTARR.OUT, line 2: Old Two deleted (level 39), last call: never -- undeleted (record 6)\n"
                                "QUINTARR.OUT, line 1: Old One deleted (level 10), last call: 01/01/90 -- undeleted (record 1)\n"
                                "\nReport lines read -- 3\n\t3 undone.\n\t0 not found.\n\t0 ambiguous.\n"
                                "\t0 changed since they were read.\n"));

  // Undone once, the report finds nothing more: exit 0, nothing written.
  const auto before = treeSnapshot(dir_.path());
  const ChildResult again = undo({"QUINTARR.OUT"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.out.find("line 1: Old One deleted (level 10), last call: 01/01/90 -- not found\r\n"), std::string::npos)
      << again.out;
  EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
}

TEST_F(Undo, ThePurgeOfTheSampleBbsUndone) {
  const ChildResult made = writeSampleBbs(dir_.path());
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const std::string original = usersFile();
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  const std::string purged = usersFile();
  std::vector<USERSDATA> records, changed;
  std::vector<int> written;
  for (size_t at = 0; at + sizeof(USERSDATA) <= original.size(); at += sizeof(USERSDATA)) {
    records.push_back(recordFromBytes<USERSDATA>(original.substr(at, sizeof(USERSDATA))));
    if (original.compare(at, sizeof(USERSDATA), purged, at, sizeof(USERSDATA)) != 0)
      written.push_back(static_cast<int>(at / sizeof(USERSDATA) + 1));
  }
  ASSERT_GT(written.size(), 10u);
  const ChildResult undone = undo({"QUINTARR.OUT"});
  EXPECT_EQ(undone.exitCode, 1) << undone.out;
  EXPECT_TRUE(usersFile() == expected(records, written));
}

TEST_F(Undo, AnUndeleteRunUndoneDeletesAgainExactlyThoseItUndeleted) {
  const std::vector<USERSDATA> users = {
      user("Gone A", "01/01/90", 10, false, true, 1),
      user("Here", "01/01/90", 10, false, false, 2),
      user("Gone And Locked", "01/01/90", 10, true, true, 3),
      user("Gone Sysop", "01/01/90", 90, false, true, 4),
      user("Gone B", "12/01/126", 20, false, true, 5),
  };
  writeBbs(dir_.path(), users);
  ASSERT_EQ(quintarr({"0"}).exitCode, 1);
  const ChildResult undone = undo({"QUINTARR.OUT"});
  EXPECT_EQ(undone.exitCode, 1) << undone.out;
  EXPECT_NE(undone.out.find("QUINTARR.OUT, line 1: Gone A UNDELETED -- deleted again (record 1)\r\n"), std::string::npos)
      << undone.out;
  EXPECT_TRUE(usersFile() == expected(users, {1, 5}));
}

TEST_F(Undo, ReportsNamedOldestFirstAreUndoneNewestFirst) {
  // The purge deletes Old; the undelete run then undeletes Old and Gone, who was deleted
  // before both. Undone newest first, Old is deleted again and then undeleted, and Gone
  // is deleted again.
  const std::vector<USERSDATA> users = {
      user("Old", "01/01/90", 10, false, false, 1),
      user("Gone", "01/01/90", 10, false, true, 2),
      user("Recent", "12/01/126", 10, false, false, 3),
  };
  writeBbs(dir_.path(), users);
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  keepReport("PURGE.OUT");
  ASSERT_EQ(quintarr({"0"}).exitCode, 1);
  keepReport("UNDELETE.OUT");
  const ChildResult undone = undo({"PURGE.OUT", "UNDELETE.OUT"});
  EXPECT_EQ(undone.exitCode, 1) << undone.out;
  EXPECT_EQ(undone.out.find("UNDELETE.OUT, line 2: Gone UNDELETED -- deleted again (record 2)\r\n"
                            "UNDELETE.OUT, line 1: Old UNDELETED -- deleted again (record 1)\r\n"
                            "PURGE.OUT, line 1: Old deleted (level 10), last call: 01/01/90 -- undeleted (record 1)\r\n"),
            0u)
      << undone.out;
  EXPECT_TRUE(usersFile() == expected(users, {1, 2}));
}

TEST_F(Undo, ALineThatMatchesMoreThanOneRecordIsAmbiguousAndLeftAlone) {
  const std::vector<USERSDATA> users = {
      user("Twin", "01/01/90", 10, false, false, 1),
      user("Twin", "01/01/90", 10, false, false, 2),
      user("Twin", "01/01/90", 11, false, false, 3),  // the level tells this one apart
      user("Single", "01/01/90", 10, false, false, 4),
  };
  writeBbs(dir_.path(), users);
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  const std::string purged = usersFile();
  const ChildResult undone = undo({"QUINTARR.OUT"});
  EXPECT_EQ(undone.exitCode, 4) << undone.out;
  EXPECT_EQ(undone.out, dosText("QUINTARR.OUT, line 4: Single deleted (level 10), last call: 01/01/90 -- undeleted (record 4)\n"
                                "QUINTARR.OUT, line 3: Twin deleted (level 11), last call: 01/01/90 -- undeleted (record 3)\n"
                                "QUINTARR.OUT, line 2: Twin deleted (level 10), last call: 01/01/90 -- ambiguous: records 1, 2\n"
                                "QUINTARR.OUT, line 1: Twin deleted (level 10), last call: 01/01/90 -- ambiguous: records 1, 2\n"
                                "\nReport lines read -- 4\n\t2 undone.\n\t0 not found.\n\t2 ambiguous.\n"
                                "\t0 changed since they were read.\n"));
  std::string expectedFile = expected(users, {3, 4});
  expectedFile.replace(0, 2 * sizeof(USERSDATA), purged.substr(0, 2 * sizeof(USERSDATA)));  // both still deleted
  EXPECT_TRUE(usersFile() == expectedFile);
}

TEST_F(Undo, ARecordThatANodeChangedSinceItWasReadIsNotTouched) {
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Old Two", "01/01/90", 10, false, false, 2),
  };
  writeBbs(dir_.path(), users);
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);

  // A node holds record 2 while the undo reads every record; once the undo waits for it,
  // the node's BBS raises Old One's level and lets record 2 go.
  NodeProcess node({usersPath(), "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024", "wait-line"});
  ASSERT_TRUE(node.waitForLine("ready", 10000));
  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  int outPipe[2];
  ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  ProgramProcess run(programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.OUT"}, dir_.path(), kDecember22),
                     {.out = outPipe[1], .err = errPipe[1]});
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  std::string err;
  char buffer[512];
  while (err.find("record 2 is locked by a node") == std::string::npos) {
    struct pollfd readable = {errPipe[0], POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "no wait for record 2: " << err;
    const ssize_t n = ::read(errPipe[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0) << err;
    err.append(buffer, static_cast<size_t>(n));
  }
  USERSDATA raised = recordFromBytes<USERSDATA>(usersFile().substr(0, sizeof(USERSDATA)));
  raised.securityLevel = 11;
  const int fd = ::open(usersPath().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::pwrite(fd, &raised, sizeof raised, 0), static_cast<ssize_t>(sizeof raised));
  ::close(fd);
  node.sendLine("go");
  std::string out;
  for (ssize_t n; (n = ::read(outPipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  // Old Two undone, Old One left alone: users changed, a line left undone.
  EXPECT_EQ(run.wait(), 4);
  EXPECT_NE(out.find("line 1: Old One deleted (level 10), last call: 01/01/90 -- changed since it was read, left "
                     "alone (record 1)\r\n"),
            std::string::npos)
      << out;
  node.sendLine("end");
  EXPECT_EQ(node.wait(), 0);
  const std::string after = usersFile();
  EXPECT_TRUE(after.substr(0, sizeof(USERSDATA)) == recordBytes(raised)) << "the node's change was overwritten";
  EXPECT_TRUE(after.substr(sizeof(USERSDATA)) == recordBytes(writtenOnce(users[1])));
}

TEST_F(Undo, ADryRunPrintsWhatTheUndoPrintsAndWritesNothing) {
  TempDir real;
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Twin", "01/01/90", 10, false, false, 2),
      user("Twin", "01/01/90", 10, false, false, 3),
  };
  writeBbs(dir_.path(), users);
  writeBbs(real.path(), users);
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  ASSERT_EQ(runProgram(quintarrCommand({"30"}, real.path(), kDecember22)).exitCode, 1);
  // The second undo of the report finds the first undo's work done: the dry run plays
  // its lines in turn on what it read.
  keepReport("AGAIN.OUT");
  std::filesystem::copy_file(real.file("QUINTARR.OUT"), real.file("AGAIN.OUT"));
  const auto before = treeSnapshot(dir_.path());
  const ChildResult dry = undo({"--dry-run", "QUINTARR.OUT", "AGAIN.OUT"});
  const ChildResult done = undo({"QUINTARR.OUT", "AGAIN.OUT"}, real.path());
  EXPECT_EQ(dry.out, done.out);
  EXPECT_EQ(dry.exitCode, done.exitCode);
  EXPECT_EQ(done.exitCode, 4);
  EXPECT_EQ(dry.err, "Dry run: nothing was written.\r\n");
  EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
}

TEST_F(Undo, AnotherRunKeepsTheUndoOutAndTheDryRunSaysSo) {
  writeBbs(dir_.path(), {user("Old One", "01/01/90", 10, false, false, 1)});
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  const auto before = treeSnapshot(dir_.path());
  DirectoryLockHolder otherRun(dir_.file("MWORK"));
  ASSERT_TRUE(otherRun.held());
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "undo");
    const ChildResult result = undo(dryRun ? std::vector<std::string>{"-n", "QUINTARR.OUT"}
                                           : std::vector<std::string>{"QUINTARR.OUT"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, dosText("quintarr-undo: Another run is working on this BBS's user file " +
                                  upperCased(dir_.dosPath()) + "\\MWORK\\USERS.DAT; this run changed nothing\n") +
                              (dryRun ? "Dry run: nothing was written.\r\n" : ""));
    EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
  }
  otherRun.release();
  EXPECT_EQ(undo({"QUINTARR.OUT"}).exitCode, 1);
}

TEST_F(Undo, ARunAsRootReadsTheReportsAsTheOwnerOfTheBbs) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: there is no identity to take";
  // A report that the BBS user linked to a file only root may read.
  TempDir secret;
  writeFile(secret.file("root-only"), " Old One deleted (level 10), last call: 01/01/90\r\n");
  ASSERT_EQ(::chmod(secret.file("root-only").c_str(), 0600), 0);
  writeBbs(dir_.path(), {user("Old One", "01/01/90", 10, false, true, 1)});
  ASSERT_EQ(::symlink(secret.file("root-only").c_str(), dir_.file("LINKED.OUT").c_str()), 0);
  giveTree(dir_.path(), 65534, 65534);
  const auto before = treeSnapshot(dir_.path());
  // The real clock: the pinned clock's preloaded library would meet two users' processes
  // in its shared memory.
  const ChildResult result = runProgram(Command{{QUINTARR_UNDO_BINARY, "LINKED.OUT"}, {{"TZ", "EST5EDT"}}, dir_.path()});
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_EQ(result.err, "quintarr-undo: cannot read LINKED.OUT: Permission denied, running as nobody (uid 65534), "
                        "the owner of the system directory\r\n");
  EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
}

TEST_F(Undo, AFatalEndOfTheDataLayerEndsTheUndoWithItsReasonAndTheFatalStatus) {
  writeBbs(dir_.path(), {user("Old One", "01/01/90", 10, false, false, 1)});
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  writeFile(dir_.file("SYSDAT1.DAT"), "short");
  const std::string purged = usersFile();
  Command command = programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.OUT"}, dir_.path(), kDecember22);
  command.environment.emplace_back("QUINTARR_FATAL_STATUS", "7");
  const ChildResult result = runProgram(command);
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.out, "Possibly Corrupted Data File: " + upperCased(dir_.dosPath()) + "\\SYSDAT1.DAT");
  EXPECT_EQ(result.err.rfind("quintarr-undo: " + dir_.file("SYSDAT1.DAT") + ": ", 0), 0u) << result.err;
  EXPECT_TRUE(usersFile() == purged);
}

TEST_F(Undo, ABadCommandLineOrReportChangesNothing) {
  writeBbs(dir_.path(), {user("Old One", "01/01/90", 10, false, false, 1)});
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  writeFile(dir_.file("BAD.OUT"), " Old One deleted (level 10), last call: 01/01/90\r\nsome other text\r\n");
  std::filesystem::remove(dir_.file("MWORK/USERS.SPM"));  // the start-up would create it
  const auto before = treeSnapshot(dir_.path());
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"QUINTARR.OUT", "BAD.OUT"}, "quintarr-undo: BAD.OUT, line 2: not a line that Quintarr writes to its report\n"},
      {{"QUINTARR.OUT", "MISSING.OUT"}, "quintarr-undo: cannot read MISSING.OUT: No such file or directory\n"},
      {{"MWORK"}, "quintarr-undo: cannot read MWORK: Is a directory\n"},
      {{}, "quintarr-undo: no report named; see quintarr-undo --help\n"},
      {{"--undo", "QUINTARR.OUT"}, "quintarr-undo: unknown option --undo; see quintarr-undo --help\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildResult result = undo(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, dosText(c.err));
    EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
  }
  // Help and the version touch nothing either.
  const ChildResult help = undo({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: quintarr-undo [--dry-run] REPORT...\r\n", 0), 0u) << help.out;
  const ChildResult version = undo({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "quintarr-undo (Quintarr) 10.1\r\n");
  EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
}

}  // namespace
