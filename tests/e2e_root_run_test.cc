// End-to-end runs of the built program as root, from a crontab say, in a system directory
// whose files the BBS's own unprivileged user can change: a symbolic link that another
// user planted is never followed, a link that root owns is, and a file that root creates
// belongs to the owner of its directory. And the same links as an unprivileged user: they
// are followed as the host follows them.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "datafile/undo_journal.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/host_users.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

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

  // Puts a symbolic link at `name` pointing at target, owned by owner and group (the
  // owner's own id as a group when none is given).
  void plant(const std::string& name, const std::string& target, uid_t owner, std::optional<gid_t> group = {}) {
    ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << name;
    ASSERT_EQ(::lchown(path(name).c_str(), owner, group.value_or(owner)), 0) << name;
  }

  // The line the run adds on standard error for a refused link of `owner`.
  std::string refusal(const std::string& link, const std::string& owner = kBbsUserShown) const {
    return "quintarr: Not followed: " + link + " is a symbolic link owned by " + owner +
           "; a run as root follows only links that root owns\r\n";
  }

  TempDir dir_{false};
  TempDir elsewhere_{false};
};

// The link's owner is its user id: a link of a user whose group is root's is refused too.
TEST_F(RootRun, AReportLinkOfAnotherUserIsRefusedAndItsTargetKept) {
  struct Owner {
    uid_t user;
    gid_t group;
    std::string shown;
  };
  std::vector<Owner> owners = {{kBbsUser, kBbsGroup, kBbsUserShown}};
  for (const HostUser& user : usersWithAnotherGroupId())
    owners.push_back({user.uid, 0, user.name + " (uid " + std::to_string(user.uid) + ")"});
  for (const Owner& owner : owners) {
    for (const std::string& target : {victim(), elsewhere_.file("dangling")}) {
      SCOPED_TRACE(owner.shown + " " + target);
      ::unlink(path("QUINTARR.OUT").c_str());
      plant("QUINTARR.OUT", target, owner.user, owner.group);
      const std::string users = readFile(path("MWORK/USERS.DAT"));
      const ChildResult result = run();
      EXPECT_EQ(result.exitCode, 3);
      EXPECT_EQ(result.err, refusal("QUINTARR.OUT", owner.shown) + "ERROR opening QUINTARR.OUT\r\n");
      EXPECT_EQ(readFile(victim()), kPrecious);
      EXPECT_FALSE(pathExists(elsewhere_.file("dangling")));
      EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users);
    }
  }
}

// The "Not followed" line holds bytes of the BBS user's own directories: on a terminal
// their control bytes show as \xNN, so that a name cannot set the terminal's title or
// clear its screen; in both programs, each with its name and its own line end.
TEST_F(RootRun, ARefusedLinkIsShownSafelyOnATerminal) {
  const std::string name = "evil\x1b]0;pwned\x07\x1b[2J";
  plant(name, dir_.path(), kBbsUser);
  writeFile(path("SYSDAT2.DAT"), sysdat2Bytes(dir_.dosPath() + "\\" + name));
  const std::string shown = ": Not followed: " + dir_.path() +
                            "/evil\\x1B]0;pwned\\x07\\x1B[2J is a symbolic link "
                            "owned by " +
                            kBbsUserShown + "; a run as root follows only links that root owns";
  const struct {
    const char* program;
    const char* name;
    const char* lineEnd;
  } programs[] = {{QUINTARR_BINARY, "quintarr", "\r\n"}, {QUINTARR_LIST_BINARY, "quintarr-list", "\n"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.program);
    const std::string out = runOnTerminal(programCommand(p.program, {}, dir_.path(), kDecember22)).out;
    EXPECT_EQ(out.find("\x1b]0;"), std::string::npos) << "a name's escape sequence reached the terminal";
    EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "a name's escape sequence reached the terminal";
    EXPECT_EQ(out.find('\a'), std::string::npos);
    EXPECT_NE(out.find(p.name + shown + p.lineEnd), std::string::npos) << out;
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
    const std::string note = "quintarr: Not opened: " + (c.exitCode == 3 ? c.entry : path(c.entry)) +
                             " is a file with 2 hard links, owned by root (uid 0); a run as root opens only files "
                             "that have one\r\n";
    // A fatal end adds the host path and the reason.
    EXPECT_EQ(result.err,
              note + (c.exitCode == 3 ? "ERROR opening QUINTARR.OUT\r\n"
                                      : "quintarr: " + path(c.entry) + ": the file has more than one hard link\r\n"));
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
    std::string entry;     // hard-linked to the victim, or empty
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
    const std::string command = "chown -R " + kBbsOwner + " '" + dir.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The files of the BBS stay as root linked them: the victim's owner and mode.
    ASSERT_EQ(::chown(victim().c_str(), 0, 0), 0);
    const ChildResult result = runProgram(quintarrCommand({}, dir.path(), kDecember22));
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    const std::string unopened =
        c.unopened.empty() || c.unopened[0] == '\\' ? c.unopened : upperCased(dir.dosPath()) + "\\" + c.unopened;
    EXPECT_EQ(result.out,
              dosText(kBanner) + (c.exitCode == 3 ? dosText(kAnnouncement) : "Unable to open: " + unopened));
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
      EXPECT_EQ(listed.err, "quintarr-list: cannot open " + upperCased(dir.dosPath()) + "\\MWORK\\USERS.DAT\n" +
                                "quintarr-list: " + dir.path() + "/MWORK/USERS.DAT: Permission denied, running as " +
                                kBbsUserShown + ", the owner of the system directory\n");
    }
  }
}

// Root without the capabilities to change its user and group ids (a container that took
// them away, say) cannot become the BBS's owner: the run ends before it opens anything,
// and says how to run instead.
TEST_F(RootRun, ARootRunThatCannotBecomeTheOwnerEndsAtOnce) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not there to take the capabilities away";
  const std::string command = "chown -R " + kBbsOwner + " '" + dir_.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Root with no capability at all is refused what others are: it may look at this one.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const std::string users = readFile(path("MWORK/USERS.DAT"));
  for (const char* bounding :
       {"--bounding-set=-setuid,-setgid", "--bounding-set=-setuid", "--bounding-set=-setgid", "--bounding-set=-all"}) {
    SCOPED_TRACE(bounding);
    Command capped = quintarrCommand({}, dir_.path(), kDecember22);
    capped.argv.insert(capped.argv.begin(), {"/usr/bin/setpriv", bounding, "--"});
    const ChildResult result = runProgram(capped);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, dosText(kBanner) +
                              "Unable to run as the owner of the system directory: running as root "
                              "without the capability to change user");
    EXPECT_EQ(result.err, "quintarr: " + dir_.path() +
                              ": running as root without the capability to change user: "
                              "run it as " +
                              kBbsUserShown + ", or give it CAP_SETUID and CAP_SETGID\r\n");
    EXPECT_FALSE(pathExists(path("QUINTARR.OUT")));
    EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users);
  }
}

// What a root run creates in another user's BBS is that user's: the group of the user's
// passwd entry, or for an owner the user database does not know, the overflow group,
// never the directory's (which may be root's).
TEST_F(RootRun, WhatARunInAnotherUsersBbsCreatesIsThatUsers) {
  constexpr uid_t kUnknownUser = 4242;  // no passwd entry
  constexpr gid_t kDirectoryGroup = 4343;
  if (::getpwuid(kUnknownUser)) GTEST_SKIP() << "uid " << kUnknownUser << " has a passwd entry here";
  const struct {
    uid_t owner;
    gid_t expectedGroup;
  } cases[] = {{kBbsUser, kBbsGroup}, {kUnknownUser, 65534}};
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
    const std::string command = "chown -R " + kBbsOwner + " '" + tree + "'";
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

// ---- whose identity a root run takes ------------------------------------------------

// A BBS of root's alone, beside the system directories of the tests below: its main
// directory 0750 and its files 0660, root:root, so that only root and root's group may
// reach it. A run that may not must leave it exactly as it was.
class RootOnlyBbs : public RootRun {
 protected:
  void SetUp() override {
    RootRun::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(::chmod(elsewhere_.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(rootBbs().c_str(), 0750), 0);
    writeBbs(rootBbs(), oldCallers());
    const std::string modes = "chmod -R u=rwX,g=rwX,o= '" + rootBbs() + "' && chmod 0750 '" + rootBbs() + "'";
    ASSERT_EQ(std::system(modes.c_str()), 0);
    before_ = treeSnapshot(rootBbs());
  }

  std::string rootBbs() const { return elsewhere_.file("rootbbs"); }
  // A system directory whose SYSDAT2.DAT names the root-only BBS.
  void pointAtRootBbs(const std::string& systemDirectory) const {
    writeFile(systemDirectory + "/SYSDAT2.DAT", sysdat2Bytes(dosForm(rootBbs())));
  }

  std::map<std::string, std::string> before_;
};

// The programs of a root run, each as a sysop starts it in the system directory, and
// how each tells that the kernel refused it SYSDAT1.DAT of the root-only BBS.
struct DeniedProgram {
  const char* name;
  std::vector<std::string> argv;
  std::string deniedPrefix;  // the stderr line up to the reason
  const char* lineEnd;
};

std::vector<DeniedProgram> deniedPrograms(const std::string& rootBbs) {
  const std::string hostFile = rootBbs + "/SYSDAT1.DAT";
  const std::string dosFile = upperCased(dosForm(rootBbs)) + "\\SYSDAT1.DAT";
  return {
      {"Quintarr", {QUINTARR_BINARY}, "quintarr: " + hostFile + ": ", "\r\n"},
      {"DryRun", {QUINTARR_BINARY, "--dry-run"}, "quintarr: " + hostFile + ": ", "\r\n"},
      {"List",
       {QUINTARR_LIST_BINARY},
       "quintarr-list: cannot open " + dosFile + "\nquintarr-list: " + hostFile + ": ",
       "\n"},
      {"Undo", {QUINTARR_UNDO_BINARY, "QUINTARR.UND"}, "quintarr-undo: " + hostFile + ": ", "\r\n"},
  };
}

// A root run in a BBS that another user steers takes that user's identity, and the
// kernel then keeps it out of the root-only BBS that the user's SYSDAT2.DAT names: an
// owner without a passwd entry (whose directory kept root's group, as `chown 4242 dir`
// leaves it) gets the overflow group alone, not the directory's; a SYSDAT2.DAT of the
// BBS user's in root's own system directory, or a link of the user's in its place, makes
// the run that user. Every program, the dry run included; nothing listed or purged.
TEST_F(RootOnlyBbs, ARunThatAnotherUserSteersCannotReachRootsFiles) {
  constexpr uid_t kUnknownUser = 4242;
  struct Steering {
    std::string name;
    std::function<void(const std::string& system)> arrange;
    std::string identity;  // whose the run had, as the refusal tells it
  };
  std::vector<Steering> cases;
  if (!::getpwuid(kUnknownUser))
    cases.push_back({"OwnerWithoutAPasswdEntry",
                     [](const std::string& system) {
                       for (const std::string& path : {system, system + "/SYSDAT2.DAT", system + "/QUINTARR.OUT"})
                         ASSERT_EQ(::chown(path.c_str(), kUnknownUser, static_cast<gid_t>(-1)), 0) << path;
                     },
                     "uid 4242 (no passwd entry: group 65534 alone), the owner of the system directory"});
  const std::vector<HostUser> users = usersWithAnotherGroupId();
  if (!users.empty()) {
    const HostUser user = users[0];
    const std::string who = user.name + " (uid " + std::to_string(user.uid) + ")";
    cases.push_back({"Sysdat2OfTheBbsUser",
                     [user](const std::string& system) {
                       ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
                       const std::string file = system + "/SYSDAT2.DAT";
                       ASSERT_EQ(::chown(file.c_str(), user.uid, user.gid), 0);
                     },
                     who + ", the owner of SYSDAT2.DAT"});
    // The link's group is root's: only its owner counts. The file it names is root's,
    // and anyone's to read and write, so that the run gets as far as the main directory.
    const std::string target = elsewhere_.file("SYSDAT2.DAT");
    cases.push_back({"Sysdat2LinkOfTheBbsUser",
                     [user, target](const std::string& system) {
                       ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
                       const std::string link = system + "/SYSDAT2.DAT";
                       ASSERT_EQ(::rename(link.c_str(), target.c_str()), 0);
                       ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
                       ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
                       ASSERT_EQ(::lchown(link.c_str(), user.uid, 0), 0);
                     },
                     who + ", the owner of the symbolic link SYSDAT2.DAT"});
  }
  if (cases.empty()) GTEST_SKIP() << "uid 4242 has a passwd entry and neither games nor man is here";
  for (const Steering& c : cases) {
    for (const DeniedProgram& program : deniedPrograms(rootBbs())) {
      SCOPED_TRACE(c.name + " " + program.name);
      TempDir system(false);
      pointAtRootBbs(system.path());
      // A report and a journal of an earlier night, for the undo: a run that changed
      // nobody.
      writeFile(system.file("QUINTARR.OUT"), kReport);
      JournalHeader night;
      night.startTime = kDecember22;
      night.passEnd = PassEnd::kWalkedToEnd;
      const JournalHeaderBytes journal = encodeJournalHeader(night);
      writeFile(system.file("QUINTARR.UND"), std::string(journal.begin(), journal.end()));
      ::unlink(elsewhere_.file("SYSDAT2.DAT").c_str());
      c.arrange(system.path());
      if (HasFatalFailure()) return;
      Command command = programCommand(program.argv[0], {}, system.path(), kDecember22);
      command.argv = program.argv;
      const ChildResult result = runProgram(command);
      EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
      const std::string denied = program.deniedPrefix + "Permission denied, running as " + c.identity;
      EXPECT_NE(result.err.find(denied + program.lineEnd), std::string::npos) << result.err;
      EXPECT_EQ(result.out.find("Old Caller"), std::string::npos) << "a user of root's BBS was shown";
      EXPECT_EQ(treeSnapshot(rootBbs()), before_) << "root's BBS was changed";
      EXPECT_EQ(readFile(system.file("QUINTARR.OUT")), kReport);
    }
  }
}

// The directory and SYSDAT2.DAT of two different users: the run cannot be both, and
// ends before it opens anything else.
TEST_F(RootRun, ABbsThatTwoOtherUsersSteerIsRefused) {
  const std::vector<HostUser> users = usersWithAnotherGroupId();
  if (users.size() < 2) GTEST_SKIP() << "games and man are not both here";
  const HostUser& first = users[0];
  const HostUser& second = users[1];
  const std::string command = "chown -R " + std::to_string(first.uid) + " '" + dir_.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(::chown(path("SYSDAT2.DAT").c_str(), second.uid, second.gid), 0);
  const std::string users0 = readFile(path("MWORK/USERS.DAT"));
  const std::string both = "the system directory belongs to " + first.name + " (uid " + std::to_string(first.uid) +
                           "), SYSDAT2.DAT to " + second.name + " (uid " + std::to_string(second.uid) + ")";
  const ChildResult result = run();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, dosText(kBanner) + "Unable to run as the owner of the BBS: " + both);
  EXPECT_EQ(result.err, "quintarr: " + dir_.path() + ": " + both +
                            "; a run as root takes the identity of their one owner: give both to the BBS's own "
                            "user, or run it as that user\r\n");
  const ChildResult listed = runProgram(programCommand(QUINTARR_LIST_BINARY, {}, dir_.path(), kDecember22));
  EXPECT_EQ(listed.exitCode, 1);
  EXPECT_EQ(listed.err, "quintarr-list: " + dir_.path() + ": " + both +
                            "; a run as root takes the identity of their one owner: give both to the BBS's own "
                            "user, or run it as that user\nquintarr-list: Unable to run as the owner of the BBS: " +
                            both + "\n");
  EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users0);
  EXPECT_FALSE(pathExists(path("QUINTARR.OUT")));
}

// An access list entry as the kernel keeps it.
void appendEntry(std::string& list, uint16_t tag, uint16_t permissions, uint32_t id) {
  for (const uint32_t value : {uint32_t{tag}, uint32_t{permissions}})
    for (int byte = 0; byte < 2; ++byte) list += static_cast<char>(value >> (8 * byte) & 0xff);
  for (int byte = 0; byte < 4; ++byte) list += static_cast<char>(id >> (8 * byte) & 0xff);
}

// An access list that lets user `user` read and write, under a mask of `mask`.
std::string accessListFor(uid_t user, uint16_t mask) {
  std::string list("\x02\x00\x00\x00", 4);
  appendEntry(list, 0x01, 6, 0xffffffff);  // the owner
  appendEntry(list, 0x02, 6, user);        // the named user
  appendEntry(list, 0x04, 4, 0xffffffff);  // the file's group
  appendEntry(list, 0x10, mask, 0xffffffff);
  appendEntry(list, 0x20, 4, 0xffffffff);  // everyone else
  return list;
}

// Root's own system directory and SYSDAT2.DAT, which any member of a group, or any user,
// may change: the run would stay root at their bidding, so it is refused, with the way
// to run instead, a sticky directory too. Root's own group and a masked-off access list
// entry let nobody else steer it: the run goes on.
TEST_F(RootRun, WhatOthersMayWriteCannotSteerARunThatStaysRoot) {
  const std::vector<HostUser> users = usersWithAnotherGroupId();
  if (users.empty()) GTEST_SKIP() << "neither games nor man is here";
  const HostUser& user = users[0];
  const struct group* entry = ::getgrgid(user.gid);
  const std::string group =
      "group " + (entry ? std::string(entry->gr_name) + " (gid " : "(gid ") + std::to_string(user.gid) + ")";
  const std::string named = "user " + user.name + " (uid " + std::to_string(user.uid) + ")";
  const struct {
    const char* name;
    const char* file;  // "." for the system directory
    mode_t mode;
    gid_t group;
    std::string accessList;  // empty: none
    std::string writer;      // empty: the run goes on
    std::string remedy;
  } cases[] = {
      {"GroupWritableDirectory", ".", 0775, user.gid, "", group,
       "run it as a member of that group instead, or make "
       "the directory root's alone (chgrp root, or chmod g-w)"},
      {"DirectoryWritableByEveryone", ".", 0777, 0, "", "every user",
       "run it as the BBS's own user instead, or make "
       "the directory root's alone (chmod o-w)"},
      {"GroupWritableSysdat2", "SYSDAT2.DAT", 0664, user.gid, "", group,
       "run it as a member of that group instead, or make the file root's alone (chgrp root, or chmod g-w)"},
      {"Sysdat2OfANamedUser", "SYSDAT2.DAT", 0644, 0, accessListFor(user.uid, 6), named + " through its access list",
       "run it as that user instead, or make the file root's alone (setfacl -b)"},
      // A sticky directory lets anyone create names in it: a file of the run's own before
      // the run makes it, or a twin of SYSDAT2.DAT that differs only in case.
      {"StickyDirectoryOfEveryone", ".", 01777, 0, "", "every user",
       "run it as the BBS's own user instead, or make the directory root's alone (chmod o-w)"},
      {"StickyGroupWritableDirectory", ".", 01775, user.gid, "", group,
       "run it as a member of that group instead, or make the directory root's alone (chgrp root, or chmod g-w)"},
      // The sticky bit means nothing on a file.
      {"StickyGroupWritableSysdat2", "SYSDAT2.DAT", 01664, user.gid, "", group,
       "run it as a member of that group instead, or make the file root's alone (chgrp root, or chmod g-w)"},
      {"DirectoryOfRootsGroup", ".", 0775, 0, "", "", ""},
      {"NamedUserMaskedOff", "SYSDAT2.DAT", 0644, 0, accessListFor(user.uid, 4), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    writeBbs(dir.path(), oldCallers());
    const std::string file = std::string(c.file) == "." ? dir.path() : dir.file(c.file);
    ASSERT_EQ(::chown(file.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (!c.accessList.empty() &&
        ::setxattr(file.c_str(), "system.posix_acl_access", c.accessList.data(), c.accessList.size(), 0) != 0) {
      EXPECT_EQ(errno, ENOTSUP) << "the access list was not set";
      continue;
    }
    const std::string users0 = readFile(dir.file("MWORK/USERS.DAT"));
    const ChildResult result = runProgram(quintarrCommand({}, dir.path(), kDecember22));
    if (c.writer.empty()) {
      EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")), kReport);
      continue;
    }
    const std::string what = std::string(c.file) == "." ? "the system directory" : c.file;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, dosText(kBanner) + "Unable to run as root: " + what + " is writable by " + c.writer);
    const std::string could = c.writer.rfind("group ", 0) == 0 ? "any member of which" : "who";
    EXPECT_EQ(result.err, "quintarr: " + file + ": writable by " + c.writer + ", " + could +
                              " could steer a run that stays root; " + c.remedy + "\r\n");
    EXPECT_EQ(readFile(dir.file("MWORK/USERS.DAT")), users0);
    EXPECT_FALSE(pathExists(dir.file("QUINTARR.OUT")));
  }
}

// A run that keeps powers of root after the change of user could take root back:
// securebits that keep the capabilities across the change. The run ends before it opens
// a file of the BBS.
TEST_F(RootRun, ARunThatKeepsPowersOfRootAfterTheChangeIsRefused) {
  TempDir bin(false);
  const std::optional<Command> probe = unprivileged(Command{{QUINTARR_BINARY}, {}, dir_.path()}, bin.file("bin"));
  if (!probe) GTEST_SKIP() << "setpriv is not there";
  // The copy of the program that the BBS user can reach, wherever the build lies.
  const std::string program = probe->argv[probe->argv.size() - 1];
  const std::string command = "chown -R " + kBbsOwner + " '" + dir_.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string users = readFile(path("MWORK/USERS.DAT"));
  const struct {
    const char* name;
    std::vector<std::string> setpriv;
    std::string reason;  // the start of it
  } cases[] = {
      {"NoSetuidFixup", {"--securebits=+no_setuid_fixup"}, "root could still be had back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The real clock: the run ends before it looks at any date.
    Command kept{{"/usr/bin/setpriv"}, {{"TZ", "EST5EDT"}}, dir_.path()};
    kept.argv.insert(kept.argv.end(), c.setpriv.begin(), c.setpriv.end());
    kept.argv.insert(kept.argv.end(), {"--", program});
    const ChildResult result = runProgram(kept);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    const std::string message = dosText(kBanner) + "Unable to run as the owner of the system directory: " + c.reason;
    EXPECT_EQ(result.out.substr(0, message.size()), message) << result.out;
    EXPECT_EQ(result.err.rfind("quintarr: " + dir_.path() + ": " + c.reason, 0), 0u) << result.err;
    EXPECT_FALSE(pathExists(path("QUINTARR.OUT")));
    EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users);
  }
}

// A run that became the owner holds exactly the owner's ids and groups, as the kernel
// shows them while the run waits for a record that a node holds: for a user with a
// passwd entry, the groups the host gives that user on login; for one without, the
// overflow group and no supplementary group at all, whatever groups root had. The directories keep root's group, which
// the run never gets.
TEST_F(RootRun, ARunThatBecameTheOwnerHoldsExactlyTheOwnersGroups) {
  struct Owner {
    std::string name;
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
  };
  std::vector<Owner> owners;
  for (const HostUser& user : usersWithAnotherGroupId())
    owners.push_back({user.name, user.uid, user.gid, loginGroupsOf(user)});
  if (!::getpwuid(4242)) owners.push_back({"uid 4242", 4242, 65534, {}});
  if (owners.empty()) GTEST_SKIP() << "no owner to become here";
  for (const Owner& owner : owners) {
    SCOPED_TRACE(owner.name);
    TempDir dir(false);
    writeBbs(dir.path(), oldCallers());
    const std::string command = "chown -R " + std::to_string(owner.uid) + ":0 '" + dir.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    NodeProcess node({dir.file("MWORK/USERS.DAT"), "lock:0:1024", "ready", "wait-line", "unlock:0:1024"});
    ASSERT_TRUE(node.waitForLine("ready", 5000));
    // Root itself holds groups of its own (adm and cdrom), none of which the run keeps.
    Command started = quintarrCommand({}, dir.path(), kDecember22);
    if (::access("/usr/bin/setpriv", X_OK) == 0)
      started.argv.insert(started.argv.begin(), {"/usr/bin/setpriv", "--groups=4,24", "--"});
    ProgramProcess run(started, {.out = kNullDevice, .err = kNullDevice});
    ASSERT_TRUE(run.started());
    std::optional<ProcessIds> ids;
    for (int tries = 0; tries < 1000; ++tries) {
      ids = idsOfProcess(run.pid());
      if (!ids || (ids->uids.size() == 4 && ids->uids[0] == owner.uid)) break;
      ::usleep(5000);
    }
    ASSERT_TRUE(ids.has_value()) << "the run ended before it was looked at";
    EXPECT_EQ(ids->uids, std::vector<unsigned>(4, owner.uid));
    EXPECT_EQ(ids->gids, std::vector<unsigned>(4, owner.gid));
    EXPECT_EQ(ids->groups, owner.groups);
    node.sendLine("");
    EXPECT_EQ(node.wait(), 0);
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")), kReport);
  }
}

// The report of root's in the BBS of another user: the run, as that user, may not write
// it, and says whose identity it had; the dry run, which asks the kernel as the same
// user, ends the same way.
TEST_F(RootRun, ARefusedReportSaysWhoseIdentityTheRunHad) {
  const std::vector<HostUser> users = usersWithAnotherGroupId();
  if (users.empty()) GTEST_SKIP() << "neither games nor man is here";
  const HostUser& user = users[0];
  const std::string command =
      "chown -R " + std::to_string(user.uid) + ":" + std::to_string(user.gid) + " '" + dir_.path() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  writeFile(path("QUINTARR.OUT"), "an earlier night's report\n");
  ASSERT_EQ(::chmod(path("QUINTARR.OUT").c_str(), 0644), 0);
  const std::string users0 = readFile(path("MWORK/USERS.DAT"));
  const std::string line = "quintarr: " + path("QUINTARR.OUT") + ": Permission denied, running as " + user.name +
                           " (uid " + std::to_string(user.uid) + "), the owner of the system directory\r\n";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--dry-run"}}) {
    SCOPED_TRACE(arguments.empty() ? "run" : "dry run");
    const ChildResult result = runProgram(quintarrCommand(arguments, dir_.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ((arguments.empty() ? result.err : withoutUserFileLine(result.err))
                  .rfind(line + "ERROR opening QUINTARR.OUT\r\n", 0),
              0u)
        << result.err;
    EXPECT_EQ(readFile(path("QUINTARR.OUT")), "an earlier night's report\n");
    EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users0);
  }
}

}  // namespace
