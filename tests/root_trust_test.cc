// What a root run trusts, through the host seam, so that it is shown wherever the tests
// run, as root or not: who besides root may write a file, which file of the run's own it
// refuses and with what words, the bits it gives what it makes, and what a caller with
// capabilities gives up (a fake identity that the host changes by the kernel's rules).

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/diagnostic_line.h"
#include "datafile/fatal_error.h"
#include "datafile/startup.h"
#include "paths/own_files.h"
#include "paths/privilege_drop.h"
#include "paths/root_run.h"
#include "paths/write_access.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/fatal_capture.h"
#include "tests/support/recording_host.h"
#include "tests/support/state_reset.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint64_t bit(int capability) { return uint64_t{1} << capability; }

// A file of the test's own, without an access list, whose status the cases make up.
class WithAFile : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_.file("file"), "bytes");
    fd_ = ::open(dir_.file("file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }

  static struct stat status(mode_t mode, uid_t owner, gid_t group) {
    struct stat made {};
    made.st_mode = mode;
    made.st_uid = owner;
    made.st_gid = group;
    return made;
  }

  TempDir dir_;
  int fd_ = -1;
  HostGuard guard_;
};

// The sticky bit changes nothing: a directory that others may write is theirs to create
// names in, sticky or not, and the bit means nothing on a file.
TEST_F(WithAFile, WhoBesidesRootMayWriteWhateverTheStickyBit) {
  const struct {
    const char* name;
    mode_t mode;
    gid_t group;
    std::optional<OtherWriter::Kind> writer;
  } cases[] = {
      {"StickyDirectoryOfEveryone", S_IFDIR | 01777, 0, OtherWriter::Kind::kEveryone},
      {"StickyDirectoryOfAGroup", S_IFDIR | 01775, 60, OtherWriter::Kind::kGroup},
      {"StickyFileOfAGroup", S_IFREG | 01664, 60, OtherWriter::Kind::kGroup},
      {"StickyFileOfEveryone", S_IFREG | 01646, 0, OtherWriter::Kind::kEveryone},
      {"StickyDirectoryOfRootAlone", S_IFDIR | 01755, 60, std::nullopt},
      {"DirectoryOfRootsGroup", S_IFDIR | 0775, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WriteAccess access = writerBesidesRoot(fd_, status(c.mode, 0, c.group));
    EXPECT_EQ(access.error, 0);
    ASSERT_EQ(access.writer.has_value(), c.writer.has_value());
    if (c.writer) {
      EXPECT_EQ(access.writer->kind, *c.writer);
    }
  }
}

// An access list that cannot be read tells its errno, never a writer: a run as root
// cannot tell who may change the file. A file system that keeps none, or a file without
// one, leaves the mode bits to tell. A group is named by the group database where it
// can be, by its number where not.
TEST_F(WithAFile, AnAccessListOrAGroupNameThatCannotBeReadIsToldAsThat) {
  RecordingHost recording;
  const struct {
    const char* name;
    int error;
    int told;
    bool groupWriter;
  } lists[] = {
      {"Unreadable", EIO, EIO, false},
      {"Refused", EACCES, EACCES, false},
      {"NoList", ENODATA, 0, true},
      {"NoListsKept", ENOTSUP, 0, true},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.name);
    recording.setFaults({fails('q', c.error)});
    const WriteAccess access = writerBesidesRoot(fd_, status(S_IFREG | 0664, 0, kBbsGroup));
    EXPECT_EQ(access.error, c.told);
    EXPECT_EQ(access.writer.has_value(), c.groupWriter);
  }
  const OtherWriter group{OtherWriter::Kind::kGroup, kBbsGroup};
  recording.setFaults({});
  const std::optional<std::string> name = posixHost().groupName(kBbsGroup);
  const std::string id = "gid " + std::to_string(kBbsGroup);
  EXPECT_EQ(describeWriter(group), "group " + (name ? *name + " (" + id + ")" : id));
  recording.setFaults({fails('r', EIO)});
  EXPECT_EQ(describeWriter(group), "group " + id);
}

// A file of the run's own in a run that stays root: refused when a user other than root
// owns it, or a group other than root's or every user may write it, in words that say
// whose it is and what to do; a run as the BBS's user refuses none, and no FIFO is
// refused.
TEST_F(WithAFile, AFileOfTheRunsOwnIsTakenOnlyFromRoot) {
  RecordingHost recording;
  const std::string written =
      ": a run that stays root writes into no file that another may read back or change: "
      "make it root's alone (";
  const std::string removed = "), or remove it so that the next run makes it";
  const struct {
    const char* name;
    uid_t runAs;
    mode_t mode;
    uid_t owner;
    gid_t group;
    OwnFileUse use;
    std::string why;  // empty: taken
  } cases[] = {
      {"OwnedByAnother", 0, S_IFREG | 0600, 4242, 4242, OwnFileUse::kWritten,
       "owned by uid 4242, mode 0600" + written + "chown root" + removed},
      {"OwnedByAnotherAndEveryonesToWrite", 0, S_IFREG | 0666, 4242, 0, OwnFileUse::kWritten,
       "owned by uid 4242, mode 0666" + written + "chown root, chmod go-w" + removed},
      {"WritableByAGroup", 0, S_IFREG | 0660, 0, 4343, OwnFileUse::kWritten,
       "writable by group gid 4343, mode 0660" + written + "chmod go-w" + removed},
      {"WritableByEveryone", 0, S_IFREG | 0646, 0, 0, OwnFileUse::kWritten,
       "writable by every user, mode 0646" + written + "chmod go-w" + removed},
      {"BelievedFromAnother", 0, S_IFREG | 0600, 4242, 4242, OwnFileUse::kBelieved,
       "owned by uid 4242, mode 0600: a run that stays root believes no journal that another may have changed: make "
       "it root's alone (chown root) once you trust what it holds; nothing was undone"},
      {"SteeringFromAGroup", 0, S_IFREG | 0660, 0, 4343, OwnFileUse::kSteers,
       "writable by group gid 4343, mode 0660: a run that stays root is steered by no list that another may have "
       "changed: make it root's alone (chmod go-w) once you trust what it lists; nothing was changed"},
      {"RootsGroup", 0, S_IFREG | 0660, 0, 0, OwnFileUse::kWritten, ""},
      {"SteeringFromRootAlone", 0, S_IFREG | 0644, 0, 4343, OwnFileUse::kSteers, ""},
      {"RootAlone", 0, S_IFREG | 0644, 0, 4343, OwnFileUse::kWritten, ""},
      {"AFifoOfAnother", 0, S_IFIFO | 0666, 4242, 4242, OwnFileUse::kWritten, ""},
      {"NotARootRun", 4242, S_IFREG | 0666, 4343, 4343, OwnFileUse::kWritten, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recording.actAsUser(c.runAs);
    const std::optional<std::string> why = untrustedOwnFile(fd_, status(c.mode, c.owner, c.group), c.use);
    EXPECT_EQ(why.value_or(""), c.why);
  }
}

// The bits of a file the run makes for itself: never write for others; in a run that
// stays root, no write for a group other than root's; in the BBS user's run, the group
// keeps its write.
TEST_F(WithAFile, WhatTheRunMakesGetsBitsItsNextRunTakes) {
  RecordingHost recording;
  const struct {
    const char* name;
    uid_t runAs;
    mode_t wanted;
    gid_t group;
    mode_t bits;
  } cases[] = {
      {"RootUsersOf0666", 0, 0666, 60, 0644},    {"RootUsersOf0660", 0, 0660, 60, 0640},
      {"RootInRootsGroup", 0, 0660, 0, 0660},    {"RootReportUmask0", 0, 0666, 0, 0664},
      {"UserUsersOf0666", 4242, 0666, 60, 0664}, {"UserUsersOf0600", 4242, 0600, 60, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recording.actAsUser(c.runAs);
    EXPECT_EQ(ownFileBits(c.wanted, c.group), c.bits);
  }
  // Given to a file, where the host changes them.
  ASSERT_EQ(::chmod(dir_.file("file").c_str(), 0666), 0);
  recording.actAsUser(4242);
  EXPECT_TRUE(giveOwnFileBits(fd_, 0666));
  struct stat after;
  ASSERT_EQ(::stat(dir_.file("file").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0664u);
  EXPECT_EQ(recording.callsOf('m'), 1);
  EXPECT_TRUE(giveOwnFileBits(fd_, 0666));
  EXPECT_EQ(recording.callsOf('m'), 1) << "bits that are right already were given again";
}

// ---- capabilities and identities, with the fake identity ---------------------------

// A BBS whose system directory has an owner other than root: the test's own user, or,
// as root, an owner the test gives it. The process is in that directory.
class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeBbs(dir_.path(), {});
    owner_ = ::geteuid();
    if (owner_ == 0) {
      owner_ = 4242;
      ASSERT_EQ(::chown(dir_.path().c_str(), owner_, 4242), 0);
    }
    fatalErrorHook = recordFatalMessage;
    told().clear();
    diagnosticLineHook = [](std::string_view line) { told().emplace_back(line); };
  }

  static std::vector<std::string>& told() {
    static std::vector<std::string> lines;
    return lines;
  }

  static FakeIdentity user(uid_t uid, gid_t gid, std::vector<gid_t> groups, uint64_t capabilities) {
    FakeIdentity identity;
    std::fill(std::begin(identity.uids), std::end(identity.uids), uid);
    std::fill(std::begin(identity.gids), std::end(identity.gids), gid);
    identity.groups = std::move(groups);
    identity.capabilities = {capabilities, capabilities, capabilities, capabilities};
    return identity;
  }

  TempDir dir_{true};
  HostGuard guard_;
  uid_t owner_ = 0;
};

// A caller that holds capabilities without being root gives them all up, the ambient set
// first, keeps its user, group and groups, and runs: the owner without a word, anyone
// else told so once.
class CallerWithCapabilities : public IdentityTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallerWithCapabilities, GivesThemUpAndKeepsItsIdentity) {
  const bool isOwner = GetParam();
  RecordingHost recording;
  const uid_t caller = isOwner ? owner_ : owner_ + 1;
  recording.fakeIdentity(user(caller, 4343, {4343, 4344}, bit(CAP_DAC_OVERRIDE) | bit(CAP_SETGID)));
  EXPECT_TRUE(becomeBbsOwner());
  const FakeIdentity& after = recording.identity();
  EXPECT_TRUE(after.capabilities.empty()) << std::hex << after.capabilities.effective;
  EXPECT_EQ(std::vector<uid_t>(std::begin(after.uids), std::end(after.uids)), std::vector<uid_t>(3, caller));
  EXPECT_EQ(std::vector<gid_t>(std::begin(after.gids), std::end(after.gids)), std::vector<gid_t>(3, 4343));
  EXPECT_EQ(after.groups, (std::vector<gid_t>{4343, 4344}));
  EXPECT_EQ(recording.only("akgj").substr(0, 2), "ak") << recording.only("akgj");
  EXPECT_EQ(recording.callsOf('g') + recording.callsOf('j'), 0) << "the groups were changed";
  EXPECT_TRUE(recordedFatalMessages().empty());
  if (isOwner) {
    EXPECT_TRUE(told().empty()) << told().front();
  } else {
    ASSERT_EQ(told().size(), 1u);
    EXPECT_NE(told()[0].find(" without its capabilities: it is neither root nor the owner of the BBS"),
              std::string::npos)
        << told()[0];
  }
}

INSTANTIATE_TEST_SUITE_P(OwnerOrNot, CallerWithCapabilities, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TheOwner" : "AnotherUser";
                         });

// Root that may not change its user ends before it changes anything of itself, and says
// how to run instead.
class RootWithout : public IdentityTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(RootWithout, TheCapabilityToChangeUserEndsAtOnce) {
  RecordingHost recording;
  recording.fakeIdentity(user(0, 0, {0}, GetParam()));
  EXPECT_FALSE(becomeBbsOwner());
  ASSERT_EQ(recordedFatalMessages().size(), 1u);
  EXPECT_EQ(recordedFatalMessages()[0],
            "Unable to run as the owner of the system directory: running as root without the capability to change "
            "user");
  ASSERT_EQ(told().size(), 1u);
  EXPECT_TRUE(told()[0].ends_with(": running as root without the capability to change user: run it as " +
                                  describeUser(owner_) + ", or give it CAP_SETUID and CAP_SETGID"))
      << told()[0];
  EXPECT_EQ(recording.only("gju"), "") << "an id was changed";
}

INSTANTIATE_TEST_SUITE_P(Capabilities, RootWithout,
                         ::testing::Values(bit(CAP_DAC_OVERRIDE), bit(CAP_DAC_OVERRIDE) | bit(CAP_SETGID),
                                           bit(CAP_SETUID), uint64_t{0}));

// Root taking the identity of an owner without a passwd entry keeps none of the groups it
// started with: the overflow group, and no supplementary group at all.
TEST_F(IdentityTest, AnOwnerWithoutAPasswdEntryGetsNoSupplementaryGroup) {
  RecordingHost recording;
  FakeIdentity root = user(0, 0, {4, 24}, ~uint64_t{0} >> 23);
  root.capabilities.inheritable = root.capabilities.ambient = 0;  // as root has them
  recording.fakeIdentity(root);
  ASSERT_EQ(takeOwnerIdentity(4242, "the system directory"), std::nullopt);
  const FakeIdentity& after = recording.identity();
  EXPECT_TRUE(after.groups.empty()) << after.groups.size() << " groups kept";
  EXPECT_EQ(std::vector<gid_t>(std::begin(after.gids), std::end(after.gids)), std::vector<gid_t>(3, kOverflowGroup));
  EXPECT_EQ(std::vector<uid_t>(std::begin(after.uids), std::end(after.uids)), std::vector<uid_t>(3, 4242));
  EXPECT_TRUE(after.capabilities.empty());
  EXPECT_EQ(recording.only("gju"), "gjuu") << "groups, group ids, user ids, then the check that root is gone";
}

// An owner whose passwd entry is there but whose login groups cannot be read gets its
// primary group alone: never a group it is not known to have, nor one root kept.
TEST_F(IdentityTest, AnOwnerWhoseLoginGroupsCannotBeReadGetsItsPrimaryGroupAlone) {
  const std::optional<UserAccount> account = posixHost().userAccount(kBbsUser);
  if (!account) GTEST_SKIP() << "no passwd entry for uid " << kBbsUser << " here";
  RecordingHost recording;
  FakeIdentity root = user(0, 0, {4, 24}, ~uint64_t{0} >> 23);
  root.capabilities.inheritable = root.capabilities.ambient = 0;
  recording.fakeIdentity(root);
  recording.setFaults({fails('l', EIO)});
  ASSERT_EQ(takeOwnerIdentity(kBbsUser, "the system directory"), std::nullopt);
  const FakeIdentity& after = recording.identity();
  EXPECT_EQ(after.groups, std::vector<gid_t>{account->group});
  EXPECT_EQ(std::vector<gid_t>(std::begin(after.gids), std::end(after.gids)), std::vector<gid_t>(3, account->group));
  EXPECT_EQ(std::vector<uid_t>(std::begin(after.uids), std::end(after.uids)), std::vector<uid_t>(3, kBbsUser));
  EXPECT_EQ(recording.callsOf('l'), 1);
}

// Securebits that keep the capabilities across the change of user: root could be had
// back, and the run ends.
TEST_F(IdentityTest, KeptCapabilitiesAfterTheChangeEndTheRun) {
  RecordingHost recording;
  FakeIdentity root = user(0, 0, {}, ~uint64_t{0} >> 23);
  root.keepCapabilities = true;
  recording.fakeIdentity(root);
  EXPECT_EQ(takeOwnerIdentity(4242, "the system directory").value_or(""), "root could still be had back");
}

}  // namespace
