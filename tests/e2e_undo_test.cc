// quintarr-undo after real Quintarr runs on real BBS files, from the undo journals they
// wrote: what it gives back, what it leaves alone, what it refuses, and how it ends.
// Every expected user file is the one written before the runs, byte for byte, or built
// here from the users written, not from the programs' output.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "datafile/undo_journal.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/flock_holder.h"
#include "tests/support/journal_files.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/region_lock.h"
#include "tests/support/signal_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

// A user as a node leaves one: bytes in the fields that must come back, and in the
// flag bits and the tail that every write of Quintarr clears.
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

// Reads from fd into text until text holds `wanted`; a failure when fd ends, or 10 s
// pass without a byte, first.
::testing::AssertionResult readUntil(int fd, std::string& text, const std::string& wanted) {
  char buffer[512];
  while (text.find(wanted) == std::string::npos) {
    struct pollfd readable = {fd, POLLIN, 0};
    if (::poll(&readable, 1, 10000) != 1) return ::testing::AssertionFailure() << "no \"" << wanted << "\": " << text;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return ::testing::AssertionFailure() << "the output ended before \"" << wanted << "\": " << text;
    text.append(buffer, static_cast<size_t>(n));
  }
  return ::testing::AssertionSuccess();
}

// The summary of an undo.
std::string summary(int read, int undone, int already, int leftAlone, int notAskedFor = 0) {
  return dosText("\nJournal entries read -- " + std::to_string(read) + "\n\t" + std::to_string(undone) +
                 " undone.\n\t" + std::to_string(already) + " already as before.\n\t" + std::to_string(leftAlone) +
                 " changed since the run, left alone.\n\t" + std::to_string(notAskedFor) + " not asked for.\n");
}

// The first line an undo gives a journal of a delete run with the defaults that walked
// to its end, on the pinned clock of kDecember22.
std::string runLine(const std::string& journal, int entries,
                    const std::string& settings = "DAYS 365, LOWER 0, UPPER 40 (delete mode)") {
  return journal + ": the run of Tue Dec 22 15:30:00 2026, " + settings + "; its pass walked to the end; " +
         std::to_string(entries) + (entries == 1 ? " entry\r\n" : " entries\r\n");
}

class Undo : public ::testing::Test {
 protected:
  std::string usersPath() const { return dir_.file("MWORK/USERS.DAT"); }
  std::string usersFile() const { return readFile(usersPath()); }
  ChildResult quintarr(const std::vector<std::string>& args, int64_t now = kDecember22) {
    return runProgram(quintarrCommand(args, dir_.path(), now));
  }
  ChildResult undo(const std::vector<std::string>& args, const std::string& where = "") {
    return runProgram(programCommand(QUINTARR_UNDO_BINARY, args, where.empty() ? dir_.path() : where, kDecember22));
  }
  // Keeps the journal of the last run under `name`, as the examples keep a dated copy.
  void keepJournal(const std::string& name) {
    std::filesystem::copy_file(dir_.file("QUINTARR.UND"), dir_.file(name),
                               std::filesystem::copy_options::overwrite_existing);
  }

  TempDir dir_;
};

// Names that hold what a report line holds, line ends, control bytes, and twins: the
// journal knows each record by its number and its bytes, so none of them can steer the
// undo or keep it from putting back every byte, those the write rule zeroed included.
TEST_F(Undo, APurgeUndoneGivesBackTheUserFileByteForByte) {
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Recent", "12/01/126", 10, false, false, 2),
      user("Gone Before", "01/01/90", 10, false, true, 3),
      user("Sam Sysop UNDELETED\n Eve", "01/01/90", 10, false, false, 4),
      user("Sam Sysop", "01/01/90", 255, false, false, 5),
      user("Twin", "01/01/90", 10, false, false, 6),
      user("Twin", "01/01/90", 10, false, false, 7),
      user("X deleted (level 10), last call: 01/01/90", "01/01/90", 10, false, false, 8),
      user("Carriage\rReturn\x7F\x1B[2J", "never", 39, false, false, 9),
      user("", "06/30/99", 5, false, false, 10),
  };
  writeBbs(dir_.path(), users);
  const std::string original = usersFile();
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  ASSERT_TRUE(usersFile() != original) << "the purge changed nothing";

  const auto dry = undo({"--dry-run", "QUINTARR.UND"});
  const ChildResult undone = undo({"QUINTARR.UND"});
  EXPECT_EQ(undone.exitCode, 1) << undone.err;
  EXPECT_EQ(undone.err, "");
  EXPECT_TRUE(usersFile() == original) << "the user file did not come back byte for byte";
  EXPECT_EQ(undone.out, runLine("QUINTARR.UND", 7, "DAYS 30, LOWER 0, UPPER 40 (delete mode)") + "\r\n" +
                            dosText("QUINTARR.UND, record 10: undeleted -- \n"
                                    "QUINTARR.UND, record 9: undeleted -- Carriage\\x0DReturn\\x7F\\x1B[2J\n"
                                    "QUINTARR.UND, record 8: undeleted -- X deleted (level 10), last call: 01/01/90\n"
                                    "QUINTARR.UND, record 7: undeleted -- Twin\n"
                                    "QUINTARR.UND, record 6: undeleted -- Twin\n"
                                    "QUINTARR.UND, record 4: undeleted -- Sam Sysop UNDELETED\\x0A Eve\n"
                                    "QUINTARR.UND, record 1: undeleted -- Old One\n") +
                            summary(7, 7, 0, 0));
  EXPECT_EQ(dry.out, undone.out);
  EXPECT_EQ(dry.exitCode, undone.exitCode);

  // Undone once, the journal finds every record as before: exit 0, nothing written.
  const auto before = treeSnapshot(dir_.path());
  const ChildResult again = undo({"QUINTARR.UND"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.out.find("QUINTARR.UND, record 1: already as before -- Old One\r\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(summary(7, 0, 7, 0)), std::string::npos) << again.out;
  EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
}

TEST_F(Undo, ThePurgeOfTheSampleBbsUndone) {
  const ChildResult made = writeSampleBbs(dir_.path());
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const std::string original = usersFile();
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  ASSERT_TRUE(usersFile() != original);
  const ChildResult undone = undo({"QUINTARR.UND"});
  EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
  EXPECT_TRUE(usersFile() == original);
}

// Runs in both modes, each its own journal, named oldest first: undone newest first, the
// records that two runs changed (deleted, undeleted, deleted again) come back to the
// bytes they had before the first; undone again, nothing changes.
TEST_F(Undo, JournalsOfRunsInBothModesNamedOldestFirst) {
  const std::vector<USERSDATA> users = {
      user("Old", "01/01/90", 10, false, false, 1),
      user("Gone", "01/01/90", 10, false, true, 2),
      user("Recent", "12/01/126", 10, false, false, 3),
      user("Older Than A Week", "12/10/126", 10, false, false, 4),
  };
  for (const int runs : {2, 3}) {
    SCOPED_TRACE(std::to_string(runs) + " journals");
    writeBbs(dir_.path(), users);
    const std::string original = usersFile();
    // A purge, an undelete run, and a purge of a week: an hour apart.
    const std::vector<std::string> days = {"30", "0", "7"};
    std::vector<std::string> journals;
    for (int run = 0; run < runs; ++run) {
      ASSERT_EQ(quintarr({days[static_cast<size_t>(run)]}, kDecember22 + 3600 * run).exitCode, 1);
      journals.push_back("RUN" + std::to_string(run + 1) + ".UND");
      keepJournal(journals.back());
    }
    const ChildResult dry = undo([&] {
      std::vector<std::string> args = journals;
      args.insert(args.begin(), "-n");
      return args;
    }());
    const ChildResult undone = undo(journals);
    EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
    EXPECT_TRUE(usersFile() == original) << undone.out;
    EXPECT_EQ(dry.out, undone.out);
    EXPECT_EQ(dry.exitCode, undone.exitCode);
    EXPECT_NE(undone.out.find("RUN2.UND: the run of Tue Dec 22 16:30:00 2026, DAYS 0, LOWER 0, UPPER 40 (undelete "
                              "mode); its pass walked to the end; 2 entries\r\n"),
              std::string::npos)
        << undone.out;
    EXPECT_NE(undone.out.find("RUN2.UND, record 2: deleted again -- Gone\r\n"
                              "RUN2.UND, record 1: deleted again -- Old\r\n"
                              "RUN1.UND, record 1: undeleted -- Old\r\n"),
              std::string::npos)
        << undone.out;

    const auto before = treeSnapshot(dir_.path());
    const ChildResult again = undo(journals);
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(again.out.find("undeleted --"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("deleted again --"), std::string::npos) << again.out;
    EXPECT_TRUE(treeSnapshot(dir_.path()) == before);

    // Named out of order, or one of them twice: refused with the order to name them in,
    // and a record that shows it: the newest journal named first holds it as the run
    // before wrote it (record 2, Gone, which the undelete run undeleted and the purge of
    // a week deleted again; record 1 for the first two runs).
    std::vector<std::string> reversed(journals.rbegin(), journals.rend());
    std::string order;
    for (const std::string& journal : journals) order += " " + journal;
    const ChildResult backwards = undo(reversed);
    EXPECT_EQ(backwards.exitCode, 2);
    EXPECT_EQ(backwards.out, "");
    const std::string shows = runs == 2 ? "RUN2.UND holds record 1 as RUN1.UND's run wrote it"
                                        : "RUN3.UND holds record 2 as RUN2.UND's run wrote it";
    EXPECT_EQ(backwards.err, "quintarr-undo: the journals are not named oldest first (" + shows +
                                 "); nothing was "
                                 "undone. Name each journal once, oldest first:" +
                                 order + "\r\n");
    std::vector<std::string> twice = journals;
    twice.push_back(journals.front());
    const ChildResult doubled = undo(twice);
    EXPECT_EQ(doubled.exitCode, 2);
    EXPECT_EQ(doubled.err,
              "quintarr-undo: RUN1.UND and RUN1.UND are the same journal, named twice; nothing was "
              "undone. Name each journal once, oldest first:" +
                  order + "\r\n");
    EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
  }
}

// A node changes a record after the purge: that record is left alone, the others are
// undone, and the status says that something was left alone.
TEST_F(Undo, ARecordANodeChangedSinceTheRunIsLeftAlone) {
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Old Two", "01/01/90", 10, false, false, 2),
  };
  writeBbs(dir_.path(), users);
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  USERSDATA raised = recordFromBytes<USERSDATA>(usersFile().substr(0, sizeof(USERSDATA)));
  raised.securityLevel = 11;
  const int fd = ::open(usersPath().c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::pwrite(fd, &raised, sizeof raised, 0), static_cast<ssize_t>(sizeof raised));
  ::close(fd);
  const ChildResult undone = undo({"QUINTARR.UND"});
  EXPECT_EQ(undone.exitCode, 4);
  EXPECT_NE(undone.out.find("QUINTARR.UND, record 2: undeleted -- Old Two\r\n"
                            "QUINTARR.UND, record 1: changed since the run, left alone -- Old One\r\n" +
                            summary(2, 1, 0, 1)),
            std::string::npos)
      << undone.out;
  EXPECT_TRUE(usersFile() == recordBytes(raised) + recordBytes(users[1]));
}

// A node holds a record that the undo is about to take; while the undo waits for it, the
// node's BBS changes another record that the journal names. The undo waits, undoes the
// record it waited for once the node lets it go, and leaves the changed one alone.
TEST_F(Undo, ARecordThatANodeChangesWhileTheUndoRunsIsNotTouched) {
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Old Two", "01/01/90", 10, false, false, 2),
  };
  writeBbs(dir_.path(), users);
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);

  NodeProcess node({usersPath(), "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024", "wait-line"});
  ASSERT_TRUE(node.waitForLine("ready", 10000));
  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  int outPipe[2];
  ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);
  ProgramProcess run(programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, dir_.path(), kDecember22),
                     {.out = outPipe[1], .err = errPipe[1]});
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  std::string err;
  char buffer[512];
  ASSERT_TRUE(readUntil(errPipe[0], err, "record 2 is locked by a node"));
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
  EXPECT_EQ(run.wait(), 4);
  EXPECT_NE(out.find("QUINTARR.UND, record 2: undeleted -- Old Two\r\n"
                     "QUINTARR.UND, record 1: changed since the run, left alone -- Old One\r\n"),
            std::string::npos)
      << out;
  node.sendLine("end");
  EXPECT_EQ(node.wait(), 0);
  const std::string after = usersFile();
  EXPECT_TRUE(after.substr(0, sizeof(USERSDATA)) == recordBytes(raised)) << "the node's change was overwritten";
  EXPECT_TRUE(after.substr(sizeof(USERSDATA)) == recordBytes(users[1]));
}

// The journal of another BBS: no record here holds what that run wrote, so every entry is
// left alone, and the first lines warn that the journal names another user file.
TEST_F(Undo, AJournalFromAnotherBbsLeavesEveryRecordAlone) {
  TempDir other;
  writeBbs(other.path(),
           {user("Old One", "01/01/90", 10, false, false, 1), user("Old Two", "01/01/90", 10, false, false, 2)});
  ASSERT_EQ(runProgram(quintarrCommand({"30"}, other.path(), kDecember22)).exitCode, 1);
  writeBbs(dir_.path(),
           {user("Someone", "01/01/90", 10, false, true, 1), user("Else", "01/01/90", 10, false, false, 2)});
  const std::string here = usersFile();
  const ChildResult undone = undo({other.file("QUINTARR.UND")});
  EXPECT_EQ(undone.exitCode, 4);
  const std::string journal = other.file("QUINTARR.UND");
  EXPECT_EQ(undone.out, runLine(journal, 2, "DAYS 30, LOWER 0, UPPER 40 (delete mode)") + journal +
                            ": warning: the run worked on another USERS.DAT than this BBS's " +
                            upperCased(dir_.dosPath()) +
                            "\\MWORK\\USERS.DAT (another BBS, a copy, or a restored backup): an entry is undone only "
                            "where its record holds exactly what the run wrote\r\n\r\n" +
                            dosText(journal + ", record 2: changed since the run, left alone -- Old Two\n" + journal +
                                    ", record 1: changed since the run, left alone -- Old One\n") +
                            summary(2, 0, 0, 2));
  EXPECT_TRUE(usersFile() == here);
}

// --record undoes the entries of the records named and lists the others as not asked for.
TEST_F(Undo, OnlyTheRecordsAskedFor) {
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Old Two", "01/01/90", 10, false, false, 2),
      user("Old Three", "01/01/90", 10, false, false, 3),
  };
  writeBbs(dir_.path(), users);
  const std::string original = usersFile();
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  const std::string purged = usersFile();
  const ChildResult undone = undo({"--record", "2", "QUINTARR.UND", "--record", "3"});
  EXPECT_EQ(undone.exitCode, 1) << undone.err;
  EXPECT_NE(undone.out.find(dosText("QUINTARR.UND, record 3: undeleted -- Old Three\n"
                                    "QUINTARR.UND, record 2: undeleted -- Old Two\n"
                                    "QUINTARR.UND, record 1: not asked for -- Old One\n")),
            std::string::npos)
      << undone.out;
  EXPECT_NE(undone.out.find(summary(3, 2, 0, 0, 1)), std::string::npos) << undone.out;
  EXPECT_TRUE(usersFile() == purged.substr(0, 1024) + original.substr(1024));
}

// The run killed with SIGKILL at random points of a long purge: whatever it had done, its
// journal undoes exactly that, and the user file comes back byte for byte.
TEST_F(Undo, ARunKilledAnywhereIsUndoneExactly) {
  constexpr int kUsers = 20000;
  std::vector<USERSDATA> users = oldCallers(kUsers);
  for (size_t i = 0; i < users.size(); i += 7) std::memset(users[i].reserved, 0x5A, sizeof users[i].reserved);
  writeBbs(dir_.path(), users);
  const std::string original = usersFile();
  std::mt19937 random(20261222);
  int partly = 0;
  for (int round = 0; round < 8; ++round) {
    const int delayMicros = 2000 + static_cast<int>(random() % 150000);
    SCOPED_TRACE("killed after " + std::to_string(delayMicros) + " us");
    writeFile(usersPath(), original);
    ::unlink(dir_.file("QUINTARR.UND").c_str());
    ProgramProcess program(quintarrCommand({}, dir_.path(), kDecember22), {.in = kNullDevice, .out = kNullDevice});
    for (int waited = 0; waited < 10000 && !pathExists(dir_.file("QUINTARR.UND")); ++waited) ::usleep(1000);
    ::usleep(static_cast<useconds_t>(delayMicros));
    program.signal(SIGKILL);
    program.wait();
    const std::string journalBytes = readFile(dir_.file("QUINTARR.UND"));
    if (journalBytes.empty()) {
      // Killed between the journal's creation (or cut) and its header: the pass had not
      // begun, so the user file must be untouched.
      EXPECT_TRUE(usersFile() == original) << "a run killed before its journal's header changed users";
      continue;
    }
    const JournalRead journal = readJournal(journalBytes);
    ASSERT_TRUE(journal.headerIntact);
    EXPECT_EQ(journalCoversChanges(journal, original, usersFile()), "");
    if (journal.passEnd == 0) ++partly;
    const ChildResult undone = undo({"QUINTARR.UND"});
    EXPECT_TRUE(undone.exitCode == 0 || undone.exitCode == 1) << undone.out.substr(0, 400) << undone.err;
    EXPECT_TRUE(usersFile() == original) << "the user file did not come back";
  }
  EXPECT_GT(partly, 0) << "no kill met the pass";
}

// The dry run shows what the undo shows and ends as it ends, a chain of runs over the
// same records and a record left alone included, and writes nothing.
TEST_F(Undo, ADryRunShowsWhatTheUndoShowsAndWritesNothing) {
  TempDir real;
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Twin", "01/01/90", 10, false, false, 2),
      user("Twin", "01/01/90", 10, false, false, 3),
      user("Gone", "01/01/90", 10, false, true, 4),
  };
  for (const TempDir* bbs : {&dir_, &real}) {
    writeBbs(bbs->path(), users);
    for (int run = 0; run < 3; ++run) {
      ASSERT_EQ(runProgram(quintarrCommand({run == 1 ? "0" : "30"}, bbs->path(), kDecember22 + 60 * run)).exitCode, 1);
      std::filesystem::copy_file(bbs->file("QUINTARR.UND"), bbs->file("RUN" + std::to_string(run) + ".UND"));
    }
    // A node changes record 3 after the last run.
    std::string file = readFile(bbs->file("MWORK/USERS.DAT"));
    file[2 * 1024 + 420] = 0x42;
    writeFile(bbs->file("MWORK/USERS.DAT"), file);
  }
  const auto before = treeSnapshot(dir_.path());
  const ChildResult dry = undo({"--dry-run", "RUN0.UND", "RUN1.UND", "RUN2.UND"});
  const ChildResult done = undo({"RUN0.UND", "RUN1.UND", "RUN2.UND"}, real.path());
  EXPECT_EQ(dry.out, done.out);
  EXPECT_EQ(dry.exitCode, done.exitCode);
  EXPECT_EQ(done.exitCode, 4);
  EXPECT_EQ(withoutUserFileLine(dry.err, "quintarr-undo"), nothingWritten("quintarr-undo"));
  EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
  EXPECT_NE(done.out.find("RUN2.UND, record 3: changed since the run, left alone -- Twin\r\n"), std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("RUN0.UND, record 2: undeleted -- Twin\r\n"), std::string::npos) << done.out;
  const std::string restored = readFile(real.file("MWORK/USERS.DAT"));
  EXPECT_TRUE(restored.substr(0, 2048) == recordsBytes(users).substr(0, 2048));
  EXPECT_TRUE(restored.substr(3072) == recordsBytes(users).substr(3072));
}

TEST_F(Undo, AnotherRunKeepsTheUndoOutAndTheDryRunSaysSo) {
  writeBbs(dir_.path(), {user("Old One", "01/01/90", 10, false, false, 1)});
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  const auto before = treeSnapshot(dir_.path());
  FlockHolder otherRun(dir_.file("MWORK/QUINTARR.LCK"));
  ASSERT_TRUE(otherRun.held());
  // This test process, which the undo sees: it runs as the test does.
  const std::string name = readFile("/proc/self/comm");
  const std::string holder = namedHolder(::getpid(), name.substr(0, name.size() - 1));
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "undo");
    const ChildResult result =
        undo(dryRun ? std::vector<std::string>{"-n", "QUINTARR.UND"} : std::vector<std::string>{"QUINTARR.UND"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        dryRun ? withoutUserFileLine(result.err, "quintarr-undo") : result.err,
        dosText("quintarr-undo: " + heldLockLine(upperCased(dir_.dosPath()) + "\\MWORK\\USERS.DAT", holder) + "\n") +
            (dryRun ? nothingWritten("quintarr-undo") : ""));
    EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
  }
  otherRun.release();
  EXPECT_EQ(undo({"QUINTARR.UND"}).exitCode, 1);
}

// Real processes keep each other out: an undo that waits for a node's record holds the
// run lock, and a run started meanwhile ends with status 3 and leaves the report alone;
// a run that waits for a node's record keeps an undo out the same way.
TEST_F(Undo, ARunAndAnUndoKeepEachOtherOut) {
  writeBbs(dir_.path(),
           {user("Old One", "01/01/90", 10, false, false, 1), user("Old Two", "01/01/90", 10, false, false, 2)});
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  keepJournal("FIRST.UND");
  const std::string users = upperCased(dir_.dosPath()) + "\\MWORK\\USERS.DAT";
  const auto lockTaken = [&] {
    for (int i = 0; i < 2000; ++i) {
      if (!canFlockNow(dir_.file("MWORK/QUINTARR.LCK"))) return true;
      ::usleep(10000);
    }
    return false;
  };
  {
    SCOPED_TRACE("a run while an undo waits");
    NodeProcess node({usersPath(), "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024"});
    ASSERT_TRUE(node.waitForLine("ready", 10000));
    ProgramProcess undoing(programCommand(QUINTARR_UNDO_BINARY, {"FIRST.UND"}, dir_.path(), kDecember22),
                           {.out = kNullDevice, .err = kNullDevice});
    ASSERT_TRUE(lockTaken());
    const std::string report = readFile(dir_.file("QUINTARR.OUT"));
    const ChildResult kept = quintarr({"30"});
    EXPECT_EQ(kept.exitCode, 3);
    EXPECT_EQ(kept.err, dosText("quintarr: " + heldLockLine(users, namedHolder(undoing.pid(), "quintarr-undo"), true) +
                                "\nERROR opening QUINTARR.OUT\n"));
    EXPECT_EQ(readFile(dir_.file("QUINTARR.OUT")), report);
    node.sendLine("go");
    EXPECT_EQ(undoing.wait(), 1);
    EXPECT_EQ(node.wait(), 0);
  }
  {
    SCOPED_TRACE("an undo while a run waits");
    NodeProcess node({usersPath(), "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024"});
    ASSERT_TRUE(node.waitForLine("ready", 10000));
    ProgramProcess running(quintarrCommand({"30"}, dir_.path(), kDecember22), {.out = kNullDevice, .err = kNullDevice});
    ASSERT_TRUE(lockTaken());
    // Record 1 deleted: the pass waits for record 2 now.
    for (int i = 0; i < 2000 && !isDeleted(recordFromBytes<USERSDATA>(usersFile().substr(0, 1024))); ++i)
      ::usleep(10000);
    const std::string records = usersFile();
    ASSERT_TRUE(isDeleted(recordFromBytes<USERSDATA>(records.substr(0, 1024))));
    const ChildResult kept = undo({"FIRST.UND"});
    EXPECT_EQ(kept.exitCode, 3);
    EXPECT_EQ(kept.out, "");
    EXPECT_EQ(kept.err,
              dosText("quintarr-undo: " + heldLockLine(users, namedHolder(running.pid(), "quintarr"), true) + "\n"));
    EXPECT_TRUE(usersFile() == records) << "the undo that was kept out changed a record";
    node.sendLine("go");
    EXPECT_EQ(running.wait(), 1);
    EXPECT_EQ(node.wait(), 0);
  }
}

TEST_F(Undo, ARunAsRootOpensTheJournalsAsTheOwnerOfTheBbs) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: there is no identity to take";
  // A journal that the BBS user linked to a file only root may read.
  writeBbs(dir_.path(), {user("Old One", "01/01/90", 10, false, false, 1)});
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  TempDir secret;
  std::filesystem::copy_file(dir_.file("QUINTARR.UND"), secret.file("root-only"));
  ASSERT_EQ(::chmod(secret.file("root-only").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(secret.file("root-only").c_str(), dir_.file("LINKED.UND").c_str()), 0);
  giveTree(dir_.path(), kBbsUser, kBbsGroup);
  const auto before = treeSnapshot(dir_.path());
  // The real clock: the pinned clock's preloaded library would meet two users' processes
  // in its shared memory.
  const ChildResult result =
      runProgram(Command{{QUINTARR_UNDO_BINARY, "LINKED.UND"}, {{"TZ", "EST5EDT"}}, dir_.path()});
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_EQ(result.err, "quintarr-undo: cannot read LINKED.UND: Permission denied, running as " + kBbsUserShown +
                            ", "
                            "the owner of the system directory\r\n");
  EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
}

TEST_F(Undo, AFatalEndOfTheDataLayerEndsTheUndoWithItsReasonAndTheFatalStatus) {
  writeBbs(dir_.path(), {user("Old One", "01/01/90", 10, false, false, 1)});
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  writeFile(dir_.file("SYSDAT1.DAT"), "short");
  const std::string purged = usersFile();
  Command command = programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, dir_.path(), kDecember22);
  command.environment.emplace_back("QUINTARR_FATAL_STATUS", "7");
  const ChildResult result = runProgram(command);
  EXPECT_EQ(result.exitCode, 7);
  EXPECT_EQ(result.out, "Possibly Corrupted Data File: " + upperCased(dir_.dosPath()) + "\\SYSDAT1.DAT");
  EXPECT_EQ(result.err.rfind("quintarr-undo: " + dir_.file("SYSDAT1.DAT") + ": ", 0), 0u) << result.err;
  EXPECT_TRUE(usersFile() == purged);
}

// An undo has nothing to undo in a BBS whose files are missing: it creates none of
// them, and ends at the first one missing with the reason, the dry run as the undo.
TEST_F(Undo, AMissingDataFileEndsTheUndoAndNothingIsCreated) {
  const std::string dos = upperCased(dir_.dosPath());
  const struct {
    const char* missing;
    std::string message;
    std::string reason;
  } cases[] = {
      {"SYSDAT2.DAT", "Unable to open: " + dos + "\\SYSDAT2.DAT", kNoSysdat2Here},
      {"MWORK/USERS.SPM", "Unable to open: " + dos + "\\MWORK\\USERS.SPM", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    writeBbs(dir_.path(), {user("Old One", "01/01/90", 10, false, false, 1)});
    ASSERT_EQ(quintarr({"30"}).exitCode, 1);
    std::filesystem::remove(dir_.file(c.missing));
    const auto before = treeSnapshot(dir_.path());
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"QUINTARR.UND"}, {"--dry-run", "QUINTARR.UND"}}) {
      SCOPED_TRACE(testing::PrintToString(args));
      const ChildResult result = undo(args);
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.out, c.message);
      EXPECT_EQ(result.err.rfind("quintarr-undo: " + dir_.file(c.missing) + ": " + c.reason + "\r\n", 0), 0u)
          << result.err;
      EXPECT_TRUE(treeSnapshot(dir_.path()) == before) << "the undo created or changed a file";
    }
  }
}

// A journal to change at byte `at`: a copy of the run's, with one byte turned over.
std::string damaged(std::string journal, size_t at) {
  journal[at] = static_cast<char>(journal[at] ^ 0x01);
  return journal;
}

// A bad command line, or any journal named that cannot be undone exactly, refuses the
// whole command before anything is written: not even a data file that start-up would
// create appears.
TEST_F(Undo, ABadCommandLineOrJournalChangesNothing) {
  writeBbs(dir_.path(),
           {user("Old One", "01/01/90", 10, false, false, 1), user("Old Two", "01/01/90", 10, false, false, 2)});
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  const std::string journal = readFile(dir_.file("QUINTARR.UND"));
  ASSERT_EQ(journal.size(), 128u + 2 * 1032);
  writeFile(dir_.file("ENTRY.UND"), damaged(journal, 128 + 1032 + 500));
  writeFile(dir_.file("HEADER.UND"), damaged(journal, 30));
  writeFile(dir_.file("SHORT.UND"), journal.substr(0, 100));
  writeFile(dir_.file("CUT.UND"), journal.substr(0, 128 + 1032 + 20));
  writeFile(dir_.file("EMPTY.UND"), "");
  ASSERT_EQ(::mkfifo(dir_.file("FIFO.UND").c_str(), 0666), 0);
  std::filesystem::remove(dir_.file("MWORK/USERS.SPM"));  // the start-up would create it
  const auto before = treeSnapshot(dir_.path());
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"QUINTARR.UND", "ENTRY.UND"}, "ENTRY.UND, entry 2: damaged (its CRC does not match); nothing was undone"},
      {{"HEADER.UND"}, "HEADER.UND: the header is damaged (its CRC does not match); nothing was undone"},
      {{"SHORT.UND"}, "SHORT.UND: shorter than the header of an undo journal (100 bytes of 128); nothing was undone"},
      {{"EMPTY.UND"}, "EMPTY.UND: shorter than the header of an undo journal (0 bytes of 128); nothing was undone"},
      {{"CUT.UND"}, "CUT.UND: cut short: it holds 1 of the 2 entries that its header names; nothing was undone"},
      {{"FIFO.UND"}, "FIFO.UND is not a regular file, as every undo journal is; nothing was undone"},
      {{"QUINTARR.OUT"},
       "QUINTARR.OUT is a text file, such as a report of Quintarr (QUINTARR.OUT), not an undo journal; a report cannot "
       "be undone exactly: name the journal that the same run wrote beside it, QUINTARR.UND; nothing was undone"},
      {{"QUINTARR.UND", "MISSING.UND"}, "cannot read MISSING.UND: No such file or directory"},
      // A name's control bytes are shown, so that it cannot make a line of its own.
      {{"MISS\nING\x1B[2J.UND"}, "cannot read MISS\\x0AING\\x1B[2J.UND: No such file or directory"},
      {{"MWORK"}, "MWORK is not a regular file, as every undo journal is; nothing was undone"},
      {{"MWORK/USERS.DAT"}, "MWORK/USERS.DAT is not an undo journal of Quintarr; nothing was undone"},
      {{}, "no journal named; see quintarr-undo --help"},
      {{"--undo", "QUINTARR.UND"}, "unknown option --undo; see quintarr-undo --help"},
      {{"--record", "0", "QUINTARR.UND"},
       "--record needs a record number from 1 to 2147483647, not 0; see quintarr-undo --help"},
      {{"QUINTARR.UND", "--record"}, "--record needs a value; see quintarr-undo --help"},
      {{"--record", "12x", "QUINTARR.UND"},
       "--record needs a record number from 1 to 2147483647, not 12x; see quintarr-undo --help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildResult result = undo(c.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, dosText("quintarr-undo: " + c.err + "\n"));
    EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
  }
  // Help and the version touch nothing either.
  const ChildResult help = undo({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: quintarr-undo [--dry-run] [--quiet] [--record N]... JOURNAL...\n", 0), 0u)
      << help.out;
  const ChildResult version = undo({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "quintarr-undo (Quintarr) 10.1\n");
  EXPECT_TRUE(treeSnapshot(dir_.path()) == before);
}

}  // namespace

namespace {

// The listing is the undo's one record of what it did. A stop signal comes while the
// undo waits for its console, a pipe the test has stopped reading, and the test then
// reads on: the write the signal interrupted is carried on, and every entry the summary
// counts as undone has its line. The summary alone reads like that of an undo that went
// to the end: standard error says which signal stopped it after how many of the entries,
// and the same undo run again finishes the job, to the user file's first bytes.
TEST_F(Undo, AStopWhileTheConsoleLagsIsToldAndASecondUndoFinishesTheJob) {
  constexpr int kUsers = 20000;
  writeBbs(dir_.path(), oldCallers(kUsers));
  const std::string original = usersFile();
  ASSERT_EQ(quintarr({}).exitCode, 1);
  ConsolePipe console;
  ASSERT_TRUE(console.open());
  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  ProgramProcess run(programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, dir_.path(), kDecember22),
                     {.in = kNullDevice, .out = console.writeEnd(), .err = errPipe[1]});
  console.programStarted();
  ::close(errPipe[1]);
  // The entries are undone newest first.
  ASSERT_TRUE(console.readUntil("QUINTARR.UND, record 17000: undeleted", 60000)) << console.text().substr(0, 400);
  ASSERT_TRUE(waitUntilCaught(run.pid(), SIGTERM, 10000));
  ASSERT_TRUE(console.waitUntilFull(run.pid(), 10000));
  run.signal(SIGTERM);
  ASSERT_TRUE(waitUntilDelivered(run.pid(), SIGTERM, 10000));
  console.readToEnd();
  EXPECT_EQ(run.wait(), 128 + SIGTERM);
  std::string err;
  char buffer[512];
  for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
  ::close(errPipe[0]);

  const std::string& shown = console.text();
  int lines = 0;
  for (size_t at = shown.find(": undeleted -- "); at != std::string::npos; at = shown.find(": undeleted -- ", at + 1))
    ++lines;
  const std::string counted = "\r\n\t";
  const size_t counts = shown.find(" undone.\r\n");
  ASSERT_NE(counts, std::string::npos) << shown.substr(shown.size() - std::min<size_t>(shown.size(), 400));
  const size_t number = shown.rfind(counted, counts);
  ASSERT_NE(number, std::string::npos);
  EXPECT_EQ(lines, std::stoi(shown.substr(number + counted.size(), counts - number - counted.size())));
  EXPECT_GE(lines, 3000);
  EXPECT_LT(lines, kUsers);
  EXPECT_EQ(err, "quintarr-undo: stopped by SIGTERM after " + std::to_string(lines) +
                     " of the 20000 entries in the journals named: the summary counts those, the rest were not "
                     "undone; the same undo run again finishes it\r\n");
  EXPECT_FALSE(usersFile() == original) << "the stopped undo went on to the end";

  const ChildResult again = undo({"QUINTARR.UND"});
  EXPECT_EQ(again.exitCode, 1) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_NE(again.out.find(summary(kUsers, kUsers - lines, lines, 0)), std::string::npos)
      << again.out.substr(again.out.size() - std::min<size_t>(again.out.size(), 400));
  EXPECT_TRUE(usersFile() == original) << "the second undo did not finish the job";
}

// A node cut the user file short after the purge: the entries of the records that are
// gone keep their lines, past the end of the user file and left alone, counted on a line
// of their own; the rest are undone, and the status says that something was left alone.
TEST_F(Undo, AnEntryPastTheEndOfTheUserFileIsListedAndLeftAlone) {
  const std::vector<USERSDATA> users = {
      user("Old One", "01/01/90", 10, false, false, 1),
      user("Old Two", "01/01/90", 10, false, false, 2),
      user("Old Three", "01/01/90", 10, false, false, 3),
  };
  writeBbs(dir_.path(), users);
  ASSERT_EQ(quintarr({"30"}).exitCode, 1);
  std::filesystem::resize_file(usersPath(), 1024 + 1000);  // record 2 cut short, record 3 gone
  const std::string cut = usersFile();
  const ChildResult dry = undo({"--dry-run", "QUINTARR.UND"});
  EXPECT_TRUE(usersFile() == cut);
  const ChildResult undone = undo({"QUINTARR.UND"});
  EXPECT_EQ(undone.exitCode, 4) << undone.err;
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(undone.out, runLine("QUINTARR.UND", 3, "DAYS 30, LOWER 0, UPPER 40 (delete mode)") + "\r\n" +
                            dosText("QUINTARR.UND, record 3: past the end of the user file, left alone -- Old Three\n"
                                    "QUINTARR.UND, record 2: past the end of the user file, left alone -- Old Two\n"
                                    "QUINTARR.UND, record 1: undeleted -- Old One\n"
                                    "\nJournal entries read -- 3\n\t1 undone.\n\t0 already as before.\n"
                                    "\t0 changed since the run, left alone.\n"
                                    "\t2 past the end of the user file, left alone.\n\t0 not asked for.\n"));
  EXPECT_TRUE(usersFile() == recordBytes(users[0]) + cut.substr(1024));
  EXPECT_EQ(dry.out, undone.out);
  EXPECT_EQ(dry.exitCode, undone.exitCode);
}

// Each entry's CRC is checked once, when its journal is; a journal that another program
// changes while the undo runs is caught by its change time, not by a second CRC: here an
// entry is rewritten with other bytes in the write rule's tail and a CRC that fits them,
// which would make an undo put those bytes back. The undo holds the first block of
// entries already (records 3000 down to 1985), waits for a node's record meanwhile, and
// stops at the next read, before any older entry: record 10 stays as the purge left it.
TEST_F(Undo, AJournalChangedWhileTheUndoRunsIsNotReadOn) {
  constexpr int kUsers = 3000;
  writeBbs(dir_.path(), oldCallers(kUsers));
  ASSERT_EQ(quintarr({}).exitCode, 1);
  const std::string purged = usersFile();
  NodeProcess node({usersPath(), "lock:2558976:1024", "ready", "wait-line", "unlock:2558976:1024", "wait-line"});
  ASSERT_TRUE(node.waitForLine("ready", 10000));
  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  ProgramProcess run(programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, dir_.path(), kDecember22),
                     {.out = kNullDevice, .err = errPipe[1]});
  ::close(errPipe[1]);
  std::string err;
  char buffer[512];
  ASSERT_TRUE(readUntil(errPipe[0], err, "record 2500 is locked by a node"));
  constexpr size_t kEntry10 = 128 + 9 * sizeof(JournalEntry);
  JournalEntry entry;
  const std::string journal = readFile(dir_.file("QUINTARR.UND"));
  std::memcpy(&entry, journal.data() + kEntry10, sizeof entry);
  ASSERT_EQ(entry.record, 10u);
  std::memset(entry.before.reserved, 0x5A, sizeof entry.before.reserved);
  entry = makeJournalEntry(10, entry.before);
  const int fd = ::open(dir_.file("QUINTARR.UND").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::pwrite(fd, &entry, sizeof entry, kEntry10), static_cast<ssize_t>(sizeof entry));
  ::close(fd);
  node.sendLine("go");
  for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
  ::close(errPipe[0]);
  EXPECT_EQ(run.wait(), 4);
  node.sendLine("end");
  EXPECT_EQ(node.wait(), 0);
  EXPECT_NE(err.find("quintarr-undo: cannot read QUINTARR.UND: it changed while this undo was reading it; its older "
                     "entries were not undone\r\n"),
            std::string::npos)
      << err;
  const std::string after = usersFile();
  const size_t done = 1984 * sizeof(USERSDATA);
  EXPECT_TRUE(after.compare(0, done, purged, 0, done) == 0) << "an entry older than the change was undone";
  EXPECT_TRUE(after.substr(done) == recordsBytes(oldCallers(kUsers)).substr(done));
}

}  // namespace
