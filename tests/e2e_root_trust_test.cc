// End-to-end runs as root, with real users of the host, of what a root run trusts: a
// system directory that others may write steers no run that stays root, sticky or not;
// a file of the run's own (the report, the undo journal) that another user owns or may
// write is neither written into nor believed; what a run makes its next run as root
// takes; and a caller that holds capabilities without being root gives them all up.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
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
#include "tests/support/output_file.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uid_t kNobody = 65534;

const std::string kNothingWritten = nothingWritten();

std::vector<USERSDATA> oldCallers() {
  return {makeUser("Old Caller", "01/01/90", 10, false, false), makeUser("Older Caller", "01/01/80", 10, false, false)};
}

// A user as the program names one: "nobody (uid 65534)", or "uid 65534" without a name.
std::string shownUser(uid_t user) {
  const struct passwd* entry = ::getpwuid(user);
  const std::string id = "uid " + std::to_string(user);
  return entry ? std::string(entry->pw_name) + " (" + id + ")" : id;
}

std::string shownGroup(gid_t group) {
  const struct group* entry = ::getgrgid(group);
  const std::string id = "gid " + std::to_string(group);
  return "group " + (entry ? std::string(entry->gr_name) + " (" + id + ")" : id);
}

// A file's bytes and its modification time, to see that nothing was written into it.
struct Untouched {
  std::string bytes;
  int64_t modified = 0;
  bool operator==(const Untouched&) const = default;
};
Untouched untouched(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return {readFile(path), static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// An earlier night's journal: a header alone, a run that changed nobody.
std::string earlierJournal() {
  JournalHeader night;
  night.startTime = kDecember22 - 86400;
  night.passEnd = PassEnd::kWalkedToEnd;
  const JournalHeaderBytes header = encodeJournalHeader(night);
  return std::string(header.begin(), header.end());
}

// An access list that lets `user` read and write, the file's group read, under a mask
// that lets both write.
std::string accessListLettingWrite(uid_t user) {
  std::string list("\x02\x00\x00\x00", 4);
  const auto entry = [&list](uint16_t tag, uint16_t permissions, uint32_t id) {
    for (const uint32_t value : {uint32_t{tag}, uint32_t{permissions}})
      for (int byte = 0; byte < 2; ++byte) list += static_cast<char>(value >> (8 * byte) & 0xff);
    for (int byte = 0; byte < 4; ++byte) list += static_cast<char>(id >> (8 * byte) & 0xff);
  };
  entry(0x01, 6, 0xffffffff);
  entry(0x02, 6, user);
  entry(0x04, 4, 0xffffffff);
  entry(0x10, 6, 0xffffffff);
  entry(0x20, 4, 0xffffffff);
  return list;
}

// The command run with the umask 0, so that the bits a run gives what it makes are its
// own and not the umask's.
Command withoutUmask(Command command) {
  command.argv.insert(command.argv.begin(), {"/bin/sh", "-c", "umask 0; exec \"$0\" \"$@\""});
  return command;
}

class RootTrust : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "these runs need root; the test runs as uid " << ::geteuid();
  }
};

// The system directory is root's and everyone's to write, with the sticky bit, as /tmp
// is: uid 65534 made an empty QUINTARR.UND of its own before the night's run, and a
// lower-case twin of SYSDAT2.DAT. The directory rule refuses the run before it looks
// at either, and nothing is written into the journal.
TEST_F(RootTrust, AStickyDirectoryThatEveryoneMayWriteSteersNoRun) {
  TempDir dir(false);
  writeBbs(dir.path(), oldCallers());
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  writeFile(dir.file("QUINTARR.UND"), "");
  ASSERT_EQ(::chown(dir.file("QUINTARR.UND").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.file("QUINTARR.UND").c_str(), 0600), 0);
  writeFile(dir.file("sysdat2.dat"), readFile(dir.file("SYSDAT2.DAT")));
  ASSERT_EQ(::chown(dir.file("sysdat2.dat").c_str(), kNobody, kNobody), 0);
  const Untouched journal = untouched(dir.file("QUINTARR.UND"));
  const std::string users = readFile(dir.file("MWORK/USERS.DAT"));
  const std::string line = ": " + dir.path() +
                           ": writable by every user, who could steer a run that stays root; run "
                           "it as the BBS's own user instead, or make the directory root's alone (chmod o-w)";
  const struct {
    const char* name;
    Command command;
    std::string err;
  } programs[] = {
      {"Quintarr", quintarrCommand({}, dir.path(), kDecember22), "quintarr" + line + "\r\n"},
      {"DryRun", quintarrCommand({"--dry-run"}, dir.path(), kDecember22), "quintarr" + line + "\r\n" + kNothingWritten},
      {"Undo", programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, dir.path(), kDecember22),
       "quintarr-undo" + line + "\r\n"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    const ChildResult result = runProgram(p.command);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("Unable to run as root: the system directory is writable by every user"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, p.err);
    EXPECT_TRUE(untouched(dir.file("QUINTARR.UND")) == journal) << "the journal of uid 65534 was written";
    EXPECT_EQ(readFile(dir.file("MWORK/USERS.DAT")), users);
    EXPECT_FALSE(pathExists(dir.file("QUINTARR.OUT")));
  }
}

// In a root-only system directory (root's, 0755), the report or a journal (QUINTARR.UND,
// QUINTARR.UN1, or what a killed run left as QUINTARR.UNN) that a user other than root
// owns, or that another user or a group other than root's may write, is no file of the
// run's own: the run ends before it writes a byte into it, says whose it
// is and what to do, and the dry run says the same. Root's own group may write it.
TEST_F(RootTrust, AFileOfTheRunsOwnThatAnotherControlsIsRefusedAndLeftAsItWas) {
  const std::string nobody = shownUser(kNobody);
  const std::string games = shownGroup(kBbsGroup);
  const struct {
    const char* name;
    const char* file;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string accessList;  // empty: none
    std::string why;         // empty: the run takes it
    const char* fix;
  } cases[] = {
      {"JournalOfNobody", "QUINTARR.UND", kNobody, kNobody, 0600, "", "owned by " + nobody + ", mode 0600",
       "chown root"},
      {"JournalOfNobodyThatOthersMayWrite", "QUINTARR.UND", kNobody, kNobody, 0666, "",
       "owned by " + nobody + ", mode 0666", "chown root, chmod go-w"},
      {"JournalOfAGroup", "QUINTARR.UND", 0, kBbsGroup, 0660, "", "writable by " + games + ", mode 0660", "chmod go-w"},
      {"JournalOfEveryone", "QUINTARR.UND", 0, 0, 0602, "", "writable by every user, mode 0602", "chmod go-w"},
      {"JournalOfANamedUser", "QUINTARR.UND", 0, 0, 0644, accessListLettingWrite(kNobody),
       "writable by user " + nobody + " through its access list, mode 0664", "chmod go-w"},
      {"ReportOfNobody", "QUINTARR.OUT", kNobody, kNobody, 0644, "", "owned by " + nobody + ", mode 0644",
       "chown root"},
      {"ReportOfAGroup", "QUINTARR.OUT", 0, kBbsGroup, 0664, "", "writable by " + games + ", mode 0664", "chmod go-w"},
      {"PreviousJournalOfNobody", "QUINTARR.UN1", kNobody, kNobody, 0600, "", "owned by " + nobody + ", mode 0600",
       "chown root"},
      {"PreviousJournalOfAGroup", "QUINTARR.UN1", 0, kBbsGroup, 0660, "", "writable by " + games + ", mode 0660",
       "chmod go-w"},
      {"LeftJournalOfNobody", "QUINTARR.UNN", kNobody, kNobody, 0600, "", "owned by " + nobody + ", mode 0600",
       "chown root"},
      {"JournalOfRootsGroup", "QUINTARR.UND", 0, 0, 0660, "", "", ""},
      {"ReportOfRootsGroup", "QUINTARR.OUT", 0, 0, 0664, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult results[2];
    for (int dry = 0; dry < 2; ++dry) {
      TempDir dir(false);
      ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
      writeBbs(dir.path(), oldCallers());
      writeFile(dir.file("QUINTARR.OUT"), "an earlier night's report\r\n");
      writeFile(dir.file("QUINTARR.UND"), earlierJournal());
      const std::string file = dir.file(c.file);
      if (!pathExists(file)) writeFile(file, earlierJournal());
      ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      if (!c.accessList.empty() &&
          ::setxattr(file.c_str(), "system.posix_acl_access", c.accessList.data(), c.accessList.size(), 0) != 0) {
        EXPECT_EQ(errno, ENOTSUP) << "the access list was not set";
        break;
      }
      const Untouched before = untouched(file);
      const std::string users = readFile(dir.file("MWORK/USERS.DAT"));
      results[dry] = runProgram(quintarrCommand(
          dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{}, dir.path(), kDecember22));
      const ChildResult& result = results[dry];
      if (c.why.empty()) {
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_EQ(result.err.find("ERROR opening"), std::string::npos) << result.err;
        continue;
      }
      const std::string reason = "quintarr: " + file + ": " + c.why +
                                 ": a run that stays root writes into no file "
                                 "that another may read back or change: make it root's alone (" +
                                 c.fix + "), or remove it so that the next run makes it\r\n";
      // Each of the journals' names is told as the journal's.
      const bool journal = std::string(c.file) != "QUINTARR.OUT";
      const std::string error = journal ? "ERROR opening QUINTARR.UND\r\n" : "ERROR opening QUINTARR.OUT\r\n";
      EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
      EXPECT_EQ(dry ? withoutUserFileLine(result.err) : result.err,
                (journal ? error + reason : reason + error) + (dry ? kNothingWritten : ""));
      EXPECT_TRUE(untouched(file) == before) << "the refused file was written";
      EXPECT_EQ(readFile(dir.file("MWORK/USERS.DAT")), users);
      EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")), journal || dry ? "an earlier night's report\r\n" : before.bytes);
    }
    EXPECT_EQ(results[1].out, results[0].out) << "the dry run foretold another end";
    EXPECT_EQ(results[1].exitCode, results[0].exitCode);
  }
}

// Root's undo believes no journal that another user could have written: uid 65534 owns
// the journal of last night's root run (and could have rewritten its records, CRCs and
// all), or a group of users may write it. The undo and its dry run refuse it before they
// read a record; once root's alone again, the same journal is undone.
TEST_F(RootTrust, RootsUndoBelievesNoJournalThatAnotherControls) {
  const struct {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string why;
    const char* fix;
  } cases[] = {
      {"OwnedByNobody", kNobody, kNobody, 0600, "owned by " + shownUser(kNobody) + ", mode 0600", "chown root"},
      {"WritableByAGroup", 0, kBbsGroup, 0620, "writable by " + shownGroup(kBbsGroup) + ", mode 0620", "chmod go-w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    writeBbs(dir.path(), oldCallers());
    const std::string before = readFile(dir.file("MWORK/USERS.DAT"));
    ASSERT_EQ(runProgram(quintarrCommand({}, dir.path(), kDecember22)).exitCode, 1);
    const std::string purged = readFile(dir.file("MWORK/USERS.DAT"));
    ASSERT_NE(purged, before);
    const std::string journal = dir.file("QUINTARR.UND");
    ASSERT_EQ(::chown(journal.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(journal.c_str(), c.mode), 0);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--dry-run", "QUINTARR.UND"}, std::vector<std::string>{"QUINTARR.UND"}}) {
      SCOPED_TRACE(arguments[0]);
      const ChildResult result = runProgram(programCommand(QUINTARR_UNDO_BINARY, arguments, dir.path(), kDecember22));
      EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
      EXPECT_EQ(result.err.rfind("quintarr-undo: QUINTARR.UND: " + c.why +
                                     ": a run that stays root believes no "
                                     "journal that another may have changed: make it root's alone (" +
                                     c.fix + ") once you trust what it holds; nothing was undone\r\n",
                                 0),
                0u)
          << result.err;
      EXPECT_EQ(readFile(dir.file("MWORK/USERS.DAT")), purged);
    }
    ASSERT_EQ(::chown(journal.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    const ChildResult undone =
        runProgram(programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, dir.path(), kDecember22));
    EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
    EXPECT_EQ(readFile(dir.file("MWORK/USERS.DAT")), before);
  }
}

// A lower-case twin of SYSDAT2.DAT in a root-only directory (root put it there, copying
// a BBS from a DOS disk, say): the run is told both names, and that one must go.
TEST_F(RootTrust, ATwinOfSysdat2ThatDiffersInCaseIsToldWithTheWayOut) {
  TempDir dir(false);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  writeBbs(dir.path(), oldCallers());
  writeFile(dir.file("sysdat2.dat"), readFile(dir.file("SYSDAT2.DAT")));
  const std::string users = readFile(dir.file("MWORK/USERS.DAT"));
  const ChildResult result = runProgram(quintarrCommand({}, dir.path(), kDecember22));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, dosText(kBanner) + "Unable to open: " + upperCased(dir.dosPath()) + "\\SYSDAT2.DAT");
  EXPECT_EQ(result.err, "quintarr: " + dir.file("SYSDAT2.DAT") +
                            ": SYSDAT2.DAT and sysdat2.dat differ only in "
                            "case, and DOS tells no such names apart: rename or remove the one that the BBS does not "
                            "use, so that one is left\r\n");
  EXPECT_EQ(readFile(dir.file("MWORK/USERS.DAT")), users);
  EXPECT_FALSE(pathExists(dir.file("QUINTARR.OUT")));
}

// Two nights in a row, run with the umask 0: what the first made for itself, its next
// run takes. In root's own directory, whose group is a BBS group's, the journal has
// USERS.DAT's bits and the report 0666, each without write for others or that group; in
// the BBS user's own BBS, run as root, the journal and the report keep write for the
// group, so that the group's sysops who run it as themselves share them, but none for
// others.
TEST_F(RootTrust, TheNextRunAsRootTakesWhatTheLastOneMade) {
  const struct {
    const char* name;
    bool usersBbs;  // the BBS user's, which the run becomes; else root's own
    mode_t users;   // of USERS.DAT
    mode_t journal;
    mode_t report;
  } cases[] = {
      {"RootsOwnUsers0660", false, 0660, 0640, 0644},
      {"RootsOwnUsers0666", false, 0666, 0644, 0644},
      {"TheBbsUsersUsers0666", true, 0666, 0664, 0664},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    writeBbs(dir.path(), oldCallers());
    const std::string owner = c.usersBbs ? kBbsOwner : "0:" + std::to_string(kBbsGroup);
    ASSERT_EQ(std::system(("chown -R " + owner + " '" + dir.path() + "'").c_str()), 0);
    if (!c.usersBbs) {
      ASSERT_EQ(::chown(dir.file("MWORK/USERS.DAT").c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("MWORK/USERS.DAT").c_str(), c.users), 0);
    const ChildResult first = runProgram(withoutUmask(quintarrCommand({}, dir.path(), kDecember22)));
    ASSERT_EQ(first.exitCode, 1) << first.out << first.err;
    EXPECT_EQ(modeOf(dir.file("QUINTARR.UND")), c.journal);
    EXPECT_EQ(modeOf(dir.file("QUINTARR.OUT")), c.report);
    // The next night there is nobody left to delete: the run goes through, refusing
    // neither file.
    const ChildResult second = runProgram(withoutUmask(quintarrCommand({}, dir.path(), kDecember22 + 86400)));
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_EQ(second.err, "");
  }
}

// ---- capabilities ---------------------------------------------------------------

// The program as the BBS user and man can reach it, wherever the build lies; nothing
// without setpriv.
std::optional<std::string> reachableProgram(const std::string& binary, const TempDir& bin) {
  const std::optional<Command> probe = unprivileged(Command{{binary}, {}, bin.path()}, bin.file("bin"));
  if (!probe) return std::nullopt;
  return probe->argv.back();
}

// The ids, groups and capabilities of a run of the command in `dir`, as the kernel shows
// them while a node holds the first user record and the run waits for it, and how the
// run ended.
struct SeenRun {
  std::optional<ProcessIds> ids;
  ChildResult result;
};
SeenRun seeWhileANodeHoldsARecord(const Command& command, const std::string& dir, const std::string& scratch) {
  SeenRun seen;
  NodeProcess node({dir + "/MWORK/USERS.DAT", "lock:0:1024", "ready", "wait-line", "unlock:0:1024"});
  if (!node.waitForLine("ready", 5000)) return seen;
  Capture out(scratch + "/out"), err(scratch + "/err");
  ProgramProcess run(command, {.in = kNullDevice, .out = out.fd(), .err = err.fd()});
  if (run.started() && waitUntilOpen(run.pid(), dir + "/MWORK/USERS.DAT", 10000)) seen.ids = idsOfProcess(run.pid());
  node.sendLine("");
  node.wait();
  seen.result.exitCode = run.wait();
  seen.result.out = out.text();
  seen.result.err = err.text();
  return seen;
}

// A service of the BBS user with capabilities in its ambient set (AmbientCapabilities=
// of a unit): the run keeps its user, its group and the supplementary groups it was
// started with, gives up every capability, and runs.
TEST_F(RootTrust, AnOwnerThatHoldsCapabilitiesGivesThemUpAndRuns) {
  TempDir bin(false), scratch(false);
  const std::optional<std::string> program = reachableProgram(QUINTARR_BINARY, bin);
  if (!program) GTEST_SKIP() << "setpriv is not there";
  const struct {
    const char* name;
    const char* capabilities;
  } cases[] = {
      {"OverrideAndSetgid", "+dac_override,+setgid"},
      {"ReadOverrideAlone", "+dac_read_search"},
      {"SetuidAndSetgid", "+setuid,+setgid,+dac_override"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    writeBbs(dir.path(), oldCallers());
    ASSERT_EQ(std::system(("chown -R " + kBbsOwner + " '" + dir.path() + "'").c_str()), 0);
    // The real clock: callers of 1980 and 1990 are old on any.
    const Command command{
        {"/usr/bin/setpriv", kBbsReuid, kBbsRegid, "--groups=4343,4344", std::string("--inh-caps=") + c.capabilities,
         std::string("--ambient-caps=") + c.capabilities, "--", *program},
        {{"TZ", "EST5EDT"}},
        dir.path()};
    const SeenRun seen = seeWhileANodeHoldsARecord(command, dir.path(), scratch.path());
    ASSERT_TRUE(seen.ids.has_value()) << "the run ended before it was looked at: " << seen.result.out
                                      << seen.result.err;
    EXPECT_EQ(seen.ids->uids, std::vector<unsigned>(4, kBbsUser));
    EXPECT_EQ(seen.ids->gids, std::vector<unsigned>(4, kBbsGroup));
    EXPECT_EQ(seen.ids->groups, (std::vector<gid_t>{4343, 4344}));
    EXPECT_EQ(seen.ids->capabilities, std::vector<uint64_t>(4, 0)) << "a capability was kept";
    EXPECT_EQ(seen.result.exitCode, 1) << seen.result.out << seen.result.err;
    EXPECT_EQ(seen.result.err, "");
  }
}

// A caller that is neither root nor the owner of the BBS, but holds a capability that
// passes over file modes: it gives them all up, runs as itself, and is told so once.
TEST_F(RootTrust, ACallerThatIsNeitherRootNorTheOwnerGivesUpItsCapabilities) {
  const std::vector<HostUser> users = usersWithAnotherGroupId();
  if (users.size() < 2) GTEST_SKIP() << "games and man are not both here";
  const HostUser& caller = users[1];
  TempDir bin(false), scratch(false);
  const std::optional<std::string> program = reachableProgram(QUINTARR_BINARY, bin);
  if (!program) GTEST_SKIP() << "setpriv is not there";
  TempDir dir(false);
  writeBbs(dir.path(), oldCallers());
  // The BBS user's, and the caller's group may work on it.
  const std::string share = "chown -R " + std::to_string(kBbsUser) + ":" + std::to_string(caller.gid) + " '" +
                            dir.path() + "' && chmod -R g+rwX '" + dir.path() + "'";
  ASSERT_EQ(std::system(share.c_str()), 0);
  const Command command{
      {"/usr/bin/setpriv", "--reuid=" + std::to_string(caller.uid), "--regid=" + std::to_string(caller.gid),
       "--clear-groups", "--inh-caps=+dac_override", "--ambient-caps=+dac_override", "--", *program},
      {{"TZ", "EST5EDT"}},
      dir.path()};
  const SeenRun seen = seeWhileANodeHoldsARecord(command, dir.path(), scratch.path());
  ASSERT_TRUE(seen.ids.has_value()) << "the run ended before it was looked at: " << seen.result.out << seen.result.err;
  EXPECT_EQ(seen.ids->uids, std::vector<unsigned>(4, caller.uid));
  EXPECT_EQ(seen.ids->capabilities, std::vector<uint64_t>(4, 0)) << "a capability was kept";
  EXPECT_EQ(seen.result.exitCode, 1) << seen.result.out << seen.result.err;
  EXPECT_EQ(seen.result.err, "quintarr: running as " + caller.name + " (uid " + std::to_string(caller.uid) +
                                 ") without its capabilities: it is neither root nor the owner of the BBS (" +
                                 kBbsUserShown + "), so it passes over no file's mode\r\n");
}

}  // namespace
