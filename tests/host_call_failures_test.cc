// Every host call failed in turn. A whole run of the program is made again and again,
// in a child process with the recording host, each time with one kind of host call
// (open, lock, unlock, read at, write at, size, close, pause; and the path walk's
// handle opens and closes, status queries, link reads, directory listings and changes
// of owner; and the journals' renames, removals, flushes and dropped caches; and the
// report's writes and cut, the console's writes to standard output and to standard
// error, each apart, the current directory; and, in a run that starts as root and takes
// the identity of the BBS's owner, the lookups and changes of that identity) failing at
// its Nth call, for N = 1, 2, 3 ... until a run completes without
// reaching it: once as a single failure, once with every call from the Nth on failing,
// for each error a host gives (and short reads and writes). The BBS's MWORK is a
// symbolic link that the suite's user owns, so that a suite run as root reads a link,
// as root follows its own, on every walk. After every run: each record is untouched or
// written by the rules, never torn; the undo journal holds the bytes as they were of
// every record written, and the journal of the run before is kept; the report has a line
// for each record written and no other; the run ended as specified (the summary, or one
// of the fatal messages, or
// still waiting for a lock that is held for ever); and no descriptor or lock was left
// behind.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "datafile/undo_journal.h"
#include "purge/run_driver.h"
#include "tests/support/bbs_files.h"
#include "tests/support/bbs_user.h"
#include "tests/support/child_process.h"
#include "tests/support/journal_files.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_dir.h"

namespace {

// The kinds of call counted, as letters of the recording host's log: the data files'
// own, then the path walk's.
constexpr char kFileCalls[] = "OLURWSCP";
constexpr char kCallKinds[] = "OLURWSCPHXTKNGFYEDJBmwtnyiMlgjudca";
// Root as a process has it: every capability the kernel knows in its effective and
// permitted sets, none inheritable or ambient.
FakeIdentity rootIdentity() {
  FakeIdentity root;
  root.capabilities.effective = root.capabilities.permitted = ~uint64_t{0} >> 23;
  return root;
}
const FakeIdentity kRoot = rootIdentity();

// A run that has waited this many pauses is waiting for ever, as it must for a lock
// that is held for ever.
constexpr int kWaitingForEver = 400;
constexpr int kStillWaitingExit = 99;

const std::vector<USERSDATA> kUsers = {
    makeUser("Old Caller", "01/01/90", 10, false, false),
    makeUser("Recent Caller", "12/31/137", 10, false, false),
    makeUser("Sysop", "01/01/90", 99, false, false),
    makeUser("Never Called", "never", 20, false, false),
};

// What the run may leave of record i: the bytes as they were, or as a deletion writes them.
std::set<std::string> allowedRecords(size_t i) {
  std::set<std::string> allowed = {recordBytes(kUsers[i])};
  if (i == 0 || i == 3) {
    USERSDATA deleted = kUsers[i];
    setDeleted(deleted, true);
    applyUserWriteRule(deleted);
    allowed.insert(recordBytes(deleted));
  }
  return allowed;
}

std::string reportLine(size_t i) {
  return " " + std::string(kUsers[i].name) + " deleted (level " + std::to_string(kUsers[i].securityLevel) +
         "), last call: " + kUsers[i].lastCall + "\r\n";
}

// A journal's header alone, as a run writes it, ended as `end` says.
std::string journalHeaderOf(PassEnd end) {
  JournalHeader header;
  header.startTime = 1000000000;
  header.DAYS = 365;
  header.UPPER = 40;
  const JournalHeaderBytes bytes = encodeJournalHeader(header);
  std::string journal(bytes.begin(), bytes.end());
  const std::array<unsigned char, 8> ending = encodeJournalEnd(0, end);
  journal.replace(kJournalEndOffset, ending.size(), std::string(ending.begin(), ending.end()));
  return journal;
}

// The journal of the run before, which changed nothing.
std::string lastJournal() { return journalHeaderOf(PassEnd::kWalkedToEnd); }

struct Failure {
  char call;
  int number;
  bool persistent;
  int error;  // 0 with shortBytes: a short transfer
  size_t shortBytes;
  // Writes: only those of this descriptor (Fault::kBesideConsole: the report's); -1 all.
  int descriptor = -1;
};

std::string describe(const Failure& f) {
  return std::string(1, f.call) + " #" + std::to_string(f.number) + (f.persistent ? " on" : " once") + " " +
         (f.error ? std::strerror(f.error) : "short " + std::to_string(f.shortBytes)) +
         (f.descriptor == -1 ? "" : " on descriptor " + std::to_string(f.descriptor));
}

RecordingHost* inChild = nullptr;
const char* leftPath = nullptr;

// Runs at the child's exit, after the program's own exit handler: the counts of calls,
// and the locks still held, which no call may outlive; the run lock alone is held until
// the process ends.
void reportAtExit() {
  if (FILE* out = std::fopen(leftPath, "w")) {
    std::fprintf(out, "locks %zu\n", inChild->locksHeld());
    for (const char* kind = kCallKinds; *kind; ++kind) std::fprintf(out, "%c %d\n", *kind, inChild->callsOf(*kind));
    std::fclose(out);
  }
}

// The descriptors that a trace of opens and closes leaves open.
std::set<int> stillOpen(const std::string& trace) {
  std::set<int> open;
  for (size_t at = 0; at < trace.size();) {
    const size_t end = std::min(trace.find('\n', at), trace.size());
    const std::string line = trace.substr(at, end - at);
    if (line.rfind("open ", 0) == 0) open.insert(std::atoi(line.c_str() + 5));
    if (line.rfind("close ", 0) == 0) open.erase(std::atoi(line.c_str() + 6));
    at = end + 1;
  }
  return open;
}

struct RunOutcome {
  ChildResult result;
  std::map<char, int> calls;  // calls of each kind the run made
  size_t locksLeft = 0;       // locks still held at exit
  std::set<int> openLeft;     // descriptors never closed, not even by the objects' destruction
};

// How a run ended, in a word or two, for the table the loop prints.
std::string outcomeOf(const ChildResult& r) {
  if (r.exitCode == kStillWaitingExit) return "waits";
  if (r.exitCode == 3) return "no report";
  for (const char* message :
       {"Unable to open", "Possibly Corrupted", "Unable to lock", "Unable to read", "Unable to write"}) {
    const size_t at = r.out.rfind(message);
    if (at != std::string::npos && r.out.find('\n', at) == std::string::npos) return message;
  }
  return r.exitCode == 1 ? "users changed" : "no change";
}

class HostCallFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.file("work").c_str(), 0777), 0);
    ASSERT_EQ(::symlink("work", dir_.file("MWORK").c_str()), 0);
  }

  // One whole run of the program, `failure` applied, in a fresh copy of the BBS, beside
  // the journal of a run before it (which changed nothing) and the new journal that a
  // killed run left, so that every run removes that, and moves the names at its first
  // change.
  RunOutcome runWith(const std::optional<Failure>& failure) {
    writeBbs(dir_.path(), kUsers);
    ::unlink(dir_.file("QUINTARR.OUT").c_str());
    ::unlink(dir_.file("QUINTARR.UN1").c_str());
    writeFile(dir_.file("QUINTARR.UND"), lastJournal());
    writeFile(dir_.file("QUINTARR.UNN"), journalHeaderOf(PassEnd::kNotEnded));
    // Made afresh by every run, so that the calls that make it can fail too.
    ::unlink(dir_.file("work/QUINTARR.LCK").c_str());
    // A run as root that takes the identity of the BBS's owner: where the suite itself is
    // root, the system directory and SYSDAT2.DAT are another user's.
    if (dropsIdentity_ && ::geteuid() == 0) {
      EXPECT_EQ(::chown(dir_.path().c_str(), kBbsUser, kBbsGroup), 0);
      EXPECT_EQ(::chown(dir_.file("SYSDAT2.DAT").c_str(), kBbsUser, kBbsGroup), 0);
    }
    const std::string left = dir_.file("left");
    const std::string trace = dir_.file("trace");
    ::unlink(left.c_str());
    const int traceFd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    RunOutcome run;
    run.result = runInChild([&] {
      RecordingHost calls;
      inChild = &calls;
      leftPath = left.c_str();
      // Every open and close, those of the objects' destruction after the exit handlers
      // included, goes to the trace as it happens.
      calls.traceTo(traceFd, true);
      std::atexit(reportAtExit);
      if (dropsIdentity_) calls.fakeIdentity(kRoot);
      // Standard error gets a line of its own in every run, the zone's note, for its
      // writes to fail.
      if (failure && failure->descriptor == STDERR_FILENO) ::setenv("TZ", ":/etc/localtime", 1);
      std::vector<Fault> faults;
      if (failure) {
        Fault fault =
            failure->error ? fails(failure->call, failure->error) : fallsShort(failure->call, failure->shortBytes);
        if (failure->descriptor != -1) fault = fault.onDescriptor(failure->descriptor);
        faults.push_back(failure->persistent ? fault.from(failure->number) : fault.only(failure->number));
      }
      // A system directory that takes no new file: the last journal is cut and written in
      // place.
      if (inPlace_) faults.push_back(fails('O', EACCES).named("QUINTARR.UNN"));
      calls.setFaults(faults);
      calls.afterPause([](int pause) {
        if (pause >= kWaitingForEver) {
          reportAtExit();
          std::fflush(nullptr);
          std::_Exit(kStillWaitingExit);
        }
      });
      char program[] = "quintarr";
      char* argv[] = {program, nullptr};
      std::exit(runQuintarr(1, argv));
    });
    ::close(traceFd);
    run.openLeft = stillOpen(readFile(trace));
    const std::string counts = readFile(left);
    for (size_t at = 0; at < counts.size();) {
      const size_t end = std::min(counts.find('\n', at), counts.size());
      const std::string line = counts.substr(at, end - at);
      if (line.rfind("locks ", 0) == 0)
        run.locksLeft = static_cast<size_t>(std::atol(line.c_str() + 6));
      else if (line.size() > 2)
        run.calls[line[0]] = std::atoi(line.c_str() + 2);
      at = end + 1;
    }
    return run;
  }

  // Checks what a run left behind and how it ended.
  void check(const RunOutcome& run, const Failure& failure) {
    SCOPED_TRACE(describe(failure));
    const std::string users = readFile(dir_.file("MWORK/USERS.DAT"));
    ASSERT_EQ(users.size(), kUsers.size() * sizeof(USERSDATA));
    std::string expectedReport;
    for (size_t i = 0; i < kUsers.size(); ++i) {
      const std::string record = users.substr(i * sizeof(USERSDATA), sizeof(USERSDATA));
      EXPECT_TRUE(allowedRecords(i).count(record)) << "record " << i + 1 << " is torn or written against the rules";
      if (record != recordBytes(kUsers[i])) expectedReport += reportLine(i);
    }
    const ChildResult& r = run.result;
    const std::string report = readFile(dir_.file("QUINTARR.OUT"));
    // A run that ended before its pass, for its run lock, report or journal, wrote nothing.
    const bool endedBeforePass = r.exitCode == 3 && r.err.find("ERROR opening QUINTARR.") != std::string::npos;
    if (!endedBeforePass) {
      EXPECT_EQ(report, expectedReport) << "the report does not list exactly the records written";
    }
    EXPECT_EQ(journalCoversChanges(readJournal(readFile(dir_.file("QUINTARR.UND"))), recordsBytes(kUsers), users), "");
    // The journal of the run before is kept: still QUINTARR.UND, or QUINTARR.UN1 once the
    // names moved, or, where they could not be put back, at the temporary name, which the
    // next run renames; unless the run was refused its new file (a create refused as a
    // permission) and wrote that journal in place, which it tells.
    bool kept = run.result.err.find(" is cut and written in place, ") != std::string::npos;
    for (const char* name : {"QUINTARR.UND", "QUINTARR.UN1", "QUINTARR.UNN"})
      kept = kept || (pathExists(dir_.file(name)) && readFile(dir_.file(name)) == lastJournal());
    EXPECT_TRUE(kept) << "the journal of the run before is lost";

    const bool held = failure.persistent && failure.call == 'L' && (failure.error == EAGAIN || failure.error == EACCES);
    EXPECT_EQ(run.locksLeft, 0u) << "a lock outlived its call";
    if (r.exitCode == kStillWaitingExit) {
      EXPECT_TRUE(held) << "the run waits for ever without a lock that is held";
      return;
    }
    EXPECT_TRUE(run.openLeft.empty()) << run.openLeft.size() << " descriptors left open";
    // A root run that cannot look at its system directory cannot tell whose identity to
    // take, and ends too.
    static const char* const kFatal[] = {"Unable to open: ",
                                         "Possibly Corrupted Data File: ",
                                         "Unable to lock: ",
                                         "Unable to read: ",
                                         "Unable to write: ",
                                         "Unable to run as root: ",
                                         "Unable to run as the owner of "};
    const bool summary = r.out.find("\t0 locked-out.\r\n") != std::string::npos;
    // Standard output that did not take the console's text is told on standard error, and
    // the run ends as it would have: what the sysop did not see is said to be missing.
    const bool outputTold = failure.call == 'w' && failure.descriptor == STDOUT_FILENO &&
                            r.err.find("quintarr: standard output: ") != std::string::npos &&
                            r.err.find("; the console output is incomplete\r\n") != std::string::npos;
    bool fatal = false;
    for (const char* message : kFatal) {
      const size_t at = r.out.rfind(message);
      fatal = fatal || (at != std::string::npos && r.out.find('\n', at) == std::string::npos);
    }
    // A user file that could not be looked at before the pass cannot be told to be the
    // one the run lock guards: the run ends as a fatal end does, and writes nothing.
    const bool unchecked = !summary && r.err.find("Could not check whether ") != std::string::npos;
    if (unchecked) {
      EXPECT_EQ(users, recordsBytes(kUsers)) << "a run that could not check its user file wrote a record";
    }
    switch (r.exitCode) {
      case 0:
      case 1: EXPECT_TRUE(summary || outputTold || (r.exitCode == 1 && (fatal || unchecked))) << r.out << r.err; break;
      case 3: {
        // A refused run lock is the one failure of the report that tells more: who holds
        // it, or what keeps the lock file from being used. The journal's opening tells its
        // reason on the next line; an entry that could not be written stops the pass,
        // which is summed up and told.
        // A run lock that could not be had for want of flock, or a lock file that could
        // not be made, is told first; the run went on, and its report or journal failed
        // then. So is the last journal written in place, where the run may not make its
        // new one.
        std::string err = r.err;
        while (err.rfind("quintarr: ", 0) == 0 && (err.find("QUINTARR.LCK") < err.find("\r\n") ||
                                                   err.find(" is cut and written in place, ") < err.find("\r\n")))
          err.erase(0, err.find("\r\n") + 2);
        // A journal's line names the journal (or the system directory) it is about.
        const std::string journalLine = "ERROR opening QUINTARR.UND\r\nquintarr: " + dir_.path() + "/";
        const std::string keptOut = "this run changed nothing\r\nERROR opening QUINTARR.OUT\r\n";
        // A report that a run as root cannot look at is one it cannot tell to be its own.
        const std::string reportLine = "quintarr: " + dir_.file("QUINTARR.OUT") + ": ";
        if (err.rfind(reportLine, 0) == 0 && !summary && !outputTold) {
          EXPECT_EQ(err.find("\r\n"), err.size() - 2 - std::string("ERROR opening QUINTARR.OUT\r\n").size()) << err;
          EXPECT_TRUE(err.ends_with("\r\nERROR opening QUINTARR.OUT\r\n")) << err;
          EXPECT_TRUE(endedBeforePass) << err;
        } else if (err.rfind(journalLine, 0) == 0) {
          EXPECT_EQ(err.find("\r\n", journalLine.size()), err.size() - 2) << err;
        } else if (!endedBeforePass) {
          // A journal's entry, or a line of the report, that could not be written.
          EXPECT_TRUE(summary || outputTold) << r.out;
          EXPECT_TRUE(err.find("/QUINTARR.UND: ") != std::string::npos ||
                      err.find("/QUINTARR.UNN: ") != std::string::npos ||
                      err.find("/QUINTARR.OUT: ") != std::string::npos)
              << err;
        } else if (err.rfind("quintarr: " + dir_.file("QUINTARR.OUT") + ": ", 0) == 0) {
          // The report's open failed: its reason, then the report's message.
          EXPECT_TRUE(err.ends_with("\r\nERROR opening QUINTARR.OUT\r\n")) << err;
          EXPECT_EQ(err.find("\r\n"), err.size() - std::string("\r\nERROR opening QUINTARR.OUT\r\n").size()) << err;
        } else if (err != "ERROR opening QUINTARR.OUT\r\n") {
          EXPECT_TRUE(err.size() > keptOut.size() &&
                      err.compare(err.size() - keptOut.size(), keptOut.size(), keptOut) == 0 &&
                      err.find("\r\n") == err.size() - keptOut.size() + keptOut.find("\r\n"))
              << err;
          EXPECT_TRUE(err.find("QUINTARR.LCK") != std::string::npos ||
                      err.find("\\MWORK\\USERS.DAT") != std::string::npos)
              << err;
        }
        if (endedBeforePass) {
          EXPECT_TRUE(report.empty()) << "a run that ended without its report touched it";
          EXPECT_EQ(users, recordsBytes(kUsers)) << "a run that ended before its pass wrote a record";
        }
        break;
      }
      case 2: {
        // A keep list that could not be looked for ends the run in one line before
        // anything is written: the sysop may have listed users there that no run touches.
        const std::string keepLine = "quintarr: " + dir_.file("MWORK/QUINTARR.KEP") + ": cannot be looked for (";
        EXPECT_EQ(r.err.rfind(keepLine, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("\r\n"), r.err.size() - 2) << r.err;
        EXPECT_TRUE(report.empty()) << "a run that ended before its pass touched its report";
        EXPECT_EQ(users, recordsBytes(kUsers)) << "a run that ended before its pass wrote a record";
        break;
      }
      default: ADD_FAILURE() << "ended with " << r.exitCode << "\n" << r.out << r.err;
    }
    if (summary && r.exitCode != 3) {
      EXPECT_EQ(r.exitCode, expectedReport.empty() ? 0 : 1);
    }
  }

  // Runs the program once clean, then with every failure of the calls of `kinds`, with
  // each of `errors`.
  void sweep(const char* kinds, const std::vector<int>& errors, int descriptor = -1) {
    const RunOutcome clean = runWith(std::nullopt);
    ASSERT_EQ(clean.result.exitCode, 1) << clean.result.out << clean.result.err;
    ASSERT_EQ(readFile(dir_.file("QUINTARR.OUT")), reportLine(0) + reportLine(3));
    ASSERT_TRUE(clean.openLeft.empty());
    // A clean run makes a call of every kind but the pause; only a run as root reads
    // links and gives what it creates away.
    for (const char* kind = kinds; *kind; ++kind) {
      if (*kind == 'P' || (::geteuid() != 0 && (*kind == 'K' || *kind == 'G'))) continue;
      EXPECT_GT(clean.calls.count(*kind) ? clean.calls.at(*kind) : 0, 0) << *kind << ": a clean run makes no such call";
    }

    std::map<std::string, std::map<std::string, int>> outcomes;  // kind and error -> outcome -> runs
    int runs = 0;
    for (const char* kind = kinds; *kind; ++kind) {
      std::vector<Failure> failures;
      for (const int error : errors) {
        failures.push_back({*kind, 0, false, error, 0});
        // A write that a signal interrupts is carried on at once: an interruption comes
        // with a signal, and signals do not come for ever.
        if (*kind != 'w' || error != EINTR) failures.push_back({*kind, 0, true, error, 0});
      }
      // The report's lines are shorter than a record.
      const size_t shortBytes = *kind == 'w' ? 5 : 512;
      if (*kind == 'R' || *kind == 'W' || *kind == 'w') {
        failures.push_back({*kind, 0, false, 0, shortBytes});
        failures.push_back({*kind, 0, true, 0, shortBytes});
      }
      for (Failure& failure : failures) failure.descriptor = descriptor;
      for (Failure failure : failures) {
        // N = 1, 2, ... until a run completes without reaching its Nth call of the kind.
        for (failure.number = 1;; ++failure.number) {
          const RunOutcome run = runWith(failure);
          ++runs;
          check(run, failure);
          const std::string cell = std::string(1, failure.call) +
                                   (failure.error ? std::string(" ") + std::strerror(failure.error) : " short");
          outcomes[cell][outcomeOf(run.result)]++;
          if (run.calls.count(failure.call) && run.calls.at(failure.call) < failure.number) break;
          if (failure.number > 200) {
            ADD_FAILURE() << describe(failure) << ": the runs never stop reaching the call";
            break;
          }
        }
      }
    }
    // The table for the record: kind and error, then how the runs ended.
    for (const auto& [cell, ends] : outcomes) {
      std::string line = cell + ":";
      for (const auto& [end, count] : ends) line += " " + end + " x" + std::to_string(count) + ";";
      std::printf("%s\n", line.c_str());
    }
    std::printf("%d runs\n", runs);
  }

  TempDir dir_{true};
  bool dropsIdentity_ = false;  // the run starts as root and takes the identity of the BBS's owner
  bool inPlace_ = false;        // the run writes the last journal in place
};

// The data files' calls, one kind a case (so that the cases run side by side), each
// failed with every error a host gives.
class FileCallFailures : public HostCallFailures, public ::testing::WithParamInterface<char> {};

TEST_P(FileCallFailures, EveryOneFailedInTurnLosesAndTearsNothing) {
  const char kinds[] = {GetParam(), '\0'};
  sweep(kinds, {EIO, EINTR, ENOSPC, EACCES, EAGAIN, EMFILE, ENOLCK});
}

INSTANTIATE_TEST_SUITE_P(, FileCallFailures, ::testing::ValuesIn(std::string(kFileCalls)),
                         [](const ::testing::TestParamInfo<char>& info) { return std::string(1, info.param); });

// The path walk's calls, one kind a case, each failed with what it may meet: an error
// that may pass, a refusal, and an entry gone (for a probe: one that is there, but
// looked missing). A failed close of a handle changes nothing, so one error does for it.
// The run lock's calls too: its flock refused, or failed otherwise, the file system
// type not to be had, and the mode of a file made not to be given; and the journals': their
// renames and removal refused, or failed otherwise (a rename's flag unknown to the file
// system included), the flush and the dropping of the cached pages failed.
// The report's writes, each error a write may meet (and a short one: the line is carried
// on), and its cut, and the journal's where it is cut and written in place; the console's writes, one descriptor a
// case; and the identity's calls of a run that starts as root, each refused as a kernel refuses them.
struct WalkCall {
  const char* name;
  char call;
  std::vector<int> errors;
  int descriptor = -1;         // writes: only those of this descriptor
  bool dropsIdentity = false;  // the run takes the identity of the BBS's owner
  bool inPlace = false;        // the run may not make its new journal, and writes the last in place
};

void PrintTo(const WalkCall& c, std::ostream* out) { *out << c.name; }

class WalkCallFailures : public HostCallFailures, public ::testing::WithParamInterface<WalkCall> {};

TEST_P(WalkCallFailures, EveryOneFailedInTurnLosesAndTearsNothing) {
  const char kinds[] = {GetParam().call, '\0'};
  dropsIdentity_ = GetParam().dropsIdentity;
  inPlace_ = GetParam().inPlace;
  sweep(kinds, GetParam().errors, GetParam().descriptor);
}

INSTANTIATE_TEST_SUITE_P(
    , WalkCallFailures,
    ::testing::Values(WalkCall{"HandleOpen", 'H', {EIO, EACCES, ENOENT}}, WalkCall{"HandleClose", 'X', {EIO}},
                      WalkCall{"Status", 'T', {EIO, EACCES, ENOENT}}, WalkCall{"LinkRead", 'K', {EIO, EACCES, ENOENT}},
                      WalkCall{"Listing", 'N', {EIO, EACCES, ENOENT}}, WalkCall{"ChangeOwner", 'G', {EIO, EPERM}},
                      WalkCall{"RunLock", 'F', {EWOULDBLOCK, ENOLCK, EBADF}}, WalkCall{"FileSystemType", 'Y', {EIO}},
                      WalkCall{"Rename", 'E', {EIO, EPERM, EINVAL, ENOSPC}}, WalkCall{"Remove", 'D', {EIO, EPERM}},
                      WalkCall{"Flush", 'J', {EIO, ENOSPC}}, WalkCall{"DropCache", 'B', {EIO}},
                      WalkCall{"ChangeMode", 'm', {EPERM, EIO}},
                      WalkCall{"ReportWrite", 'w', {ENOSPC, EIO, EFBIG, EINTR}, Fault::kBesideConsole},
                      WalkCall{"ConsoleOutput", 'w', {EIO, ENOSPC, EPIPE, EINTR}, STDOUT_FILENO},
                      WalkCall{"ConsoleError", 'w', {EIO, EPIPE}, STDERR_FILENO}, WalkCall{"Cut", 't', {EIO, EPERM}},
                      WalkCall{"CutInPlace", 't', {EIO, EPERM}, -1, false, true}, WalkCall{"Blocking", 'n', {EIO}},
                      WalkCall{"CurrentDirectory", 'y', {ENOENT, EACCES}}, WalkCall{"TerminalQuestion", 'i', {ENOTTY}},
                      WalkCall{"AccountLookup", 'M', {EIO}, -1, true}, WalkCall{"LoginGroups", 'l', {EIO}, -1, true},
                      WalkCall{"SetGroups", 'g', {EPERM}, -1, true}, WalkCall{"SetGroupIds", 'j', {EPERM}, -1, true},
                      WalkCall{"SetUserIds", 'u', {EPERM}, -1, true}, WalkCall{"ReadIds", 'd', {EPERM}, -1, true},
                      WalkCall{"ReadCapabilities", 'c', {EPERM}, -1, true},
                      WalkCall{"AmbientCapabilities", 'a', {EINVAL}, -1, true}),
    [](const ::testing::TestParamInfo<WalkCall>& info) { return std::string(info.param.name); });

}  // namespace
