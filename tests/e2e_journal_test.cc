// The undo journal that every real run of Quintarr writes beside its report: what its
// header says, the mode it is made with, the names it takes, and the files it refuses to
// be, each refused before the report is cut or a journal made, by the real run and the
// dry run alike.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/journal_files.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

class Journal : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  ChildResult run(const std::vector<std::string>& args) {
    return runProgram(quintarrCommand(args, dir_.path(), kDecember22));
  }

  TempDir dir_{false};
};

TEST_F(Journal, TheHeaderNamesTheRunAndANewJournalGetsTheModeOfTheUserFile) {
  writeBbs(dir_.path(),
           {makeUser("Old Caller", "01/01/90", 10, false, false),
            makeUser("Recent Caller", "12/01/126", 10, false, false), makeUser("Gone", "01/01/90", 10, false, true)});
  ASSERT_EQ(::chmod(path("MWORK/USERS.DAT").c_str(), 0640), 0);
  const std::string original = readFile(path("MWORK/USERS.DAT"));
  const ChildResult result = run({"30", "5", "35"});
  ASSERT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err, "");
  struct stat journalStatus, usersStatus;
  ASSERT_EQ(::stat(path("QUINTARR.UND").c_str(), &journalStatus), 0);
  ASSERT_EQ(::stat(path("MWORK/USERS.DAT").c_str(), &usersStatus), 0);
  EXPECT_EQ(journalStatus.st_mode & 07777, 0640u);
  const JournalRead journal = readJournal(readFile(path("QUINTARR.UND")));
  ASSERT_TRUE(journal.headerIntact);
  EXPECT_GE(journal.startTime, kDecember22);
  EXPECT_LT(journal.startTime, kDecember22 + 30);
  EXPECT_EQ(journal.DAYS, 30);
  EXPECT_EQ(journal.LOWER, 5);
  EXPECT_EQ(journal.UPPER, 35);
  EXPECT_EQ(journal.device, static_cast<uint64_t>(usersStatus.st_dev));
  EXPECT_EQ(journal.inode, static_cast<uint64_t>(usersStatus.st_ino));
  EXPECT_EQ(journal.entryCount, 1u);
  EXPECT_EQ(journal.passEnd, 1u);
  ASSERT_EQ(journal.entries.size(), 1u);
  EXPECT_EQ(journal.entries[0].record, 1u);
  EXPECT_TRUE(journal.entries[0].intact);
  EXPECT_TRUE(journal.entries[0].bytes == original.substr(0, 1024));

  // The journal of the last run, found ignoring case, keeps its name for the new one, and
  // becomes QUINTARR.UN1 (made upper case, for there was none): one that more users may
  // read than may read the user file is told. The new journal gets the mode of the user
  // file, whatever the old one had.
  const std::string firstJournal = readFile(path("QUINTARR.UND"));
  ASSERT_EQ(::rename(path("QUINTARR.UND").c_str(), path("quintarr.und").c_str()), 0);
  ASSERT_EQ(::chmod(path("quintarr.und").c_str(), 0644), 0);
  writeFile(path("MWORK/USERS.DAT"), original);
  const ChildResult again = run({"30", "5", "35"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "quintarr: " + path("quintarr.und") +
                           ": it holds whole user records, and more users may read it (mode 0644) than may read "
                           "USERS.DAT (mode 0640): give it the mode of USERS.DAT, or remove it\r\n");
  EXPECT_FALSE(pathExists(path("QUINTARR.UND")));
  EXPECT_FALSE(pathExists(path("QUINTARR.UNN")));
  EXPECT_EQ(readFile(path("QUINTARR.UN1")), firstJournal);
  ASSERT_EQ(::stat(path("quintarr.und").c_str(), &journalStatus), 0);
  EXPECT_EQ(journalStatus.st_mode & 07777, 0640u);
  EXPECT_EQ(readJournal(readFile(path("quintarr.und"))).entries.size(), 1u);

  // A lower-case quintarr.un1 is the one replaced, and keeps its name too.
  ASSERT_EQ(::rename(path("QUINTARR.UN1").c_str(), path("quintarr.un1").c_str()), 0);
  const ino_t secondJournal = journalStatus.st_ino;
  writeFile(path("MWORK/USERS.DAT"), original);
  EXPECT_EQ(run({"30", "5", "35"}).exitCode, 1);
  EXPECT_FALSE(pathExists(path("QUINTARR.UN1")));
  ASSERT_EQ(::stat(path("quintarr.un1").c_str(), &journalStatus), 0);
  EXPECT_EQ(journalStatus.st_ino, secondJournal);
  ASSERT_EQ(::stat(path("quintarr.und").c_str(), &journalStatus), 0);
  EXPECT_NE(journalStatus.st_ino, secondJournal);
}

// A name of the journals that is no journal's file ends the run with status 3 before
// anything is cut, made or written: the report of the night before stays as it was, and
// so does every record and every journal. Each name is looked at as it is, never followed.
// The dry run ends the same way, with the same output.
TEST_F(Journal, AFileThatCannotBeTheJournalEndsTheRunBeforeAnythingIsCut) {
  const std::vector<USERSDATA> users = {makeUser("Old Caller", "01/01/90", 10, false, false)};
  const std::string lastNight = " Somebody deleted (level 1), last call: 01/01/90\r\n";
  const std::string users_ = upperCased(dir_.dosPath()) + "\\MWORK\\USERS.DAT";
  const struct {
    const char* name;
    const char* file;  // the name the reason is about
    void (*arrange)(const TempDir& dir);
    std::string reason;  // after "quintarr: FILE: "
  } cases[] = {
      {"a FIFO", "QUINTARR.UND",
       [](const TempDir& dir) { ASSERT_EQ(::mkfifo(dir.file("QUINTARR.UND").c_str(), 0666), 0); },
       "a FIFO, not a regular file: an undo journal must be one, and nothing was touched"},
      {"a directory", "QUINTARR.UND",
       [](const TempDir& dir) { ASSERT_EQ(::mkdir(dir.file("QUINTARR.UND").c_str(), 0777), 0); },
       "a directory, not a regular file: an undo journal must be one, and nothing was touched"},
      {"a link to the user file", "QUINTARR.UND",
       [](const TempDir& dir) {
         ASSERT_EQ(::symlink(dir.file("MWORK/USERS.DAT").c_str(), dir.file("QUINTARR.UND").c_str()), 0);
       },
       "a symbolic link, not a regular file: an undo journal must be one, and nothing was touched"},
      {"a file with a second name", "QUINTARR.UN1",
       [](const TempDir& dir) {
         writeFile(dir.file("QUINTARR.UN1"), "");
         ASSERT_EQ(::link(dir.file("QUINTARR.UN1").c_str(), dir.file("ELSEWHERE").c_str()), 0);
       },
       "a file with 2 hard links: an undo journal must have one, and nothing was touched"},
      {"the user file, its only name", "QUINTARR.UND",
       [](const TempDir& dir) {
         ASSERT_EQ(::rename(dir.file("MWORK/USERS.DAT").c_str(), dir.file("QUINTARR.UND").c_str()), 0);
         ASSERT_EQ(::symlink("../QUINTARR.UND", dir.file("MWORK/USERS.DAT").c_str()), 0);
       },
       "QUINTARR.UND is the data file " + users_ + " under another name; neither was touched"},
      {"the report", "QUINTARR.UN1",
       [](const TempDir& dir) {
         ASSERT_EQ(::rename(dir.file("QUINTARR.OUT").c_str(), dir.file("QUINTARR.UN1").c_str()), 0);
         ASSERT_EQ(::symlink("QUINTARR.UN1", dir.file("QUINTARR.OUT").c_str()), 0);
       },
       "the same file as QUINTARR.OUT under another name; neither was touched"},
      {"two names in different case", "QUINTARR.UN1",
       [](const TempDir& dir) {
         writeFile(dir.file("QUINTARR.UN1"), "");
         writeFile(dir.file("quintarr.un1"), "");
       },
       "two or more names in the system directory differ only in case: keep one"},
      {"a directory at the temporary name", "QUINTARR.UNN",
       [](const TempDir& dir) { ASSERT_EQ(::mkdir(dir.file("QUINTARR.UNN").c_str(), 0777), 0); },
       "the new journal of a run that was killed before it changed a record could not be removed: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"QUINTARR.UND", "QUINTARR.UN1", "quintarr.un1", "QUINTARR.UNN", "QUINTARR.OUT",
                             "ELSEWHERE", "MWORK/USERS.DAT"}) {
      ::rmdir(path(name).c_str());
      ::unlink(path(name).c_str());
    }
    writeBbs(dir_.path(), users);
    writeFile(path("QUINTARR.OUT"), lastNight);
    c.arrange(dir_);
    const std::string original = readFile(path("MWORK/USERS.DAT"));
    const ChildResult dry = run({"--dry-run"});
    const ChildResult result = run({});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "ERROR opening QUINTARR.UND\r\nquintarr: " + path(c.file) + ": " + c.reason + "\r\n");
    EXPECT_EQ(result.out.find("Old Caller"), std::string::npos) << "the pass ran";
    EXPECT_EQ(readFile(path("QUINTARR.OUT")), lastNight) << "the report was cut";
    EXPECT_TRUE(readFile(path("MWORK/USERS.DAT")) == original);
    EXPECT_FALSE(pathExists(path("QUINTARR.UNN")) && !std::string(c.file).ends_with("UNN")) << "a journal was made";
    EXPECT_EQ(dry.exitCode, result.exitCode);
    EXPECT_EQ(dry.out, result.out);
    EXPECT_NE(dry.err.find("ERROR opening QUINTARR.UND\r\n"), std::string::npos) << dry.err;
  }
}

}  // namespace
