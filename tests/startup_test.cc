#include "datafile/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/data_files.h"
#include "datafile/fatal_error.h"
#include "host/host.h"
#include "share/shared_file.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/data_layer_test.h"
#include "tests/support/fatal_capture.h"
#include "tests/support/recording_host.h"
#include "tests/support/state_reset.h"
#include "tests/support/temp_dir.h"

namespace {

// ---- start-up --------------------------------------------------------------------

// One of the nine data-file objects as a test sees it: open or not, and the name its
// file was last opened by, as stored.
struct DataFileObject {
  const char* object;
  bool isOpen;
  std::string fileName;
  bool operator==(const DataFileObject&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DataFileObject& o) {
  return out << o.object << (o.isOpen ? " open " : " closed ") << o.fileName;
}

// The nine objects in the order of their declaration.
std::vector<DataFileObject> dataFileObjects() {
  return {
      {"sysdat1Dat", sysdat1Dat.file.isOpen, sysdat1Dat.file.fileName},
      {"sysdat2Dat", sysdat2Dat.file.isOpen, sysdat2Dat.file.fileName},
      {"usersDat", usersDat.file.isOpen, usersDat.file.fileName},
      {"usersIdx", usersIdx.file.isOpen, usersIdx.file.fileName},
      {"aliasIdx", aliasIdx.file.isOpen, aliasIdx.file.fileName},
      {"usersSpm", usersSpm.file.isOpen, usersSpm.file.fileName},
      {"usersSpf", usersSpf.file.isOpen, usersSpf.file.fileName},
      {"mconfDat", mconfDat.file.isOpen, mconfDat.file.fileName},
      {"fareaDat", fareaDat.file.isOpen, fareaDat.file.fileName},
  };
}

// The data-layer fixture (data_layer_test.h), whose directory is the system directory,
// and a main directory elsewhere.
class StartupTest : public DataLayerTest {
 protected:
  TempDir bbs;
};

// SYSDAT2.DAT in the current directory names a main directory elsewhere, with a trailing
// backslash; its MWORK holds USERS.DAT alone. The directories are found, SYSDAT2.DAT is
// read without a lock before the sharing check, the other files are created as they are
// opened, and the five user files stay open.
TEST_F(StartupTest, FindsTheBbsAndOpensTheUserFiles) {
  const std::vector<USERSDATA> people = {makeUser("Ann", "01/01/99", 10, false, false),
                                         makeUser("Bob", "02/02/99", 20, false, false)};
  writeBbs(bbs.path(), people);
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.IDX", "ALIAS.IDX", "USERS.SPM", "USERS.SPF"})
    std::filesystem::remove(bbs.file(std::string("MWORK/") + name));
  const std::string sysdat2 = sysdat2Bytes(bbs.dosPath() + "\\");
  writeFile(dir.file("SYSDAT2.DAT"), sysdat2);
  const std::string usersBefore = readFile(bbs.file("MWORK/USERS.DAT"));
  const std::string sysdat1Before = readFile(bbs.file("SYSDAT1.DAT"));

  locateBbs();
  EXPECT_EQ(systemDir, dir.dosPath());
  EXPECT_EQ(mainDir, bbs.dosPath() + "\\");
  EXPECT_FALSE(sysdat2Dat.file.isOpen);
  EXPECT_EQ(calls.callsOf('L'), 0) << "SYSDAT2.DAT is read before the sharing check";

  startDataLayer();
  EXPECT_TRUE(recordedFatalMessages().empty());
  EXPECT_TRUE(shareInstalled);
  EXPECT_EQ(regionsOf(calls.locks()), (std::vector<Region>{{0, sizeof(SYSDAT1DATA)}}))
      << "only record 1 of SYSDAT1.DAT is read";
  const std::string main = upperCased(bbs.dosPath()) + "\\";
  const std::string work = main + "MWORK\\";
  const std::vector<DataFileObject> expected = {
      {"sysdat1Dat", false, main + "SYSDAT1.DAT"}, {"sysdat2Dat", false, upperCased(dir.dosPath()) + "\\SYSDAT2.DAT"},
      {"usersDat", true, work + "USERS.DAT"},      {"usersIdx", true, work + "USERS.IDX"},
      {"aliasIdx", true, work + "ALIAS.IDX"},      {"usersSpm", true, work + "USERS.SPM"},
      {"usersSpf", true, work + "USERS.SPF"},      {"mconfDat", false, work + "MCONF.DAT"},
      {"fareaDat", false, work + "FAREA.DAT"},
  };
  EXPECT_EQ(dataFileObjects(), expected);
  EXPECT_EQ(usersDat.file.recordCount(), 2);

  std::vector<std::string> opened;
  for (const OpenCall& open : calls.opens())
    if (open.result >= 0) opened.push_back(std::filesystem::path(open.name).filename().string());
  std::vector<std::string> expectedOpens = {"SYSDAT2.DAT", "SYSDAT1.DAT", "MCONF.DAT", "FAREA.DAT", "USERS.DAT",
                                            "USERS.SPM",   "USERS.SPF",   "USERS.IDX", "ALIAS.IDX"};
  // A root run first looks at SYSDAT2.DAT, read-only, to settle whose identity it takes.
  if (rootAccess()) expectedOpens.insert(expectedOpens.begin(), "SYSDAT2.DAT");
  EXPECT_EQ(opened, expectedOpens);
  EXPECT_EQ(listDirectory(bbs.file("MWORK")),
            (std::vector<std::string>{"ALIAS.IDX", "FAREA.DAT", "MCONF.DAT", "USERS.DAT", "USERS.IDX", "USERS.SPF",
                                      "USERS.SPM"}));
  for (const char* name : {"MCONF.DAT", "FAREA.DAT", "USERS.IDX", "ALIAS.IDX", "USERS.SPM", "USERS.SPF"})
    EXPECT_EQ(readFile(bbs.file(std::string("MWORK/") + name)), "") << name;
  EXPECT_EQ(readFile(bbs.file("MWORK/USERS.DAT")), usersBefore);
  EXPECT_EQ(readFile(bbs.file("SYSDAT1.DAT")), sysdat1Before);
  EXPECT_EQ(readFile(dir.file("SYSDAT2.DAT")), sysdat2);
}

// ---- start-up that fails ---------------------------------------------------------

struct FailedStart {
  const char* name;
  std::function<void(const TempDir&)> prepare;                 // the directory is system and main directory
  std::function<std::string(const std::string& bbs)> message;  // from the directory in DOS form, upper-cased
  std::function<void(const TempDir&)> check;
  std::string reason;  // the standard error line after "quintarr: DIR/"
};

void PrintTo(const FailedStart& c, std::ostream* out) { *out << c.name; }

using FailedStartTest = InFreshDirectoryTest<FailedStart>;

// Each ends the run with one message on standard output, no line end, exit code 1, and
// one line on standard error that says where and why.
TEST_P(FailedStartTest, EndsWithTheMessageAndExitCodeOne) {
  const FailedStart& c = GetParam();
  if (c.prepare) c.prepare(dir);
  expectFatalExit(
      [] {
        locateBbs();
        startDataLayer();
      },
      c.message(upperCased(dir.dosPath())), "quintarr: " + dir.path() + "/" + c.reason);
  c.check(dir);
}

void emptyWork(const TempDir& dir) {
  std::filesystem::remove_all(dir.file("MWORK"));
  ::mkdir(dir.file("MWORK").c_str(), 0777);
}

INSTANTIATE_TEST_SUITE_P(
    , FailedStartTest,
    ::testing::Values(
        // Started outside the BBS: an empty SYSDAT2.DAT is made and stays, and the reason
        // says so.
        FailedStart{"NoSysdat2", nullptr,
                    [](const std::string& bbs) { return "Possibly Corrupted Data File: " + bbs + "\\SYSDAT2.DAT"; },
                    [](const TempDir& d) {
                      EXPECT_EQ(listDirectory(d.path()), std::vector<std::string>{"SYSDAT2.DAT"});
                      EXPECT_EQ(readFile(d.file("SYSDAT2.DAT")), "");
                    },
                    "SYSDAT2.DAT: no SYSDAT2.DAT was here; an empty one was created: run in the BBS's system "
                    "directory, the one whose SYSDAT2.DAT names the main directory, and remove the empty file"},
        FailedStart{
            "ShortSysdat2",
            [](const TempDir& d) { writeFile(d.file("SYSDAT2.DAT"), sysdat2Bytes(d.dosPath()).substr(0, 255)); },
            [](const std::string& bbs) { return "Possibly Corrupted Data File: " + bbs + "\\SYSDAT2.DAT"; },
            [](const TempDir& d) { EXPECT_EQ(listDirectory(d.path()), std::vector<std::string>{"SYSDAT2.DAT"}); },
            "SYSDAT2.DAT: shorter than one record (255 bytes)"},
        // A main directory that is not there: nothing is made in or for it.
        FailedStart{
            "MissingMainDirectory",
            [](const TempDir& d) { writeFile(d.file("SYSDAT2.DAT"), sysdat2Bytes(d.dosPath() + "\\NOBBS")); },
            [](const std::string& bbs) { return "Unable to open: " + bbs + "\\NOBBS\\SYSDAT1.DAT"; },
            [](const TempDir& d) { EXPECT_EQ(listDirectory(d.path()), std::vector<std::string>{"SYSDAT2.DAT"}); },
            "NOBBS/SYSDAT1.DAT: No such file or directory"},
        // Without a readable SYSDAT1.DAT the run ends before any MWORK file is touched.
        FailedStart{"NoSysdat1",
                    [](const TempDir& d) {
                      writeBbs(d.path(), {});
                      std::filesystem::remove(d.file("SYSDAT1.DAT"));
                      emptyWork(d);
                    },
                    [](const std::string& bbs) { return "Possibly Corrupted Data File: " + bbs + "\\SYSDAT1.DAT"; },
                    [](const TempDir& d) {
                      EXPECT_EQ(readFile(d.file("SYSDAT1.DAT")), "");
                      EXPECT_EQ(listDirectory(d.file("MWORK")), std::vector<std::string>{});
                    },
                    "SYSDAT1.DAT: shorter than one record (0 bytes)"},
        FailedStart{"EmptySysdat1",
                    [](const TempDir& d) {
                      writeBbs(d.path(), {});
                      writeFile(d.file("SYSDAT1.DAT"), "");
                      emptyWork(d);
                    },
                    [](const std::string& bbs) { return "Possibly Corrupted Data File: " + bbs + "\\SYSDAT1.DAT"; },
                    [](const TempDir& d) { EXPECT_EQ(listDirectory(d.file("MWORK")), std::vector<std::string>{}); },
                    "SYSDAT1.DAT: shorter than one record (0 bytes)"},
        FailedStart{"NoMwork",
                    [](const TempDir& d) {
                      writeBbs(d.path(), {});
                      std::filesystem::remove_all(d.file("MWORK"));
                    },
                    [](const std::string& bbs) { return "Unable to open: " + bbs + "\\MWORK\\MCONF.DAT"; },
                    [](const TempDir& d) {
                      EXPECT_EQ(listDirectory(d.path()), (std::vector<std::string>{"SYSDAT1.DAT", "SYSDAT2.DAT"}));
                    },
                    "MWORK/MCONF.DAT: No such file or directory"}),
    [](const ::testing::TestParamInfo<FailedStart>& info) { return std::string(info.param.name); });

// Outside a BBS, each way of starting tells that it is not in the BBS's system
// directory; only the writer that creates what is missing leaves an empty SYSDAT2.DAT.
TEST(StartOutsideABbs, SaysWhereToRunAndOnlyTheCreatingWriterLeavesAFile) {
  const std::string runThere = "run in the BBS's system directory, the one whose SYSDAT2.DAT names the main directory";
  const struct {
    const char* name;
    DataAccess access;
    const char* message;  // before the SYSDAT2.DAT's DOS path
    std::string reason;
    bool created;
  } cases[] = {
      {"writer", DataAccess::kReadWrite, "Possibly Corrupted Data File: ",
       "no SYSDAT2.DAT was here; an empty one was created: " + runThere + ", and remove the empty file", true},
      {"dry run", DataAccess::kDryRun, "Possibly Corrupted Data File: ", "no SYSDAT2.DAT here: " + runThere, false},
      {"writer of existing files", DataAccess::kReadWriteExisting,
       "Unable to open: ", "no SYSDAT2.DAT here: " + runThere, false},
      {"its dry run", DataAccess::kDryRunExisting, "Unable to open: ", "no SYSDAT2.DAT here: " + runThere, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(true);
    HostGuard guard;
    expectFatalExit([&c] { locateBbs(c.access); }, c.message + upperCased(dir.dosPath()) + "\\SYSDAT2.DAT",
                    "quintarr: " + dir.path() + "/SYSDAT2.DAT: " + c.reason);
    EXPECT_EQ(listDirectory(dir.path()),
              c.created ? std::vector<std::string>{"SYSDAT2.DAT"} : std::vector<std::string>{});
  }
}

// A writer of existing files only ends at the first data file that is missing, and
// creates none of them.
TEST(StartOutsideABbs, AWriterOfExistingFilesCreatesNoMissingDataFile) {
  for (const DataAccess access : {DataAccess::kReadWriteExisting, DataAccess::kDryRunExisting}) {
    TempDir dir(true);
    HostGuard guard;
    writeBbs(dir.path(), {makeUser("Ann", "01/01/99", 10, false, false)});
    std::filesystem::remove(dir.file("MWORK/USERS.SPF"));
    const auto before = listDirectory(dir.file("MWORK"));
    expectFatalExit(
        [access] {
          locateBbs(access);
          startDataLayer(access);
        },
        "Unable to open: " + upperCased(dir.dosPath()) + "\\MWORK\\USERS.SPF",
        "quintarr: " + dir.path() + "/MWORK/USERS.SPF: No such file or directory");
    EXPECT_EQ(listDirectory(dir.file("MWORK")), before);
  }
}

// ---- every stream closed exactly once ----------------------------------------------

struct ProcessEnd {
  const char* name;
  std::function<void(const TempDir&)> prepare;
  std::function<void()> end;  // runs after the start-up steps that the preparation allows
  int exitCode;
  int opens;      // data files opened in all
  int stillOpen;  // data files open once the exit handlers registered after start-up ran
};

void PrintTo(const ProcessEnd& c, std::ostream* out) { *out << c.name; }

// An exit handler registered before start-up: it runs after every handler that start-up
// registers, and before the data-file objects are destroyed.
void reportStillOpen() {
  int count = 0;
  for (const DataFileObject& object : dataFileObjects()) count += object.isOpen ? 1 : 0;
  const std::string line = "still-open " + std::to_string(count) + "\n";
  if (::write(2, line.data(), line.size()) < 0) std::_Exit(99);
}

using ProcessEndTest = InFreshDirectoryTest<ProcessEnd>;

// The child reports every open and close of a data file on standard error as it
// happens, up to its very end. Every descriptor opened must be closed exactly once: by
// its object, by the exit handler or by the object's destruction, never twice; and once
// start-up has registered its handler, that handler has closed everything before the
// objects are destroyed.
TEST_P(ProcessEndTest, ClosesEveryStreamExactlyOnce) {
  const ProcessEnd& c = GetParam();
  c.prepare(dir);
  // A root run opens SYSDAT2.DAT, where there is one, once more, read-only, to look at
  // whose it is.
  const bool looked = rootAccess() && pathExists(dir.file("SYSDAT2.DAT"));
  const ChildResult result = runInChild([&c] {
    RecordingHost calls;
    calls.traceTo(2);
    std::atexit(reportStillOpen);
    locateBbs();
    startDataLayer();
    c.end();
  });
  EXPECT_EQ(result.exitCode, c.exitCode) << result.out;

  // The trace, and apart from it the line that a fatal end adds on standard error.
  std::string trace;
  int fatalLines = 0;
  std::istringstream all(result.err);
  for (std::string line; std::getline(all, line);) {
    if (line.rfind("quintarr: ", 0) == 0)
      ++fatalLines;
    else
      trace += line + "\n";
  }
  EXPECT_EQ(fatalLines, c.exitCode == 1 ? 1 : 0) << result.err;
  std::map<int, int> openNow;  // descriptor -> times it is open (0 or 1 when all is well)
  int opened = 0;
  std::istringstream lines(trace);
  std::string what;
  int fd;
  int stillOpen = -1;
  while (lines >> what >> fd) {
    if (what == "still-open") {
      stillOpen = fd;
    } else if (what == "open") {
      EXPECT_EQ(openNow[fd]++, 0) << "descriptor " << fd << " opened while open";
      ++opened;
      std::string path;
      std::getline(lines, path);
    } else {
      ASSERT_EQ(what, "close") << result.err;
      EXPECT_EQ(openNow[fd]--, 1) << "descriptor " << fd << " closed twice, or never opened";
    }
  }
  for (const auto& [descriptor, count] : openNow)
    EXPECT_EQ(count, 0) << "descriptor " << descriptor << " left open at the end";
  EXPECT_EQ(opened, c.opens + (looked ? 1 : 0));
  EXPECT_EQ(stillOpen, c.stillOpen) << "the data files open when the exit handlers had run";
}

void withUsers(const TempDir& d) { writeBbs(d.path(), {makeUser("Ann", "01/01/99", 10, false, false)}); }

INSTANTIATE_TEST_SUITE_P(, ProcessEndTest,
                         ::testing::Values(
                             // A fatal report in the user pass: the exit handler closes the five user files.
                             ProcessEnd{"FatalAfterStartup", withUsers, [] { usersDat.file.requireRecords(1000); }, 1,
                                        9, 0},
                             ProcessEnd{"NormalExitAfterStartup", withUsers, [] { std::exit(0); }, 0, 9, 0},
                             // Before the handler is registered only the objects' destruction closes: here
                             // SYSDAT2.DAT, open at the fatal report.
                             ProcessEnd{"FatalBeforeTheHandler", [](const TempDir&) {}, [] {}, 1, 1, 1},
                             // And SYSDAT1.DAT, open at its fatal report.
                             ProcessEnd{"FatalInStartup",
                                        [](const TempDir& d) {
                                          withUsers(d);
                                          writeFile(d.file("SYSDAT1.DAT"), "");
                                        },
                                        [] {}, 1, 2, 1}),
                         [](const ::testing::TestParamInfo<ProcessEnd>& info) { return std::string(info.param.name); });

}  // namespace
