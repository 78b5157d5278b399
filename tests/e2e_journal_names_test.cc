// The two journals a BBS keeps: QUINTARR.UND, the journal of the last run that changed a
// record, and QUINTARR.UN1, the one before it. A run that changes nothing leaves both as
// they were; a run that cannot write its journal's header leaves them, and the report,
// byte for byte; a run held in its pass keeps its journal whatever a second run does; and
// a run killed at any step of its first change leaves journals that the next run and an
// undo put together again, to the original bytes.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "datafile/undo_journal.h"
#include "host/host.h"
#include "purge/run_driver.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/journal_files.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/recording_host.h"
#include "tests/support/region_lock.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr const char* kNames[] = {"QUINTARR.UND", "QUINTARR.UN1", "QUINTARR.UNN", "QUINTARR.OUT"};

// What each of the journals' names and the report hold: its bytes, or absent.
std::map<std::string, std::optional<std::string>> namesIn(const TempDir& dir) {
  std::map<std::string, std::optional<std::string>> held;
  for (const char* name : kNames)
    held[name] = pathExists(dir.file(name)) ? std::optional<std::string>(readFile(dir.file(name))) : std::nullopt;
  return held;
}

// Waits (a hundredth of a second at a time, 20 s at most) until `done` holds.
bool within20Seconds(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class JournalNames : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  ChildResult run(const std::vector<std::string>& args, int64_t now = kDecember22) {
    return runProgram(quintarrCommand(args, dir_.path(), now));
  }
  ChildResult undo(const std::vector<std::string>& args) {
    return runProgram(programCommand(QUINTARR_UNDO_BINARY, args, dir_.path(), kDecember22));
  }
  std::string users() const { return readFile(path("MWORK/USERS.DAT")); }

  TempDir dir_{false};
};

// The mistake the README warns of: `quintarr 30` where 365 was meant, then the run with
// 365 that changes nobody. The 30-day purge is still undone exactly from QUINTARR.UND.
TEST_F(JournalNames, ARunThatChangesNothingKeepsTheUndoOfTheLastRunThatDid) {
  std::vector<USERSDATA> people;
  for (int i = 1; i <= 16; ++i)
    people.push_back(makeUser("Summer Caller " + std::to_string(i), "09/01/126", 10, false, false));
  people.push_back(makeUser("Recent Caller", "12/20/126", 10, false, false));
  people.push_back(makeUser("Sysop", "01/01/90", 99, false, false));
  writeBbs(dir_.path(), people);
  const std::string original = users();

  const ChildResult mistake = run({"30"});
  ASSERT_EQ(mistake.exitCode, 1) << mistake.err;
  ASSERT_NE(mistake.out.find("\t16 new deletions.\r\n"), std::string::npos) << mistake.out;
  const std::string journal = readFile(path("QUINTARR.UND"));
  ASSERT_EQ(readJournal(journal).entries.size(), 16u);

  const ChildResult meant = run({"365"});
  EXPECT_EQ(meant.exitCode, 0) << meant.err;
  EXPECT_EQ(meant.err, "");
  EXPECT_EQ(readFile(path("QUINTARR.UND")), journal) << "the run that changed nothing took the undo away";
  EXPECT_FALSE(pathExists(path("QUINTARR.UN1")));
  EXPECT_FALSE(pathExists(path("QUINTARR.UNN"))) << "the new journal of a run that changed nothing stayed";
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), "") << "the report is the last run's, which changed nobody";

  const ChildResult dryUndo = undo({"--dry-run", "QUINTARR.UND"});
  EXPECT_EQ(dryUndo.exitCode, 1) << dryUndo.err;
  EXPECT_EQ(users(), readFile(path("MWORK/USERS.DAT")));
  const ChildResult undone = undo({"QUINTARR.UND"});
  EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
  EXPECT_TRUE(users() == original) << "the 30-day purge was not undone exactly";
}

// Two runs that both change: QUINTARR.UN1 is the first one's journal, QUINTARR.UND the
// second's, and the two undone together give the original bytes. A third run that
// changes pushes the first one's out, so the two kept undo the last two runs.
TEST_F(JournalNames, TwoRunsThatChangeAreUndoneTogether) {
  writeBbs(dir_.path(), {makeUser("Spring Caller", "03/01/126", 10, false, false),
                         makeUser("Autumn Caller", "11/01/126", 10, false, false),
                         makeUser("Recent Caller", "12/20/126", 10, false, false),
                         makeUser("Spring Caller Two", "04/01/126", 20, false, false)});
  const std::string original = users();
  ASSERT_EQ(run({"100"}).exitCode, 1);
  const std::string first = readFile(path("QUINTARR.UND"));
  const std::string afterFirst = users();
  ASSERT_EQ(readJournal(first).entries.size(), 2u);
  ASSERT_EQ(run({"30"}).exitCode, 1);
  EXPECT_EQ(readFile(path("QUINTARR.UN1")), first);
  ASSERT_EQ(readJournal(readFile(path("QUINTARR.UND"))).entries.size(), 1u);
  EXPECT_FALSE(pathExists(path("QUINTARR.UNN")));

  // Both undone, oldest first; then the two runs again, and a third that undeletes.
  const ChildResult both = undo({"QUINTARR.UN1", "QUINTARR.UND"});
  EXPECT_EQ(both.exitCode, 1) << both.out << both.err;
  EXPECT_TRUE(users() == original) << "the two runs were not undone to the original bytes";

  ASSERT_EQ(run({"100"}).exitCode, 1);
  ASSERT_EQ(run({"30"}).exitCode, 1);
  const std::string second = readFile(path("QUINTARR.UND"));
  // An hour later: the undeletion of a user whose write-rule bytes are zero fits either
  // order of the two runs, so that only their start times can tell it.
  ASSERT_EQ(run({"0"}, kDecember22 + 3600).exitCode, 1);
  EXPECT_EQ(readFile(path("QUINTARR.UN1")), second);
  const ChildResult lastTwo = undo({"QUINTARR.UN1", "QUINTARR.UND"});
  EXPECT_EQ(lastTwo.exitCode, 1) << lastTwo.out << lastTwo.err;
  EXPECT_TRUE(users() == afterFirst) << "the last two runs were not undone to what the first one left";
}

// A run held in its pass by a node that keeps a record locked, and a second run, real or
// dry, started meanwhile: whatever the second does, the first one's journal stays as it
// is, under its temporary name when the node holds the record of its first change, and
// as QUINTARR.UND when it holds a later one. Once the node lets go, the first run ends,
// and its journal undoes it exactly.
TEST_F(JournalNames, ASecondRunLeavesTheJournalOfARunHeldInItsPass) {
  for (const int held : {1, 3}) {
    SCOPED_TRACE("the node holds record " + std::to_string(held));
    for (const char* name : kNames) ::unlink(path(name).c_str());
    writeBbs(dir_.path(), oldCallers(4));
    const std::string original = users();
    writeFile(path("QUINTARR.UND"), "last night's journal");
    RegionHolder node(path("MWORK/USERS.DAT"), (held - 1) * 1024, 1024);
    ASSERT_TRUE(node.held());
    ProgramProcess first(quintarrCommand({}, dir_.path(), kDecember22), {.out = kNullDevice, .err = kNullDevice});
    // In its pass, at the held record: its journal made, and as far as the records before.
    const std::string where = held == 1 ? "QUINTARR.UNN" : "QUINTARR.UND";
    const size_t size = kJournalHeaderSize + static_cast<size_t>(held - 1) * kJournalEntrySize;
    ASSERT_TRUE(within20Seconds([&] { return pathExists(path(where)) && readFile(path(where)).size() == size; }));
    const auto during = namesIn(dir_);

    const ChildResult second = run({});
    EXPECT_EQ(second.exitCode, 3);
    EXPECT_NE(second.err.find("Another run is working on this BBS's user file"), std::string::npos) << second.err;
    EXPECT_EQ(namesIn(dir_), during);
    const ChildResult dry = run({"--dry-run"});
    EXPECT_EQ(namesIn(dir_), during);
    static_cast<void>(dry);

    node.release();
    EXPECT_EQ(first.wait(), 1);
    EXPECT_FALSE(pathExists(path("QUINTARR.UNN")));
    EXPECT_EQ(readFile(path("QUINTARR.UN1")), "last night's journal");
    EXPECT_EQ(readJournal(readFile(path("QUINTARR.UND"))).entries.size(), 4u);
    const ChildResult undone = undo({"QUINTARR.UND"});
    EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
    EXPECT_TRUE(users() == original);
  }
}

// The journal's header cannot be written: a full disk, a file size limit below it (none
// at all, or less than the header's 128 bytes), or the host's write failing. The run
// ends with status 3 and the reason, and the report and both journals of the nights
// before are byte for byte as they were, with no new journal left beside them.
TEST(JournalHeaderFailure, LeavesTheReportAndBothJournalsAsTheyWere) {
  const struct {
    const char* name;
    const char* limit;  // prlimit's --fsize; null: none
    bool fullDisk;
    std::optional<Fault> fault;  // through the host seam, in this process's child
    const char* reason;          // after "could not write its header: "
  } cases[] = {
      {"a full tmpfs", nullptr, true, std::nullopt, "No space left on device"},
      {"no file size at all", "0", false, std::nullopt, "File too large"},
      {"a file size limit of 100 bytes", "100", false, std::nullopt, "File too large"},
      {"a disk that is full, as the host tells it", nullptr, false, fails('W', ENOSPC).only(1),
       "No space left on device"},
      {"a write the host cuts short", nullptr, false, fallsShort('W', 100).only(1), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SmallFileSystem> tmpfs;
    std::optional<TempDir> plain;
    if (c.fullDisk) {
      tmpfs.emplace("size=256k");
      if (!tmpfs->mounted()) {
        std::cout << "[ SKIPPED  ] " << c.name << ": a tmpfs cannot be mounted here (not root?)\n";
        continue;
      }
    } else {
      plain.emplace(false);
    }
    const TempDir& dir = tmpfs ? tmpfs->dir() : *plain;
    writeBbs(dir.path(), oldCallers(3));
    writeFile(dir.file("QUINTARR.OUT"), " Old Caller 1 deleted (level 10), last call: 01/01/90\r\n");
    writeFile(dir.file("QUINTARR.UND"), "last night's journal");
    writeFile(dir.file("QUINTARR.UN1"), "the journal of the night before");
    const std::string original = readFile(dir.file("MWORK/USERS.DAT"));
    if (c.fullDisk) {
      // Filled to the last block: the journal can be made, but takes no byte.
      const int filler = ::open(dir.file("FILLER").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const std::string block(4096, 'x');
      while (::write(filler, block.data(), block.size()) > 0) {
      }
      while (::write(filler, block.data(), 1) > 0) {
      }
      ::close(filler);
    }
    const auto before = namesIn(dir);
    ChildResult result;
    if (c.fault) {
      const Fault fault = *c.fault;
      result = runInChild([&] {
        if (::chdir(dir.path().c_str()) != 0) std::_Exit(100);
        RecordingHost calls;
        calls.setFaults({fault});
        char program[] = "quintarr";
        char* argv[] = {program, nullptr};
        std::exit(runQuintarr(1, argv));
      });
    } else {
      Command command = quintarrCommand({}, dir.path(), kDecember22);
      if (c.limit) command.argv.insert(command.argv.begin(), {"/usr/bin/prlimit", std::string("--fsize=") + c.limit});
      result = runProgram(command);
    }
    EXPECT_EQ(namesIn(dir), before) << "the report or a journal changed";
    EXPECT_TRUE(readFile(dir.file("MWORK/USERS.DAT")) == original);
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    const std::string told =
        "ERROR opening QUINTARR.UND\r\nquintarr: " + dir.file("QUINTARR.UNN") + ": could not write its header: ";
    EXPECT_EQ(result.err.rfind(told, 0), 0u) << result.err;
    if (c.reason) {
      EXPECT_EQ(result.err, told + c.reason + "\r\n");
    }
  }
}

// A run killed (SIGKILL) at each step of its first change, in a child with the recording
// host, which stops it just before the call named. The run before it changed a record
// and left its journal as QUINTARR.UND. Right after the kill, that journal is under one
// of the three names, whole; the next run finds it and keeps it as QUINTARR.UN1 beside its
// own; and an undo of the two gives the original bytes, unless the killed run had
// written its record (then three runs changed, and the two journals kept undo the last
// two). Once as on a file system with RENAME_EXCHANGE, and once as on one without.
TEST_F(JournalNames, AKillAtEachStepOfTheFirstChangeLosesNoJournal) {
  const std::vector<USERSDATA> people = {
      makeUser("Old Ten", "01/01/90", 10, false, false),
      makeUser("Old Thirty", "01/01/90", 30, false, false),
      makeUser("Recent Thirty", "12/31/137", 30, false, false),
      makeUser("Old Thirty Two", "01/01/90", 32, false, false),
  };
  const struct {
    const char* step;
    bool exchange;  // the file system has RENAME_EXCHANGE
    char call;      // the call before which the run is killed: W writeAt, E renameAt, U unlock
    int number;     // its number (W: 1 is the header; U: the first after the record's write)
    // Right after the kill: what QUINTARR.UND, QUINTARR.UN1 and QUINTARR.UNN are: the
    // last run's journal ("last"), the killed run's ("killed"), or absent ("").
    const char* und;
    const char* un1;
    const char* unn;
    bool recordWritten;
  } cases[] = {
      {"before the first entry", true, 'W', 2, "last", "", "killed", false},
      {"after the first entry", true, 'E', 1, "last", "", "killed", false},
      {"after the exchange", true, 'E', 2, "killed", "", "last", false},
      {"after the renames", true, 'W', 3, "killed", "last", "", false},
      {"after the record", true, 'U', 0, "killed", "last", "", true},
      {"after the exchange that is not there", false, 'E', 2, "last", "", "killed", false},
      {"between the two renames", false, 'E', 3, "", "last", "killed", false},
      {"after the two renames", false, 'W', 3, "killed", "last", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    for (const char* name : kNames) ::unlink(path(name).c_str());
    writeBbs(dir_.path(), people);
    const std::string original = users();
    ASSERT_EQ(run({"365", "0", "20"}).exitCode, 1);
    const std::string last = readFile(path("QUINTARR.UND"));
    const std::string afterLast = users();

    const auto step = c;
    const ChildResult killed = runInChild([&] {
      if (::chdir(dir_.path().c_str()) != 0) std::_Exit(100);
      static RecordingHost* calls = nullptr;
      calls = new RecordingHost;  // lives until the kill
      // A minute before the runs around it, as the clock of their journals says.
      host.now = [] { return kDecember22 - 60; };
      if (!step.exchange) calls->setFaults({fails('E', EINVAL).only(1)});
      static char call = 0;
      static int number = 0;
      call = step.call;
      number = step.number;
      for (const char kind : {'W', 'E'})
        calls->beforeCall(kind, [kind](int made) {
          if (call == kind && made == number) ::kill(::getpid(), SIGKILL);
        });
      // The unlock of the first record written (the header, the entry, the record: three
      // writes).
      calls->beforeCall('U', [](int) {
        if (call == 'U' && calls->callsOf('W') >= 3) ::kill(::getpid(), SIGKILL);
      });
      char program[] = "quintarr";
      char a1[] = "365", a2[] = "0", a3[] = "40";
      char* argv[] = {program, a1, a2, a3, nullptr};
      std::exit(runQuintarr(4, argv));
    });
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
    const std::map<std::string, std::string> expected = {
        {"QUINTARR.UND", c.und}, {"QUINTARR.UN1", c.un1}, {"QUINTARR.UNN", c.unn}};
    for (const auto& [name, what] : expected) {
      SCOPED_TRACE(name);
      const std::string what_ = what;
      if (what_.empty()) {
        EXPECT_FALSE(pathExists(path(name)));
      } else if (what_ == "last") {
        EXPECT_TRUE(pathExists(path(name)) && readFile(path(name)) == last);
      } else {
        ASSERT_TRUE(pathExists(path(name)));
        const JournalRead journal = readJournal(readFile(path(name)));
        EXPECT_TRUE(journal.headerIntact);
        EXPECT_EQ(journal.passEnd, 0u);
        EXPECT_LE(journal.entries.size(), 1u);
      }
    }
    EXPECT_EQ(users() != afterLast, c.recordWritten);

    // The next run, which changes what the killed one would have, and an undo of both
    // journals kept.
    const ChildResult next = run({"365", "0", "40"});
    EXPECT_EQ(next.exitCode, 1) << next.err;
    EXPECT_FALSE(pathExists(path("QUINTARR.UNN")));
    if (!c.recordWritten) {
      EXPECT_EQ(readFile(path("QUINTARR.UN1")), last) << "the last run's journal is lost";
    }
    const ChildResult undone = undo({"QUINTARR.UN1", "QUINTARR.UND"});
    EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
    EXPECT_TRUE(users() == (c.recordWritten ? afterLast : original)) << undone.out << undone.err;
  }
}

// What the run does with its journal's descriptor, in order, as the recording host saw
// it, in a child: a run that changes two records. The header, the two entries, the
// number of entries and how the pass ended; then one flush, after all of them; then the
// cached pages dropped and the header and the last entry read back from the disk.
TEST_F(JournalNames, TheJournalIsFlushedOnceAfterItsLastWriteAndReadBack) {
  writeBbs(dir_.path(),
           {makeUser("Old Caller", "01/01/90", 10, false, false), makeUser("Sysop", "01/01/90", 99, false, false),
            makeUser("Other Old Caller", "01/01/90", 10, false, false)});
  const ChildResult result = runInChild([&] {
    if (::chdir(dir_.path().c_str()) != 0) std::_Exit(100);
    static RecordingHost* calls = nullptr;
    calls = new RecordingHost;
    std::atexit([] {
      int journal = -1;
      for (const OpenCall& open : calls->opens())
        if (open.name == "QUINTARR.UNN" && (open.flags & O_CREAT) != 0) journal = open.result;
      std::string seen = "\njournal";
      for (const FileCall& call : calls->fileCalls())
        if (call.fd == journal)
          seen += " " + std::string(1, call.call) +
                  (call.call == 'W' || call.call == 'R' ? std::to_string(call.offset) + "+" + std::to_string(call.size)
                                                        : "");
      std::printf("%s\n", seen.c_str());
    });
    char program[] = "quintarr";
    char* argv[] = {program, nullptr};
    std::exit(runQuintarr(1, argv));
  });
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.out.find("\njournal W0+128 W128+1032 W1160+1032 W64+8 J B R0+128 R1160+1032\n"), std::string::npos)
      << result.out;
}

// A file system that loses a write it acknowledged (a FUSE file system has lost journals
// so): the read back after the flush finds the journal not as written, and the run says
// so and ends with status 3, its records changed and reported.
TEST_F(JournalNames, AJournalThatTheDiskLostPartOfIsTold) {
  const struct {
    const char* name;
    int write;  // the journal's write that is lost: 1 the header, 2 and 3 the entries, 4 the end
    std::string told;
  } cases[] = {
      {"the number of entries", 4,
       "its header, read back from the disk after the flush, is not what was written: the file system did not keep "
       "the journal as it said, or does not give it back so; keep a copy of the user file"},
      {"the last entry", 3,
       "its last entry (record 3) could not be read back after the flush to the disk (the file is shorter than what "
       "was written); keep a copy of the user file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : kNames) ::unlink(path(name).c_str());
    writeBbs(dir_.path(),
             {makeUser("Old Caller", "01/01/90", 10, false, false), makeUser("Sysop", "01/01/90", 99, false, false),
              makeUser("Other Old Caller", "01/01/90", 10, false, false)});
    // The journal's writes are the first, third, fourth and sixth of the run: its header,
    // then entry and record for each of the two changes, then the end.
    const int write = std::map<int, int>{{1, 1}, {2, 2}, {3, 4}, {4, 6}}.at(c.write);
    const ChildResult result = runInChild([&] {
      if (::chdir(dir_.path().c_str()) != 0) std::_Exit(100);
      RecordingHost calls;
      Fault lost = losesWrites().only(write);
      calls.setFaults({lost});
      char program[] = "quintarr";
      char* argv[] = {program, nullptr};
      std::exit(runQuintarr(1, argv));
    });
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    EXPECT_NE(result.out.find("\t2 new deletions.\r\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "quintarr: " + path("QUINTARR.UND") + ": " + c.told + "\r\n");
  }
}

// The text with every mention of the directory dir taken out, so that two runs in two
// directories can be compared.
std::string without(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<BBS>");
  return text;
}

// The system directory of a test, made immutable by a row and made mutable again at the
// end, whatever the test did, so that it can be removed.
struct MutableAgain {
  std::string dir;
  ~MutableAgain() {
    if (!dir.empty()) {
      const std::string command = "chattr -i -a '" + dir + "' '" + dir + "/QUINTARR.UND' 2>/dev/null";
      static_cast<void>(std::system(command.c_str()));
    }
  }
};

// The journals' names cannot be moved, or not made, for real (each row skipped with its
// reason where the host cannot make its condition; an append-only QUINTARR.UND, and an
// append-only directory, are rows of the dry run's table of the kernel's refusals). Where the renames at the first
// change are refused, the real run leaves that record as it was, stops there and ends
// with status 3, the reason and the journals as they were; where the directory takes no
// new file, it writes the last journal in place, told. The dry run ends where the real
// run ends, with the same standard output and status, and writes nothing.
TEST(JournalRenamesRefused, TheDryRunEndsWhereTheRealRunDoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: to give the files to other users and to set attributes";
  const std::vector<USERSDATA> people = {makeUser("Old Caller", "01/01/90", 10, false, false),
                                         makeUser("Other Old Caller", "01/01/90", 10, false, false)};
  const struct {
    const char* what;
    // Makes the condition in dir, the BBS user's tree with its last journal; false when
    // the host cannot.
    bool (*prepare)(const std::string& dir);
    int status;
    const char* realSays;  // on standard error
  } cases[] = {
      {"a sticky system directory with another user's QUINTARR.UND",
       [](const std::string& dir) {
         return ::chown((dir + "/QUINTARR.UND").c_str(), 65534, 65534) == 0 && ::chown(dir.c_str(), 0, 0) == 0 &&
                ::chmod(dir.c_str(), 01777) == 0;
       },
       3,
       "quintarr: <BBS>/QUINTARR.UND: the journals could not be renamed (QUINTARR.UND: Operation not permitted), so "
       "record 1 was left as it was and the pass stopped there, with no record changed; the journals are as they "
       "were\r\n"},
      {"an immutable system directory",
       [](const std::string& dir) {
         writeFile(dir + "/QUINTARR.OUT", "");
         return ::chown((dir + "/QUINTARR.OUT").c_str(), kBbsUser, kBbsGroup) == 0 &&
                std::system(("chattr +i '" + dir + "' 2>/dev/null").c_str()) == 0;
       },
       1,
       "quintarr: <BBS>/QUINTARR.UND: the system directory lets no name in it be moved (Operation not permitted), "
       "so that a new journal could not take its name: QUINTARR.UND is cut and written in place, and no QUINTARR.UN1 "
       "is kept of the journal it held\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir real, dry, bin;
    MutableAgain realAgain{real.path()}, dryAgain{dry.path()};
    bool made = true;
    for (const std::string& dir : {real.path(), dry.path()}) {
      writeBbs(dir, people);
      writeFile(dir + "/QUINTARR.UND", "last night's journal");
      giveTree(dir, kBbsUser, kBbsGroup);
      made = made && c.prepare(dir);
    }
    if (!made) {
      std::cout << "[ SKIPPED  ] " << c.what << ": this host cannot make it\n";
      continue;
    }
    const std::string originalUsers = readFile(real.file("MWORK/USERS.DAT"));
    std::vector<ChildResult> results;
    for (const std::string& dir : {real.path(), dry.path()}) {
      std::vector<std::string> args = {"30"};
      if (dir == dry.path()) args.push_back("--dry-run");
      const std::optional<Command> command = unprivileged(
          Command{quintarrCommand(args, dir, kDecember22).argv, {{"TZ", "EST5EDT"}}, dir}, bin.file("bin"));
      if (!command) GTEST_SKIP() << "running as root without setpriv: privileges cannot be dropped";
      results.push_back(runProgram(*command));
    }
    const ChildResult& realRun = results[0];
    const ChildResult& dryRun = results[1];
    EXPECT_EQ(realRun.exitCode, c.status) << realRun.out << realRun.err;
    EXPECT_EQ(without(realRun.err, real.path()), c.realSays);
    if (c.status == 3) {
      EXPECT_TRUE(readFile(real.file("MWORK/USERS.DAT")) == originalUsers) << "a record was written";
      EXPECT_EQ(readFile(real.file("QUINTARR.UND")), "last night's journal");
      EXPECT_FALSE(pathExists(real.file("QUINTARR.UNN")));
    }
    EXPECT_EQ(without(dryRun.out, dry.path()), without(realRun.out, real.path()));
    EXPECT_EQ(dryRun.exitCode, realRun.exitCode);
    EXPECT_EQ(readFile(dry.file("QUINTARR.UND")), "last night's journal");
    EXPECT_FALSE(pathExists(dry.file("QUINTARR.UNN")));
  }
}

// The same through the host seam, as any user: the real run's first rename refused, and
// the dry run's look at a sticky directory whose QUINTARR.UND belongs to another user
// than the one the run is.
TEST(JournalRenamesRefused, TheDryRunEndsWhereTheRealRunDoesThroughTheSeam) {
  TempDir real(false), dry(false);
  const std::vector<USERSDATA> people = {makeUser("Recent Caller", "12/20/126", 10, false, false),
                                         makeUser("Old Caller", "01/01/90", 10, false, false)};
  std::vector<ChildResult> results;
  for (const TempDir* dir : {&real, &dry}) {
    writeBbs(dir->path(), people);
    writeFile(dir->file("QUINTARR.UND"), "last night's journal");
    ASSERT_EQ(::chmod(dir->path().c_str(), 01777), 0);
    const bool dryRun = dir == &dry;
    results.push_back(runInChild([&] {
      if (::chdir(dir->path().c_str()) != 0) std::_Exit(100);
      RecordingHost calls;
      // Neither the directory's owner nor the journal's, in both runs: a run as root
      // refuses a system directory that others may write.
      calls.actAsUser(::geteuid() + 4242);
      if (!dryRun) calls.setFaults({fails('E', EPERM).only(1)});
      char program[] = "quintarr";
      char option[] = "--dry-run";
      char* argv[] = {program, option, nullptr};
      std::exit(runQuintarr(dryRun ? 2 : 1, dryRun ? argv : (argv[1] = nullptr, argv)));
    }));
  }
  const ChildResult& realRun = results[0];
  const ChildResult& dryRun = results[1];
  EXPECT_EQ(realRun.exitCode, 3) << realRun.out << realRun.err;
  EXPECT_NE(realRun.out.find("\r1 - Recent Caller"), std::string::npos) << realRun.out;
  EXPECT_EQ(realRun.out.find("Old Caller deleted"), std::string::npos) << realRun.out;
  EXPECT_EQ(readFile(real.file("QUINTARR.UND")), "last night's journal");
  EXPECT_FALSE(pathExists(real.file("QUINTARR.UNN")));
  EXPECT_EQ(dryRun.out, realRun.out);
  EXPECT_EQ(dryRun.exitCode, realRun.exitCode);
  EXPECT_NE(without(dryRun.err, dry.path()).find(without(realRun.err, real.path())), std::string::npos) << dryRun.err;
}

// A FAT file system through FUSE (fusefat), which does not always give back what it
// acknowledged as written: the run never tells success over a journal that is not what
// it wrote. The journal is read after the run as quintarr-undo would read it, through the
// same mount: the run ends as its pass did (1, users changed) only where it is whole;
// otherwise, and wherever its own read back after the flush found the journal otherwise
// (on the run's own descriptor, fusefat has given back bytes of another place of the
// file), it says so, status 3. Skipped, with the reason, where FUSE or the tools are not
// there.
TEST(JournalOnFuse, AJournalTheFileSystemLostPartOfIsNeverTakenForSuccess) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be used here";
  if (::access("/usr/bin/fusefat", X_OK) != 0 || ::access("/usr/sbin/mkfs.fat", X_OK) != 0 ||
      ::access("/usr/bin/fusermount", X_OK) != 0)
    GTEST_SKIP() << "fusefat, mkfs.fat (dosfstools) or fusermount is not installed";
  TempDir dir(false);
  const std::string image = dir.file("fat.img");
  const std::string bbs = dir.file("bbs");
  ASSERT_EQ(::mkdir(bbs.c_str(), 0755), 0);
  const std::string mount = "/usr/bin/fusefat -o rw+ '" + image + "' '" + bbs + "' > /dev/null 2>&1";
  const std::string unmount = "/usr/bin/fusermount -u '" + bbs + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(("truncate -s 8M '" + image + "' && /usr/sbin/mkfs.fat '" + image + "' > /dev/null").c_str()),
            0);
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "fusefat could not mount a FAT image here";
  struct Unmounted {
    std::string command;
    ~Unmounted() { static_cast<void>(std::system(command.c_str())); }
  } unmounted{unmount};
  writeBbs(bbs, oldCallers(16));
  const std::string original = readFile(bbs + "/MWORK/USERS.DAT");
  const ChildResult result = runProgram(quintarrCommand({}, bbs, kDecember22));

  const JournalRead journal = readJournal(readFile(bbs + "/QUINTARR.UND"));
  const std::string users = readFile(bbs + "/MWORK/USERS.DAT");
  const bool whole = journal.headerIntact && journal.passEnd == 1 && journal.cutShortBytes == 0 &&
                     journal.entryCount == journal.entries.size() && journal.entries.size() == 16 &&
                     journalCoversChanges(journal, original, users).empty();
  std::printf("the journal read from the FAT file system is %s; the run ended with %d\n",
              whole ? "whole" : "not as written", result.exitCode);
  if (result.exitCode == 1) {
    EXPECT_TRUE(whole) << "the run took the file system's word";
  } else {
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    EXPECT_NE(result.err.find(bbs + "/QUINTARR.UND: its "), std::string::npos) << result.err;
  }
}

}  // namespace
