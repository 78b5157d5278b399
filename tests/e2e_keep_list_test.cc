// The keep list end to end: the users in MWORK\QUINTARR.KEP (or the file --keep names)
// are never written by a run, in either mode; the run, its dry run and the preview agree
// on whom it keeps; a list that cannot be read ends every one of them before anything is
// written; and without a list, or with --keep none, every output is what it is without
// the feature.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/node_process.h"
#include "tests/support/output_file.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

// The users of the cases on 2026-12-22, with the defaults 365 0 40.
const std::vector<USERSDATA> kUsers = {
    makeUser("Sam Sysop", "01/01/90", 10, false, false),       // 1: due, kept by number
    makeUser("Old Caller", "01/01/90", 10, false, false),      // 2: due, deleted
    makeUser("Twin", "01/01/90", 10, false, false),            // 3: due, kept by name
    makeUser("TWIN", "01/01/90", 10, false, true),             // 4: deleted; kept by name from an undelete
    makeUser("Gone Caller", "01/01/90", 10, false, true),      // 5: deleted; undeleted
    makeUser("Recent Caller", "12/01/126", 10, false, false),  // 6: not due
    makeUser("Locked Caller", "01/01/90", 10, true, false),    // 7: locked out, listed
};

// DOS line ends, a comment, a name in another case with trailing blanks, an entry that
// matches nobody.
const std::string kList = "; the sysop\r\n#1\r\ntwin  \r\nLocked Caller\r\nNobody\r\n";

std::string record(const std::string& users, int number) {
  return users.substr(static_cast<size_t>(number - 1) * sizeof(USERSDATA), sizeof(USERSDATA));
}

// Standard error without the line that names the user file and the zone, which the dry
// run and quintarr-list always tell and a real run only to a terminal, and with the
// BBS's directory `dir` as <BBS>.
std::string otherLines(std::string err, const std::string& dir) {
  for (size_t at; (at = err.find(dir)) != std::string::npos;) err.replace(at, dir.size(), "<BBS>");
  std::string kept;
  for (size_t at = 0; at < err.size();) {
    const size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    const std::string line = err.substr(at, end - at);
    if (line.find(": user file <BBS>/MWORK/USERS.DAT (") == std::string::npos) kept += line;
    at = end;
  }
  return kept;
}

ChildResult runQuintarr(const std::string& dir, const std::vector<std::string>& args) {
  return runProgram(quintarrCommand(args, dir, kDecember22));
}

ChildResult runList(const std::string& dir, const std::vector<std::string>& args) {
  return runProgram(programCommand(QUINTARR_LIST_BINARY, args, dir, kDecember22));
}

// A BBS of kUsers, with the keep list `list` beside its user file where one is given.
void writeKeepBbs(const std::string& dir, const std::optional<std::string>& list = kList,
                  const std::string& name = "QUINTARR.KEP") {
  writeBbs(dir, kUsers);
  if (list) writeFile(dir + "/MWORK/" + name, *list);
}

TEST(KeepList, ARunWritesNoUserOfTheListInEitherMode) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> consoleLines;  // each as written, in this order
    std::string summary;
    std::string report;
    std::vector<int> changed;  // the records written
    std::string err;
  } cases[] = {
      {"delete mode",
       {},
       {"\r1 - Sam Sysop -- KEPT, would be deleted\r\n", "\r2 - Old Caller deleted (level 10), last call: 01/01/90\r\n",
        "\r3 - Twin -- KEPT, would be deleted\r\n", "\r4 - TWIN -- ALREADY DELETED\r\n",
        "\r7 - Locked Caller -- LOCKED OUT\r\n"},
       "\r\nTotal number of real users -- 4\r\n\t0 skipped.\r\n\t2 were already deleted.\r\n\t1 new deletions.\r\n"
       "\t1 locked-out.\r\n\t2 kept by QUINTARR.KEP.\r\n",
       " Old Caller deleted (level 10), last call: 01/01/90\r\n",
       {2},
       "quintarr: QUINTARR.KEP line 3: \"twin\" matches record 3, one of 2 records of that name: each is kept\r\n"
       "quintarr: QUINTARR.KEP line 3: \"twin\" matches record 4, one of 2 records of that name: each is kept\r\n"
       "quintarr: QUINTARR.KEP line 5: \"Nobody\" matches no user\r\n"},
      {"undelete mode",
       {"0"},
       {"\r4 - TWIN -- KEPT, would be undeleted\r\n", "\r5 - Gone Caller UNDELETED\r\n",
        "\r7 - Locked Caller -- LOCKED OUT\r\n"},
       "\r\nTotal number of real users -- 6\r\n\t0 skipped.\r\n\t0 were already deleted.\r\n\t1 new undeletions.\r\n"
       "\t1 locked-out.\r\n\t1 kept by QUINTARR.KEP.\r\n",
       " Gone Caller UNDELETED\r\n",
       {5},
       "quintarr: QUINTARR.KEP line 3: \"twin\" matches record 3, one of 2 records of that name: each is kept\r\n"
       "quintarr: QUINTARR.KEP line 3: \"twin\" matches record 4, one of 2 records of that name: each is kept\r\n"
       "quintarr: QUINTARR.KEP line 5: \"Nobody\" matches no user\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir bbs;
    writeKeepBbs(bbs.path());
    const ChildResult run = runQuintarr(bbs.path(), c.args);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    size_t at = 0;
    for (const std::string& line : c.consoleLines) {
      const size_t found = run.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << testing::PrintToString(line) << "\n"
                                          << run.out;
      if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_TRUE(run.out.ends_with("\r" + std::string(50, ' ') + c.summary)) << run.out;
    EXPECT_EQ(readFile(bbs.file("QUINTARR.OUT")), c.report);
    EXPECT_EQ(run.err, c.err);
    const std::string users = readFile(bbs.file("MWORK/USERS.DAT"));
    for (int n = 1; n <= static_cast<int>(kUsers.size()); ++n) {
      const bool written = std::find(c.changed.begin(), c.changed.end(), n) != c.changed.end();
      EXPECT_EQ(record(users, n) != recordBytes(kUsers[n - 1]), written) << "record " << n;
    }
  }
}

// The dry run prints and ends as the run, and the preview gives "protected" to exactly
// the users that the run's console shows as kept, and counts them as it does.
TEST(KeepList, ThePreviewTheDryRunAndTheRunAgree) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"0"}, {"30", "5", "40"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const TempDir real, dry, preview;
    for (const TempDir* dir : {&real, &dry, &preview}) writeKeepBbs(dir->path());
    const auto before = treeSnapshot(dry.path());
    const ChildResult run = runQuintarr(real.path(), args);
    std::vector<std::string> dryArgs = args;
    dryArgs.insert(dryArgs.begin(), "--dry-run");
    const ChildResult dryRun = runQuintarr(dry.path(), dryArgs);
    EXPECT_EQ(dryRun.out, run.out);
    EXPECT_EQ(dryRun.exitCode, run.exitCode);
    EXPECT_TRUE(otherLines(dryRun.err, dry.path()).starts_with(otherLines(run.err, real.path()))) << dryRun.err;
    EXPECT_TRUE(treeSnapshot(dry.path()) == before) << "the dry run changed its BBS";

    std::vector<std::string> previewArgs = args;
    previewArgs.insert(previewArgs.begin(), {"--preview", "--json"});
    const ChildResult shown = runList(preview.path(), previewArgs);
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    int kept = 0;
    for (int n = 1; n <= static_cast<int>(kUsers.size()); ++n) {
      const std::string keptLine =
          "\r" + std::to_string(n) + " - " + std::string(fieldText(kUsers[n - 1].name)) + " -- KEPT";
      const bool keptByRun = run.out.find(keptLine) != std::string::npos;
      kept += keptByRun;
      const std::string object = "{\"type\":\"user\",\"record\":" + std::to_string(n) + ",";
      const size_t at = shown.out.find(object);
      ASSERT_NE(at, std::string::npos) << shown.out;
      const std::string line = shown.out.substr(at, shown.out.find('\n', at) - at);
      EXPECT_EQ(line.find("\"outcome\":\"protected\"") != std::string::npos, keptByRun) << line;
    }
    EXPECT_NE(shown.out.find(",\"kept\":" + std::to_string(kept) + "}"), std::string::npos) << shown.out;
    EXPECT_NE(run.out.find("\t" + std::to_string(kept) + " kept by QUINTARR.KEP.\r\n"), std::string::npos) << run.out;
  }
}

// Without a list, and with --keep none beside one, every output is the run's without the
// feature: stdout, standard error, the report, the records and the exit status.
TEST(KeepList, WithoutAListOrWithKeepNoneEveryOutputIsAsWithoutTheFeature) {
  const struct {
    const char* program;
    std::vector<std::string> args;
  } cases[] = {
      {QUINTARR_BINARY, {}},
      {QUINTARR_BINARY, {"0"}},
      {QUINTARR_BINARY, {"--dry-run", "30", "5", "40"}},
      {QUINTARR_LIST_BINARY, {"--preview"}},
      {QUINTARR_LIST_BINARY, {"--preview", "--json", "0"}},
      {QUINTARR_LIST_BINARY, {"--ages"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const TempDir plain, listed;
    writeKeepBbs(plain.path(), std::nullopt);
    writeKeepBbs(listed.path());
    const ChildResult without = runProgram(programCommand(c.program, c.args, plain.path(), kDecember22));
    std::vector<std::string> none = c.args;
    none.insert(none.begin(), {"--keep", "none"});
    const ChildResult ignored = runProgram(programCommand(c.program, none, listed.path(), kDecember22));
    EXPECT_EQ(ignored.out, without.out);
    EXPECT_EQ(otherLines(ignored.err, listed.path()), otherLines(without.err, plain.path()));
    EXPECT_EQ(ignored.exitCode, without.exitCode);
    EXPECT_EQ(without.out.find("KEPT"), std::string::npos) << without.out;
    EXPECT_EQ(without.out.find("kept by"), std::string::npos) << without.out;
    EXPECT_EQ(without.out.find("protected"), std::string::npos) << without.out;
    EXPECT_EQ(readFile(listed.file("MWORK/USERS.DAT")), readFile(plain.file("MWORK/USERS.DAT")));
    EXPECT_EQ(pathExists(listed.file("QUINTARR.OUT")), pathExists(plain.file("QUINTARR.OUT")));
    if (pathExists(plain.file("QUINTARR.OUT"))) {
      EXPECT_EQ(readFile(listed.file("QUINTARR.OUT")), readFile(plain.file("QUINTARR.OUT")));
    }
  }
}

// The due list leaves out the users of the keep list, and only them: no run will touch
// them, so none of them becomes due.
TEST(KeepList, TheDueListLeavesOutTheUsersOfTheList) {
  const TempDir bbs;
  std::vector<USERSDATA> users = kUsers;
  users.push_back(makeUser("Also Recent", "12/02/126", 10, false, false));  // 8: due a day after record 6
  writeBbs(bbs.path(), users);
  writeFile(bbs.file("MWORK/QUINTARR.KEP"), "Recent Caller\n");
  const ChildResult all = runList(bbs.path(), {"--due", "30", "--json", "--keep", "none", "30"});
  const ChildResult kept = runList(bbs.path(), {"--due", "30", "--json", "30"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  const size_t at = all.out.find("{\"type\":\"due\",\"record\":6,");
  ASSERT_NE(at, std::string::npos) << all.out;
  ASSERT_NE(all.out.find("{\"type\":\"due\",\"record\":8,"), std::string::npos) << all.out;
  std::string withoutSix = all.out;
  withoutSix.erase(at, withoutSix.find('\n', at) + 1 - at);
  EXPECT_EQ(kept.out, withoutSix);
  EXPECT_EQ(otherLines(kept.err, bbs.path()), otherLines(all.err, bbs.path()));
}

// --keep FILE takes the list from its host path instead of the one beside the user file.
TEST(KeepList, KeepNamesAnotherListByItsHostPath) {
  const TempDir bbs, elsewhere;
  writeKeepBbs(bbs.path(), "#2\n");
  writeFile(elsewhere.file("nightly.kep"), "Old Caller\n");
  const ChildResult run = runQuintarr(bbs.path(), {"--keep", elsewhere.file("nightly.kep")});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("\r2 - Old Caller -- KEPT, would be deleted\r\n"), std::string::npos) << run.out;
  const std::string users = readFile(bbs.file("MWORK/USERS.DAT"));
  EXPECT_EQ(record(users, 2), recordBytes(kUsers[1]));
  EXPECT_NE(record(users, 1), recordBytes(kUsers[0])) << "the list beside the user file was taken as well";
  EXPECT_EQ(run.err, "");
}

// A list that cannot be read, or has a malformed line, ends every program that takes it
// before anything is written: exit status 2, no usage text, one line on standard error.
TEST(KeepList, AListThatCannotBeTakenEndsEveryProgramBeforeAnythingIsWritten) {
  const struct {
    const char* what;
    std::function<void(const std::string& dir)> make;
    std::vector<std::string> keep;  // the --keep words, if any
    std::string line;               // the stderr line, without the program's name, <BBS> the BBS
  } cases[] = {
      {"# with no digits",
       [](const std::string& dir) { writeFile(dir + "/MWORK/QUINTARR.KEP", "#1\n\n#\n"); },
       {},
       "QUINTARR.KEP line 3: \"#\" has no digits after it: a record number is # and its digits, as #12"},
      {"#0 in a list found in another case",
       [](const std::string& dir) { writeFile(dir + "/MWORK/quintarr.kep", "; fine\r\n#0\r\n"); },
       {},
       "quintarr.kep line 2: \"#0\" is no record: the first record is #1"},
      {"a directory",
       [](const std::string& dir) { std::filesystem::create_directory(dir + "/MWORK/QUINTARR.KEP"); },
       {},
       "<BBS>/MWORK/QUINTARR.KEP: cannot be looked for (Is a directory)"},
      {"a symbolic link",
       [](const std::string& dir) {
         writeFile(dir + "/MWORK/list.txt", "#1\n");
         std::filesystem::create_symlink("list.txt", dir + "/MWORK/QUINTARR.KEP");
       },
       {},
       "<BBS>/MWORK/QUINTARR.KEP: a symbolic link, which a keep list is never read through: put the list itself there"},
      {"a FIFO, which is not waited on",
       [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/MWORK/QUINTARR.KEP").c_str(), 0600), 0); },
       {},
       "<BBS>/MWORK/QUINTARR.KEP: not a regular file, which a keep list is"},
      {"a byte more than 1 MiB",
       [](const std::string& dir) { writeFile(dir + "/MWORK/QUINTARR.KEP", std::string(1024 * 1024 + 1, '\n')); },
       {},
       "<BBS>/MWORK/QUINTARR.KEP: larger than 1 MiB, which no list of users is"},
      {"two names that differ in case",
       [](const std::string& dir) {
         writeFile(dir + "/MWORK/QUINTARR.KEP", "#1\n");
         writeFile(dir + "/MWORK/quintarr.kep", "#2\n");
       },
       {},
       "<BBS>/MWORK/QUINTARR.KEP: QUINTARR.KEP and quintarr.kep differ only in case, and either may be the list: "
       "keep one"},
      {"a --keep file that is not there",
       [](const std::string&) {},
       {"--keep", "<BBS>/nightly.kep"},
       "<BBS>/nightly.kep: cannot be opened (No such file or directory)"},
      {"a --keep file of a script with DOS line ends",
       [](const std::string& dir) { writeFile(dir + "/nightly.kep", "#1\n"); },
       {"--keep", "<BBS>/nightly.kep\r"},
       "<BBS>/nightly.kep\\x0D (the script has DOS line ends?): cannot be opened (No such file or directory)"},
      {"a --keep file with a malformed line",
       [](const std::string& dir) { writeFile(dir + "/nightly.kep", "#12x\n"); },
       {"--keep", "<BBS>/nightly.kep"},
       "<BBS>/nightly.kep line 1: \"#12x\" is no record number: a record number is # and its digits alone, as #12"},
  };
  const struct {
    const char* program;
    const char* name;
    std::vector<std::string> args;
    std::string out;
    const char* lineEnd;
    std::string after;  // the program's last line on standard error
  } programs[] = {
      {QUINTARR_BINARY, "quintarr", {}, dosText(kBanner), "\r\n", ""},
      {QUINTARR_BINARY, "quintarr", {"--dry-run", "0"}, dosText(kBanner), "\r\n", nothingWritten()},
      {QUINTARR_LIST_BINARY, "quintarr-list", {"--preview"}, "", "\n", ""},
      {QUINTARR_LIST_BINARY, "quintarr-list", {"--ages"}, "", "\n", ""},
      {QUINTARR_LIST_BINARY, "quintarr-list", {"--due", "7", "--json"}, "", "\n", ""},
  };
  for (const auto& c : cases) {
    for (const auto& p : programs) {
      SCOPED_TRACE(std::string(c.what) + ", " + testing::PrintToString(p.args));
      const TempDir bbs;
      writeKeepBbs(bbs.path(), std::nullopt);
      c.make(bbs.path());
      const auto before = treeSnapshot(bbs.path());
      std::vector<std::string> args = p.args;
      for (std::string word : c.keep) {
        if (word.starts_with("<BBS>")) word.replace(0, 5, bbs.path());
        args.push_back(word);
      }
      const ChildResult result = runProgram(programCommand(p.program, args, bbs.path(), kDecember22));
      EXPECT_EQ(result.exitCode, 2);
      EXPECT_EQ(result.out, p.out);
      EXPECT_EQ(otherLines(result.err, bbs.path()), std::string(p.name) + ": " + c.line + p.lineEnd + p.after);
      EXPECT_TRUE(treeSnapshot(bbs.path()) == before) << "something was written";
    }
  }
}

// A kept user whose record a node holds: the run waits for the record as for any other
// (it reads every record under its lock before it decides), writes nothing while it
// waits, and once the node lets go leaves the kept user as he is and goes on.
TEST(KeepList, AKeptUserThatANodeHoldsIsWaitedForAndLeftAlone) {
  constexpr int kCallers = 4;
  const TempDir bbs, scratch;
  writeBbs(bbs.path(), oldCallers(kCallers));
  writeFile(bbs.file("MWORK/QUINTARR.KEP"), "#2\n");
  if (::geteuid() == 0) giveTree(bbs.path(), kBbsUser, kBbsGroup);
  const std::string before = readFile(bbs.file("MWORK/USERS.DAT"));
  NodeProcess node({bbs.file("MWORK/USERS.DAT"), "lock:1024:1024", "ready", "wait-line", "unlock:1024:1024"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  const Capture out(scratch.file("out")), err(scratch.file("err"));
  ProgramProcess run(quintarrCommand({}, bbs.path(), kDecember22),
                     Streams{.in = kNullDevice, .out = out.fd(), .err = err.fd()});
  // Beyond one of the run's pauses: it is still there, past record 1 and no further.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_FALSE(run.ended()) << "the run did not wait for the kept user's record\n" << err.text();
  EXPECT_EQ(readFile(bbs.file("QUINTARR.OUT")), oldCallerReportLine(1));
  EXPECT_EQ(readFile(bbs.file("MWORK/USERS.DAT")).substr(sizeof(USERSDATA)), before.substr(sizeof(USERSDATA)));
  node.sendLine("let go");
  EXPECT_EQ(node.wait(), 0);
  EXPECT_EQ(run.wait(), 1) << err.text();
  EXPECT_EQ(err.text(), "");
  EXPECT_NE(out.text().find("\r2 - Old Caller 2 -- KEPT, would be deleted\r\n"), std::string::npos) << out.text();
  EXPECT_TRUE(out.text().ends_with("\t1 kept by QUINTARR.KEP.\r\n")) << out.text();
  const std::string users = readFile(bbs.file("MWORK/USERS.DAT"));
  EXPECT_EQ(record(users, 2), record(before, 2)) << "the kept user was written";
  std::string report;
  for (int i = 1; i <= kCallers; ++i) {
    if (i == 2) continue;
    report += oldCallerReportLine(i);
    EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(record(users, i)))) << i;
  }
  EXPECT_EQ(readFile(bbs.file("QUINTARR.OUT")), report);
}

// Runs as root, with real users of the host: a run that stays root takes no keep list
// that another user owns or that a group other than root's may write, and ends before
// anything is written (status 1, the owner or the writer, the mode and the fix); a root
// run in a BBS of the BBS's user takes that user's identity first and opens the list as
// that user, so that a list the user cannot read is one the run cannot read either.
TEST(KeepList, ARootRunTakesTheListAsTheOwnerOfTheBbsWouldOrRefusesAnothersWhereItStaysRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "these runs need root; the test runs as uid " << ::geteuid();
  constexpr uid_t kNobody = 65534;
  const struct passwd* nobody = ::getpwuid(kNobody);
  const struct group* games = ::getgrgid(kBbsGroup);
  const std::string nobodyShown = (nobody ? std::string(nobody->pw_name) + " (" : std::string("(")) + "uid 65534)";
  const std::string gamesShown = "group " + (games ? std::string(games->gr_name) + " (gid " : std::string("(gid ")) +
                                 std::to_string(kBbsGroup) + ")";
  const std::string steered =
      ": a run that stays root is steered by no list that another may have changed: make "
      "it root's alone (";
  const std::string trusted = ") once you trust what it lists; nothing was changed";
  const struct {
    const char* what;
    bool bbsOfTheUser;  // the tree the BBS user's: the run takes that identity
    uid_t owner;
    gid_t group;
    mode_t mode;
    int status;        // where the list is not taken
    std::string line;  // the stderr line after the program's name, <LIST> the list's path; empty: taken
  } cases[] = {
      {"another's list", false, kNobody, kNobody, 0644, 1,
       "<LIST>: owned by " + nobodyShown + ", mode 0644" + steered + "chown root" + trusted},
      {"a list that a group may write", false, 0, kBbsGroup, 0664, 1,
       "<LIST>: writable by " + gamesShown + ", mode 0664" + steered + "chmod go-w" + trusted},
      {"root's own list", false, 0, 0, 0644, 1, ""},
      {"the owner's list in the owner's BBS", true, kBbsUser, kBbsGroup, 0644, 1, ""},
      {"root's list that the owner may not read, in the owner's BBS", true, 0, 0, 0600, 2,
       "<LIST>: cannot be opened (Permission denied)"},
  };
  const struct {
    const char* program;
    const char* name;
    std::vector<std::string> args;
    const char* lineEnd;
    bool writes;        // the real run
    int statusIfTaken;  // with the list taken
    const char* kept;   // what shows a kept user
    std::string after;  // the program's last line on standard error
  } programs[] = {
      {QUINTARR_BINARY, "quintarr", {}, "\r\n", true, 1, " -- KEPT, would be deleted", ""},
      {QUINTARR_BINARY, "quintarr", {"--dry-run"}, "\r\n", false, 1, " -- KEPT, would be deleted", nothingWritten()},
      {QUINTARR_LIST_BINARY, "quintarr-list", {"--preview"}, "\n", false, 0, "protected", ""},
  };
  for (const auto& c : cases) {
    for (const auto& p : programs) {
      SCOPED_TRACE(std::string(c.what) + ", " + p.name + " " + testing::PrintToString(p.args));
      TempDir bbs(false);
      ASSERT_EQ(::chmod(bbs.path().c_str(), 0755), 0);
      writeKeepBbs(bbs.path(), "#1\n");
      const std::string list = bbs.file("MWORK/QUINTARR.KEP");
      if (c.bbsOfTheUser) giveTree(bbs.path(), kBbsUser, kBbsGroup);
      ASSERT_EQ(::chown(list.c_str(), c.owner, c.group), 0);
      ASSERT_EQ(::chmod(list.c_str(), c.mode), 0);
      const std::string users = readFile(bbs.file("MWORK/USERS.DAT"));
      const ChildResult result = runProgram(programCommand(p.program, p.args, bbs.path(), kDecember22));
      if (c.line.empty()) {
        EXPECT_EQ(result.exitCode, p.statusIfTaken) << result.err;
        EXPECT_NE(result.out.find(p.kept), std::string::npos) << result.out;
        EXPECT_EQ(record(readFile(bbs.file("MWORK/USERS.DAT")), 1), record(users, 1)) << "the kept user was written";
        if (p.writes) {
          EXPECT_NE(readFile(bbs.file("MWORK/USERS.DAT")), users) << "the run changed nobody";
        }
        continue;
      }
      std::string line = c.line;
      line.replace(line.find("<LIST>"), 6, list);
      EXPECT_EQ(result.exitCode, c.status) << result.out << result.err;
      EXPECT_EQ(otherLines(result.err, bbs.path()),
                otherLines(std::string(p.name) + ": " + line + p.lineEnd, bbs.path()) + p.after);
      EXPECT_EQ(readFile(bbs.file("MWORK/USERS.DAT")), users);
      EXPECT_FALSE(pathExists(bbs.file("QUINTARR.OUT"))) << "the report was made";
    }
  }
}

}  // namespace
