// The dry run beside the real run where the kernel refuses what the mode bits allow: an
// append-only or immutable file or directory, a file system without a free inode or
// block, the file size limit. Each row is made for real where the host lets the test
// make it (chattr's flags, a tmpfs, a limit set with setrlimit) and once more through
// the recording host, which answers as that kernel would; in both the dry run prints
// what the real run prints, ends with its status, and leaves its BBS as it was.

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "purge/run_driver.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/recording_host.h"
#include "tests/support/region_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "undo/driver.h"

namespace {

// Two of seven users in the window are deleted, records 1 and 8: no warning of the
// preview's, and a last change at the end of the file.
const std::vector<USERSDATA> kUsers = {
    makeUser("Old Caller", "01/01/90", 10, false, false),    makeUser("Recent Caller", "12/01/126", 10, false, false),
    makeUser("Gone Caller", "01/01/90", 12, false, true),    makeUser("Locked Caller", "01/01/90", 12, true, false),
    makeUser("Sysop", "01/01/90", 255, false, false),        makeUser("Other Recent", "12/05/126", 20, false, false),
    makeUser("Third Recent", "12/10/126", 30, false, false), makeUser("Last Old Caller", "02/02/91", 30, false, false),
};

// The files a run opens for writing, the nine data files first.
const std::vector<std::string> kDataFiles = {"SYSDAT2.DAT",     "SYSDAT1.DAT",     "MWORK/MCONF.DAT",
                                             "MWORK/FAREA.DAT", "MWORK/USERS.DAT", "MWORK/USERS.SPM",
                                             "MWORK/USERS.SPF", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX"};

// The output with the BBS's directory, as the program names it in DOS form and as a host
// path, made one placeholder.
std::string withoutDirectory(std::string text, const std::string& dir) {
  for (const std::string& named : {upperCased(dosForm(dir)), dir})
    for (size_t at; (at = text.find(named)) != std::string::npos;) text.replace(at, named.size(), "<BBS>");
  return text;
}

// Inode flags (chattr +a, +i) set on files for as long as the object lives, taken off
// again before the tree is removed, which an immutable file would refuse.
class InodeFlags {
 public:
  InodeFlags() = default;
  InodeFlags(const InodeFlags&) = delete;
  InodeFlags& operator=(const InodeFlags&) = delete;
  ~InodeFlags() {
    for (auto it = set_.rbegin(); it != set_.rend(); ++it) change(it->first, it->second, false);
  }
  // Empty when set; else why the host would not.
  std::string add(const std::string& path, int flags) {
    if (!change(path, flags, true)) return path + ": the flags cannot be set here: " + std::strerror(errno);
    set_.emplace_back(path, flags);
    return "";
  }

 private:
  static bool change(const std::string& path, int flags, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int now = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    if (done) {
      now = on ? now | flags : now & ~flags;
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return done;
  }
  std::vector<std::pair<std::string, int>> set_;
};

// A tmpfs on a directory for as long as the object lives, root's alone to write (a tmpfs
// is made 1777, which a run as root refuses as a system directory).
class TmpfsMount {
 public:
  TmpfsMount(const std::string& dir, const std::string& options) : dir_(dir) {
    const std::string rootsAlone = options + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, rootsAlone.c_str()) == 0;
    error_ = mounted_ ? 0 : errno;
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // Empty when mounted; else why not.
  std::string refusal() const {
    return mounted_ ? "" : "a tmpfs cannot be mounted here: " + std::string(std::strerror(error_));
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

// What a real condition keeps in place while its runs are made.
struct Held {
  InodeFlags flags;
  std::unique_ptr<TmpfsMount> mount;
};

enum class Program { kQuintarr, kUndo };

struct Condition {
  std::string name;
  int realExit;               // the real run's, with QUINTARR_FATAL_STATUS=9: the condition bit
  std::string realSays = {};  // what the real run's output and error say of it, <BBS> for the directory
  // The BBS to run in: written into dir by the row itself (for a tmpfs), else as usual.
  std::function<std::string(const std::string& dir, Held& held)> makeReal = {};  // empty, or why the host cannot
  std::function<void(RecordingHost& host, const std::string& dir)> makeSeam;
  std::optional<uint64_t> sizeLimit = std::nullopt;
  Program program = Program::kQuintarr;
  bool writesItsOwnBbs = false;  // makeReal writes the BBS (into its tmpfs)
  // A file of an earlier night that the real run opens as it finds it, made first.
  std::string earlier = {};
};

std::string chattr(Held& held, const std::string& path, int flags) { return held.flags.add(path, flags); }

std::vector<Condition> conditions() {
  std::vector<Condition> rows;
  for (const auto& [flag, word] : {std::pair{FS_APPEND_FL, "+a"}, std::pair{FS_IMMUTABLE_FL, "+i"}}) {
    const bool append = flag == FS_APPEND_FL;
    for (const std::string& file : kDataFiles)
      rows.push_back({.name = file + " " + word,
                      .realExit = 9,
                      .realSays = "<BBS>/" + file + ": Operation not permitted",
                      .makeReal = [file, flag = flag](const std::string& dir,
                                                      Held& held) { return chattr(held, dir + "/" + file, flag); },
                      .makeSeam =
                          [file, append](RecordingHost& host, const std::string& dir) {
                            host.markAttributes(dir + "/" + file, append, !append);
                          }});
    for (const std::string file : {"QUINTARR.OUT", "QUINTARR.UND"})
      rows.push_back(
          {.name = file + " " + word,
           .realExit = 3,
           // The last journal is not written but renamed, at the first change.
           .realSays = file == "QUINTARR.OUT"
                           ? "quintarr: <BBS>/QUINTARR.OUT: Operation not permitted\r\nERROR opening QUINTARR.OUT\r\n"
                           : "quintarr: <BBS>/QUINTARR.UND: the journals could not be renamed (QUINTARR.UND: "
                             "Operation not permitted), so record 1 was left as it was",
           .makeReal = [file, flag = flag](const std::string& dir,
                                           Held& held) { return chattr(held, dir + "/" + file, flag); },
           .makeSeam = [file, append](
                           RecordingHost& host,
                           const std::string& dir) { host.markAttributes(dir + "/" + file, append, !append); },
           .earlier = file});
    // An append-only directory takes new names but moves none, so the journal is written
    // in place; an immutable one takes none.
    rows.push_back(
        {.name = std::string("the system directory ") + word,
         .realExit = append ? 1 : 3,
         .realSays = append ? "\t2 new deletions.\r\n"
                            : "quintarr: <BBS>/QUINTARR.OUT: Operation not permitted\r\nERROR opening QUINTARR.OUT\r\n",
         .makeReal = [flag = flag](const std::string& dir, Held& held) { return chattr(held, dir, flag); },
         .makeSeam = [append](RecordingHost& host,
                              const std::string& dir) { host.markAttributes(dir, append, !append); }});
  }
  // The BBS takes every inode (twelve: two directories, nine files and the lock file that
  // the run makes), and QUINTARR.OUT cannot be made; or one is left, which QUINTARR.OUT
  // takes, and the new journal cannot be.
  for (const uint64_t left : {0, 1})
    rows.push_back({.name = left == 0 ? "a tmpfs with no inode left" : "a tmpfs with one inode left",
                    .realExit = 3,
                    .realSays = left == 0 ? "quintarr: <BBS>/QUINTARR.OUT: No space left on device\r\nERROR opening "
                                            "QUINTARR.OUT\r\n"
                                          : "ERROR opening QUINTARR.UND\r\nquintarr: <BBS>/QUINTARR.UNN: No space left "
                                            "on device\r\n",
                    .makeReal =
                        [left](const std::string& dir, Held& held) {
                          held.mount =
                              std::make_unique<TmpfsMount>(dir, "size=1m,nr_inodes=" + std::to_string(12 + left));
                          if (!held.mount->refusal().empty()) return held.mount->refusal();
                          writeBbs(dir, kUsers);
                          return std::string();
                        },
                    .makeSeam = [left](RecordingHost& host, const std::string&) { host.leaveInodes(left + 1); },
                    .writesItsOwnBbs = true});
  // A filler takes every block: the report is made, the journal's header cannot be written.
  rows.push_back({.name = "a tmpfs with no block left",
                  .realExit = 3,
                  .realSays = "<BBS>/QUINTARR.UNN: could not write its header: No space left on device\r\n",
                  .makeReal =
                      [](const std::string& dir, Held& held) {
                        held.mount = std::make_unique<TmpfsMount>(dir, "size=256k");
                        if (!held.mount->refusal().empty()) return held.mount->refusal();
                        writeBbs(dir, kUsers);
                        const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                        const std::string block(4096, 'f');
                        while (::write(fd, block.data(), block.size()) > 0) {
                        }
                        ::close(fd);
                        return std::string();
                      },
                  .makeSeam = [](RecordingHost& host, const std::string&) { host.runOutOfBlocks(); },
                  .writesItsOwnBbs = true});
  // The header is the first write; a limit inside USERS.DAT meets record 8, the second
  // change, after the journal and the report have what they need.
  for (const uint64_t limit : {0, 100, 7000})
    rows.push_back({.name = "a file size limit of " + std::to_string(limit) + " bytes",
                    .realExit = limit == 7000 ? 9 : 3,
                    .realSays = limit == 7000
                                    ? "Unable to write: <BBS>\\MWORK\\USERS.DATquintarr: <BBS>/MWORK/USERS.DAT: "
                                      "record 8: File too large\r\n"
                                    : "<BBS>/QUINTARR.UNN: could not write its header: File too large\r\n",
                    .makeReal = [](const std::string&, Held&) { return std::string(); },
                    .makeSeam = [limit](RecordingHost& host, const std::string&) { host.limitFileSize(limit); },
                    .sizeLimit = limit});
  rows.push_back(
      {.name = "quintarr-undo, USERS.DAT +a",
       .realExit = 9,
       .realSays = "Unable to open: <BBS>\\MWORK\\USERS.DATquintarr-undo: <BBS>/MWORK/USERS.DAT: "
                   "Operation not permitted\r\n",
       .makeReal = [](const std::string& dir,
                      Held& held) { return chattr(held, dir + "/MWORK/USERS.DAT", FS_APPEND_FL); },
       .makeSeam = [](RecordingHost& host,
                      const std::string& dir) { host.markAttributes(dir + "/MWORK/USERS.DAT", true, false); },
       .program = Program::kUndo});
  return rows;
}

std::vector<std::string> programArguments(Program program, bool dryRun) {
  std::vector<std::string> arguments;
  if (dryRun) arguments.push_back("--dry-run");
  if (program == Program::kUndo) arguments.push_back("QUINTARR.UND");
  return arguments;
}

// The built program in dir, on the pinned clock, with fatal ends at status 9, under the
// file size limit if one is given (set in the child, past which nothing of the test's
// is written).
ChildResult runBuilt(Program program, const std::string& dir, bool dryRun, std::optional<uint64_t> sizeLimit) {
  const char* binary = program == Program::kUndo ? QUINTARR_UNDO_BINARY : QUINTARR_BINARY;
  Command command = programCommand(binary, programArguments(program, dryRun), dir, kDecember22);
  command.environment.push_back({"QUINTARR_FATAL_STATUS", "9"});
  if (!sizeLimit) return runProgram(command);
  // The real clock: the pinned clock's library writes a file of its own at the start,
  // which the limit would refuse.
  command = Command{{binary}, {{"TZ", "EST5EDT"}, {"QUINTARR_FATAL_STATUS", "9"}}, dir};
  for (const std::string& word : programArguments(program, dryRun)) command.argv.push_back(word);
  return runInChild([&command, sizeLimit] {
    for (const auto& [name, value] : command.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (::chdir(command.directory.c_str()) != 0) std::_Exit(126);
    const struct rlimit limit = {static_cast<rlim_t>(*sizeLimit), static_cast<rlim_t>(*sizeLimit)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(126);
    std::vector<char*> argv;
    for (const std::string& word : command.argv) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::_Exit(127);
  });
}

// The program run in a child of the test, the recording host answering as the row's
// kernel would.
ChildResult runThroughSeam(const Condition& row, const std::string& dir, bool dryRun) {
  return runInChild([&row, &dir, dryRun] {
    if (::chdir(dir.c_str()) != 0) std::_Exit(126);
    ::setenv("QUINTARR_FATAL_STATUS", "9", 1);
    RecordingHost calls;
    row.makeSeam(calls, dir);
    std::vector<std::string> words = {row.program == Program::kUndo ? "quintarr-undo" : "quintarr"};
    for (const std::string& word : programArguments(row.program, dryRun)) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    std::exit(row.program == Program::kUndo ? runUndo(argc, argv.data()) : runQuintarr(argc, argv.data()));
  });
}

// The BBS of a row, the journal of a run before it for the undo; for real, one that the
// row writes itself is left to it.
void writeRowBbs(const Condition& row, const std::string& dir, bool forReal) {
  if (!forReal || !row.writesItsOwnBbs) writeBbs(dir, kUsers);
  if (!row.earlier.empty())
    writeFile(dir + "/" + row.earlier, row.earlier == "QUINTARR.OUT" ? "an earlier report\r\n" : "");
  if (row.program == Program::kUndo) {
    const ChildResult made = runBuilt(Program::kQuintarr, dir, false, std::nullopt);
    ASSERT_EQ(made.exitCode, 1) << made.out << made.err;
  }
}

void expectDryRunAsTheRealRun(const Condition& row, const ChildResult& realRun, const ChildResult& dryRun,
                              const std::string& real, const std::string& dry) {
  EXPECT_EQ(realRun.exitCode, row.realExit) << realRun.out << realRun.err;
  EXPECT_NE(withoutDirectory(realRun.out + realRun.err, real).find(row.realSays), std::string::npos)
      << realRun.out << realRun.err;
  EXPECT_EQ(dryRun.exitCode, realRun.exitCode) << dryRun.out << dryRun.err;
  EXPECT_EQ(withoutDirectory(dryRun.out, dry), withoutDirectory(realRun.out, real));
  const std::string program = row.program == Program::kUndo ? "quintarr-undo" : "quintarr";
  EXPECT_EQ(withoutUserFileLine(withoutDirectory(dryRun.err, dry), program),
            withoutDirectory(realRun.err, real) + nothingWritten(program));
}

TEST(DryRunKernel, EndsAsTheRealRunWhereTheKernelRefusesWhatTheModesAllow) {
  for (const Condition& row : conditions()) {
    SCOPED_TRACE(row.name);
    {
      SCOPED_TRACE("for real");
      TempDir real, dry;
      Held realHeld, dryHeld;
      std::string cannot;
      for (const auto& [dir, held] : {std::pair{&real, &realHeld}, std::pair{&dry, &dryHeld}}) {
        if (row.writesItsOwnBbs) cannot = row.makeReal(dir->path(), *held);
        if (!cannot.empty()) break;
        writeRowBbs(row, dir->path(), true);
        if (!row.writesItsOwnBbs) cannot = row.makeReal(dir->path(), *held);
        if (!cannot.empty()) break;
      }
      if (!cannot.empty()) {
        std::printf("[ SKIPPED  ] %s for real: %s\n", row.name.c_str(), cannot.c_str());
      } else {
        const auto before = treeSnapshot(dry.path());
        const ChildResult realRun = runBuilt(row.program, real.path(), false, row.sizeLimit);
        const ChildResult dryRun = runBuilt(row.program, dry.path(), true, row.sizeLimit);
        expectDryRunAsTheRealRun(row, realRun, dryRun, real.path(), dry.path());
        EXPECT_TRUE(treeSnapshot(dry.path()) == before) << "the dry run changed its BBS";
      }
    }
    {
      SCOPED_TRACE("through the host seam");
      TempDir real, dry;
      writeRowBbs(row, real.path(), false);
      writeRowBbs(row, dry.path(), false);
      const ChildResult realRun = runThroughSeam(row, real.path(), false);
      const auto before = treeSnapshot(dry.path());
      const ChildResult dryRun = runThroughSeam(row, dry.path(), true);
      expectDryRunAsTheRealRun(row, realRun, dryRun, real.path(), dry.path());
      EXPECT_TRUE(treeSnapshot(dry.path()) == before) << "the dry run changed its BBS";
    }
  }
}

// What is only likely is told with the figures, and the dry run's status stays the
// pass's own.
TEST(DryRunKernel, TellsWhatTheRealRunsWritesWouldLikelyMeetAndKeepsItsStatus) {
  const auto space = [](uint64_t blocks, uint64_t free, uint64_t available, unsigned long unit) {
    struct statvfs made = {};
    made.f_bsize = made.f_frsize = unit;
    made.f_blocks = blocks;
    made.f_bfree = free;
    made.f_bavail = available;
    made.f_files = made.f_ffree = made.f_favail = 1000;
    return made;
  };
  // The report of the two old callers, "Old Caller" and "Last Old Caller", with its line ends.
  const std::string report = "the report 111 bytes";
  const struct {
    const char* name;
    std::vector<USERSDATA> users;
    std::function<void(RecordingHost&)> seam;
    std::optional<uint64_t> sizeLimit;  // for real too
    int realExit;
    std::string note;  // after "quintarr: ", <BBS> for the directory
  } cases[] = {
      // Twenty changes in a row: the journal's tenth entry passes the limit before the
      // tenth record does.
      {"a limit below the journal's final size", oldCallers(20), [](RecordingHost& host) { host.limitFileSize(10000); },
       10000, 3,
       "the journal <BBS>/QUINTARR.UND needs 20.8 kB for 20 entries, more than the file size limit of 10.0 kB: the "
       "real run stops at the entry of record 10, leaving it unchanged (exit 3), unless fewer records change before "
       "it"},
      {"free blocks kept for root alone", kUsers,
       [space](RecordingHost& host) { host.reportSpace(space(1000, 500, 0, 4096)); }, std::nullopt, 1,
       "the journal <BBS>/QUINTARR.UND needs 2.2 kB and " + report +
           ", 0 bytes free (and 2.0 MB more kept for root): the real run may stop when the disk is full"},
      {"less free than the journal and the report need", kUsers,
       [space](RecordingHost& host) { host.reportSpace(space(1000, 1, 1, 1024)); }, std::nullopt, 1,
       "the journal <BBS>/QUINTARR.UND needs 2.2 kB and " + report +
           ", 1.0 kB free: the real run may stop when the disk is full"},
      {"a file system that keeps no count of its blocks", kUsers,
       [space](RecordingHost& host) { host.reportSpace(space(0, 0, 0, 4096)); }, std::nullopt, 1,
       "the disk of <BBS>/QUINTARR.UND keeps no count of its free blocks: whether the journal's 2.2 kB and the "
       "report's 111 bytes fit cannot be told"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Condition row{.name = c.name,
                        .realExit = c.realExit,
                        .makeSeam = [&c](RecordingHost& host, const std::string&) { c.seam(host); }};
    std::vector<std::pair<std::string, std::function<ChildResult(const std::string&, bool)>>> ways = {
        {"through the host seam",
         [&row](const std::string& dir, bool dryRun) { return runThroughSeam(row, dir, dryRun); }}};
    if (c.sizeLimit)
      ways.push_back({"for real", [&c](const std::string& dir, bool dryRun) {
                        return runBuilt(Program::kQuintarr, dir, dryRun, c.sizeLimit);
                      }});
    for (const auto& [way, run] : ways) {
      SCOPED_TRACE(way);
      TempDir real, dry;
      writeBbs(real.path(), c.users);
      writeBbs(dry.path(), c.users);
      const ChildResult realRun = run(real.path(), false);
      const auto before = treeSnapshot(dry.path());
      const ChildResult dryRun = run(dry.path(), true);
      EXPECT_EQ(realRun.exitCode, c.realExit) << realRun.out << realRun.err;
      EXPECT_EQ(dryRun.exitCode, 1) << dryRun.out << dryRun.err;
      if (c.realExit == 1) {
        EXPECT_EQ(withoutDirectory(dryRun.out, dry.path()), withoutDirectory(realRun.out, real.path()));
      }
      EXPECT_NE(withoutDirectory(dryRun.err, dry.path()).find("quintarr: " + c.note + "\r\n"), std::string::npos)
          << dryRun.err;
      EXPECT_TRUE(treeSnapshot(dry.path()) == before) << "the dry run changed its BBS";
    }
  }
}

// The dry run asks what the real run may write by the effective ids, which the real
// run's opens have: a copy of quintarr set-user-id to the BBS user, run by nobody
// (65534), writes the BBS user's files, and its dry run must say so; asked by the real
// ids, every open would be refused.
TEST(DryRunKernel, AsksByTheEffectiveIdsAsTheRealRunOpens) {
  const auto expectSameEnd = [](const ChildResult& realRun, const ChildResult& dryRun, const std::string& real,
                                const std::string& dry) {
    EXPECT_EQ(realRun.exitCode, 1) << realRun.out << realRun.err;
    EXPECT_EQ(dryRun.exitCode, realRun.exitCode) << dryRun.out << dryRun.err;
    EXPECT_EQ(withoutDirectory(dryRun.out, dry), withoutDirectory(realRun.out, real));
  };
  {
    SCOPED_TRACE("through the host seam");
    const Condition row{.name = "a real user that is not the effective one",
                        .realExit = 1,
                        .makeSeam = [](RecordingHost& host, const std::string&) { host.realUserDiffers(); }};
    TempDir real, dry;
    writeBbs(real.path(), kUsers);
    writeBbs(dry.path(), kUsers);
    const auto before = treeSnapshot(dry.path());
    expectSameEnd(runThroughSeam(row, real.path(), false), runThroughSeam(row, dry.path(), true), real.path(),
                  dry.path());
    EXPECT_TRUE(treeSnapshot(dry.path()) == before);
  }
  SCOPED_TRACE("a copy set-user-id to the BBS user");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: to give a copy of quintarr to the BBS user and run it as another";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run the copy as nobody";
  TempDir bin, real, dry;
  struct statvfs mount;
  if (::statvfs(bin.path().c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0)
    GTEST_SKIP() << bin.path() << " lies on a nosuid mount: a set-user-id copy would run as its caller";
  const std::string copy = bin.file("quintarr");
  writeFile(copy, readFile(QUINTARR_BINARY));
  ASSERT_EQ(::chmod(bin.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(copy.c_str(), kBbsUser, kBbsGroup), 0);
  ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
  std::vector<ChildResult> results;
  for (const TempDir* dir : {&real, &dry}) {
    writeBbs(dir->path(), kUsers);
    giveTree(dir->path(), kBbsUser, kBbsGroup);
    // The owner alone may write them, or make a file there.
    ASSERT_EQ(::chmod(dir->path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir->file("MWORK").c_str(), 0755), 0);
  }
  const auto before = treeSnapshot(dry.path());
  for (const TempDir* dir : {&real, &dry}) {
    // The real clock: the pinned clock's library is not loaded into a set-user-id program.
    Command command{{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", copy},
                    {{"TZ", "EST5EDT"}, {"QUINTARR_FATAL_STATUS", "9"}},
                    dir->path()};
    if (dir == &dry) command.argv.push_back("--dry-run");
    results.push_back(runProgram(command));
  }
  expectSameEnd(results[0], results[1], real.path(), dry.path());
  EXPECT_TRUE(treeSnapshot(dry.path()) == before);
  struct stat report;
  ASSERT_EQ(::stat(real.file("QUINTARR.OUT").c_str(), &report), 0);
  EXPECT_EQ(report.st_uid, kBbsUser) << "the copy did not run as the BBS user";
}

// The undo's dry run opens the user file for reading only, and reads each record under a
// shared lock: beside a node that holds a read lock on a record the undo would change, it
// gives its whole listing at once. One that opened it for writing would wait, for its
// exclusive lock, as long as the node holds on.
TEST(DryRunKernel, TheUndosDryRunReadsBesideANodesReadLock) {
  TempDir bbs;
  writeBbs(bbs.path(), kUsers);
  const ChildResult run = runBuilt(Program::kQuintarr, bbs.path(), false, std::nullopt);
  ASSERT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::string listing = runBuilt(Program::kUndo, bbs.path(), true, std::nullopt).out;
  ASSERT_NE(listing.find("QUINTARR.UND, record 1: undeleted -- Old Caller"), std::string::npos) << listing;
  const auto before = treeSnapshot(bbs.path());

  NodeProcess node({bbs.file("MWORK/USERS.DAT"), "read-lock:0:1024", "ready", "wait-line", "unlock:0:1024"});
  ASSERT_TRUE(node.waitForLine("ready", 10000));
  TempDir elsewhere;
  const int outFd = ::open(elsewhere.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = ::open(elsewhere.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(outFd, 0);
  ASSERT_GE(errFd, 0);
  ProgramProcess undo(programCommand(QUINTARR_UNDO_BINARY, {"--dry-run", "QUINTARR.UND"}, bbs.path(), kDecember22),
                      {.out = outFd, .err = errFd});
  ::close(outFd);
  ::close(errFd);
  // At once: well within the first pause of a wait for the record's lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!undo.ended() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool ended = undo.ended();
  const int status = ended ? undo.wait() : undo.kill();
  node.sendLine("");
  EXPECT_EQ(node.wait(), 0);
  ASSERT_TRUE(ended) << "the dry undo waited beside the node's read lock: " << readFile(elsewhere.file("err"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readFile(elsewhere.file("out")), listing);
  EXPECT_TRUE(treeSnapshot(bbs.path()) == before);
}

}  // namespace
