// End-to-end runs of the built program in surroundings that could once destroy the user
// file: a report that is a data file under another name, standard descriptors that are
// closed, a second run at the same time, and a user file replaced during the pass. Where
// the test runs as root the BBS belongs to an unprivileged user, as a real one does, and
// the run takes that user's identity.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/condition_wait.h"
#include "tests/support/flock_holder.h"
#include "tests/support/host_users.h"
#include "tests/support/output_file.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/region_lock.h"
#include "tests/support/temp_dir.h"

namespace {

const char* const kDataFiles[] = {"SYSDAT2.DAT",     "SYSDAT1.DAT",     "MWORK/USERS.DAT",
                                  "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.IDX",
                                  "MWORK/ALIAS.IDX", "MWORK/USERS.SPM", "MWORK/USERS.SPF"};

// The bytes of every data file of the BBS in dir.
std::map<std::string, std::string> dataFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const char* name : kDataFiles) files[name] = readFile(dir + "/" + name);
  return files;
}

// Run as root, the tree becomes the BBS user's, as a real BBS is; the run then takes that
// user's identity. Run as anyone else, it stays the test's own.
void giveToBbsUser(const std::string& tree) {
  if (::geteuid() != 0) return;
  giveTree(tree, kBbsUser, kBbsGroup);
}

class Surroundings : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string stored(const std::string& relative) const { return upperCased(dir_.dosPath()) + "\\" + relative; }
  Command quintarr(const std::vector<std::string>& arguments = {}) const {
    return quintarrCommand(arguments, dir_.path(), kDecember22);
  }
  // The two lines of standard error of a run that a holder of the run lock keeps out:
  // `holder` as the run names it, a run of Quintarr where `anotherRun`.
  std::string keptOutLines(const std::string& holder, bool anotherRun) const {
    return "quintarr: " + heldLockLine(stored("MWORK\\USERS.DAT"), holder, anotherRun) +
           "\r\nERROR opening QUINTARR.OUT\r\n";
  }

  TempDir dir_{false};
  TempDir scratch_{false};  // the test's own files, outside the BBS
};

// A hostile BBS user links QUINTARR.OUT to a data file: the run ends as for a report that
// cannot be opened and cuts nothing.
TEST_F(Surroundings, AReportThatIsADataFileIsRefusedAndNothingIsTouched) {
  for (const bool hard : {true, false}) {
    for (const std::string target : {"MWORK/USERS.DAT", "SYSDAT2.DAT", "SYSDAT1.DAT"}) {
      SCOPED_TRACE((hard ? "hard link to " : "symbolic link to ") + target);
      TempDir dir(false);
      writeBbs(dir.path(), oldCallers(3));
      const std::string report = dir.file("QUINTARR.OUT");
      ASSERT_EQ(hard ? ::link(dir.file(target).c_str(), report.c_str()) : ::symlink(target.c_str(), report.c_str()), 0);
      giveToBbsUser(dir.path());
      const auto before = dataFiles(dir.path());
      const ChildResult result = runProgram(quintarrCommand({}, dir.path(), kDecember22));
      EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
      std::string name = target;
      std::replace(name.begin(), name.end(), '/', '\\');
      EXPECT_EQ(result.err, "quintarr: QUINTARR.OUT is the data file " + upperCased(dir.dosPath()) + "\\" + name +
                                " under another name; neither was touched\r\nERROR opening QUINTARR.OUT\r\n");
      EXPECT_EQ(dataFiles(dir.path()), before);
    }
  }
}

// Started with descriptors 0, 1 and 2 closed, as some cron wrappers and daemons start
// their jobs: the data files are left exactly as by the same run with them open, for a
// pass long enough that the console's buffer is written in its middle, a bad command
// line and a report that cannot be opened.
TEST_F(Surroundings, ClosedStandardDescriptorsChangeNothingInTheDataFiles) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool reportIsADirectory;
    int exitCode;
  } cases[] = {
      {"long pass", {}, false, 1},
      {"bad command line", {"-1"}, false, 2},
      {"report cannot be opened", {}, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> after[2];
    std::string reports[2];
    for (const int closed : {0, 1}) {
      writeBbs(dir_.path(), oldCallers(5000));
      std::filesystem::remove_all(path("QUINTARR.OUT"));
      if (c.reportIsADirectory) {
        ASSERT_EQ(::mkdir(path("QUINTARR.OUT").c_str(), 0777), 0);
      }
      giveToBbsUser(dir_.path());
      const int stream = closed ? kClosed : kNullDevice;
      // The real clock: the pinned clock's preloaded library would hold descriptors of its
      // own from before the program starts, and the callers of 1990 are old on any clock.
      Command command{{QUINTARR_BINARY}, {{"TZ", "EST5EDT"}}, dir_.path()};
      command.argv.insert(command.argv.end(), c.arguments.begin(), c.arguments.end());
      ProgramProcess program(command, {.in = stream, .out = stream, .err = stream});
      EXPECT_EQ(program.wait(), c.exitCode) << (closed ? "closed" : "open");
      after[closed] = dataFiles(dir_.path());
      reports[closed] = c.reportIsADirectory ? "" : readFile(path("QUINTARR.OUT"));
    }
    EXPECT_EQ(after[1], after[0]);
    EXPECT_EQ(reports[1], reports[0]);
  }
}

// Started with one of descriptors 0, 1 and 2 closed: the program has /dev/null there
// before it opens anything, as the kernel shows it while the run waits for a record
// that a node holds; no file of the BBS became that descriptor.
TEST_F(Surroundings, AClosedStandardDescriptorIsDevNullWhileTheRunWorks) {
  writeBbs(dir_.path(), oldCallers(3));
  giveToBbsUser(dir_.path());
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE(closed);
    RegionHolder node(path("MWORK/USERS.DAT"), 0, 1024);
    ASSERT_TRUE(node.held());
    Capture out(scratch_.file("out")), err(scratch_.file("err"));
    Streams streams{.in = kNullDevice, .out = out.fd(), .err = err.fd()};
    (closed == 0 ? streams.in : closed == 1 ? streams.out : streams.err) = kClosed;
    // The real clock: the pinned clock's preloaded library takes descriptors of its own
    // before the program starts; the callers of 1990 are old on any clock.
    ProgramProcess run(Command{{QUINTARR_BINARY}, {{"TZ", "EST5EDT"}}, dir_.path()}, streams);
    // The test holds the user file open itself, for the node's lock: the run is known by
    // the system directory it keeps open, which it opens after its standard descriptors.
    ASSERT_TRUE(waitUntilOpen(run.pid(), dir_.path(), 10000)) << "the run never opened the system directory";
    EXPECT_EQ(descriptorTarget(run.pid(), closed), "/dev/null");
    node.release();
    EXPECT_EQ(run.wait(), 1) << err.text();
    writeBbs(dir_.path(), oldCallers(3));
    giveToBbsUser(dir_.path());
  }
}

// Two nightly jobs that overlap: the one that comes second ends at once, before it
// touches the report, while the first waits for a node; the first then writes a whole
// report line for every record it changed.
TEST_F(Surroundings, OfTwoRunsStartedTogetherOneEndsAtOnceAndTheOtherWritesAWholeReport) {
  constexpr int kUsers = 20000;
  writeBbs(dir_.path(), oldCallers(kUsers));
  giveToBbsUser(dir_.path());
  // A node holds a record in the middle, so that the run that goes on is still in its
  // pass when the other has ended.
  RegionHolder node(path("MWORK/USERS.DAT"), 9999 * 1024, 1024);
  ASSERT_TRUE(node.held());
  Capture out0(scratch_.file("out0")), err0(scratch_.file("err0")), out1(scratch_.file("out1")),
      err1(scratch_.file("err1"));
  ProgramProcess first(quintarr(), {.in = kNullDevice, .out = out0.fd(), .err = err0.fd()});
  ProgramProcess second(quintarr(), {.in = kNullDevice, .out = out1.fd(), .err = err1.fd()});
  ASSERT_TRUE(within20Seconds([&] { return first.ended() || second.ended(); }));
  const bool firstEnded = first.ended();
  EXPECT_FALSE(firstEnded && second.ended()) << "both ended while the node held its record";
  ProgramProcess& loser = firstEnded ? first : second;
  ProgramProcess& winner = firstEnded ? second : first;
  EXPECT_EQ(loser.wait(), 3);
  // Run as root, both became the BBS user, and neither may look at the other's
  // descriptors: a process that gave up root is not open to the user it became.
  EXPECT_EQ((firstEnded ? err0 : err1).text(), ::geteuid() == 0
                                                   ? keptOutLines(kUnseenHolder, false)
                                                   : keptOutLines(namedHolder(winner.pid(), "quintarr"), true));
  node.release();
  EXPECT_EQ(winner.wait(), 1) << (firstEnded ? err1 : err0).text();

  std::string expected;
  for (int i = 1; i <= kUsers; ++i) expected += oldCallerReportLine(i);
  const std::string report = readFile(path("QUINTARR.OUT"));
  EXPECT_EQ(report.find('\0'), std::string::npos) << "NUL bytes in the report";
  EXPECT_TRUE(report == expected) << "the report of " << report.size() << " bytes is not one whole line per record";
  const std::string users = readFile(path("MWORK/USERS.DAT"));
  for (int i = 0; i < kUsers; ++i)
    ASSERT_TRUE(isDeleted(recordFromBytes<USERSDATA>(users.substr(static_cast<size_t>(i) * 1024, 1024)))) << i + 1;
}

// Whoever holds the run lock keeps a run out, and the report stays as it was;
// quintarr-list, which only reads, takes no run lock and runs beside it.
TEST_F(Surroundings, AHolderOfTheRunLockKeepsARunOutButNotTheListing) {
  writeBbs(dir_.path(), oldCallers(3));
  writeFile(path("QUINTARR.OUT"), " an earlier run's report\r\n");
  writeFile(path("MWORK/QUINTARR.LCK"), "");
  giveToBbsUser(dir_.path());
  const auto before = dataFiles(dir_.path());
  FlockHolder otherRun(path("MWORK/QUINTARR.LCK"));
  ASSERT_TRUE(otherRun.held());
  const ChildResult listed = runProgram(programCommand(QUINTARR_LIST_BINARY, {}, dir_.path(), kDecember22));
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("Old Caller 3"), std::string::npos) << listed.out;
  const ChildResult result = runProgram(quintarr());
  EXPECT_EQ(result.exitCode, 3);
  // This test process, which a run as the BBS user may not look into when it is root's.
  const std::string name = readFile("/proc/self/comm");
  EXPECT_EQ(
      result.err,
      keptOutLines(::geteuid() == 0 ? kUnseenHolder : namedHolder(::getpid(), name.substr(0, name.size() - 1)), false));
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), " an earlier run's report\r\n");
  EXPECT_EQ(dataFiles(dir_.path()), before);
}

// A restore tool renames a copy over the user file while the pass waits for a node: the
// changes went to the file that was replaced, and the run says so and ends as a fatal
// error ends, after its summary, with the fatal status: with QUINTARR_FATAL_STATUS=9 a
// run that changed users ends 9, which no batch file takes for "users changed". The
// file there now is not touched.
TEST_F(Surroundings, AUserFileRenamedOverDuringThePassIsToldAndEndsTheRunAsFatal) {
  writeBbs(dir_.path(), oldCallers(6));
  const std::string copy = readFile(path("MWORK/USERS.DAT"));
  writeFile(path("MWORK/USERS.NEW"), copy);
  giveToBbsUser(dir_.path());
  RegionHolder node(path("MWORK/USERS.DAT"), 3 * 1024, 1024);
  ASSERT_TRUE(node.held());
  Capture out(scratch_.file("out")), err(scratch_.file("err"));
  Command command = quintarr();
  command.environment.push_back({"QUINTARR_FATAL_STATUS", "9"});
  ProgramProcess run(command, {.in = kNullDevice, .out = out.fd(), .err = err.fd()});
  // Watching the report: once records 1 to 3 are written, the pass waits for record 4.
  ASSERT_TRUE(within20Seconds([&] {
    return readFile(path("QUINTARR.OUT")) == oldCallerReportLine(1) + oldCallerReportLine(2) + oldCallerReportLine(3);
  }));
  ASSERT_EQ(::rename(path("MWORK/USERS.NEW").c_str(), path("MWORK/USERS.DAT").c_str()), 0);
  node.release();
  EXPECT_EQ(run.wait(), 9);
  EXPECT_EQ(err.text(), "quintarr: " + stored("MWORK\\USERS.DAT") +
                            " was replaced during the run: the changes above went to a file that has since been "
                            "replaced, and the file there now has none of them\r\n");
  EXPECT_NE(
      out.text().find(
          "Total number of real users -- 6\r\n\t0 skipped.\r\n\t0 were already deleted.\r\n\t6 new deletions.\r\n"),
      std::string::npos)
      << out.text();
  EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), copy);
}

}  // namespace
