// The undo journal that every real run of Quintarr writes beside its report: what its
// header says, the mode it is made with, and the files it refuses to be, each refused
// before the report or the journal is cut, by the real run and the dry run alike.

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
  writeBbs(dir_.path(), {makeUser("Old Caller", "01/01/90", 10, false, false),
                         makeUser("Recent Caller", "12/01/126", 10, false, false),
                         makeUser("Gone", "01/01/90", 10, false, true)});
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

  // An existing journal, found ignoring case, is the one written again; one that more
  // users may read than may read the user file is told, and used as it is.
  ASSERT_EQ(::rename(path("QUINTARR.UND").c_str(), path("quintarr.und").c_str()), 0);
  ASSERT_EQ(::chmod(path("quintarr.und").c_str(), 0644), 0);
  writeFile(path("MWORK/USERS.DAT"), original);
  const ChildResult again = run({"30", "5", "35"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "quintarr: " + path("quintarr.und") +
                           ": it holds whole user records, and more users may read it (mode 0644) than may read "
                           "USERS.DAT (mode 0640): give it the mode of USERS.DAT, or remove it so that the next run "
                           "makes it so\r\n");
  EXPECT_FALSE(pathExists(path("QUINTARR.UND")));
  EXPECT_EQ(readJournal(readFile(path("quintarr.und"))).entries.size(), 1u);
}

// A journal that cannot be opened, or is no journal's file, ends the run with status 3
// before anything is cut or written: the report of the night before stays as it was,
// and so does every record. The dry run ends the same way, with the same output.
TEST_F(Journal, AFileThatCannotBeTheJournalEndsTheRunBeforeAnythingIsCut) {
  writeBbs(dir_.path(), {makeUser("Old Caller", "01/01/90", 10, false, false)});
  const std::string original = readFile(path("MWORK/USERS.DAT"));
  const std::string lastNight = " Somebody deleted (level 1), last call: 01/01/90\r\n";
  const std::string journal = path("QUINTARR.UND");
  const struct {
    const char* name;
    void (*arrange)(const TempDir& dir);
    std::string reason;  // after "quintarr: JOURNAL: "
  } cases[] = {
      {"a FIFO nobody reads", [](const TempDir& dir) { ASSERT_EQ(::mkfifo(dir.file("QUINTARR.UND").c_str(), 0666), 0); },
       "No such device or address"},
      {"a directory", [](const TempDir& dir) { ASSERT_EQ(::mkdir(dir.file("QUINTARR.UND").c_str(), 0777), 0); },
       "Is a directory"},
      {"the user file",
       [](const TempDir& dir) {
         ASSERT_EQ(::symlink(dir.file("MWORK/USERS.DAT").c_str(), dir.file("QUINTARR.UND").c_str()), 0);
       },
       "QUINTARR.UND is the data file " + upperCased(dir_.dosPath()) +
           "\\MWORK\\USERS.DAT under another name; neither was touched"},
      {"the report",
       [](const TempDir& dir) { ASSERT_EQ(::symlink("QUINTARR.OUT", dir.file("QUINTARR.UND").c_str()), 0); },
       "the same file as QUINTARR.OUT under another name; neither was touched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::rmdir(journal.c_str());
    ::unlink(journal.c_str());
    writeFile(path("QUINTARR.OUT"), lastNight);
    c.arrange(dir_);
    const ChildResult dry = run({"--dry-run"});
    const ChildResult result = run({});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, "ERROR opening QUINTARR.UND\r\nquintarr: " + journal + ": " + c.reason + "\r\n");
    EXPECT_EQ(result.out.find("Old Caller"), std::string::npos) << "the pass ran";
    EXPECT_EQ(readFile(path("QUINTARR.OUT")), lastNight) << "the report was cut";
    EXPECT_TRUE(readFile(path("MWORK/USERS.DAT")) == original);
    EXPECT_EQ(dry.exitCode, result.exitCode);
    EXPECT_EQ(dry.out, result.out);
    EXPECT_NE(dry.err.find("ERROR opening QUINTARR.UND\r\n"), std::string::npos) << dry.err;
  }
}

}  // namespace
