// quintarr --dry-run beside a real run: on two BBSes with the same files under the same
// pinned clock, the dry run prints what the real run prints and ends as it ends, and
// leaves its own BBS exactly as it was, to the modes and the times of last change.

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/flock_holder.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/region_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

const std::string kNothingWritten = nothingWritten();

void expectSampleBbs(const std::string& dir) {
  const ChildResult made = writeSampleBbs(dir);
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
}

const std::vector<USERSDATA> kUsers = {
    makeUser("Old Caller", "01/01/90", 10, false, false), makeUser("Recent Caller", "12/01/126", 10, false, false),
    makeUser("Gone Caller", "01/01/90", 12, false, true), makeUser("Locked Caller", "01/01/90", 12, true, false),
    makeUser("Sysop", "01/01/90", 255, false, false),
};

// The output with the BBS's directory, as the program names it in DOS form and as a host
// path, made one placeholder.
std::string withoutDirectory(std::string text, const std::string& dir) {
  for (const std::string& named : {upperCased(dosForm(dir)), dir})
    for (size_t at; (at = text.find(named)) != std::string::npos;) text.replace(at, named.size(), "<BBS>");
  return text;
}

// Runs quintarr with args in `real`, and with --dry-run put at `at` among them in `dry`,
// which `prepare` has made the same as `real`; expects the same output and exit status,
// on standard error the real run's lines, then the preview's warnings where the pass was
// walked to its summary, then the dry run's note; and `dry` unchanged.
void expectDryRunLikeRealRun(const std::string& real, const std::string& dry, std::vector<std::string> args,
                             size_t at = 0, const char* option = "--dry-run") {
  SCOPED_TRACE(testing::PrintToString(args));
  const auto before = treeSnapshot(dry);
  const std::vector<std::string> passArgs = args;
  const ChildResult realRun = runProgram(quintarrCommand(args, real, kDecember22));
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(std::min(at, args.size())), option);
  const ChildResult dryRun = runProgram(quintarrCommand(args, dry, kDecember22));
  EXPECT_EQ(withoutDirectory(dryRun.out, dry), withoutDirectory(realRun.out, real));
  EXPECT_EQ(dryRun.exitCode, realRun.exitCode);
  const bool summed = realRun.out.find("Total number of real users") != std::string::npos;
  // A user file that the real run creates is an empty one: the preview, which creates
  // nothing, is asked about a BBS whose user file is empty.
  const bool noUserFile = !std::filesystem::exists(dry + "/MWORK/USERS.DAT");
  const TempDir empty;
  if (summed && noUserFile) writeBbs(empty.path(), {});
  const std::string warnings = summed ? previewWarnings(noUserFile ? empty.path() : dry, passArgs) : "";
  EXPECT_EQ(withoutUserFileLine(withoutDirectory(dryRun.err, dry)),
            withoutDirectory(realRun.err, real) + warnings + kNothingWritten);
  EXPECT_TRUE(treeSnapshot(dry) == before) << "the dry run changed its BBS";
}

TEST(DryRun, PrintsAndEndsAsTheRealRunOnTheSampleBbs) {
  const struct {
    std::vector<std::string> args;
    size_t at;
    const char* option;
  } cases[] = {
      {{}, 0, "--dry-run"},
      {{"30"}, 1, "-n"},
      {{"0"}, 0, "-n"},
      {{"730", "5", "30"}, 2, "--dry-run"},
      {{"30", "20", "20"}, 3, "--dry-run"},
      {{"-1"}, 1, "-n"},
      {{"30", "50", "20"}, 0, "--dry-run"},
      {{"abc"}, 0, "--dry-run"},
  };
  for (const auto& c : cases) {
    TempDir real, dry;
    expectSampleBbs(real.path());
    expectSampleBbs(dry.path());
    expectDryRunLikeRealRun(real.path(), dry.path(), c.args, c.at, c.option);
  }
}

TEST(DryRun, CreatesNoMissingFileAndEndsAsTheRunThatWouldCreateIt) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> remove;
  } cases[] = {
      {"no MCONF.DAT, USERS.SPM and ALIAS.IDX",
       [](const std::string& dir) {
         for (const char* name : {"MCONF.DAT", "USERS.SPM", "ALIAS.IDX"})
           std::filesystem::remove(dir + "/MWORK/" + name);
       }},
      // The pass then visits no record.
      {"no USERS.DAT", [](const std::string& dir) { std::filesystem::remove(dir + "/MWORK/USERS.DAT"); }},
      // The real run creates SYSDAT1.DAT empty and ends: "Possibly Corrupted Data File".
      {"no SYSDAT1.DAT", [](const std::string& dir) { std::filesystem::remove(dir + "/SYSDAT1.DAT"); }},
      // A missing directory is never created: "Unable to open".
      {"no MWORK", [](const std::string& dir) { std::filesystem::remove_all(dir + "/MWORK"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir real, dry;
    writeBbs(real.path(), kUsers);
    writeBbs(dry.path(), kUsers);
    c.remove(real.path());
    c.remove(dry.path());
    expectDryRunLikeRealRun(real.path(), dry.path(), {});
  }
}

// Outside a BBS the real run leaves an empty SYSDAT2.DAT behind and says so; the dry run
// ends as the real run does and says that there is none, creating nothing.
TEST(DryRun, OutsideABbsEndsAsTheRealRunAndSaysThatNoSysdat2IsHere) {
  TempDir real, dry;
  const ChildResult realRun = runProgram(quintarrCommand({}, real.path(), kDecember22));
  const ChildResult dryRun = runProgram(quintarrCommand({"--dry-run"}, dry.path(), kDecember22));
  EXPECT_EQ(dryRun.exitCode, realRun.exitCode);
  EXPECT_EQ(realRun.exitCode, 1);
  EXPECT_EQ(withoutDirectory(dryRun.out, dry.path()), withoutDirectory(realRun.out, real.path()));
  EXPECT_EQ(realRun.err, "quintarr: " + real.path() + "/SYSDAT2.DAT: " + kEmptySysdat2Created + "\r\n");
  EXPECT_EQ(dryRun.err, "quintarr: " + dry.path() + "/SYSDAT2.DAT: " + kNoSysdat2Here + "\r\n" + kNothingWritten);
  EXPECT_EQ(listDirectory(real.path()), std::vector<std::string>{"SYSDAT2.DAT"});
  EXPECT_TRUE(listDirectory(dry.path()).empty()) << "the dry run created a file";
}

TEST(DryRun, EndsWithCodeThreeWhereTheRealRunCouldNotOpenItsReport) {
  TempDir real, dry;
  writeBbs(real.path(), kUsers);
  writeBbs(dry.path(), kUsers);
  for (const std::string& dir : {real.path(), dry.path()}) ASSERT_EQ(::mkdir((dir + "/quintarr.out").c_str(), 0755), 0);
  expectDryRunLikeRealRun(real.path(), dry.path(), {"30"});
  EXPECT_NE(readFile(real.path() + "/MWORK/USERS.DAT"), "");  // nothing touched by either
}

TEST(DryRun, AReportThatTheRunMayNotWriteEndsWithCodeThreeAsTheRealRunDoes) {
  // Run as an unprivileged user, for whom modes count: every data file may be written,
  // but not the report, or not the directory where it would be created.
  for (const bool reportThere : {true, false}) {
    SCOPED_TRACE(reportThere ? "a read-only QUINTARR.OUT" : "no QUINTARR.OUT in a directory the run may not write");
    TempDir real, dry, bin;
    std::vector<ChildResult> results;
    std::vector<std::map<std::string, std::string>> trees;
    for (const std::string& dir : {real.path(), dry.path()}) {
      writeBbs(dir, kUsers);
      ASSERT_EQ(::chmod(dir.c_str(), reportThere ? 0777 : 0755), 0);
      for (const std::string& name : listDirectory(dir)) ::chmod((dir + "/" + name).c_str(), 0666);
      ASSERT_EQ(::chmod((dir + "/MWORK").c_str(), 0777), 0);
      for (const std::string& name : listDirectory(dir + "/MWORK")) ::chmod((dir + "/MWORK/" + name).c_str(), 0666);
      if (reportThere) {
        writeFile(dir + "/QUINTARR.OUT", "the last run's report\r\n");
        ASSERT_EQ(::chmod((dir + "/QUINTARR.OUT").c_str(), 0444), 0);
      }
      trees.push_back(treeSnapshot(dir));
      std::vector<std::string> argv = {QUINTARR_BINARY, "30"};
      if (dir == dry.path()) argv.push_back("-n");
      // The real clock: the pinned clock's preloaded library would meet two users'
      // processes in its shared memory.
      const std::optional<Command> command = unprivileged(Command{argv, {{"TZ", "EST5EDT"}}, dir}, bin.file("bin"));
      if (!command) GTEST_SKIP() << "running as root without setpriv: privileges cannot be dropped";
      results.push_back(runProgram(*command));
    }
    const ChildResult& realRun = results[0];
    const ChildResult& dryRun = results[1];
    EXPECT_EQ(realRun.exitCode, 3) << realRun.out << realRun.err;
    EXPECT_EQ(dryRun.exitCode, 3);
    EXPECT_EQ(dryRun.out, realRun.out);
    EXPECT_EQ(withoutUserFileLine(withoutDirectory(dryRun.err, dry.path())),
              withoutDirectory(realRun.err, real.path()) + kNothingWritten);
    EXPECT_TRUE(treeSnapshot(dry.path()) == trees[1]);
  }
}

TEST(DryRun, AFifoInTheReportsPlaceIsNeitherWaitedOnNorWritten) {
  const std::string report = dosText(" Old Caller deleted (level 10), last call: 01/01/90\n");
  TempDir real, dry;
  for (const std::string& dir : {real.path(), dry.path()}) {
    writeBbs(dir, kUsers);
    ASSERT_EQ(::mkfifo((dir + "/QUINTARR.OUT").c_str(), 0644), 0);
  }
  // The real run's FIFO has a reader: it opens the FIFO without waiting for a writer,
  // says so, and reads what the report holds.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ProgramProcess reader(
      Command{{"/bin/sh", "-c",
               "exec 3<>QUINTARR.OUT; echo ready; exec head -c " + std::to_string(report.size()) + " <&3 > got"},
              {},
              real.path()},
      Streams{.out = ready[1]});
  ::close(ready[1]);
  char said[6] = {};
  struct pollfd readable = {ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&readable, 1, 10000), 1);
  EXPECT_EQ(::read(ready[0], said, 5), 5);
  ::close(ready[0]);
  const ChildResult realRun = runProgram(quintarrCommand({}, real.path(), kDecember22));
  EXPECT_EQ(realRun.exitCode, 1) << realRun.err;
  EXPECT_EQ(reader.wait(), 0);
  EXPECT_EQ(readFile(real.file("got")), report);

  // The dry run's FIFO has neither reader nor writer: an open for reading that waited
  // for a writer would never end.
  const auto before = treeSnapshot(dry.path());
  const ChildResult dryRun = runProgram(quintarrCommand({"-n"}, dry.path(), kDecember22));
  EXPECT_EQ(dryRun.out, realRun.out);
  EXPECT_EQ(dryRun.exitCode, realRun.exitCode);
  EXPECT_TRUE(treeSnapshot(dry.path()) == before);
  // What the dry run cannot know without opening the FIFO is said.
  EXPECT_NE(dryRun.err.find("quintarr: QUINTARR.OUT is a FIFO: the real run writes its report there if something "
                            "reads it"),
            std::string::npos)
      << dryRun.err;
}

TEST(DryRun, EndsWithCodeThreeWhereAnotherRunHoldsTheRunLockOrTheReportIsADataFile) {
  const struct {
    const char* what;
    const char* linkTo;  // QUINTARR.OUT made a link to this file, or none
    bool hard;
  } cases[] = {
      {"another run", nullptr, false},
      {"a hard link to the user file", "MWORK/USERS.DAT", true},
      {"a symbolic link to SYSDAT1.DAT", "SYSDAT1.DAT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir real, dry;
    std::vector<std::unique_ptr<FlockHolder>> otherRuns;
    for (const std::string& dir : {real.path(), dry.path()}) {
      writeBbs(dir, kUsers);
      const std::string report = dir + "/QUINTARR.OUT";
      if (c.linkTo)
        ASSERT_EQ(c.hard ? ::link((dir + "/" + c.linkTo).c_str(), report.c_str()) : ::symlink(c.linkTo, report.c_str()),
                  0);
      else {
        writeFile(dir + "/MWORK/QUINTARR.LCK", "");
        otherRuns.push_back(std::make_unique<FlockHolder>(dir + "/MWORK/QUINTARR.LCK"));
      }
      // The BBS user's own, as the nodes keep it: a run as root takes that user's
      // identity, and a hard link is that user's to make.
      if (::geteuid() == 0) giveTree(dir, kBbsUser, kBbsGroup);
    }
    expectDryRunLikeRealRun(real.path(), dry.path(), {"30"});
    EXPECT_EQ(runProgram(quintarrCommand({"30"}, real.path(), kDecember22)).exitCode, 3);
  }
}

TEST(DryRun, AnExistingReportIsNeitherCutNorWritten) {
  TempDir real, dry;
  writeBbs(real.path(), kUsers);
  writeBbs(dry.path(), kUsers);
  const std::string earlier = " Somebody deleted (level 1), last call: 01/01/90\r\n";
  writeFile(real.path() + "/QUINTARR.OUT", earlier);
  writeFile(dry.path() + "/QUINTARR.OUT", earlier);
  expectDryRunLikeRealRun(real.path(), dry.path(), {});
  EXPECT_EQ(readFile(dry.path() + "/QUINTARR.OUT"), earlier);
  EXPECT_NE(readFile(real.path() + "/QUINTARR.OUT"), earlier);
}

TEST(DryRun, ReadsEachRecordUnderASharedLock) {
  TempDir bbs;
  writeBbs(bbs.path(), kUsers);
  const std::string users = bbs.path() + "/MWORK/USERS.DAT";
  const auto before = treeSnapshot(bbs.path());

  // A node's shared lock on every record keeps a writer out, but not a reader.
  {
    const int fd = ::open(users.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The records' bytes: a lock to the end of the file and beyond would meet the lock
    // that keeps a second run out, and the dry run would end as that run would.
    ASSERT_EQ(setRegionLock(fd, LockKind::kOpenFileDescription, F_RDLCK, 0, 5 * 1024, LockWait::kNever), 0);
    const ChildResult result = runProgram(quintarrCommand({"-n"}, bbs.path(), kDecember22));
    ::close(fd);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("\r1 - Old Caller deleted (level 10), last call: 01/01/90\r\n"), std::string::npos);
  }

  // An exclusive lock on record 3 is waited for: the record is read under a lock of its
  // own, and the run goes on once the node lets go.
  RegionHolder node(users, 2 * 1024, 1024);
  ASSERT_TRUE(node.held());
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  ProgramProcess run(quintarrCommand({"--dry-run"}, bbs.path(), kDecember22), {.out = pipeFds[1]});
  ::close(pipeFds[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Still running: its standard output is not closed yet.
  struct pollfd output = {pipeFds[0], POLLIN, 0};
  ::poll(&output, 1, 0);
  EXPECT_EQ(output.revents & POLLHUP, 0) << "the dry run did not wait for the node's record";
  node.release();
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  EXPECT_EQ(run.wait(), 1);
  EXPECT_NE(out.find("\r3 - Gone Caller -- ALREADY DELETED\r\n"), std::string::npos) << out;
  EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
}

// The BBS directory mounted read-only over itself for as long as the object lives; not
// mounted where the host refuses the mount (a container without the right to mount).
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const std::string& dir) : dir_(dir) {
    mounted_ = ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_ && ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::umount2(dir.c_str(), MNT_DETACH);
      mounted_ = false;
    }
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(DryRun, EndsAsTheRealRunWhereTheRealRunIsRefusedAnOpenOrACreate) {
  // Each tree is the BBS user's own (kBbsUser and kBbsGroup), changed as the case says; both
  // runs are made by that user, or by root, which takes that user's identity in a BBS
  // that user owns. The refusal is the kernel's, by that identity.
  const struct {
    const char* what;
    std::function<void(const std::string&)> prepare;
    bool readOnlyMount;
    const char* realSays;  // what the real run's output says of the refusal
  } cases[] = {
      {"a read-only USERS.IDX",
       [](const std::string& dir) { ASSERT_EQ(::chmod((dir + "/MWORK/USERS.IDX").c_str(), 0444), 0); }, false,
       "Unable to open: <BBS>\\MWORK\\USERS.IDX"},
      {"a read-only MWORK without USERS.SPF",
       [](const std::string& dir) {
         ASSERT_TRUE(std::filesystem::remove(dir + "/MWORK/USERS.SPF"));
         ASSERT_EQ(::chmod((dir + "/MWORK").c_str(), 0555), 0);
       },
       false, "Unable to open: <BBS>\\MWORK\\USERS.SPF"},
      {"a USERS.DAT that root owns",
       [](const std::string& dir) { ASSERT_EQ(::chown((dir + "/MWORK/USERS.DAT").c_str(), 0, 0), 0); }, false,
       "Unable to open: <BBS>\\MWORK\\USERS.DAT"},
      {"a BBS on a read-only mount", [](const std::string&) {}, true, "Unable to open: <BBS>\\SYSDAT2.DAT"},
      // The last journal is written in place only where the directory takes no new one.
      {"a read-only undo journal in a read-only system directory",
       [](const std::string& dir) {
         writeFile(dir + "/QUINTARR.OUT", "");
         ASSERT_EQ(::chown((dir + "/QUINTARR.OUT").c_str(), kBbsUser, kBbsGroup), 0);
         writeFile(dir + "/QUINTARR.UND", "");
         ASSERT_EQ(::chown((dir + "/QUINTARR.UND").c_str(), kBbsUser, kBbsGroup), 0);
         ASSERT_EQ(::chmod((dir + "/QUINTARR.UND").c_str(), 0444), 0);
         ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
       },
       false, "ERROR opening QUINTARR.UND\r\nquintarr: <BBS>/QUINTARR.UND: "},
      {"a read-only system directory with a report but no undo journal",
       [](const std::string& dir) {
         writeFile(dir + "/QUINTARR.OUT", "");
         ASSERT_EQ(::chown((dir + "/QUINTARR.OUT").c_str(), kBbsUser, kBbsGroup), 0);
         ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
       },
       false, "ERROR opening QUINTARR.UND\r\nquintarr: <BBS>/QUINTARR.UNN: "},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: to give the trees to another user and to mount";
  for (const bool asRoot : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (asRoot ? ", run as root" : ", run as the BBS user"));
      TempDir real, dry, bin;
      std::vector<std::unique_ptr<ReadOnlyMount>> mounts;
      for (const std::string& dir : {real.path(), dry.path()}) {
        writeBbs(dir, kUsers);
        giveTree(dir, kBbsUser, kBbsGroup);
        c.prepare(dir);
        if (c.readOnlyMount) mounts.push_back(std::make_unique<ReadOnlyMount>(dir));
      }
      if (c.readOnlyMount && !mounts.back()->mounted()) {
        std::cout << "[ SKIPPED  ] " << c.what << ": this host refuses the mount\n";
        continue;
      }
      const auto before = treeSnapshot(dry.path());
      std::vector<ChildResult> results;
      for (const std::string& dir : {real.path(), dry.path()}) {
        std::vector<std::string> args = {"30"};
        if (dir == dry.path()) args.push_back("--dry-run");
        std::optional<Command> command = quintarrCommand(args, dir, kDecember22);
        // The BBS user's runs keep the real clock: the pinned clock's preloaded library
        // would meet two users' processes in its shared memory.
        if (!asRoot) command = unprivileged(Command{command->argv, {{"TZ", "EST5EDT"}}, dir}, bin.file("bin"));
        if (!command) GTEST_SKIP() << "running as root without setpriv: privileges cannot be dropped";
        results.push_back(runProgram(*command));
      }
      const ChildResult& realRun = results[0];
      const ChildResult& dryRun = results[1];
      EXPECT_NE(withoutDirectory(realRun.out + realRun.err, real.path()).find(c.realSays), std::string::npos)
          << realRun.out << realRun.err;
      EXPECT_EQ(withoutDirectory(dryRun.out, dry.path()), withoutDirectory(realRun.out, real.path()));
      EXPECT_EQ(dryRun.exitCode, realRun.exitCode);
      EXPECT_EQ(withoutUserFileLine(withoutDirectory(dryRun.err, dry.path())),
                withoutDirectory(realRun.err, real.path()) + kNothingWritten);
      EXPECT_TRUE(treeSnapshot(dry.path()) == before) << "the dry run changed its BBS";
    }
  }
}

TEST(DryRun, TellsThePreviewsWarningsBeforeItsNote) {
  // A last call after the pinned today, and a window that holds nobody: two of the
  // preview's warnings, in its words, under Quintarr's name.
  std::vector<USERSDATA> users = kUsers;
  users.push_back(makeUser("Older Caller", "01/01/91", 10, false, false));
  users.push_back(makeUser("Oldest Caller", "01/01/89", 10, false, false));
  users.push_back(makeUser("Early Riser", "06/01/127", 10, false, false));
  TempDir bbs;
  writeBbs(bbs.path(), users);
  const ChildResult dryRun = runProgram(quintarrCommand({"30", "90", "100", "-n"}, bbs.path(), kDecember22));
  EXPECT_EQ(dryRun.exitCode, 0) << dryRun.out << dryRun.err;
  EXPECT_EQ(withoutUserFileLine(dryRun.err),
            "quintarr: warning: the clock (Tue Dec 22 15:30:00 2026) is earlier than the newest last call in the "
            "file (06/01/127, record 8); has the clock been reset?\r\n"
            "quintarr: warning: no user has a level between 90 and 100; the pass would work on nobody\r\n" +
                kNothingWritten);
  // A pass that would delete most users it works on.
  const ChildResult most = runProgram(quintarrCommand({"30", "5", "20", "-n"}, bbs.path(), kDecember22));
  EXPECT_EQ(most.exitCode, 1);
  EXPECT_EQ(withoutUserFileLine(most.err),
            "quintarr: warning: the pass would delete 3 of the 5 users in the window, more than half\r\n"
            "quintarr: warning: the clock (Tue Dec 22 15:30:00 2026) is earlier than the newest last call in the "
            "file (06/01/127, record 8); has the clock been reset?\r\n" +
                kNothingWritten);
}

}  // namespace
