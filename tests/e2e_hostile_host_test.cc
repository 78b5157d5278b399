// End-to-end runs of the built program on a host that does what a hostile or broken host
// does: directories that cannot be listed, names that differ only in case, records and
// directories that are empty, a FIFO for a report, numbers beyond 32 bits, and signals in
// the middle of a pass.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/journal_files.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/signal_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

class HostileHost : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // The stored name of a file of this BBS, as the fatal messages give it.
  std::string stored(const std::string& relative) const { return upperCased(dir_.dosPath()) + "\\" + relative; }
  ChildResult run(const std::vector<std::string>& args) {
    return runProgram(quintarrCommand(args, dir_.path(), kDecember22));
  }

  TempDir dir_{false};
};

// A BBS stored in lower case whose mwork the running user can search but not list: the
// upper-case names are looked up exactly, not found, and never created beside the real
// lower-case files.
TEST_F(HostileHost, ADirectoryThatCannotBeListedGetsNoTwins) {
  writeBbs(dir_.path(), oldCallers(2));
  for (const std::string& name : listDirectory(path("MWORK"))) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(c)); });
    ASSERT_EQ(::rename(path("MWORK/" + name).c_str(), path("MWORK/" + lower).c_str()), 0);
  }
  ASSERT_EQ(::rename(path("MWORK").c_str(), path("mwork").c_str()), 0);
  // The unprivileged user may read and write every file, and search but not list mwork.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  for (const std::string& name : listDirectory(dir_.path())) ::chmod(path(name).c_str(), 0666);
  for (const std::string& name : listDirectory(path("mwork"))) ::chmod(path("mwork/" + name).c_str(), 0666);
  ASSERT_EQ(::chmod(path("mwork").c_str(), 0711), 0);
  const auto before = treeSnapshot(dir_.path());

  TempDir bin(false);
  // The real clock: the run ends before a date is looked at, and the pinned clock's
  // preloaded library would meet the two users' processes in its shared memory.
  const std::optional<Command> command =
      unprivileged(Command{{QUINTARR_BINARY}, {{"TZ", "EST5EDT"}}, dir_.path()}, bin.file("bin"));
  if (!command) GTEST_SKIP() << "running as root without setpriv: privileges cannot be dropped";
  const ChildResult result = runProgram(*command);
  EXPECT_EQ(treeSnapshot(dir_.path()), before) << "a file was created or changed";
  ::chmod(path("mwork").c_str(), 0755);
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  // The directory that cannot be listed is searched for the exact name alone.
  EXPECT_EQ(result.err, "quintarr: " + path("mwork/MCONF.DAT") + ": No such file or directory\r\n");
  EXPECT_EQ(result.out, dosText(kBanner) + "Unable to open: " + stored("MWORK\\MCONF.DAT"));
}

// Two directories whose names differ only in case: the program never guesses which of
// them is the BBS.
TEST_F(HostileHost, NamesThatDifferOnlyInCaseAreRefused) {
  const struct {
    const char* name;
    const char* twin;     // made beside the BBS's own directory of that name
    const char* mainDir;  // the main directory SYSDAT2.DAT names, under dir
    const char* message;  // the file named in the fatal message, under dir
  } cases[] = {
      {"MworkTwins", "mwork", "", "MWORK\\MCONF.DAT"},
      {"MainDirectoryTwins", "main", "MAIN", "MAIN\\SYSDAT1.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir(false);
    const std::string bbs = *c.mainDir ? dir.path() + "/" + c.mainDir : dir.path();
    ::mkdir(bbs.c_str(), 0777);
    writeBbs(bbs, oldCallers(2));
    if (*c.mainDir) writeFile(dir.file("SYSDAT2.DAT"), sysdat2Bytes(dosForm(bbs)));
    const std::string twinParent = *c.mainDir ? dir.path() : bbs;
    ASSERT_EQ(::mkdir((twinParent + "/" + c.twin).c_str(), 0777), 0);
    writeBbs(twinParent + "/" + c.twin, {});
    const auto before = treeSnapshot(dir.path());
    const ChildResult result = runProgram(quintarrCommand({}, dir.path(), kDecember22));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, dosText(kBanner) + "Unable to open: " + upperCased(dir.dosPath()) + "\\" + c.message);
    EXPECT_EQ(treeSnapshot(dir.path()), before);
  }
}

// Nothing is ever made at the host root because a record or the current directory was
// empty.
TEST_F(HostileHost, AnEmptyMainDirectoryOrAnUnnamedCurrentDirectoryCreatesNothing) {
  const bool rootHadSysdat1 = pathExists("/SYSDAT1.DAT"), rootHadSysdat2 = pathExists("/SYSDAT2.DAT");
  writeBbs(dir_.path(), oldCallers(1));
  writeFile(path("SYSDAT2.DAT"), std::string(256, '\0'));
  const ChildResult empty = run({});
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_EQ(empty.out, dosText(kBanner) + "Possibly Corrupted Data File: " + stored("SYSDAT2.DAT"));
  EXPECT_EQ(empty.err, "quintarr: " + path("SYSDAT2.DAT") + ": its main directory field is empty\r\n");

  // The current directory is removed under the program before it starts.
  const std::string gone = path("gone");
  ASSERT_EQ(::mkdir(gone.c_str(), 0777), 0);
  Command command = quintarrCommand({}, gone, kDecember22);
  command.argv.insert(command.argv.begin(), {"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$0\" \"$@\""});
  const ChildResult unnamed = runProgram(command);
  EXPECT_EQ(unnamed.exitCode, 1) << unnamed.err;
  EXPECT_EQ(unnamed.out, dosText(kBanner) + "Unable to open: SYSDAT2.DAT");
  EXPECT_EQ(unnamed.err,
            "quintarr: SYSDAT2.DAT: the current directory has no name on the host (it was removed, or a "
            "directory above it cannot be read)\r\n");

  EXPECT_EQ(pathExists("/SYSDAT1.DAT"), rootHadSysdat1);
  EXPECT_EQ(pathExists("/SYSDAT2.DAT"), rootHadSysdat2);
}

// A FIFO nobody reads fails the report's open at once; one with a reader gets the report.
TEST_F(HostileHost, AReportThatIsAFifoIsWrittenOnlyWithAReader) {
  writeBbs(dir_.path(), oldCallers(2));
  const std::string users = readFile(path("MWORK/USERS.DAT"));
  ASSERT_EQ(::mkfifo(path("QUINTARR.OUT").c_str(), 0666), 0);
  const ChildResult alone = run({});
  EXPECT_EQ(alone.exitCode, 3);
  EXPECT_EQ(alone.err,
            "quintarr: " + path("QUINTARR.OUT") + ": No such device or address\r\nERROR opening QUINTARR.OUT\r\n");
  EXPECT_EQ(readFile(path("MWORK/USERS.DAT")), users);

  const int copy = ::open(path("copied").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(copy, 0);
  ProgramProcess reader({{"/bin/cat", path("QUINTARR.OUT")}, {}, ""}, {.in = kNullDevice, .out = copy});
  ::close(copy);
  // cat opens the FIFO for reading before the program opens it for writing; give it time.
  for (int i = 0; i < 100; ++i) ::usleep(2000);
  const ChildResult read = run({});
  EXPECT_EQ(read.exitCode, 1) << read.err;
  EXPECT_EQ(reader.wait(), 0);
  EXPECT_EQ(readFile(path("copied")),
            " Old Caller 1 deleted (level 10), last call: 01/01/90\r\n"
            " Old Caller 2 deleted (level 10), last call: 01/01/90\r\n");
}

// A number that does not fit in 32 bits would wrap round into another: a bad command line.
TEST_F(HostileHost, NumbersBeyondThirtyTwoBitsAreABadCommandLine) {
  writeBbs(dir_.path(), oldCallers(2));
  const auto before = treeSnapshot(dir_.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-99999999999999999999"}, {"4294967661"}, {"30", "0", "2147483688"}}) {
    SCOPED_TRACE(args[0]);
    const ChildResult result = run(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, dosText(kBanner));
    EXPECT_EQ(result.err.rfind("Problems with your command line, please use the following format.\r\n", 0), 0u)
        << result.err;
    EXPECT_EQ(treeSnapshot(dir_.path()), before);
  }
}

// The report that a pass over these old callers must leave beside the user file it
// left: one line per record written, in order, and no record changed but by a deletion.
std::string reportOfDeleted(const std::string& users, const std::string& original, int& written) {
  written = 0;
  std::string report;
  for (size_t i = 0; i * 1024 < users.size(); ++i) {
    const USERSDATA user = recordFromBytes<USERSDATA>(users.substr(i * 1024, 1024));
    if (!isDeleted(user)) {
      EXPECT_EQ(users.compare(i * 1024, 1024, original, i * 1024, 1024), 0)
          << "record " << i + 1 << " changed but is not deleted";
      continue;
    }
    ++written;
    report += oldCallerReportLine(static_cast<int>(i + 1));
  }
  return report;
}

// The number of console lines that tell of a deletion.
int deletionsShown(const std::string& console) {
  int shown = 0;
  for (size_t at = console.find(" deleted (level "); at != std::string::npos;
       at = console.find(" deleted (level ", at + 1))
    ++shown;
  return shown;
}

// Every signal that ends a process by default and can be caught, at any point of a
// long pass: the pass stops after the record it is on, and the process ends by that
// signal once the summary is out. Every record written has its report line, and its
// console line: the signal comes while the program waits for the test to read its
// console, and the write it interrupts is carried on. SIGXFSZ is ignored: that run goes
// on to its end.
TEST_F(HostileHost, ASignalStopsThePassAfterARecordWithItsReportLine) {
  constexpr int kUsers = 20000;
  writeBbs(dir_.path(), oldCallers(kUsers));
  const std::string original = readFile(path("MWORK/USERS.DAT"));
  std::mt19937 random(20261222);
  const int signals[] = {SIGINT,    SIGTERM,  SIGINT,       SIGTERM,  SIGHUP,  SIGQUIT, SIGUSR1,
                         SIGUSR2,   SIGALRM,  SIGVTALRM,    SIGPROF,  SIGXCPU, SIGPWR,  SIGIO,
                         SIGSTKFLT, SIGRTMIN, SIGRTMIN + 7, SIGRTMAX, SIGXFSZ};
  for (const int signal : signals) {
    // The console is read up to record k's line; the program can then go on for as many
    // records as two pipes' worth of console lines hold, far fewer than are left.
    const int k = 1 + static_cast<int>(random() % 12000);
    SCOPED_TRACE("signal " + std::to_string(signal) + " after record " + std::to_string(k));
    writeFile(path("MWORK/USERS.DAT"), original);
    ::unlink(path("QUINTARR.OUT").c_str());
    ConsolePipe console;
    ASSERT_TRUE(console.open());
    const int errors = ::open(path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(errors, 0);
    ProgramProcess program(quintarrCommand({}, dir_.path(), kDecember22),
                           {.in = kNullDevice, .out = console.writeEnd(), .err = errors});
    ::close(errors);
    console.programStarted();
    ASSERT_TRUE(console.readUntil("\r" + std::to_string(k) + " - ", 60000)) << console.text();
    ASSERT_TRUE(waitUntilCaught(program.pid(), signal == SIGXFSZ ? SIGTERM : signal, 10000));
    ASSERT_TRUE(console.waitUntilFull(program.pid(), 10000));
    program.signal(signal);
    // The console is read again only once the signal has reached the program, so that
    // it meets the program's write still waiting, not one that the reading let go on.
    ASSERT_TRUE(waitUntilDelivered(program.pid(), signal, 10000));
    console.readToEnd();
    const int end = program.wait();

    int written = 0;
    const std::string users = readFile(path("MWORK/USERS.DAT"));
    ASSERT_EQ(users.size(), original.size());
    EXPECT_EQ(readFile(path("QUINTARR.OUT")), reportOfDeleted(users, original, written)) << written << " written";
    // The journal holds every record written, and says how the pass ended.
    const JournalRead journal = readJournal(readFile(path("QUINTARR.UND")));
    EXPECT_EQ(journalCoversChanges(journal, original, users), "");
    EXPECT_EQ(journal.entries.size(), static_cast<size_t>(written));
    EXPECT_EQ(journal.entryCount, static_cast<uint32_t>(written));
    // A signal that came before the program caught signals killed it before its pass,
    // with the journal's header written and not finished.
    if (written > 0 || journal.passEnd != 0) {
      EXPECT_EQ(journal.passEnd, signal == SIGXFSZ ? 1u : 2u);
    }
    if (signal == SIGXFSZ) {
      EXPECT_EQ(end, 1);
      EXPECT_EQ(written, kUsers);
    } else {
      EXPECT_EQ(end, 128 + signal);
      EXPECT_GE(written, k);
      EXPECT_LT(written, kUsers);
    }
    // The summary says what was done, the console showed every record written, and
    // standard error says that the pass was stopped, by which signal and after which
    // record: every old caller up to there was deleted.
    EXPECT_NE(console.text().find("\t" + std::to_string(written) + " new deletions.\r\n"), std::string::npos)
        << written;
    EXPECT_EQ(deletionsShown(console.text()), written);
    const std::string told = readFile(path("errors"));
    if (signal == SIGXFSZ) {
      EXPECT_EQ(told, "");
    } else {
      std::string name = signal == SIGRTMIN  ? "RTMIN"
                         : signal > SIGRTMIN ? "RTMIN+" + std::to_string(signal - SIGRTMIN)
                                             : sigabbrev_np(signal);
      EXPECT_EQ(told, "quintarr: stopped by SIG" + name + " after record " + std::to_string(written) +
                          ": the summary counts the records up to there, and QUINTARR.OUT and the undo journal "
                          "QUINTARR.UND hold every change made\r\n");
    }
  }
}

// SIGTSTP at any point of a long pass stops the run, but never while it holds a
// record's lock: once it is stopped, every record of the user file can be locked by
// another process. Continued, the run goes on to its end.
TEST_F(HostileHost, AStopFromTheTerminalWaitsForTheRecordLock) {
  constexpr int kUsers = 20000;
  writeBbs(dir_.path(), oldCallers(kUsers));
  const std::string original = readFile(path("MWORK/USERS.DAT"));
  std::mt19937 random(20261224);
  for (int trial = 0; trial < 20; ++trial) {
    const int k = 1 + static_cast<int>(random() % 12000);
    SCOPED_TRACE("trial " + std::to_string(trial) + " after record " + std::to_string(k));
    writeFile(path("MWORK/USERS.DAT"), original);
    ::unlink(path("QUINTARR.OUT").c_str());
    ConsolePipe console;
    ASSERT_TRUE(console.open());
    ProgramProcess program(quintarrCommand({}, dir_.path(), kDecember22),
                           {.in = kNullDevice, .out = console.writeEnd(), .ownProcessGroup = true});
    console.programStarted();
    ASSERT_TRUE(console.readUntil("\r" + std::to_string(k) + " - ", 60000)) << console.text();
    ASSERT_TRUE(waitUntilCaught(program.pid(), SIGTSTP, 10000));
    // Half the time the pass is writing records, half the time waiting for its console.
    if (trial % 2 == 1) {
      ASSERT_TRUE(console.waitUntilFull(program.pid(), 10000));
    }
    program.signal(SIGTSTP);
    char state = 0;
    for (int wait = 0; wait < 10000 && (state = processState(program.pid())) != 'T'; ++wait) ::usleep(1000);
    ASSERT_EQ(state, 'T') << "the run did not stop";
    const int fd = ::open(path("MWORK/USERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
    // The whole file and beyond: the run holds no lock on it but a record's.
    struct flock records = {};
    records.l_type = F_WRLCK;
    records.l_whence = SEEK_SET;
    records.l_len = 0;
    EXPECT_EQ(::fcntl(fd, F_OFD_SETLK, &records), 0) << "the run stopped while it held a record lock";
    ::close(fd);
    program.signal(SIGCONT);
    console.readToEnd();
    EXPECT_EQ(program.wait(), 1);
    int written = 0;
    EXPECT_EQ(readFile(path("QUINTARR.OUT")), reportOfDeleted(readFile(path("MWORK/USERS.DAT")), original, written));
    EXPECT_EQ(written, kUsers);
    EXPECT_EQ(deletionsShown(console.text()), kUsers);
  }
}

// A run started under nohup, as a sysop starts one that must outlive the login: the
// hangup that nohup ignores stays ignored, and the run goes on to its end.
TEST_F(HostileHost, AnIgnoredHangupLeavesTheRunToItsEnd) {
  constexpr int kUsers = 20000;
  if (!pathExists("/usr/bin/nohup")) GTEST_SKIP() << "nohup is not installed";
  writeBbs(dir_.path(), oldCallers(kUsers));
  const std::string original = readFile(path("MWORK/USERS.DAT"));
  ConsolePipe console;
  ASSERT_TRUE(console.open());
  Command command = quintarrCommand({}, dir_.path(), kDecember22);
  command.argv.insert(command.argv.begin(), "/usr/bin/nohup");
  ProgramProcess program(command, {.in = kNullDevice, .out = console.writeEnd()});
  console.programStarted();
  ASSERT_TRUE(console.readUntil("\r100 - ", 60000)) << console.text();
  // The pass listens for the signals that stop it, the hangup aside.
  ASSERT_TRUE(waitUntilCaught(program.pid(), SIGTERM, 10000));
  EXPECT_TRUE(waitUntilIgnored(program.pid(), SIGHUP, 0));
  ASSERT_TRUE(console.waitUntilFull(program.pid(), 10000));
  program.signal(SIGHUP);
  ASSERT_TRUE(waitUntilDelivered(program.pid(), SIGHUP, 10000));
  console.readToEnd();
  EXPECT_EQ(program.wait(), 1);
  int written = 0;
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), reportOfDeleted(readFile(path("MWORK/USERS.DAT")), original, written));
  EXPECT_EQ(written, kUsers);
  EXPECT_NE(console.text().find("\t20000 new deletions.\r\n"), std::string::npos);
}

// A console that has stopped reading (a pipe to a reader that hangs) when a stop signal
// comes: the run gives it one second more, says on standard error that it fell behind,
// and ends by the signal, the report exact; it does not wait for the reader for ever.
TEST_F(HostileHost, AStopWithAConsoleThatReadsNoMoreEndsTheRunAndTellsIt) {
  constexpr int kUsers = 20000;
  writeBbs(dir_.path(), oldCallers(kUsers));
  const std::string original = readFile(path("MWORK/USERS.DAT"));
  ConsolePipe console;
  ASSERT_TRUE(console.open());
  const int err = ::open(path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(err, 0);
  ProgramProcess program(quintarrCommand({}, dir_.path(), kDecember22),
                         {.in = kNullDevice, .out = console.writeEnd(), .err = err});
  ::close(err);
  console.programStarted();
  ASSERT_TRUE(waitUntilCaught(program.pid(), SIGTERM, 60000));
  ASSERT_TRUE(console.waitUntilFull(program.pid(), 60000));
  program.signal(SIGTERM);
  // Far more than the second it is owed, far less than for ever.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!program.ended() && std::chrono::steady_clock::now() < giveUp) ::usleep(10000);
  ASSERT_TRUE(program.ended()) << "the run waits for a console that reads no more";
  EXPECT_EQ(program.wait(), 128 + SIGTERM);
  int written = 0;
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), reportOfDeleted(readFile(path("MWORK/USERS.DAT")), original, written));
  EXPECT_EQ(readFile(path("errors")),
            "quintarr: standard output: the console fell behind; the console output is incomplete\r\n"
            "quintarr: stopped by SIGTERM after record " +
                std::to_string(written) +
                ": the summary counts the records up to there, and QUINTARR.OUT and the undo "
                "journal QUINTARR.UND hold every change made\r\n");
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kUsers);
}

// Under a file size limit that the user file passes, SIGXFSZ is ignored and the first
// write beyond the limit fails at once, without the retries that a full disk gets:
// the run ends with "Unable to write", the reason on standard error, and a report line
// for each record written.
TEST_F(HostileHost, AFileSizeLimitIsAPermanentWriteFailure) {
  constexpr int kUsers = 40;
  if (!pathExists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  // The limit, 16 records: met by the user file's write of record 17 when only records
  // from 17 on are changed; by the journal's 16th entry (128 + 16 * 1032 bytes) first
  // when every record is.
  const struct {
    const char* name;
    int firstOld;  // the records before it called recently
  } cases[] = {{"the user file", 17}, {"the journal", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<USERSDATA> users = oldCallers(kUsers);
    for (int i = 1; i < c.firstOld; ++i) std::strcpy(users[static_cast<size_t>(i - 1)].lastCall, "12/01/126");
    writeBbs(dir_.path(), users);
    ::unlink(path("QUINTARR.UND").c_str());
    const std::string original = readFile(path("MWORK/USERS.DAT"));
    Command command = quintarrCommand({}, dir_.path(), kDecember22);
    command.argv.insert(command.argv.begin(), {"/usr/bin/prlimit", "--fsize=16384"});
    const auto started = std::chrono::steady_clock::now();
    const ChildResult result = runProgram(command);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(30)) << "the write was retried";
    const std::string now = readFile(path("MWORK/USERS.DAT"));
    const JournalRead journal = readJournal(readFile(path("QUINTARR.UND")));
    EXPECT_EQ(journalCoversChanges(journal, original, now), "");
    EXPECT_EQ(journal.cutShortBytes, 0u);
    int written = 0;
    std::string report;
    for (int i = c.firstOld; i <= kUsers; ++i) {
      if (now.compare(static_cast<size_t>(i - 1) * 1024, 1024, original, static_cast<size_t>(i - 1) * 1024, 1024) == 0)
        break;
      ++written;
      report += oldCallerReportLine(i);
    }
    EXPECT_EQ(readFile(path("QUINTARR.OUT")), report);
    if (c.firstOld > 1) {
      // The user file's write: a fatal end; the journal holds the entry of the record
      // that could not be written, which an undo finds as before.
      EXPECT_EQ(result.exitCode, 1) << result.err;
      const std::string tail = "Unable to write: " + stored("MWORK\\USERS.DAT");
      EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), tail.size())), tail);
      EXPECT_EQ(result.err, "quintarr: " + path("MWORK/USERS.DAT") + ": record 17: File too large\r\n");
      EXPECT_EQ(written, 0);
      ASSERT_EQ(journal.entries.size(), 1u);
      EXPECT_EQ(journal.entries[0].record, 17u);
      EXPECT_EQ(journal.passEnd, 2u) << "the fatal end left the journal unfinished";
      EXPECT_TRUE(now == original);
    } else {
      // The journal's: the record whose entry did not fit stays as it was, the pass stops.
      EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
      EXPECT_EQ(written, 15);
      EXPECT_EQ(journal.entries.size(), 15u);
      EXPECT_EQ(journal.entryCount, 15u);
      EXPECT_EQ(journal.passEnd, 2u);
      EXPECT_NE(result.out.find("\t15 new deletions.\r\n"), std::string::npos) << result.out;
      EXPECT_EQ(result.err, "quintarr: " + path("QUINTARR.UND") +
                                ": File too large; the journal lacks the entry of record 16, so record 16 "
                                "was left as it was and the pass stopped there; the journal holds every record changed "
                                "before it\r\n");
    }
  }
}

// quintarr-undo writes the user file too: under a file size limit that the user file
// passes, its first write beyond the limit is a told fatal end, never a death by SIGXFSZ
// that says nothing. Undone newest first, the first entry is record 40, beyond 16 records.
TEST_F(HostileHost, AFileSizeLimitEndsAnUndoWithItsReasonNotASignal) {
  constexpr int kUsers = 40;
  if (!pathExists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  writeBbs(dir_.path(), oldCallers(kUsers));
  ASSERT_EQ(run({}).exitCode, 1);
  const std::string purged = readFile(path("MWORK/USERS.DAT"));
  Command command = programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, dir_.path(), kDecember22);
  command.argv.insert(command.argv.begin(), {"/usr/bin/prlimit", "--fsize=16384"});
  const ChildResult result = runProgram(command);
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  const std::string tail = "Unable to write: " + stored("MWORK\\USERS.DAT");
  EXPECT_EQ(result.out.substr(result.out.size() - std::min(result.out.size(), tail.size())), tail) << result.out;
  EXPECT_NE(result.err.find(path("MWORK/USERS.DAT") + ": record 40: File too large"), std::string::npos) << result.err;
  EXPECT_TRUE(readFile(path("MWORK/USERS.DAT")) == purged) << "a record beyond the limit was written";
}

}  // namespace
