// The run lock among real processes and real users: a lock file that only those who may
// write the user file can hold, its holder named, the dry run's look beside each kind of
// holder, the fallback to the directory where no lock file can be made, a lock file
// removed under a run, and two system directories that share one MWORK. Where a test
// needs other users it runs as root and gives them the BBS; without root it says so and
// is skipped (the in-process tests of tests/run_lock_test.cc reach the same branches
// through the host seam).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/flock_holder.h"
#include "tests/support/node_process.h"
#include "tests/support/output_file.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"

namespace {

// Waits up to 20 s for `done`; whether it came.
bool within20Seconds(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The state letter of a process, as /proc/PID/stat gives it ('T' stopped); 0 when gone.
char processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Users of the host for the tests that need several: the BBS user, a second sysop and
// somebody who may only read.
const RunAs kGames{kBbsUser, kBbsGroup, {}};
const RunAs kMan{6, 12, {kBbsGroup}};  // man, also in the BBS's group
const RunAs kNobodyWhoMayRead{65534, 65534, {kBbsGroup}};

class RunLockRuns : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string stored(const std::string& relative) const { return upperCased(dir_.dosPath()) + "\\" + relative; }
  std::string lockFile() const { return path("MWORK/QUINTARR.LCK"); }
  // Quintarr as the BBS user where the test is root, on the real clock (the pinned
  // clock's preloaded library would meet two users' processes in its shared memory).
  Command quintarr(const std::vector<std::string>& arguments = {}, const std::string& directory = "") const {
    Command command{{QUINTARR_BINARY}, {{"TZ", "EST5EDT"}}, directory.empty() ? dir_.path() : directory};
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    return *unprivileged(command, scratch_.file("bin"));
  }
  Command as(const RunAs& who, Command command) const {
    const std::optional<Command> run = runAsUser(std::move(command), who, scratch_.file("bin"));
    return run ? *run : Command{};
  }
  Command nodeAs(const RunAs& who, const std::vector<std::string>& steps) const { return as(who, nodeCommand(steps)); }
  // Whether the lock file is there and some process holds its lock.
  bool lockFileHeld() const { return pathExists(lockFile()) && !canFlockNow(lockFile()); }
  // Runs a command that is to be kept out, which ends at once; one that was let in waits
  // for the node beside the run that holds the lock, and is killed after 20 s (its exit
  // code then tells the signal).
  ChildResult runToBeKeptOut(const Command& command) const {
    Capture out(scratch_.file("kept-out")), err(scratch_.file("kept-err"));
    ProgramProcess run(command, {.out = out.fd(), .err = err.fd()});
    if (!within20Seconds([&] { return run.ended(); })) {
      ADD_FAILURE() << "the run was let in beside the run that holds the lock";
      run.kill();
    }
    return ChildResult{run.wait(), out.text(), err.text()};
  }

  TempDir dir_{false};
  TempDir scratch_{false};  // the test's own files, outside the BBS
};

void skipUnlessRoot() {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run the programs as several users of the host";
}

// The mend for anyone who may list MWORK skipping every night: uid 65534, who may read
// MWORK and (in its group) the 0640 USERS.DAT but write nothing, holds a flock on MWORK
// and tries QUINTARR.LCK, before the lock file exists and after; the run goes on both
// times, and so does the dry run's prediction.
TEST_F(RunLockRuns, AnyoneWhoMayOnlyReadTheUserFileCannotKeepARunOut) {
  skipUnlessRoot();
  writeBbs(dir_.path(), oldCallers(3));
  giveTree(dir_.path(), kBbsUser, kBbsGroup);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(path("MWORK/USERS.DAT").c_str(), 0640), 0);
  ASSERT_EQ(::chmod(path("MWORK").c_str(), 0755), 0);
  for (const bool lockFileThere : {false, true}) {
    SCOPED_TRACE(lockFileThere ? "the lock file there" : "no lock file yet");
    NodeProcess reader(nodeAs(kNobodyWhoMayRead,
                              {"-", "try-flock:" + path("MWORK"), "try-flock:" + lockFile(), "ready", "wait-line"}));
    ASSERT_EQ(reader.readLine(10000), std::optional<std::string>("flocked"));
    ASSERT_EQ(reader.readLine(10000), std::optional<std::string>(lockFileThere ? "refused: Permission denied"
                                                                               : "refused: No such file or directory"));
    ASSERT_TRUE(reader.waitForLine("ready", 10000));
    const ChildResult dry = runProgram(quintarr({"-n"}));
    EXPECT_EQ(dry.exitCode, lockFileThere ? 0 : 1) << dry.err;
    EXPECT_EQ(pathExists(lockFile()), lockFileThere) << "the dry run made the lock file";
    const ChildResult real = runProgram(quintarr());
    EXPECT_EQ(real.exitCode, lockFileThere ? 0 : 1) << real.err;
    EXPECT_EQ(real.err, "");
    if (!lockFileThere) {
      EXPECT_EQ(dry.out, real.out);
    }
    EXPECT_EQ(permissionBitsAt(lockFile()), 0600u);
    EXPECT_EQ(entryAt(lockFile()).st_uid, kBbsUser);
    EXPECT_EQ(entryAt(lockFile()).st_gid, kBbsGroup);
    EXPECT_EQ(reader.wait(), 0);
  }
}

// A run that holds the lock while a node holds a record, stopped (kill -STOP), is named
// as a stopped run by the run it keeps out, and by the dry run, which predicts that end.
TEST_F(RunLockRuns, AStoppedRunThatHoldsTheLockIsNamedAsStopped) {
  writeBbs(dir_.path(), oldCallers(3));
  if (::geteuid() == 0) giveTree(dir_.path(), kBbsUser, kBbsGroup);
  NodeProcess node({path("MWORK/USERS.DAT"), "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024"});
  ASSERT_TRUE(node.waitForLine("ready", 10000));
  ProgramProcess first(quintarr(), {.out = kNullDevice, .err = kNullDevice});
  ASSERT_TRUE(within20Seconds([&] { return lockFileHeld(); }));
  first.signal(SIGSTOP);
  ASSERT_TRUE(within20Seconds([&] { return processState(first.pid()) == 'T'; }));
  const std::string report = readFile(path("QUINTARR.OUT"));

  const ChildResult kept = runToBeKeptOut(quintarr());
  EXPECT_EQ(kept.exitCode, 3);
  EXPECT_EQ(kept.err,
            "quintarr: " + heldLockLine(stored("MWORK\\USERS.DAT"), namedHolder(first.pid(), "quintarr", true), true) +
                "\r\nERROR opening QUINTARR.OUT\r\n");
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), report);
  const ChildResult dry = runToBeKeptOut(quintarr({"--dry-run"}));
  EXPECT_EQ(dry.exitCode, 3);
  EXPECT_EQ(dry.out, kept.out);
  EXPECT_EQ(withoutUserFileLine(dry.err), kept.err + nothingWritten());

  first.signal(SIGCONT);
  node.sendLine("go");
  EXPECT_EQ(first.wait(), 1);
  EXPECT_EQ(node.wait(), 0);
}

// The dry run predicts the real run beside each kind of holder, a real process of the
// BBS user's: an exclusive and a shared holder of the lock file keep both out (3), a
// flock of the directory alone keeps neither out (1); each says the same lines.
TEST_F(RunLockRuns, TheDryRunPredictsTheRealRunBesideEachKindOfHolder) {
  const struct {
    const char* what;
    bool lockFileThere;
    std::string step;  // the holder's
    int exitCode;
  } cases[] = {
      {"an exclusive holder of the lock file", true, "flock:MWORK/QUINTARR.LCK", 3},
      {"a shared holder of the lock file", true, "flock-shared:MWORK/QUINTARR.LCK", 3},
      {"a flock of the directory alone", true, "flock:MWORK", 1},
      {"a flock of the directory alone, no lock file yet", false, "flock:MWORK", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBbs(dir_.path(), oldCallers(3));
    ::unlink(lockFile().c_str());
    if (c.lockFileThere) writeFile(lockFile(), "");
    if (::geteuid() == 0) giveTree(dir_.path(), kBbsUser, kBbsGroup);
    Command holding = nodeCommand({"-", c.step, "ready", "wait-line"});
    holding.directory = dir_.path();
    if (::geteuid() == 0) holding = as(kGames, holding);
    NodeProcess holder(holding);
    ASSERT_TRUE(holder.waitForLine("ready", 10000));
    const ChildResult dry = runProgram(quintarr({"-n"}));
    EXPECT_EQ(pathExists(lockFile()), c.lockFileThere) << "the dry run made the lock file";
    const ChildResult real = runProgram(quintarr());
    EXPECT_EQ(real.exitCode, c.exitCode) << real.err;
    EXPECT_EQ(dry.exitCode, real.exitCode);
    EXPECT_EQ(dry.out, real.out);
    // The dry run's warnings after a whole pass aside.
    std::string told = withoutUserFileLine(dry.err);
    for (size_t at; (at = told.find("quintarr: warning: ")) != std::string::npos;)
      told.erase(at, told.find("\r\n", at) + 2 - at);
    EXPECT_EQ(told, real.err + nothingWritten());
    if (c.exitCode == 3) {
      EXPECT_EQ(real.err,
                "quintarr: " + heldLockLine(stored("MWORK\\USERS.DAT"), namedHolder(holder.pid(), "fake_node")) +
                    "\r\nERROR opening QUINTARR.OUT\r\n");
    }
    holder.sendLine("go");
    EXPECT_EQ(holder.wait(), 0);
  }
}

// A system directory each for two sysops, games and man, both in USERS.DAT's group, over
// one shared main directory. The shared run lock keeps either out while the other runs,
// whichever made the lock file: man's run gives the one it makes USERS.DAT's group, so
// that games can open it.
class SharedMainDirectory : public RunLockRuns {
 protected:
  void SetUp() override {
    skipUnlessRoot();
    if (IsSkipped()) return;
    shared_ = dir_.path();
    writeBbs(shared_, oldCallers(4));
    giveTree(shared_, kBbsUser, kBbsGroup);
    ASSERT_EQ(::chmod(shared_.c_str(), 0755), 0);
    for (const std::string name : {"SYSDAT1.DAT", "MWORK/USERS.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT",
                                   "MWORK/USERS.IDX", "MWORK/ALIAS.IDX", "MWORK/USERS.SPM", "MWORK/USERS.SPF"})
      ASSERT_EQ(::chmod((shared_ + "/" + name).c_str(), 0660), 0);
    ::unlink((shared_ + "/SYSDAT2.DAT").c_str());
    for (const auto& [who, system] : {std::pair{kGames, &gamesDir_}, std::pair{kMan, &manDir_}}) {
      writeFile(system->file("SYSDAT2.DAT"), sysdat2Bytes(dosForm(shared_)));
      giveTree(system->path(), who.uid, who.gid);
    }
  }

  Command runIn(const RunAs& who, const TempDir& system) const {
    return as(who, Command{{QUINTARR_BINARY}, {{"TZ", "EST5EDT"}}, system.path()});
  }
  std::string storedUsers() const { return upperCased(dosForm(shared_)) + "\\MWORK\\USERS.DAT"; }
  std::string mwork() const { return shared_ + "/MWORK"; }

  std::string shared_;
  TempDir gamesDir_{false};
  TempDir manDir_{false};
};

TEST_F(SharedMainDirectory, TwoSysopsInTheUserFilesGroupKeepEachOtherOut) {
  // Both may make files in MWORK.
  ASSERT_EQ(::chown(mwork().c_str(), 0, kBbsGroup), 0);
  ASSERT_EQ(::chmod(mwork().c_str(), 0775), 0);
  for (const bool manFirst : {true, false}) {
    SCOPED_TRACE(manFirst ? "man's run holds the lock" : "games's run holds the lock");
    const RunAs& holder = manFirst ? kMan : kGames;
    const RunAs& other = manFirst ? kGames : kMan;
    const TempDir& holderDir = manFirst ? manDir_ : gamesDir_;
    const TempDir& otherDir = manFirst ? gamesDir_ : manDir_;
    NodeProcess node({shared_ + "/MWORK/USERS.DAT", "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024"});
    ASSERT_TRUE(node.waitForLine("ready", 10000));
    ProgramProcess running(runIn(holder, holderDir), {.out = kNullDevice, .err = kNullDevice});
    ASSERT_TRUE(within20Seconds([&] { return lockFileHeld(); }));
    const bool reported = pathExists(otherDir.file("QUINTARR.OUT"));
    const std::string report = readFile(otherDir.file("QUINTARR.OUT"));
    const ChildResult kept = runToBeKeptOut(runIn(other, otherDir));
    EXPECT_EQ(kept.exitCode, 3) << kept.out;
    // Neither may look at the other's descriptors.
    EXPECT_EQ(kept.err,
              "quintarr: " + heldLockLine(storedUsers(), kUnseenHolder) + "\r\nERROR opening QUINTARR.OUT\r\n");
    EXPECT_EQ(pathExists(otherDir.file("QUINTARR.OUT")), reported) << "the run kept out made its report";
    EXPECT_EQ(readFile(otherDir.file("QUINTARR.OUT")), report) << "the run kept out cut its report";
    node.sendLine("go");
    EXPECT_EQ(running.wait(), manFirst ? 1 : 0);
    EXPECT_EQ(node.wait(), 0);
    // man made it, as himself, with USERS.DAT's group and the group's read and write.
    EXPECT_EQ(entryAt(lockFile()).st_uid, kMan.uid);
    EXPECT_EQ(entryAt(lockFile()).st_gid, kBbsGroup);
    EXPECT_EQ(permissionBitsAt(lockFile()), 0660u);
  }
}

// MWORK is man's alone: games, who may write USERS.DAT through its group, cannot make
// the lock file and holds the directory instead, told once. man's run started meanwhile
// would make the lock file, but waits for the directory first and finds a run there, so
// it is kept out and makes nothing; once games's run is over, man's run makes it, and
// games's next run, which can open it, holds it and never the directory again.
TEST_F(SharedMainDirectory, ARunThroughTheLockFileAndARunThroughTheFallbackNeverRunTogether) {
  ASSERT_EQ(::chown(mwork().c_str(), kMan.uid, kBbsGroup), 0);
  ASSERT_EQ(::chmod(mwork().c_str(), 0755), 0);
  NodeProcess node({shared_ + "/MWORK/USERS.DAT", "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024"});
  ASSERT_TRUE(node.waitForLine("ready", 10000));
  Capture fallbackErr(scratch_.file("err"));
  ProgramProcess fallback(runIn(kGames, gamesDir_), {.out = kNullDevice, .err = fallbackErr.fd()});
  ASSERT_TRUE(within20Seconds([&] { return !canFlockNow(mwork()); }));
  const ChildResult kept = runToBeKeptOut(runIn(kMan, manDir_));
  EXPECT_EQ(kept.exitCode, 3) << kept.out;
  EXPECT_EQ(kept.err, "quintarr: " + heldLockLine(storedUsers(), kUnseenHolder, false, "the directory " + mwork()) +
                          "\r\nERROR opening QUINTARR.OUT\r\n");
  EXPECT_FALSE(pathExists(lockFile())) << "the lock file was made beside a run that holds the directory";
  node.sendLine("go");
  EXPECT_EQ(fallback.wait(), 1);
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(fallbackErr.text(),
            "quintarr: QUINTARR.LCK cannot be made beside " + storedUsers() +
                " (Permission denied): where it is "
                "missing, runs keep each other out with a lock on the directory " +
                mwork() +
                " instead, which anyone "
                "who may list it can take as well; make it once, as root: install -m 0660 -o 5 -g 60 /dev/null " +
                lockFile() + "\r\n");

  // man's run makes the lock file; from then on games's run holds it, and a run of man's
  // beside it is kept out by the lock file, the directory free.
  ASSERT_EQ(runProgram(runIn(kMan, manDir_)).exitCode, 0);
  ASSERT_TRUE(pathExists(lockFile()));
  NodeProcess again({shared_ + "/MWORK/USERS.DAT", "lock:0:1024", "ready", "wait-line", "unlock:0:1024"});
  ASSERT_TRUE(again.waitForLine("ready", 10000));
  Capture err(scratch_.file("err2"));
  ProgramProcess holding(runIn(kGames, gamesDir_), {.out = kNullDevice, .err = err.fd()});
  ASSERT_TRUE(within20Seconds([&] { return lockFileHeld(); }));
  EXPECT_TRUE(canFlockNow(mwork())) << "the run holds the directory where the lock file is there";
  EXPECT_EQ(runToBeKeptOut(runIn(kMan, manDir_)).err,
            "quintarr: " + heldLockLine(storedUsers(), kUnseenHolder) + "\r\nERROR opening QUINTARR.OUT\r\n");
  again.sendLine("go");
  EXPECT_EQ(holding.wait(), 0);
  EXPECT_EQ(again.wait(), 0);
  EXPECT_EQ(err.text(), "");
}

// QUINTARR.LCK removed while a run holds it: a second run makes a new one and runs beside
// the first, which is why it must never be removed; the first says so after its pass and
// keeps its own status.
TEST_F(RunLockRuns, ALockFileRemovedDuringAHeldRunLetsASecondRunInAndIsTold) {
  writeBbs(dir_.path(), oldCallers(3));
  if (::geteuid() == 0) giveTree(dir_.path(), kBbsUser, kBbsGroup);
  NodeProcess node({path("MWORK/USERS.DAT"), "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024"});
  ASSERT_TRUE(node.waitForLine("ready", 10000));
  Capture err1(scratch_.file("err1")), err2(scratch_.file("err2"));
  ProgramProcess first(quintarr(), {.out = kNullDevice, .err = err1.fd()});
  ASSERT_TRUE(within20Seconds([&] { return lockFileHeld(); }));
  const ino_t held = entryAt(lockFile()).st_ino;
  ASSERT_EQ(::unlink(lockFile().c_str()), 0);
  ProgramProcess second(quintarr(), {.out = kNullDevice, .err = err2.fd()});
  // The second run holds a lock file of its own while the first still runs.
  ASSERT_TRUE(within20Seconds([&] { return lockFileHeld() && entryAt(lockFile()).st_ino != held; }));
  EXPECT_FALSE(first.ended());
  node.sendLine("go");
  EXPECT_EQ(first.wait(), 1);
  EXPECT_NE(second.wait(), 3);
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(err1.text(), "quintarr: " + lockFile() +
                             " was replaced during the run: a run started meanwhile locked the new file and was not "
                             "kept out by this run; never remove or replace QUINTARR.LCK, with which runs keep each "
                             "other out\r\n");
  EXPECT_EQ(err2.text(), "");
}

}  // namespace
