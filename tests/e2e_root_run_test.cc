// End-to-end runs of the built program as root, from a crontab say, in a system directory
// whose files the BBS's own unprivileged user can change: a symbolic link that another
// user planted is never followed, a link that root owns is, and a file that root creates
// belongs to the owner of its directory. And the same links as an unprivileged user: they
// are followed as the host follows them.

#include <fcntl.h>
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
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"

namespace {

// 2026-12-22 15:30:00 EST.
constexpr int64_t kDecember22 = 1797971400;
constexpr uid_t kBbsUser = 65534;  // the unprivileged user of the nodes
constexpr gid_t kBbsGroup = 65534;

std::vector<USERSDATA> oldCallers() {
  return {makeUser("Old Caller", "01/01/90", 10, false, false), makeUser("Older Caller", "01/01/80", 10, false, false)};
}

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

// A file that root creates for the nodes belongs to the owner and group of its directory;
// a file that was there keeps its owner.
TEST_F(RootRun, CreatedFilesBelongToTheOwnerOfTheirDirectory) {
  ASSERT_EQ(::chown(dir_.path().c_str(), kBbsUser, kBbsGroup), 0);
  ASSERT_EQ(::chown(path("MWORK").c_str(), kBbsUser, kBbsGroup), 0);
  ASSERT_EQ(::unlink(path("MWORK/USERS.SPF").c_str()), 0);
  ASSERT_EQ(::unlink(path("MWORK/ALIAS.IDX").c_str()), 0);
  const ChildResult result = run();
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  for (const char* created : {"MWORK/USERS.SPF", "MWORK/ALIAS.IDX", "QUINTARR.OUT"}) {
    struct stat status;
    ASSERT_EQ(::stat(path(created).c_str(), &status), 0) << created;
    EXPECT_EQ(status.st_uid, kBbsUser) << created;
    EXPECT_EQ(status.st_gid, kBbsGroup) << created;
  }
  struct stat kept;
  ASSERT_EQ(::stat(path("MWORK/USERS.DAT").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_uid, 0u);
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), kReport);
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
