#include "program/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "console/diagnostic_line.h"
#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "datafile/records.h"
#include "host/host.h"
#include "paths/dos_path.h"
#include "share/shared_file.h"
#include "tests/support/bbs_files.h"
#include "tests/support/data_layer_test.h"
#include "tests/support/flock_holder.h"
#include "tests/support/region_lock.h"

namespace {

// The login name of a user, as the run names the owner of a file.
std::optional<std::string> accountName(uid_t user) {
  const std::optional<UserAccount> account = posixHost().userAccount(user);
  return account ? std::optional<std::string>(account->name) : std::nullopt;
}

std::vector<USERSDATA> threeUsers() {
  return {makeUser("Ann Able", "01/01/90", 10, false, false), makeUser("Ben Best", "02/02/91", 11, false, false),
          makeUser("Cy Cole", "03/03/92", 12, false, false)};
}

std::vector<std::string> toldLines;
void recordLine(std::string_view line) { toldLines.emplace_back(line); }

// This test process's name, as /proc shows it to the run.
std::string ownProgram() {
  std::string name = readFile("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// /proc/PID/stat of this process, as a holder other than it would show: its name and
// state changed.
std::function<std::string(const std::string&, std::string)> showOwnProcessAs(const std::string& program, char state) {
  const std::string ownStat = "/proc/" + std::to_string(::getpid()) + "/stat";
  return [ownStat, program, state](const std::string& path, std::string text) {
    if (path != ownStat) return text;
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size()) return text;
    return text.substr(0, open + 1) + program + ") " + state + text.substr(close + 3);
  };
}

// A BBS in the fixture's fresh directory with its user file open, as start-up leaves it;
// the data layer's lines for standard error are recorded.
class RunLockTest : public DataLayerTest {
 protected:
  void SetUp() override {
    DataLayerTest::SetUp();
    writeBbs(dir.path(), threeUsers());
    mainDir = dosForm(dir.path());
    checkShare();
    usersDat.openFile();
    ASSERT_TRUE(usersDat.file.isOpen);
    toldLines.clear();
    savedLineHook_ = diagnosticLineHook;
    diagnosticLineHook = recordLine;
    calls.forget();
  }
  void TearDown() override { diagnosticLineHook = savedLineHook_; }

  std::string users() const { return dir.file("MWORK/USERS.DAT"); }
  std::string mwork() const { return dir.file("MWORK"); }
  std::string lockFile() const { return dir.file("MWORK/QUINTARR.LCK"); }
  std::string storedUsers() const { return upperCased(mainDir) + "\\MWORK\\USERS.DAT"; }
  // Whether the lock file is there and another run could take its lock now.
  bool lockFileFree() const { return pathExists(lockFile()) && canFlockNow(lockFile()); }
  bool directoryFree() const { return canFlockNow(mwork()); }
  // The refusal of a run kept out by `what`, held by this test process shown as `holder`.
  std::string heldLine(const std::string& holder, const std::string& what = "QUINTARR.LCK", bool run = false) const {
    return (run ? "Another run is working on this BBS's user file " + storedUsers()
                : "The run lock of this BBS's user file " + storedUsers() + " is taken") +
           ": " + what + " is held by " + holder + ": this run changed nothing";
  }
  std::string thisProcess(const std::string& program, bool stopped = false) const {
    return "process " + std::to_string(::getpid()) + " (" + program + (stopped ? ", stopped" : "") + ")";
  }
  // Makes the next read fail once, so that the user file is reopened for the retry; the
  // lasting faults stay.
  void forceReopen() {
    std::vector<Fault> faults = lasting;
    faults.push_back(fails('R', EIO).only(calls.callsOf('R') + 1));
    calls.setFaults(faults);
  }
  // The opens of the lock file so far, by their flags.
  std::vector<int> lockFileOpens() const {
    std::vector<int> flags;
    for (const OpenCall& open : calls.opens())
      if (open.name == "QUINTARR.LCK") flags.push_back(open.flags);
    return flags;
  }

  std::vector<Fault> lasting;  // the faults of the whole test

 private:
  DiagnosticWriter savedLineHook_ = nullptr;
};

// The lock is on a file of its own, made beside the user file and opened for reading, and
// on no byte of the user file: a node may lock any of them, the whole file included,
// while the run holds it; neither a reopen nor a close of another descriptor of either
// file lets it go, and OFD locks are not needed for it. The directory stays free: anyone
// who may list it could hold its flock.
TEST_F(RunLockTest, IsHeldOnALockFileOfItsOwnAndOnNoByteOfTheUserFile) {
  lasting = {fails('L', EINVAL).ofKind(LockKind::kOpenFileDescription)};
  calls.setFaults(lasting);
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  ASSERT_TRUE(pathExists(lockFile()));
  EXPECT_FALSE(lockFileFree());
  EXPECT_TRUE(directoryFree()) << "the directory was left locked";
  EXPECT_TRUE(canFlockNow(dir.path())) << "the lock is on the system directory";
  EXPECT_TRUE(calls.locks().empty()) << "the run lock took a record lock";
  EXPECT_TRUE(canLockNow(users(), 0, 0)) << "a node cannot lock the whole user file beside the run";
  EXPECT_EQ(toldLines, std::vector<std::string>{});
  EXPECT_EQ(lockFileOpens(), std::vector<int>{O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK});
  const struct stat made = entryAt(lockFile());
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_EQ(made.st_size, 0) << "the lock file was written";

  calls.forget();
  forceReopen();
  ASSERT_TRUE(usersDat.file.readRecord(2));
  EXPECT_EQ(calls.closed().size(), 1u) << "the user file was not reopened";
  ::close(::open(users().c_str(), O_RDONLY));
  ::close(::open(lockFile().c_str(), O_RDONLY));
  EXPECT_FALSE(lockFileFree()) << "closing a descriptor of the user file or of the lock file let the run lock go";
  EXPECT_TRUE(canLockNow(users(), 0, 0));
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
  EXPECT_EQ(describeLockFileFate(), "");

  // The next run opens the one there, for reading only, never through a link, never
  // waiting on a FIFO.
  calls.forget();
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  EXPECT_EQ(lockFileOpens(), std::vector<int>{O_RDONLY | O_NOFOLLOW | O_NONBLOCK});
  EXPECT_EQ(entryAt(lockFile()).st_ino, made.st_ino);
  // As int64_t: the host's time_t need not be the GoogleTest library's.
  EXPECT_EQ(static_cast<int64_t>(entryAt(lockFile()).st_mtime), static_cast<int64_t>(made.st_mtime));
  EXPECT_TRUE(recordedFatalMessages().empty());
}

// Read and write for exactly the classes that may write the user file, whatever the
// umask; a root run gives it the user file's owner and group too.
TEST_F(RunLockTest, TheLockFileGetsReadAndWriteForExactlyTheClassesThatMayWriteTheUserFile) {
  const struct {
    mode_t users;
    mode_t lock;
  } cases[] = {
      {0644, 0600}, {0600, 0600}, {0640, 0600}, {0660, 0660}, {0620, 0660},
      {0664, 0660}, {0666, 0666}, {0602, 0606}, {0444, 0000},
  };
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(users().c_str(), 5, 60), 0);
  }
  const mode_t umask = ::umask(0077);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.users));
    ::unlink(lockFile().c_str());
    ASSERT_EQ(::chmod(users().c_str(), c.users), 0);
    toldLines.clear();
    ASSERT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_EQ(permissionBitsAt(lockFile()), c.lock);
    const struct stat made = entryAt(lockFile());
    EXPECT_EQ(made.st_uid, root ? 5u : ::geteuid());
    if (root) {
      EXPECT_EQ(made.st_gid, 60u);
    }
    EXPECT_EQ(toldLines, std::vector<std::string>{});
  }
  ::umask(umask);
}

// A run that is not root gives the lock file the user file's group where it is in that
// group, and says once where it is not and the group's members who may write the user
// file would be refused.
TEST_F(RunLockTest, ARunThatIsNotRootGivesTheUserFilesGroupWhereItIsAMemberAndSaysWhereNot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the user file a group the test process is not in";
  ASSERT_EQ(::chown(users().c_str(), 0, 60), 0);
  const std::string told = dir.path() +
                           "/MWORK/QUINTARR.LCK cannot be given USERS.DAT's group 60 (this run is not "
                           "in that group): the members of that group who may write USERS.DAT cannot open it, and "
                           "their runs are refused; as root or as a member of group 60: chgrp 60 " +
                           dir.path() + "/MWORK/QUINTARR.LCK";
  const struct {
    const char* what;
    mode_t users;
    std::vector<gid_t> groups;
    gid_t group;  // the lock file's
    bool tells;
  } cases[] = {
      {"a member", 0660, {0, 60}, 60, false},
      {"no member, the group may write", 0660, {0}, 0, true},
      {"no member, the group may only read", 0640, {0}, 0, false},
      {"no member, everyone may write", 0666, {0}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(lockFile().c_str());
    ASSERT_EQ(::chmod(users().c_str(), c.users), 0);
    calls.actAsUser(1000);
    calls.actInGroups(c.groups);
    toldLines.clear();
    ASSERT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_EQ(entryAt(lockFile()).st_gid, c.group);
    EXPECT_EQ(toldLines, c.tells ? std::vector<std::string>{told} : std::vector<std::string>{});
    // The dry run says the same where the lock file is missing.
    ::unlink(lockFile().c_str());
    toldLines.clear();
    ASSERT_EQ(lookAtRunLock(), RunLock::kTaken);
    EXPECT_EQ(toldLines, c.tells ? std::vector<std::string>{told} : std::vector<std::string>{});
    EXPECT_FALSE(pathExists(lockFile())) << "the dry run made the lock file";
  }
}

// Another run's lock is tried again for a second of pauses; one let go meanwhile is
// taken. A node's record locks, whatever bytes they cover, are no run lock at all.
TEST_F(RunLockTest, AnotherRunIsWaitedForASecondAndNoNodeIsAnotherRun) {
  EXPECT_EQ(kRunLockAttempts, 11);
  EXPECT_EQ(kRunLockPauseMillis, 100u);
  writeFile(lockFile(), "");
  {
    FlockHolder otherRun(lockFile());
    ASSERT_TRUE(otherRun.held());
    EXPECT_EQ(takeRunLock(), RunLock::kOtherRun);
    EXPECT_EQ(calls.only("FP"), "FPFPFPFPFPFPFPFPFPFPF");
    EXPECT_EQ(calls.pausedMillis(), 1000u);
    EXPECT_EQ(describeRunLockRefusal(), heldLine(thisProcess(ownProgram())));
  }
  {
    calls.forget();
    FlockHolder otherRun(lockFile());
    ASSERT_TRUE(otherRun.held());
    calls.afterPause([&](int pause) {
      if (pause == 3) otherRun.release();
    });
    EXPECT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_EQ(calls.only("FP"), "FPFPFPF");
    EXPECT_FALSE(lockFileFree());
    calls.afterPause(nullptr);
  }
  const struct {
    const char* what;
    int64_t start, length;
  } nodeLocks[] = {{"the whole file", 0, 0}, {"from record 5 to the end", 4 * 1024, 0}, {"record 2", 1024, 1024}};
  for (const auto& node : nodeLocks) {
    SCOPED_TRACE(node.what);
    calls.forget();
    RegionHolder held(users(), node.start, node.length);
    ASSERT_TRUE(held.held());
    EXPECT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_EQ(calls.only("FP"), "F");
  }
  EXPECT_TRUE(recordedFatalMessages().empty());
}

// The holder is named from /proc: its process, its program and whether it is stopped,
// where its descriptors show the lock file open; "another run" only where the program is
// quintarr or quintarr-undo; else a process this run cannot see.
TEST_F(RunLockTest, TheHolderIsNamedAndCalledAnotherRunOnlyWhereItIsOne) {
  writeFile(lockFile(), "");
  const std::string hidden = "a process this run cannot see";
  const struct {
    const char* what;
    std::function<std::string(const std::string&, std::string)> edit;
    std::vector<Fault> faults;
    std::string holder;
    bool run;
  } cases[] = {
      {"another program", nullptr, {}, thisProcess(ownProgram()), false},
      {"a run", showOwnProcessAs("quintarr", 'S'), {}, thisProcess("quintarr"), true},
      {"a stopped undo", showOwnProcessAs("quintarr-undo", 'T'), {}, thisProcess("quintarr-undo", true), true},
      {"a run stopped by a tracer", showOwnProcessAs("quintarr", 't'), {}, thisProcess("quintarr", true), true},
      {"a run whose descriptors cannot be looked at",
       showOwnProcessAs("quintarr", 'S'),
       {fails('f', EACCES)},
       hidden,
       false},
      {"gone before it was looked at", nullptr, {fails('f', ENOENT)}, hidden, false},
      {"hidden in /proc/locks",
       [](const std::string& path, std::string text) {
         if (path != "/proc/locks") return text;
         const std::string pid = " " + std::to_string(::getpid()) + " ";
         for (size_t at; (at = text.find(pid)) != std::string::npos;) text.replace(at, pid.size(), " 0 ");
         return text;
       },
       {},
       hidden,
       false},
      {"/proc/locks that cannot be read", nullptr, {fails('p', EACCES)}, hidden, false},
      {"a name that cannot be read", nullptr, {fails('p', EACCES).from(2)}, hidden, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlockHolder otherRun(lockFile());
    ASSERT_TRUE(otherRun.held());
    calls.forget();
    calls.editKernelText(c.edit);
    calls.setFaults(c.faults);
    EXPECT_EQ(takeRunLock(), RunLock::kOtherRun);
    EXPECT_EQ(describeRunLockRefusal(), heldLine(c.holder, "QUINTARR.LCK", c.run));
    calls.editKernelText(nullptr);
  }
}

// The mend for anyone who may list MWORK: a flock of the directory keeps no run out
// while the lock file is there, and, while it is missing, one held by a process that is
// no run of this program is waited for a second and then left beside it. One held by a
// run (an earlier version, or a run that could not make the lock file), or by a process
// that cannot be seen, keeps the run out, and nothing is made.
TEST_F(RunLockTest, AFlockOfTheDirectoryKeepsARunOutOnlyWhereItMayBeARun) {
  FlockHolder lister(mwork());
  ASSERT_TRUE(lister.held());
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  EXPECT_EQ(calls.only("FP"), "FPFPFPFPFPFPFPFPFPFPFF") << "the directory was tried for a second, then the lock file";
  EXPECT_FALSE(lockFileFree());
  EXPECT_EQ(toldLines, std::vector<std::string>{});

  calls.forget();
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  EXPECT_EQ(calls.only("FP"), "F") << "the directory was tried while the lock file was there";

  const std::string directory = "the directory " + mwork();
  const struct {
    const char* what;
    std::function<std::string(const std::string&, std::string)> edit;
    std::vector<Fault> faults;
    std::string line;
  } cases[] = {
      {"a run", showOwnProcessAs("quintarr", 'S'), {}, heldLine(thisProcess("quintarr"), directory, true)},
      {"a process whose name cannot be read",
       nullptr,
       {fails('p', EACCES).from(2)},
       heldLine("a process this run cannot see", directory)},
      {"holders that cannot be looked at",
       nullptr,
       {fails('p', EACCES)},
       heldLine("a process this run cannot see", directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::unlink(lockFile().c_str()), 0);
    calls.forget();
    calls.editKernelText(c.edit);
    calls.setFaults(c.faults);
    EXPECT_EQ(takeRunLock(), RunLock::kOtherRun);
    EXPECT_EQ(describeRunLockRefusal(), c.line);
    EXPECT_FALSE(pathExists(lockFile())) << "the lock file was made beside a run that holds the directory";
    EXPECT_EQ(calls.pausedMillis(), 1000u);
    calls.editKernelText(nullptr);
    writeFile(lockFile(), "");
  }
}

// Where the lock file is missing and cannot be made, the directory's flock stands in for
// it, said once with the fix; beside a holder of the directory that is no run, such a run
// is refused, for it has no lock of its own to hold.
TEST_F(RunLockTest, WhereNoLockFileCanBeMadeTheDirectoryIsLockedInsteadAndSaidOnce) {
  const struct stat users = entryAt(this->users());
  const std::string fix = "make it once, as root: install -m 0600 -o " + std::to_string(users.st_uid) + " -g " +
                          std::to_string(users.st_gid) + " /dev/null " + lockFile();
  // Beside another program's flock of the directory there is nothing to hold.
  {
    calls.setFaults({fails('O', EACCES).named("QUINTARR.LCK")});
    FlockHolder lister(mwork());
    ASSERT_TRUE(lister.held());
    EXPECT_EQ(takeRunLock(), RunLock::kOtherRun);
    EXPECT_EQ(describeRunLockRefusal(), heldLine(thisProcess(ownProgram()), "the directory " + mwork()));
    EXPECT_EQ(toldLines.size(), 1u);
  }
  for (const int error : {EACCES, EROFS}) {
    SCOPED_TRACE(std::strerror(error));
    toldLines.clear();
    calls.forget();
    calls.setFaults({fails('O', error).named("QUINTARR.LCK")});
    ASSERT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_FALSE(pathExists(lockFile()));
    EXPECT_FALSE(directoryFree()) << "the fallback holds no lock";
    EXPECT_EQ(calls.pausedMillis(), 0u);
    EXPECT_EQ(toldLines, std::vector<std::string>{"QUINTARR.LCK cannot be made beside " + storedUsers() + " (" +
                                                  std::strerror(error) +
                                                  "): where it is missing, runs keep each other out with a lock on the "
                                                  "directory " +
                                                  mwork() +
                                                  " instead, which anyone who may list it can "
                                                  "take as well; " +
                                                  fix});
  }
}

// A run that falls back looks for the lock file again once it holds the directory: one
// made meanwhile by a run that held the directory first is the lock.
TEST_F(RunLockTest, ARunThatFallsBackLooksAgainUnderTheDirectorysLock) {
  auto directoryHolder = std::make_unique<FlockHolder>(mwork());
  ASSERT_TRUE(directoryHolder->held());
  std::unique_ptr<FlockHolder> lockFileHolder;
  calls.afterPause([&](int pause) {
    if (pause != 1) return;
    // The other run makes the lock file under the directory's flock, holds it, and lets
    // the directory go.
    writeFile(lockFile(), "");
    lockFileHolder = std::make_unique<FlockHolder>(lockFile());
    directoryHolder.reset();
  });
  // The holder of the directory is a run, which this run waits for.
  calls.editKernelText(showOwnProcessAs("quintarr", 'S'));
  EXPECT_EQ(takeRunLock(), RunLock::kOtherRun);
  ASSERT_TRUE(lockFileHolder && lockFileHolder->held());
  EXPECT_EQ(describeRunLockRefusal(), heldLine(thisProcess("quintarr"), "QUINTARR.LCK", true));
  EXPECT_TRUE(directoryFree()) << "the directory's flock was kept";
  EXPECT_EQ(lockFileOpens(), std::vector<int>{O_RDONLY | O_NOFOLLOW | O_NONBLOCK}) << "a lock file was made";
  EXPECT_EQ(toldLines, std::vector<std::string>{}) << "a fallback was told";
  calls.afterPause(nullptr);
  calls.editKernelText(nullptr);
}

// An existing lock file that the run cannot use ends it: never a fallback to the
// directory, since another run may hold the lock file. The dry run says the same.
TEST_F(RunLockTest, ALockFileThatCannotBeUsedEndsTheRunAndIsNeverAFallback) {
  const std::string path = lockFile();
  const struct stat users = entryAt(this->users());
  const std::string owner = std::to_string(users.st_uid) + ":" + std::to_string(users.st_gid);
  const auto unfit = [&](const std::string& kind, mode_t mode) {
    const std::optional<std::string> name = accountName(::geteuid());
    const std::string ownerText = (name ? *name + " (" : "") + "uid " + std::to_string(::geteuid()) + (name ? ")" : "");
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return path + " is " + kind + ", owned by " + ownerText + ", mode " + text +
           ": the run lock must be a regular file with one link; remove it while no run is working, and the next "
           "run makes it; this run changed nothing";
  };
  const struct {
    const char* what;
    std::function<void()> make;
    std::vector<Fault> faults;
    std::function<std::string()> line;
  } cases[] = {
      {"a directory", [&] { ::mkdir(path.c_str(), 0700); }, {}, [&] { return unfit("a directory", 0700); }},
      {"a symbolic link to the user file",
       [&] { ::symlink("USERS.DAT", path.c_str()); },
       {},
       [&] { return unfit("a symbolic link", permissionBitsAt(path)); }},
      {"a FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, {}, [&] { return unfit("a FIFO", 0600); }},
      {"a file with two links",
       [&] {
         writeFile(path, "");
         ::chmod(path.c_str(), 0600);
         ::link(path.c_str(), dir.file("MWORK/OTHER").c_str());
       },
       {},
       [&] { return unfit("a file with 2 hard links", 0600); }},
      {"a file the run may not open",
       [&] {
         writeFile(path, "");
         ::chmod(path.c_str(), 0604);
       },
       {fails('O', EACCES).named("QUINTARR.LCK")},
       [&] {
         const struct stat status = entryAt(path);
         const std::optional<std::string> name = accountName(status.st_uid);
         return path + " cannot be opened by this run (Permission denied): it is owned by " +
                (name ? *name + " (" : "") + "uid " + std::to_string(status.st_uid) + (name ? ")" : "") + ", group " +
                std::to_string(status.st_gid) +
                ", mode 0604; give it the owner and group of USERS.DAT, with read and write for each class that may "
                "write USERS.DAT: chown " +
                owner + " " + path + " && chmod 0600 " + path + "; this run changed nothing";
       }},
      {"two names that differ in case",
       [&] {
         writeFile(path, "");
         writeFile(dir.file("MWORK/quintarr.lck"), "");
       },
       {},
       [&] {
         return "the directory " + mwork() +
                " holds more than one QUINTARR.LCK, their names differing only in case: "
                "remove all but one while no run is working; this run changed nothing";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(dir.file("MWORK/OTHER"));
    std::filesystem::remove_all(dir.file("MWORK/quintarr.lck"));
    c.make();
    const struct stat before = entryAt(path);
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(dryRun ? "dry run" : "run");
      calls.forget();
      calls.setFaults(c.faults);
      EXPECT_EQ(dryRun ? lookAtRunLock() : takeRunLock(), RunLock::kUnusable);
      EXPECT_EQ(describeRunLockRefusal(), c.line());
      EXPECT_EQ(calls.callsOf('F'), 0) << "a flock was taken";
      EXPECT_EQ(entryAt(path).st_ino, before.st_ino);
      EXPECT_EQ(permissionBitsAt(path), before.st_mode & 07777);
    }
  }
  // A lock file found in another case is the lock file.
  std::filesystem::remove_all(path);
  writeFile(dir.file("MWORK/quintarr.lck"), "");
  calls.setFaults({});
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  EXPECT_FALSE(pathExists(path)) << "a second lock file was made";
  EXPECT_FALSE(canFlockNow(dir.file("MWORK/quintarr.lck")));
}

// The usual protocol of a lock file: the file locked is compared with the name after the
// flock, and where they differ (a lock file removed or replaced meanwhile) the lock is
// taken again on what the name leads to.
TEST_F(RunLockTest, TheLockIsTakenAgainWhereTheLockFileChangedBeforeItWasHad) {
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    ::unlink(lockFile().c_str());
    writeFile(lockFile(), "");
    const ino_t first = entryAt(lockFile()).st_ino;
    auto holder = std::make_unique<FlockHolder>(lockFile());
    ASSERT_TRUE(holder->held());
    calls.forget();
    calls.afterPause([&](int pause) {
      if (pause != 1) return;
      if (replaced) {
        writeFile(dir.file("MWORK/NEW.LCK"), "");
        ::rename(dir.file("MWORK/NEW.LCK").c_str(), lockFile().c_str());
      } else {
        ::unlink(lockFile().c_str());
      }
      holder.reset();
    });
    ASSERT_EQ(takeRunLock(), RunLock::kTaken);
    calls.afterPause(nullptr);
    // (A file made after one removed may get its inode number.)
    if (replaced) {
      EXPECT_NE(entryAt(lockFile()).st_ino, first);
    }
    EXPECT_FALSE(lockFileFree()) << "the lock was kept on the file that lost its name";
    EXPECT_EQ(lockFileOpens().size(), 2u);
    EXPECT_EQ(describeLockFileFate(), "");
  }
}

// After the pass the run tells whether the lock file it held lost its name meanwhile: a
// run started then was not kept out.
TEST_F(RunLockTest, ALockFileRemovedOrReplacedDuringTheRunIsToldAfterThePass) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  EXPECT_EQ(describeLockFileFate(), "");
  ASSERT_EQ(::rename(lockFile().c_str(), dir.file("MWORK/OLD.LCK").c_str()), 0);
  EXPECT_EQ(describeLockFileFate(), lockFile() +
                                        " was removed during the run: a run started meanwhile made a new one and was "
                                        "not kept out by this run; never remove QUINTARR.LCK, with which runs keep "
                                        "each other out");
  writeFile(lockFile(), "");
  EXPECT_EQ(describeLockFileFate(), lockFile() +
                                        " was replaced during the run: a run started meanwhile locked the new file "
                                        "and was not kept out by this run; never remove or replace QUINTARR.LCK, with "
                                        "which runs keep each other out");
  ASSERT_EQ(::rename(dir.file("MWORK/OLD.LCK").c_str(), lockFile().c_str()), 0);
  EXPECT_EQ(describeLockFileFate(), "");
  calls.setFaults({fails('T', EIO).named("QUINTARR.LCK")});
  EXPECT_EQ(describeLockFileFate(),
            "Could not check whether " + lockFile() + " was removed during the run: Input/output error");
}

// statfs's f_type is a signed word of the host's width; a network file system's magic
// above 2^31 is the same number in either.
TEST(FileSystemMagic, IsTheUnsignedNumberWhateverTheWidthOfTheWord) {
  EXPECT_EQ(fileSystemMagic(static_cast<int32_t>(0xFF534D42u)), 0xFF534D42);
  EXPECT_EQ(fileSystemMagic(static_cast<int64_t>(0xFF534D42u)), 0xFF534D42);
  EXPECT_EQ(fileSystemMagic(static_cast<int32_t>(0xFE534D42u)), 0xFE534D42);
  EXPECT_EQ(fileSystemMagic(static_cast<int64_t>(0xFE534D42u)), 0xFE534D42);
  EXPECT_EQ(fileSystemMagic(static_cast<int32_t>(0x6969)), 0x6969);
  EXPECT_EQ(fileSystemMagic(static_cast<long>(0x01021994)), 0x01021994);
  // And in the word of this build's own statfs: a 32-bit int on i386, a 64-bit long on
  // x86-64.
  using Word = decltype(std::declval<struct statfs>().f_type);
  EXPECT_EQ(fileSystemMagic(static_cast<Word>(0xFF534D42u)), 0xFF534D42);
  EXPECT_EQ(fileSystemMagic(static_cast<Word>(0x517B)), 0x517B);
}

// A file system without flock lets the run go on, as runs went before there was a run
// lock, and says so once; so does one where the lock keeps out only this host's runs.
TEST_F(RunLockTest, WhereTheLockCannotKeepEveryRunOutTheRunGoesOnAndSaysSoOnce) {
  const struct {
    const char* what;
    int error;           // of every flock, or 0
    int64_t fileSystem;  // the statfs type reported, or 0 for the real one
    std::string told;    // the one line, without the program's name; empty for none
  } cases[] = {
      {"no locks", ENOLCK, 0, "could not be taken (No locks available)"},
      {"not supported", EOPNOTSUPP, 0, "could not be taken (Operation not supported)"},
      {"invalid", EINVAL, 0, "could not be taken (Invalid argument)"},
      {"bad descriptor", EBADF, 0, "could not be taken (Bad file descriptor)"},
      {"NFS", 0, 0x6969, "lies on a network file system (NFS)"},
      {"CIFS", 0, 0xFF534D42, "lies on a network file system (CIFS)"},
      {"SMB2", 0, 0xFE534D42, "lies on a network file system (SMB2)"},
      {"SMB", 0, 0x517B, "lies on a network file system (SMB)"},
      {"FUSE", 0, 0x65735546, "lies on a network file system (FUSE)"},
      {"9p", 0, 0x01021997, "lies on a network file system (9p)"},
      {"ext4", 0, 0xEF53, ""},
      {"tmpfs", 0, 0x01021994, ""},
  };
  for (const bool made : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (made ? ", the lock file there" : ", the lock file made"));
      if (made)
        writeFile(lockFile(), "");
      else
        ::unlink(lockFile().c_str());
      toldLines.clear();
      calls.forget();
      calls.setFaults(c.error ? std::vector<Fault>{fails('F', c.error)} : std::vector<Fault>{});
      if (c.fileSystem) calls.reportFileSystemType(c.fileSystem);
      EXPECT_EQ(takeRunLock(), RunLock::kTaken);
      EXPECT_EQ(calls.pausedMillis(), 0u) << "a lock that cannot be had was waited for";
      if (c.told.empty()) {
        EXPECT_EQ(toldLines, std::vector<std::string>{});
        continue;
      }
      ASSERT_EQ(toldLines.size(), 1u);
      EXPECT_NE(toldLines[0].find(storedUsers()), std::string::npos) << toldLines[0];
      EXPECT_NE(toldLines[0].find(c.told), std::string::npos) << toldLines[0];
      EXPECT_NE(
          toldLines[0].find(c.error ? "a second run at the same time would not be kept out"
                                    : "not a run from another host; run quintarr and quintarr-undo from one host"),
          std::string::npos)
          << toldLines[0];
      // A FUSE file system, which may lose writes, is told so; no other is.
      EXPECT_EQ(toldLines[0].find("; and such a file system may lose writes it said it made: keep a copy of the user "
                                  "file") != std::string::npos,
                c.fileSystem == 0x65735546)
          << toldLines[0];
      // The watch of the user file stays, whatever became of the lock.
      forceReopen();
      EXPECT_TRUE(usersDat.file.readRecord(1));
      EXPECT_EQ(userFileFate(), UserFileFate::kSame);
    }
  }
  EXPECT_TRUE(recordedFatalMessages().empty());
}

TEST_F(RunLockTest, AUserFileThatCannotBeWalkedToEndsTheRunAsUnableToOpen) {
  // Walked afresh, as the first walk of a run is, not through the directories that the
  // fixture's opens reached: its first step fails.
  forgetWalkedDirectories();
  calls.setFaults({fails('H', EACCES)});
  EXPECT_EQ(takeRunLock(), RunLock::kFailed);
  EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{"Unable to open: " + storedUsers()});
  EXPECT_EQ(calls.only("F"), "");
}

// The directory is opened for reading, last of the walk's opens. Refused that (searched
// but not read), the lock file is looked for by its exact name: one there is the lock,
// and where none is there the run can neither make one nor lock the directory, goes on
// and says so. Out of descriptors, the walk is tried again as any open that may pass,
// and then ends the run rather than let it go on unguarded.
TEST_F(RunLockTest, ADirectoryThatCanBeSearchedButNotReadIsToldOrWaitedOut) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  const int directoryOpen = calls.callsOf('H');
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "the lock file there" : "no lock file");
    if (!there) ::unlink(lockFile().c_str());
    calls.forget();
    toldLines.clear();
    calls.setFaults({fails('H', EACCES).only(directoryOpen)});
    EXPECT_EQ(takeRunLock(), RunLock::kTaken);
    EXPECT_EQ(calls.callsOf('N'), 0) << "a directory that cannot be read was listed";
    if (there) {
      EXPECT_EQ(toldLines, std::vector<std::string>{});
      EXPECT_FALSE(lockFileFree());
      continue;
    }
    EXPECT_FALSE(pathExists(lockFile())) << "a file was made in a directory that cannot be listed";
    ASSERT_EQ(toldLines.size(), 1u);
    EXPECT_NE(toldLines[0].find("may be searched but not listed by this run and holds no QUINTARR.LCK: this run can "
                                "neither make it nor lock the directory, so a second run at the same time would not "
                                "be kept out; make it once, as root: install -m 0600"),
              std::string::npos)
        << toldLines[0];
  }
  EXPECT_TRUE(recordedFatalMessages().empty());

  calls.forget();
  calls.setFaults({fails('H', EMFILE).from(directoryOpen)});
  EXPECT_EQ(takeRunLock(), RunLock::kFailed);
  EXPECT_EQ(calls.callsOf('P'), kAttemptLimit) << "one pause after each failed attempt, as every open makes";
  EXPECT_EQ(recordedFatalMessages(), std::vector<std::string>{"Unable to open: " + storedUsers()});
  EXPECT_EQ(calls.only("F"), "") << "the run went on without its lock";
}

// The dry run's look: /proc/locks, at the file the real run would lock, through the same
// second, so that it sees a shared holder too and two dry runs never see each other; it
// makes nothing and locks nothing, and says what the real run would say. Where
// /proc/locks cannot be read, a shared lock let go at once stands in, told once.
struct DryRunLook {
  const char* name;
  bool lockFileThere;
  const char* held;  // "file", "file shared", "directory" or ""
  bool procUnread;
  RunLock expected;
  unsigned pausedMillis;
};
void PrintTo(const DryRunLook& c, std::ostream* out) { *out << c.name; }

class DryRunLookTest : public RunLockTest, public ::testing::WithParamInterface<DryRunLook> {};

TEST_P(DryRunLookTest, LooksAtWhatTheRealRunWouldLockAndEndsAsItWould) {
  const DryRunLook& c = GetParam();
  if (c.lockFileThere) writeFile(lockFile(), "");
  const std::string held = c.held;
  std::optional<FlockHolder> holder;
  if (!held.empty()) {
    holder.emplace(held == "directory" ? mwork() : lockFile(), held == "file shared" ? LOCK_SH : LOCK_EX);
    ASSERT_TRUE(holder->held());
  }
  if (c.procUnread) calls.setFaults({fails('p', ENOENT)});
  EXPECT_EQ(lookAtRunLock(), c.expected);
  EXPECT_EQ(calls.pausedMillis(), c.pausedMillis);
  EXPECT_EQ(pathExists(lockFile()), c.lockFileThere) << "the dry run made the lock file";
  for (const int flags : lockFileOpens()) EXPECT_EQ(flags, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  EXPECT_EQ(calls.callsOf('F') > 0, c.procUnread) << "the dry run took a lock where it could look";
  if (c.procUnread)
    EXPECT_EQ(toldLines, std::vector<std::string>{
                             "/proc/locks cannot be read (No such file or directory): this dry run looks for "
                             "a holder of QUINTARR.LCK with a shared lock of its own, let go at once, which a holder "
                             "that shares its lock does not refuse"});
  else
    EXPECT_EQ(toldLines, std::vector<std::string>{});
  const std::string refusal = describeRunLockRefusal();
  // The real run in the same condition ends the same way, with the same line; beside a
  // shared holder it is kept out even where the dry run could not see that.
  calls.forget();
  const RunLock real = takeRunLock();
  EXPECT_EQ(real, held == "file shared" ? RunLock::kOtherRun : c.expected);
  if (c.expected == RunLock::kOtherRun) {
    EXPECT_EQ(describeRunLockRefusal(), refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , DryRunLookTest,
    ::testing::Values(DryRunLook{"NothingHeldNoLockFile", false, "", false, RunLock::kTaken, 0},
                      DryRunLook{"NothingHeld", true, "", false, RunLock::kTaken, 0},
                      DryRunLook{"AnExclusiveHolder", true, "file", false, RunLock::kOtherRun, 1000},
                      DryRunLook{"ASharedHolder", true, "file shared", false, RunLock::kOtherRun, 1000},
                      DryRunLook{"AFlockOfTheDirectoryAlone", true, "directory", false, RunLock::kTaken, 0},
                      DryRunLook{"AFlockOfTheDirectoryNoLockFile", false, "directory", false, RunLock::kTaken, 1000},
                      DryRunLook{"AnExclusiveHolderProcUnread", true, "file", true, RunLock::kOtherRun, 1000},
                      DryRunLook{"ASharedHolderProcUnread", true, "file shared", true, RunLock::kTaken, 0}),
    [](const ::testing::TestParamInfo<DryRunLook>& info) { return std::string(info.param.name); });

// A pack or restore tool that writes a copy and renames it over the user file.
TEST_F(RunLockTest, AReplacedUserFileStopsTheRetryAtTheReopen) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  const std::string copy = recordsBytes(threeUsers());
  writeFile(dir.file("MWORK/USERS.NEW"), copy);
  ASSERT_EQ(::rename(dir.file("MWORK/USERS.NEW").c_str(), users().c_str()), 0);
  forceReopen();
  EXPECT_FALSE(usersDat.file.updateRecord(1, [](USERSDATA& user) {
    setDeleted(user, true);
    return true;
  }));
  EXPECT_FALSE(usersDat.file.isOpen);
  EXPECT_EQ(userFileFate(), UserFileFate::kReplaced);
  EXPECT_EQ(readFile(users()), copy) << "the replacement was written to";
  EXPECT_EQ(describeUserFileFate(UserFileFate::kReplaced),
            storedUsers() +
                " was replaced during the run: the changes above went to a file "
                "that has since been replaced, and the file there now has none of them");
}

// Without a reopen the pass goes on with the file it has; what the name leads to is
// looked at once the pass is over: another file, or none.
TEST_F(RunLockTest, AfterThePassTheNameMustStillLeadToTheFileOfTheRun) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  ASSERT_EQ(::rename(users().c_str(), dir.file("MWORK/USERS.OLD").c_str()), 0);
  EXPECT_EQ(userFileFate(), UserFileFate::kReplaced);
  writeFile(users(), recordsBytes(threeUsers()));
  EXPECT_EQ(userFileFate(), UserFileFate::kReplaced);
  ASSERT_EQ(::rename(dir.file("MWORK/USERS.OLD").c_str(), users().c_str()), 0);
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
}

// The look after the pass opens nothing and walks nothing: one stat of the path and one
// of the open descriptor, which a run without a descriptor to spare can still make. A stat that fails for another
// reason than a missing name is told as a check not made, never as a replaced file.
TEST_F(RunLockTest, TheLookAfterThePassOpensNothingAndACheckNotMadeIsNoReplacedFile) {
  ASSERT_EQ(takeRunLock(), RunLock::kTaken);
  calls.forget();
  calls.setFaults({fails('H', EMFILE), fails('O', EMFILE)});
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
  EXPECT_EQ(calls.only("HOT"), "TT");
  for (const int error : {EACCES, EIO, ELOOP}) {
    SCOPED_TRACE(std::strerror(error));
    calls.setFaults({fails('T', error)});
    EXPECT_EQ(userFileFate(), UserFileFate::kUnchecked);
    EXPECT_EQ(describeUserFileFate(UserFileFate::kUnchecked),
              "Could not check whether " + storedUsers() + " was replaced: " + std::strerror(error));
  }
  calls.setFaults({});
  EXPECT_EQ(userFileFate(), UserFileFate::kSame);
}

}  // namespace
