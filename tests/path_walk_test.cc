// The path walk's two sets of rules, a run as root's and any other user's, both reached
// in this process through the user id of the host table, whoever runs the suite.

#include "paths/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "paths/dos_path.h"
#include "tests/support/bbs_user.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kPrecious = "precious bytes of another file of the host\n";

// In a fresh current directory; `victim` lies elsewhere.
class PathWalkTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(victim(), kPrecious); }

  std::string victim() const { return elsewhere.file("victim"); }

  // Puts a symbolic link at `name` to target that another user than root owns: the BBS's
  // user when the suite runs as root, else the user who runs it. Returns the owner.
  uid_t plantForeignLink(const std::string& name, const std::string& target) {
    EXPECT_EQ(::symlink(target.c_str(), dir.file(name).c_str()), 0) << name;
    if (::geteuid() != 0) return ::geteuid();
    EXPECT_EQ(::lchown(dir.file(name).c_str(), kBbsUser, kBbsGroup), 0) << name;
    return kBbsUser;
  }

  TempDir elsewhere{false};
  TempDir dir{true};
  RecordingHost calls;
};

// The same links, the file's and a directory's, met by a run as root and by any other
// user's: root refuses them before anything on their far side is opened or read; any
// other user follows them as the host does.
TEST_F(PathWalkTest, OnlyARunAsRootRefusesAnotherUsersLinks) {
  const uid_t owner = plantForeignLink("USERS.DAT", victim());
  plantForeignLink("MWORK", elsewhere.path());
  const struct {
    const char* who;
    uid_t user;
    bool refuses;
  } runs[] = {{"root", 0, true}, {"the BBS's user", kBbsUser, false}};
  for (const auto& run : runs) {
    for (const std::string dosPath : {"USERS.DAT", "MWORK\\VICTIM"}) {
      SCOPED_TRACE(std::string(run.who) + " opens " + dosPath);
      calls.actAsUser(run.user);
      calls.forget();
      const PathOpen opened = openDosPath(dosPath, OpenIntent::kReadWrite);
      if (run.refuses) {
        EXPECT_EQ(opened.fd, -1);
        EXPECT_EQ(opened.failure, PathFailure::kRefusedLink);
        ASSERT_TRUE(opened.refusedLink);
        EXPECT_EQ(opened.refusedLink->hostPath, dosPath == "USERS.DAT" ? "USERS.DAT" : "MWORK");
        EXPECT_EQ(opened.refusedLink->owner, owner);
        EXPECT_EQ(calls.only("OK"), "") << "the link was read or its target opened";
      } else {
        ASSERT_GE(opened.fd, 0) << describePathFailure(opened);
        EXPECT_EQ(opened.failure, PathFailure::kNone);
        std::string content(kPrecious.size() + 1, '\0');
        EXPECT_EQ(::pread(opened.fd, content.data(), content.size(), 0), static_cast<ssize_t>(kPrecious.size()));
        ::close(opened.fd);
        EXPECT_EQ(calls.only("K"), "") << "the host follows links; the walk reads none";
      }
    }
  }
  EXPECT_EQ(readFile(victim()), kPrecious);
}

// A hard link to another file of the host, which any user can make where the host lets
// them: root does not open it, for reading or for writing; any other user's run opens it
// as the host does. A text file opened for writing is opened as it is, never cut.
TEST_F(PathWalkTest, OnlyARunAsRootRefusesAFileWithASecondHardLink) {
  ASSERT_EQ(::link(victim().c_str(), dir.file("USERS.DAT").c_str()), 0);
  for (const uid_t user : {uid_t{0}, kBbsUser}) {
    for (const OpenIntent intent : {OpenIntent::kReadWrite, OpenIntent::kReadOnly, OpenIntent::kWriteText}) {
      SCOPED_TRACE("uid " + std::to_string(user) + ", intent " + std::to_string(static_cast<int>(intent)));
      calls.actAsUser(user);
      const PathOpen opened = openDosPath("USERS.DAT", intent);
      if (user == 0) {
        EXPECT_EQ(opened.fd, -1);
        EXPECT_EQ(opened.failure, PathFailure::kRefusedLink);
        ASSERT_TRUE(opened.refusedLink);
        EXPECT_EQ(opened.refusedLink->hardLinks, 2u);
        EXPECT_EQ(describePathFailure(opened), "the file has more than one hard link");
      } else {
        ASSERT_GE(opened.fd, 0) << describePathFailure(opened);
        ::close(opened.fd);
      }
    }
  }
  EXPECT_EQ(readFile(victim()), kPrecious);
  EXPECT_EQ(describeRefusedLink(RefusedLink{"/srv/bbs/QUINTARR.OUT", 0, 3}),
            "Not opened: /srv/bbs/QUINTARR.OUT is a file with 3 hard links, owned by root (uid 0); a run as root "
            "opens only files that have one");
}

// Root follows its own links, reading each itself.
TEST_F(PathWalkTest, ARunAsRootFollowsRootsOwnLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can own a link; the test runs as uid " << ::geteuid();
  ASSERT_EQ(::symlink(victim().c_str(), dir.file("USERS.DAT").c_str()), 0);
  calls.actAsUser(0);
  const PathOpen opened = openDosPath("users.dat", OpenIntent::kReadOnly);
  ASSERT_GE(opened.fd, 0) << describePathFailure(opened);
  ::close(opened.fd);
  EXPECT_EQ(calls.only("K"), "K");
}

// A file that root creates is given to the owner of its directory; one that another user
// creates stays as the host made it.
TEST_F(PathWalkTest, OnlyARunAsRootGivesWhatItCreatesToTheDirectorysOwner) {
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    ASSERT_EQ(::chown(dir.path().c_str(), kBbsUser, kBbsGroup), 0);
  }
  const struct stat directory = [this] {
    struct stat status {};
    EXPECT_EQ(::stat(dir.path().c_str(), &status), 0);
    return status;
  }();
  for (const auto& [user, name] : {std::pair{uid_t{0}, "ROOTS.DAT"}, std::pair{kBbsUser, "USERS.DAT"}}) {
    SCOPED_TRACE(name);
    calls.actAsUser(user);
    calls.forget();
    const PathOpen opened = openDosPath(name, OpenIntent::kCreateReadWrite);
    ASSERT_GE(opened.fd, 0) << describePathFailure(opened);
    struct stat created;
    ASSERT_EQ(::fstat(opened.fd, &created), 0);
    ::close(opened.fd);
    EXPECT_EQ(calls.only("G"), user == 0 ? "G" : "");
    if (!asRoot) continue;  // only root makes a file that another user could own
    EXPECT_EQ(created.st_uid, user == 0 ? directory.st_uid : 0u);
    EXPECT_EQ(created.st_gid, user == 0 ? directory.st_gid : 0u);
  }
}

// Where the user database has no name for the link's owner, the number alone tells who.
TEST(RefusedLinkTest, NamesAnOwnerWithoutANameByNumber) {
  RecordingHost calls;
  calls.setFaults({fails('M', ENOENT)});
  EXPECT_EQ(describeRefusedLink(RefusedLink{"/srv/bbs/MWORK", 4242}),
            "Not followed: /srv/bbs/MWORK is a symbolic link owned by uid 4242; a run as root follows only links "
            "that root owns");
  EXPECT_EQ(calls.only("M"), "M");
}

// A run as root opens an entry that its kept listing names a regular file at once,
// never following a link: one that another user has made a link since is refused as
// before, its target neither read nor opened.
TEST_F(PathWalkTest, ARunAsRootRefusesALinkPutWhereItsListingSawAFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "links are refused only in a run as root";
  forgetWalkedDirectories();
  calls.actAsUser(0);
  writeFile(dir.file("USERS.DAT"), "the user file\n");
  const std::string users = dosForm(dir.path()) + "\\USERS.DAT";
  PathOpen opened = openDosPath(users, OpenIntent::kReadWrite);
  ASSERT_GE(opened.fd, 0) << describePathFailure(opened);
  ::close(opened.fd);
  ASSERT_EQ(::unlink(dir.file("USERS.DAT").c_str()), 0);
  plantForeignLink("USERS.DAT", victim());
  calls.forget();
  opened = openDosPath(users, OpenIntent::kReadWrite);
  EXPECT_EQ(opened.fd, -1);
  EXPECT_EQ(opened.failure, PathFailure::kRefusedLink);
  // The walk went straight to the entry, by the listing it kept: an open that follows no
  // link, before anything else.
  EXPECT_EQ(calls.log().substr(0, 1), "O") << calls.log();
  EXPECT_EQ(calls.only("K"), "") << "the link was read";
  EXPECT_EQ(readFile(victim()), kPrecious);
  forgetWalkedDirectories();
}

}  // namespace
