// End-to-end runs of the built program as root, from a crontab say, in a system directory
// whose files the BBS's own unprivileged user can change: a symbolic link that another
// user planted is never followed, a link that root owns is, and a file that root creates
// belongs to the owner of its directory. And the same links as an unprivileged user: they
// are followed as the host follows them.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uid_t kBbsUser = 65534;  // the unprivileged user of the nodes
constexpr gid_t kBbsGroup = 65534;

std::vector<USERSDATA> oldCallers() {
  return {makeUser("Old Caller", "01/01/90", 10, false, false), makeUser("Older Caller", "01/01/80", 10, false, false)};
}

// What a run with the defaults announces on 2026-12-22.
const std::string kAnnouncement =
    "\nDeleting all users with a level between 0 and 40\nwho haven't called since Mon Dec 22 00:00:00 2025\n\n\n";

const std::string kReport =
    " Old Caller deleted (level 10), last call: 01/01/90\r\n"
    " Older Caller deleted (level 10), last call: 01/01/80\r\n";

// A file of the host that a planted link points at.
const std::string kPrecious = "precious bytes of another file of the host\n";

class RootRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "these runs need root; the test runs as uid " << ::geteuid();
    writeBbs(dir_.path(), oldCallers());
    writeFile(victim(), kPrecious);
  }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string victim() const { return elsewhere_.file("victim"); }
  std::string stored(const std::string& relative) const { return upperCased(dir_.dosPath()) + "\\" + relative; }
  ChildResult run() { return runProgram(quintarrCommand({}, dir_.path(), kDecember22)); }

  // Puts a symbolic link at `name` pointing at target, owned by owner.
  void plant(const std::string& name, const std::string& target, uid_t owner) {
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
    ASSERT_EQ(::lchown(path(name).c_str(), owner, owner), 0) << name;
  }

  // The line the run adds on standard error for a refused link.
  std::string refusal(const std::string& link) const {
    return "Not followed: " + link + " is a symbolic link owned by nobody (uid 65534); a run as root follows only "
           "links that root owns\r\n";
  }

  TempDir dir_{false};
  TempDir elsewhere_{false};
};

TEST_F(RootRun, AReportLinkOfAnotherUserIsRefusedAndItsTargetKept) {
  for (const std::string& target : {victim(), elsewhere_.file("dangling")}) {
    SCOPED_TRACE(target);
    ::unlink(path("QUINTARR.OUT").c_str());
    plant("QUINTARR.OUT", target, kBbsUser);
    const std::string users = readFile(path("MWORK/USERS.DAT"));
    const ChildResult result = run();
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.err, refusal("QUINTARR.OUT") + "ERROR opening QUINTARR.OUT\r\n");
    EXPECT_EQ(readFile(victim()), kPrecious);
    EXPECT_FALSE(pathExists(elsewhere_.file("dangling")));
    EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users);
  }
}

// The "Not followed" line holds bytes of the BBS user's own directories: on a terminal
// it shows them as names are shown, code page 437 glyphs, so that a name cannot set the
// terminal's title or clear its screen; in both programs, each with its own line end.
TEST_F(RootRun, ARefusedLinkIsShownSafelyOnATerminal) {
  const std::string name = "evil\x1b]0;pwned\x07\x1b[2J";
  plant(name, dir_.path(), kBbsUser);
  writeFile(path("SYSDAT2.DAT"), sysdat2Bytes(dir_.dosPath() + "\\" + name));
  const std::string shown = "Not followed: " + dir_.path() + "/evil\u2190]0;pwned\u2022\u2190[2J is a symbolic link "
                            "owned by nobody (uid 65534); a run as root follows only links that root owns";
  const struct {
    const char* program;
    const char* lineEnd;
  } programs[] = {{QUINTARR_BINARY, "\r\n"}, {QUINTARR_LIST_BINARY, "\n"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    const std::string out = runOnTerminal(programCommand(p.program, {}, dir_.path(), kDecember22)).out;
    EXPECT_EQ(out.find("\x1b]0;"), std::string::npos) << "a name's escape sequence reached the terminal";
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "a name's escape sequence reached the terminal";
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_NE(out.find(shown + p.lineEnd), std::string::npos) << out;
  }
  EXPECT_FALSE(pathExists(path("QUINTARR.OUT")));
}

TEST_F(RootRun, ADataFileLinkOfAnotherUserIsRefusedAtOnce) {
  const struct {
    const char* name;
    std::string link;     // the entry replaced by a link, under the BBS
    std::string message;  // the file the fatal message names
  } cases[] = {
      {"UserFile", "MWORK/USERS.DAT", "MWORK\\USERS.DAT"},
      {"Mwork", "MWORK", "MWORK\\MCONF.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    writeBbs(dir.path(), oldCallers());
    // The link stands where the real entry was; the real one is moved out of the way.
    const std::string real = dir.path() + "/" + c.link;
    const std::string aside = elsewhere_.file(std::string(c.name) + ".real");
    ASSERT_EQ(::rename(real.c_str(), aside.c_str()), 0);
    const std::string target = c.link == "MWORK" ? aside : victim();
    ASSERT_EQ(::symlink(target.c_str(), real.c_str()), 0);
    ASSERT_EQ(::lchown(real.c_str(), kBbsUser, kBbsGroup), 0);
    const ChildResult result = runProgram(quintarrCommand({}, dir.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, dosText(kBanner) + "Unable to open: " + upperCased(dir.dosPath()) + "\\" + c.message);
    std::string hostPath = c.message;
    std::replace(hostPath.begin(), hostPath.end(), '\\', '/');
    EXPECT_EQ(result.err, refusal(dir.path() + "/" + c.link) + "quintarr: " + dir.path() + "/" + hostPath +
                              ": a symbolic link on the path was not followed\r\n");
    EXPECT_EQ(readFile(victim()), kPrecious);
    EXPECT_FALSE(pathExists(dir.file("QUINTARR.OUT")));
  }
}

// The sysop's own links, which root owns, are followed as they always were.
TEST_F(RootRun, LinksThatRootOwnsAreFollowed) {
  const std::string work = elsewhere_.file("work");
  ASSERT_EQ(::rename(path("MWORK").c_str(), work.c_str()), 0);
  plant("MWORK", work, 0);
  const std::string report = elsewhere_.file("report");
  plant("QUINTARR.OUT", report, 0);
  const ChildResult result = run();
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(report), kReport);
  const std::string users = readFile(work + "/USERS.DAT");
  ASSERT_EQ(users.size(), 2 * sizeof(USERSDATA));
  EXPECT_TRUE(isDeleted(recordFromBytes<USERSDATA>(users)));
}

// In root's own system directory the run stays root: a file that it creates for the
// nodes belongs to the owner and group of its directory; a file that was there keeps its
// owner.
TEST_F(RootRun, CreatedFilesBelongToTheOwnerOfTheirDirectory) {
  ASSERT_EQ(::chown(path("MWORK").c_str(), kBbsUser, kBbsGroup), 0);
  ASSERT_EQ(::unlink(path("MWORK/USERS.SPF").c_str()), 0);
  ASSERT_EQ(::unlink(path("MWORK/ALIAS.IDX").c_str()), 0);
  const ChildResult result = run();
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  for (const char* created : {"MWORK/USERS.SPF", "MWORK/ALIAS.IDX", "QUINTARR.OUT"}) {
    const bool inMwork = std::string(created).rfind("MWORK/", 0) == 0;
    struct stat status;
    ASSERT_EQ(::stat(path(created).c_str(), &status), 0) << created;
    EXPECT_EQ(status.st_uid, inMwork ? kBbsUser : 0u) << created;
    EXPECT_EQ(status.st_gid, inMwork ? kBbsGroup : 0u) << created;
  }
  struct stat kept;
  ASSERT_EQ(::stat(path("MWORK/USERS.DAT").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_uid, 0u);
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), kReport);
}

// In root's own system directory an existing data file or report with a second hard link
// is refused as another user's link is: its other name may be any file of the host.
TEST_F(RootRun, AFileWithASecondHardLinkIsRefused) {
  const struct {
    const char* name;
    std::string entry;  // linked to the victim in place of the BBS's own file
    int exitCode;
    std::string out;  // after the banner
  } cases[] = {
      {"UserFile", "MWORK/USERS.DAT", 1, "Unable to open: " + stored("MWORK\\USERS.DAT")},
      {"Report", "QUINTARR.OUT", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBbs(dir_.path(), oldCallers());
    ::unlink(path(c.entry).c_str());
    ASSERT_EQ(::link(victim().c_str(), path(c.entry).c_str()), 0);
    const std::string users = readFile(path("MWORK/USERS.DAT"));
    const ChildResult result = run();
    EXPECT_EQ(result.exitCode, c.exitCode);
    // The report is looked for in the current directory, and so named.
    const std::string note = "Not opened: " + (c.exitCode == 3 ? c.entry : path(c.entry)) +
                             " is a file with 2 hard links, owned by root (uid 0); a run as root opens only files "
                             "that have one\r\n";
    // A fatal end adds the host path and the reason.
    EXPECT_EQ(result.err, note + (c.exitCode == 3 ? "ERROR opening QUINTARR.OUT\r\n"
                                                  : "quintarr: " + path(c.entry) +
                                                        ": the file has more than one hard link\r\n"));
    EXPECT_TRUE(result.out.rfind(dosText(kBanner), 0) == 0 && result.out.ends_with(c.out)) << result.out;
    EXPECT_EQ(readFile(victim()), kPrecious);
    EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users);
    ASSERT_EQ(::unlink(path(c.entry).c_str()), 0);
  }
}

// The BBS of an unprivileged user, started as root from a crontab: the run becomes that
// user before it opens anything, so the host keeps it out of whatever that user cannot
// reach: root-only files linked in by hard links (where the host lets any user make
// them), and a SYSDAT2.DAT that names a directory of root's alone or of root's group.
TEST_F(RootRun, TheBbsOfAnotherUserIsRunAsThatUser) {
  const std::string rootOnly = elsewhere_.file("rootonly");
  const struct {
    const char* name;
    std::string entry;  // hard-linked to the victim, or empty
    mode_t directoryMode;  // of rootOnly, named by SYSDAT2.DAT; 0: SYSDAT2.DAT as it was
    int exitCode;
    std::string unopened;  // the file of the fatal message: in the BBS, or absolute
  } cases[] = {
      {"ReportLinkedToARootFile", "QUINTARR.OUT", 0, 3, ""},
      {"UserFileLinkedToARootFile", "MWORK/USERS.DAT", 0, 1, "MWORK\\USERS.DAT"},
      {"MainDirectoryOfRootAlone", "", 0700, 1, upperCased(dosForm(rootOnly)) + "\\SYSDAT1.DAT"},
      {"MainDirectoryOfRootsGroup", "", 0070, 1, upperCased(dosForm(rootOnly)) + "\\SYSDAT1.DAT"},
  };
  // The victim is root's alone; the directories above the root-only one may be searched.
  ASSERT_EQ(::chmod(victim().c_str(), 0600), 0);
  ASSERT_EQ(::chmod(elsewhere_.path().c_str(), 0755), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    writeBbs(dir.path(), oldCallers());
    if (!c.entry.empty()) {
      ::unlink(dir.file(c.entry).c_str());
      ASSERT_EQ(::link(victim().c_str(), dir.file(c.entry).c_str()), 0);
    }
    if (c.directoryMode != 0) {
      ASSERT_EQ(::mkdir(rootOnly.c_str(), c.directoryMode), 0);
      ASSERT_EQ(::chmod(rootOnly.c_str(), c.directoryMode), 0);
      writeFile(dir.file("SYSDAT2.DAT"), sysdat2Bytes(dosForm(rootOnly)));
    }
    const std::string command = "chown -R 65534:65534 '" + dir.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The files of the BBS stay as root linked them: the victim's owner and mode.
    ASSERT_EQ(::chown(victim().c_str(), 0, 0), 0);
    const ChildResult result = runProgram(quintarrCommand({}, dir.path(), kDecember22));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    const std::string unopened =
        c.unopened.empty() || c.unopened[0] == '\\' ? c.unopened : upperCased(dir.dosPath()) + "\\" + c.unopened;
    EXPECT_EQ(result.out, dosText(kBanner) + (c.exitCode == 3 ? dosText(kAnnouncement) : "Unable to open: " + unopened));
    EXPECT_EQ(readFile(victim()), kPrecious);
    if (c.directoryMode != 0) {
      EXPECT_TRUE(listDirectory(rootOnly).empty()) << "a file was created in a directory of root's";
      ASSERT_EQ(::rmdir(rootOnly.c_str()), 0);
    }
    // quintarr-list, run as root, lists nothing it may not read either.
    const ChildResult listed = runProgram(programCommand(QUINTARR_LIST_BINARY, {}, dir.path(), kDecember22));
    EXPECT_EQ(listed.out.find("precious"), std::string::npos);
    if (c.entry == "MWORK/USERS.DAT") {
      EXPECT_EQ(listed.exitCode, 1);
      EXPECT_EQ(listed.err.rfind("quintarr-list: cannot open " + upperCased(dir.dosPath()) + "\\MWORK\\USERS.DAT\n" +
                                     "quintarr-list: " + dir.path() + "/MWORK/USERS.DAT: Permission denied",
                                 0),
                0u)
          << listed.err;
    }
  }
}

// Root without the capabilities to change its user and group ids (a container that took
// them away, say) cannot become the BBS's owner: the run ends before it opens anything.
TEST_F(RootRun, ARootRunThatCannotBecomeTheOwnerEndsAtOnce) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not there to take the capabilities away";
  const std::string command = "chown -R 65534:65534 '" + dir_.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string users = readFile(path("MWORK/USERS.DAT"));
  Command capped = quintarrCommand({}, dir_.path(), kDecember22);
  capped.argv.insert(capped.argv.begin(), {"/usr/bin/setpriv", "--bounding-set=-setuid,-setgid", "--"});
  const ChildResult result = runProgram(capped);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, dosText(kBanner) + "Unable to run as the owner of the system directory: initgroups: "
                                           "Operation not permitted");
  EXPECT_EQ(result.err, "quintarr: " + dir_.path() + ": initgroups: Operation not permitted\r\n");
  EXPECT_FALSE(pathExists(path("QUINTARR.OUT")));
  EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users);
}

// What a root run creates in another user's BBS is that user's: the group of the user's
// passwd entry, or for an owner the user database does not know, the directory's group.
TEST_F(RootRun, WhatARunInAnotherUsersBbsCreatesIsThatUsers) {
  constexpr uid_t kUnknownUser = 4242;  // no passwd entry
  constexpr gid_t kDirectoryGroup = 4343;
  if (::getpwuid(kUnknownUser)) GTEST_SKIP() << "uid " << kUnknownUser << " has a passwd entry here";
  const struct {
    uid_t owner;
    gid_t expectedGroup;
  } cases[] = {{kBbsUser, kBbsGroup}, {kUnknownUser, kDirectoryGroup}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    TempDir dir(false);
    writeBbs(dir.path(), oldCallers());
    ASSERT_EQ(::unlink(dir.file("MWORK/USERS.SPF").c_str()), 0);
    ASSERT_EQ(::unlink(dir.file("MWORK/ALIAS.IDX").c_str()), 0);
    const std::string command =
        "chown -R " + std::to_string(c.owner) + ":" + std::to_string(kDirectoryGroup) + " '" + dir.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const ChildResult result = runProgram(quintarrCommand({}, dir.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    for (const char* created : {"MWORK/USERS.SPF", "MWORK/ALIAS.IDX", "QUINTARR.OUT"}) {
      struct stat status;
      ASSERT_EQ(::stat(dir.file(created).c_str(), &status), 0) << created;
      EXPECT_EQ(status.st_uid, c.owner) << created;
      EXPECT_EQ(status.st_gid, c.expectedGroup) << created;
    }
    EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")), kReport);
  }
}

// Any other user's run follows links as the host does, whoever owns them.
TEST_F(RootRun, AnUnprivilegedRunFollowsLinksAsTheHostDoes) {
  const std::string work = elsewhere_.file("work");
  ASSERT_EQ(::rename(path("MWORK").c_str(), work.c_str()), 0);
  plant("MWORK", work, kBbsUser);
  plant("QUINTARR.OUT", elsewhere_.file("report"), kBbsUser);
  // Everything belongs to the user the run drops to.
  for (const std::string& tree : {dir_.path(), elsewhere_.path()}) {
    const std::string command = "chown -R 65534:65534 '" + tree + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  TempDir bin(false);
  const std::optional<Command> command =
      unprivileged(Command{{QUINTARR_BINARY, "32767"}, {{"TZ", "EST5EDT"}}, dir_.path()}, bin.file("bin"));
  if (!command) GTEST_SKIP() << "setpriv is not there to drop the privileges";
  const ChildResult result = runProgram(*command);
  // DAYS 32767: nobody is old enough on any clock, so the real clock serves.
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(pathExists(elsewhere_.file("report")));
  EXPECT_NE(result.out.find("Total number of real users -- 2\r\n"), std::string::npos) << result.out;
}

}  // namespace
