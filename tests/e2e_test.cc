// End-to-end runs of the built program in temporary BBS directories, with the clock
// pinned by libfaketime and TZ set per test. Every expectation is built here from a
// table of users and what must happen to each, not from the program's own output.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/every_kind_of_user.h"
#include "tests/support/node_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

using Row = UserRow;

// 1975-06-01 12:00:00 EDT.
constexpr int64_t kJune1975 = 170870400;
// 2026-07-15 12:00:00 EDT.
constexpr int64_t kJuly15 = 1784131200;

// A user record as a node would leave it, with bytes in every field that Quintarr must
// keep, and in the bits and tail that a write clears.
USERSDATA record(const Row& row, int number) {
  USERSDATA user{};
  std::memcpy(user.name, row.name.data(), row.name.size());
  std::memcpy(user.lastCall, row.lastCall.data(), row.lastCall.size());
  user.name[row.name.size() + 1] = 'x';  // opaque bytes behind the terminators
  user.lastCall[row.lastCall.size() + 1] = 'y';
  user.securityLevel = row.level;
  std::memset(user.opaque410, 0x40 + number, sizeof user.opaque410);
  user.number448 = 1000 + number;
  user.flags[0] = static_cast<uint8_t>(row.flags | 0x0C);  // two of the BBS's own flags
  user.flags[1] = 0xFF;
  user.flags[6] = 0x77;
  std::memset(user.reserved, 0xEE, sizeof user.reserved);
  return user;
}

// What a write leaves of a record: the deleted bit as given, bits 10-79 and the tail 0.
USERSDATA written(USERSDATA user, bool deleted) {
  user.flags[0] = static_cast<uint8_t>(deleted ? user.flags[0] | kDeletedBit : user.flags[0] & ~kDeletedBit);
  user.flags[1] &= 0x03;
  std::memset(user.flags + 2, 0, 8);
  std::memset(user.reserved, 0, sizeof user.reserved);
  return user;
}

struct Expected {
  std::string out;
  std::string report;
  std::string usersFile;
  int exitCode;
};

// Everything a run must produce for these rows, visited in order from record 1.
Expected expect(const std::vector<Row>& rows, bool deleteMode, int lower, int upper, const std::string& cutoffShown) {
  Expected e;
  std::string out = kBanner;
  out += std::string("\n") + (deleteMode ? "D" : "Und") + "eleting all users with a level between " +
         std::to_string(lower) + " and " + std::to_string(upper) + "\n";
  out += "who haven't called since " + cutoffShown + "\n\n\n";
  int real = 0, skipped = 0, already = 0, locked = 0, changed = 0;
  std::vector<USERSDATA> file;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Outcome outcome = deleteMode ? row.deleteMode : row.undeleteMode;
    USERSDATA user = record(row, static_cast<int>(i + 1));
    out += "\r" + std::to_string(i + 1) + " - " + row.name;
    const std::string level = std::to_string(row.level);
    switch (outcome) {
      case Outcome::kAlreadyDeleted:
        out += " -- ALREADY DELETED\n";
        ++already;
        break;
      case Outcome::kLockedOut:
        out += " -- LOCKED OUT\n";
        ++locked;
        break;
      case Outcome::kSkippedLower:
        out += " -- SKIPPED LOWER";
        ++skipped;
        break;
      case Outcome::kSkippedUpper:
        out += " -- SKIPPED UPPER";
        ++skipped;
        break;
      case Outcome::kKept: ++real; break;
      case Outcome::kNothingToUndelete:
        out += std::string(21, ' ');
        ++real;
        break;
      case Outcome::kDeleted:
        out += " deleted (level " + level + "), last call: " + row.lastCall + "\n";
        e.report += " " + row.name + " deleted (level " + level + "), last call: " + row.lastCall + "\n";
        user = written(user, true);
        ++real, ++changed;
        break;
      case Outcome::kUndeleted:
        out += " UNDELETED\n";
        e.report += " " + row.name + " UNDELETED\n";
        user = written(user, false);
        ++real, ++changed;
        break;
    }
    file.push_back(user);
  }
  out += "\r" + std::string(50, ' ');
  out += "\nTotal number of real users -- " + std::to_string(real) + "\n";
  out += "\t" + std::to_string(skipped) + " skipped.\n";
  out += "\t" + std::to_string(already) + " were already deleted.\n";
  out += "\t" + std::to_string(changed) + " new " + (deleteMode ? "" : "un") + "deletions.\n";
  out += "\t" + std::to_string(locked) + " locked-out.\n";
  e.out = dosText(out);
  e.report = dosText(e.report);
  e.usersFile = recordsBytes(file);
  e.exitCode = changed != 0 ? 1 : 0;
  return e;
}

class QuintarrRun : public ::testing::Test {
 protected:
  void writeUsers(const std::vector<Row>& rows) {
    std::vector<USERSDATA> users;
    for (size_t i = 0; i < rows.size(); ++i) users.push_back(record(rows[i], static_cast<int>(i + 1)));
    writeBbs(dir_.path(), users);
  }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string usersFile() const { return readFile(path("MWORK/USERS.DAT")); }

  ChildResult run(const std::vector<std::string>& args, int64_t now, const std::string& tz = "EST5EDT",
                  const std::string& where = "") {
    return runProgram(quintarrCommand(args, where.empty() ? dir_.path() : where, now, tz));
  }

  void expectRun(const ChildResult& result, const Expected& e, const std::string& err = "") {
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.out, e.out);
    EXPECT_EQ(readFile(path("QUINTARR.OUT")), e.report);
    EXPECT_TRUE(usersFile() == e.usersFile) << "the user file is not as expected";
    EXPECT_EQ(result.exitCode, e.exitCode);
  }

  TempDir dir_{false};
};

using O = Outcome;

TEST_F(QuintarrRun, DeleteModeFollowsTheDecisionTable) {
  writeUsers(kEveryKindOfUser);
  expectRun(run({}, kDecember22), expect(kEveryKindOfUser, true, 0, 40, "Mon Dec 22 00:00:00 2025"));
}

TEST_F(QuintarrRun, UndeleteModeFollowsTheDecisionTable) {
  writeUsers(kEveryKindOfUser);
  // DAYS 0: the cutoff is today's midnight, and only the deleted mark is looked at.
  expectRun(run({"0"}, kDecember22), expect(kEveryKindOfUser, false, 0, 40, "Tue Dec 22 00:00:00 2026"));
}

TEST_F(QuintarrRun, ArgumentsSetTheWindowAndTheMode) {
  const struct {
    std::vector<std::string> args;
    bool deleteMode;
    int lower, upper;
    const char* cutoffShown;
    Outcome level5, level12, level20;
    std::string err;  // what standard error tells of the words
  } cases[] = {
      {{}, true, 0, 40, "Mon Dec 22 00:00:00 2025", O::kDeleted, O::kDeleted, O::kDeleted, ""},
      {{"30", "10"},
       true,
       0,
       40,
       "Sun Nov 22 00:00:00 2026",
       O::kDeleted,
       O::kDeleted,
       O::kDeleted,
       "quintarr: 10 is ignored: LOWER and UPPER are taken only together\n"},
      {{"30", "5", "20"}, true, 5, 20, "Sun Nov 22 00:00:00 2026", O::kSkippedLower, O::kDeleted, O::kSkippedUpper, ""},
      {{"30", "20", "20", "99"},
       true,
       20,
       20,
       "Sun Nov 22 00:00:00 2026",
       O::kSkippedLower,
       O::kSkippedLower,
       O::kSkippedLower,
       "quintarr: 99 is ignored: only DAYS, LOWER and UPPER are taken\n"},
      {{"0", "7", "13"},
       false,
       7,
       13,
       "Tue Dec 22 00:00:00 2026",
       O::kSkippedLower,
       O::kNothingToUndelete,
       O::kSkippedUpper,
       ""},
      {{"65536"},
       false,
       0,
       40,
       "Tue Dec 22 00:00:00 2026",
       O::kNothingToUndelete,
       O::kNothingToUndelete,
       O::kNothingToUndelete,
       "quintarr: 65536 reads as 0: only the low 16 bits count\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const std::vector<Row> rows = {
        {"Level Five", "01/01/90", 5, 0, c.level5, c.level5},
        {"Level Twelve", "01/01/90", 12, 0, c.level12, c.level12},
        {"Level Twenty", "01/01/90", 20, 0, c.level20, c.level20},
    };
    writeUsers(rows);
    expectRun(run(c.args, kDecember22), expect(rows, c.deleteMode, c.lower, c.upper, c.cutoffShown), dosText(c.err));
  }
}

TEST_F(QuintarrRun, RejectedCommandLinesShowTheUsageAndTouchNothing) {
  const std::vector<Row> rows = {{"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted}};
  writeUsers(rows);
  const std::string before = usersFile();
  // The usage, and a line that names what is wrong, as typed and as read.
  const struct {
    std::vector<std::string> args;
    std::string why;
  } cases[] = {
      {{"-1"}, "DAYS must not be negative: -1"},
      {{"40000"}, "DAYS must not be negative: \"40000\" reads as -25536"},
      {{"30", "50", "20"}, "LOWER must not be greater than UPPER: 50 and 20"},
      {{"30", "-1", "-2", "junk"}, "LOWER must not be greater than UPPER: -1 and -2"},
      {{"30", "5", "99999999999"}, "UPPER \"99999999999\" is not a whole number of 32 bits"},
  };
  for (const auto& [args, why] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ChildResult result = run(args, kDecember22);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, dosText(kBanner));
    EXPECT_EQ(result.err, quintarrUsage(QUINTARR_BINARY) + dosText("quintarr: " + why + "\n"));
    EXPECT_EQ(usersFile(), before);
    EXPECT_FALSE(pathExists(path("QUINTARR.OUT")));
  }
}

TEST_F(QuintarrRun, OutsideABbsTheDataLayerFailsBeforeTheCommandLineIsLookedAt) {
  TempDir elsewhere(false);
  const ChildResult result = run({"-1"}, kDecember22, "EST5EDT", elsewhere.path());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, dosText(kBanner) + "Possibly Corrupted Data File: " + upperCased(dosForm(elsewhere.path())) +
                            "\\SYSDAT2.DAT");
  EXPECT_EQ(result.err, "quintarr: " + elsewhere.path() + "/SYSDAT2.DAT: " + kEmptySysdat2Created + "\r\n");
  EXPECT_TRUE(pathExists(elsewhere.path() + "/SYSDAT2.DAT"));
  EXPECT_EQ(readFile(elsewhere.path() + "/SYSDAT2.DAT"), "");
}

// The fatal message ends without a line end; where standard output and error are one
// file (a merged log, a terminal), the reason after it starts a line of its own, and so
// does the dry run's closing note. Apart, standard output is exactly the message.
TEST_F(QuintarrRun, AFatalEndsReasonIsOnALineOfItsOwnWhereBothOutputsAreOneFile) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string reason;
    std::string after;  // what standard error says after the reason
  } cases[] = {
      {"run", {}, kEmptySysdat2Created, ""},
      {"dry run", {"--dry-run"}, kNoSysdat2Here, nothingWritten()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir elsewhere(false);
    const std::string message =
        dosText(kBanner) + "Possibly Corrupted Data File: " + upperCased(dosForm(elsewhere.path())) + "\\SYSDAT2.DAT";
    const std::string reason = "quintarr: " + elsewhere.path() + "/SYSDAT2.DAT: " + c.reason + "\r\n";
    const Command command = quintarrCommand(c.args, elsewhere.path(), kDecember22);

    const ChildResult apart = runProgram(command);
    EXPECT_EQ(apart.exitCode, 1);
    EXPECT_EQ(apart.out, message);
    EXPECT_EQ(apart.err, reason + c.after);

    ::unlink((elsewhere.path() + "/SYSDAT2.DAT").c_str());
    const ChildResult merged = runWithOneOutput(command);
    EXPECT_EQ(merged.exitCode, 1);
    EXPECT_EQ(merged.out, message + "\r\n" + reason + c.after);

    ::unlink((elsewhere.path() + "/SYSDAT2.DAT").c_str());
    const ChildResult terminal = runOnTerminal(command);
    EXPECT_EQ(terminal.exitCode, 1);
    EXPECT_EQ(terminal.out, message + "\r\n" + reason + c.after);
  }
}

// A TZ that is set but not read whole in the DOS form is told once on standard error by
// each program, with the form wanted and the zone used; standard output and everything
// else is as under EST5EDT, the zone used. TZ in the form, or unset, is not told.
TEST(TimeZoneNote, AnOddTimeZoneIsToldOnceByEveryProgramAndChangesNothingElse) {
  TempDir bbs;
  writeBbs(bbs.path(), {makeUser("Old Caller", "01/01/90", 10, false, false),
                        makeUser("Recent Caller", "12/01/126", 10, false, false)});
  ASSERT_EQ(runProgram(quintarrCommand({"--dry-run", "30"}, bbs.path(), kDecember22)).exitCode, 1);
  ASSERT_EQ(runProgram(quintarrCommand({"30"}, bbs.path(), kDecember22)).exitCode, 1);  // a journal to undo
  const struct {
    const char* name;
    std::vector<std::string> argv;
    const char* lineEnd;
  } programs[] = {
      {"quintarr", {QUINTARR_BINARY, "--dry-run", "0"}, "\r\n"},
      {"quintarr-list", {QUINTARR_LIST_BINARY, "--preview", "30"}, "\n"},
      {"quintarr-undo", {QUINTARR_UNDO_BINARY, "--dry-run", "QUINTARR.UND"}, "\r\n"},
  };
  const auto runIn = [&bbs](const std::vector<std::string>& argv, const std::optional<std::string>& tz) {
    Command command = programCommand(argv[0], {argv.begin() + 1, argv.end()}, bbs.path(), kDecember22);
    for (auto& [name, value] : command.environment)
      if (name == "TZ") value = tz.value_or("");
    if (!tz) command.argv.insert(command.argv.begin(), {"/usr/bin/env", "-u", "TZ"});
    return runProgram(command);
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    const ChildResult usual = runIn(p.argv, "EST5EDT");
    ASSERT_NE(usual.exitCode, -1);
    // CET-1CEST names its daylight saving with four letters: not the DOS form either. Where
    // a plain DOS form is near, the note ends with it.
    const std::string dosDates =
        "the DOS daylight-saving dates, the first Sunday of April to the last Sunday of October,";
    const struct {
      const char* value;
      std::string nearest;  // what the note ends with
    } odds[] = {
        {"Europe/Berlin", ""},
        {":/etc/localtime", ""},
        {"EST5EDT,M3.2.0,M11.1.0",
         "; the nearest DOS form is TZ=EST5EDT (daylight saving then runs by " + dosDates + " not by TZ's own dates)"},
        {"", ""},
        {"EST5", ""},
        {"est5edt5", ""},
        {"CET-1CEST",
         "; the nearest DOS form is TZ=CET-1 (without daylight saving: " + dosDates + " are not Europe's)"},
        {"UTC", "; the nearest DOS form is TZ=UTC0"},
    };
    for (const auto& o : odds) {
      const std::string odd = o.value;
      SCOPED_TRACE("TZ=" + odd);
      const ChildResult told = runIn(p.argv, odd);
      EXPECT_EQ(told.exitCode, usual.exitCode);
      EXPECT_EQ(told.out, usual.out);
      const std::string note =
          std::string(p.name) + ": TZ \"" + odd +
          "\" is not in the DOS form that is read (three letters, the hours west of UTC, and three "
          "more letters where daylight saving applies, as EST5EDT, CST6CDT, PST8PDT or GMT0, "
          "with nothing after it); the zone used is EST5EDT, 5 hours west of UTC with daylight "
          "saving" +
          o.nearest + p.lineEnd;
      // The line that names the user file names the zone used, and why.
      if (odd == "EST5") {
        EXPECT_EQ(withoutUserFileLine(told.err, p.name), withoutUserFileLine(usual.err, p.name))
            << "EST5 is in the form: 5 hours west, without daylight saving";
        EXPECT_NE(told.err.find(", zone EST5" + std::string(p.lineEnd)), std::string::npos) << told.err;
      } else {
        EXPECT_EQ(withoutUserFileLine(told.err, p.name), note + withoutUserFileLine(usual.err, p.name));
        EXPECT_NE(told.err.find(", zone EST5EDT (TZ \"" + odd + "\" is not in the DOS form)" + p.lineEnd),
                  std::string::npos)
            << told.err;
      }
    }
    for (const std::optional<std::string>& quiet :
         {std::optional<std::string>("CST6CDT"), std::optional<std::string>("JST-9"), std::optional<std::string>()}) {
      SCOPED_TRACE(quiet.value_or("TZ unset"));
      EXPECT_EQ(runIn(p.argv, quiet).err.find("TZ \""), std::string::npos);
    }
  }
}

// Times on either side of the end of 32-bit time (2038-01-19 03:14:07 UTC). In its last
// hour every byte is as a 32-bit clock gives it, so a last call past the end is no date.
// In 2040 the cutoff is a year back, in 2039, and last calls of 2039 and 2030 are dates
// like any other; one in the future stays invalid, as before 2038.
TEST_F(QuintarrRun, TimeOnEitherSideOfTheEndOf32Bits) {
  const struct {
    const char* name;
    int64_t now;
    const char* cutoffShown;
    std::vector<Row> rows;
  } cases[] = {
      {"2038-01-18 22:00:00 EST",
       2147482800,
       "Sun Jan 18 00:00:00 2037",
       {{"Today", "01/18/138", 10, 0, O::kKept, O::kNothingToUndelete},
        {"Year Ago", "01/17/137", 10, 0, O::kDeleted, O::kNothingToUndelete},
        {"Past The End", "01/19/138", 10, 0, O::kDeleted, O::kNothingToUndelete},
        {"In 2039", "05/01/139", 10, 0, O::kDeleted, O::kNothingToUndelete}}},
      {"2040-06-15 12:00:00 EDT",
       2223388800,
       "Thu Jun 16 00:00:00 2039",
       {{"July 2039", "07/01/139", 10, 0, O::kKept, O::kNothingToUndelete},
        {"May 2039", "05/01/139", 10, 0, O::kDeleted, O::kNothingToUndelete},
        {"March 2030", "03/04/130", 10, 0, O::kDeleted, O::kNothingToUndelete},
        {"Yesterday", "06/14/140", 10, 0, O::kKept, O::kNothingToUndelete},
        {"Past The End", "01/19/138", 10, 0, O::kDeleted, O::kNothingToUndelete},
        {"In The Future", "12/31/140", 10, 0, O::kDeleted, O::kNothingToUndelete},
        {"Blank", "", 10, 0, O::kKept, O::kNothingToUndelete}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeUsers(c.rows);
    expectRun(run({}, c.now), expect(c.rows, true, 0, 40, c.cutoffShown));
  }
}

// QUINTARR_FATAL_STATUS=N (4 to 125) makes a fatal end exit N instead of 1, so that
// automation can tell it from "users changed"; any other value is ignored, and the
// status of a run that ends well is never changed by it.
TEST_F(QuintarrRun, AFatalEndExitsWithTheStatusThatAutomationAsksFor) {
  TempDir elsewhere(false);
  const struct {
    std::optional<std::string> value;
    int fatal;  // the exit status outside a BBS
  } cases[] = {{std::nullopt, 1},
               {"4", 4},
               {"125", 125},
               {"42", 42},
               {"3", 1},
               {"126", 1},
               {"0", 1},
               {"-4", 1},
               {"4x", 1},
               {"", 1},
               {"99999999999999999999", 1}};
  const std::vector<Row> rows = {{"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kNothingToUndelete}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    Command outside = quintarrCommand({}, elsewhere.path(), kDecember22);
    Command inside = quintarrCommand({}, dir_.path(), kDecember22);
    if (c.value) {
      outside.environment.emplace_back("QUINTARR_FATAL_STATUS", *c.value);
      inside.environment.emplace_back("QUINTARR_FATAL_STATUS", *c.value);
    }
    ::unlink((elsewhere.path() + "/SYSDAT2.DAT").c_str());
    EXPECT_EQ(runProgram(outside).exitCode, c.fatal);
    writeUsers(rows);
    EXPECT_EQ(runProgram(inside).exitCode, 1) << "users changed";
    EXPECT_EQ(runProgram(inside).exitCode, 0) << "no user changed";
  }
}

// Standard output that takes nothing (a full disk): the run does its work, says so once
// on standard error, and its exit status is the one it would have been; a fatal end too.
TEST_F(QuintarrRun, AConsoleThatCannotBeWrittenIsToldOnceOnStandardError) {
  const std::vector<Row> rows = {{"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kNothingToUndelete},
                                 {"Older Caller", "01/01/80", 10, 0, O::kDeleted, O::kNothingToUndelete}};
  writeUsers(rows);
  const Expected e = expect(rows, true, 0, 40, "Mon Dec 22 00:00:00 2025");
  const std::string told = "quintarr: standard output: No space left on device; the console output is incomplete\r\n";
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const int errors = ::open(path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ProgramProcess run(quintarrCommand({}, dir_.path(), kDecember22), {.in = kNullDevice, .out = full, .err = errors});
  EXPECT_EQ(run.wait(), 1);
  EXPECT_EQ(readFile(path("errors")), told);
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), e.report);
  EXPECT_TRUE(usersFile() == e.usersFile);

  TempDir elsewhere(false);
  ASSERT_EQ(::ftruncate(errors, 0), 0);
  ::lseek(errors, 0, SEEK_SET);
  ProgramProcess fatal(quintarrCommand({}, elsewhere.path(), kDecember22),
                       {.in = kNullDevice, .out = full, .err = errors});
  EXPECT_EQ(fatal.wait(), 1);
  EXPECT_EQ(readFile(path("errors")),
            told + "quintarr: " + elsewhere.path() + "/SYSDAT2.DAT: " + kEmptySysdat2Created + "\r\n");
  ::close(full);
  ::close(errors);
}

TEST_F(QuintarrRun, AReportFileThatCannotBeOpenedEndsWithCodeThreeBeforeAnyRecordIsTouched) {
  const std::vector<Row> rows = {{"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted}};
  writeUsers(rows);
  const std::string before = usersFile();
  ASSERT_EQ(::mkdir(path("QUINTARR.OUT").c_str(), 0777), 0);
  const ChildResult result = run({}, kDecember22);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err, "quintarr: " + path("QUINTARR.OUT") + ": Is a directory\r\nERROR opening QUINTARR.OUT\r\n");
  const std::string announced = expect(rows, true, 0, 40, "Mon Dec 22 00:00:00 2025").out;
  EXPECT_EQ(result.out, announced.substr(0, announced.find("\r1 - ")));
  EXPECT_EQ(usersFile(), before);
}

TEST_F(QuintarrRun, TheReportIsReplacedAndEmptyWhenNothingChanges) {
  const std::vector<Row> rows = {{"Recent Caller", "12/01/126", 10, 0, O::kKept, O::kKept}};
  writeUsers(rows);
  writeFile(path("quintarr.out"), " Somebody deleted (level 1), last call: 01/01/90\r\n");
  expectRun(run({}, kDecember22), expect(rows, true, 0, 40, "Mon Dec 22 00:00:00 2025"));
  EXPECT_EQ(readFile(path("quintarr.out")), "");
}

TEST_F(QuintarrRun, ACutoffAcrossADaylightSavingChangeIsNotALocalMidnight) {
  // Two hundred days before 15 July 2026 is 27 December 2025, before 22 December 2026 it
  // is 5 June 2026.
  const std::vector<Row> aroundDecember27 = {
      {"On The Cutoff Date", "12/27/125", 10, 0, O::kKept, O::kKept},
      {"A Day Earlier", "12/26/125", 10, 0, O::kDeleted, O::kDeleted},
  };
  const struct {
    const char* what;
    int64_t now;
    const char* tz;
    std::vector<Row> rows;
    const char* cutoffShown;
  } cases[] = {
      // Today in daylight-saving time, the cutoff date not: the cutoff shows as 23:00 the
      // day before, and a last call on the cutoff date is kept.
      {"today in daylight-saving time", kJuly15, "EST5EDT", aroundDecember27, "Fri Dec 26 23:00:00 2025"},
      // Today in standard time, the cutoff date in daylight-saving time: the cutoff shows
      // as 01:00 on the cutoff date, and a last call on that date is deleted.
      {"the cutoff date in daylight-saving time",
       kDecember22,
       "EST5EDT",
       {
           {"On The Cutoff Date", "06/05/126", 10, 0, O::kDeleted, O::kDeleted},
           {"A Day Later", "06/06/126", 10, 0, O::kKept, O::kKept},
       },
       "Fri Jun 05 01:00:00 2026"},
      // Without daylight saving the cutoff is midnight of the cutoff date.
      {"no daylight saving", kJuly15, "EST5", aroundDecember27, "Sat Dec 27 00:00:00 2025"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeUsers(c.rows);
    expectRun(run({"200"}, c.now, c.tz), expect(c.rows, true, 0, 40, c.cutoffShown));
  }
}

TEST_F(QuintarrRun, SoManyDaysThatTheCutoffIsBefore1970DeletesNobody) {
  const std::vector<Row> rows = {
      {"Old Caller", "01/01/71", 10, 0, O::kKept, O::kKept},
      {"Never Called", "never", 10, 0, O::kKept, O::kKept},
  };
  // DAYS x 86,400 is beyond 32 bits from 24,856 days on; on a clock early enough the
  // cutoff would then wrap round into the future and delete everybody.
  const struct {
    const char* days;
    int64_t now;
  } cases[] = {{"21000", kDecember22}, {"24856", kDecember22}, {"32767", kDecember22}, {"32767", kJune1975}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.days) + " days at " + std::to_string(c.now));
    writeUsers(rows);
    expectRun(run({c.days}, c.now), expect(rows, true, 0, 40, "Thu Jan 01 00:00:00 1970"));
  }
}

TEST_F(QuintarrRun, APartialLastRecordIsNotVisitedAndKept) {
  const std::vector<Row> rows = {
      {"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
      {"Recent Caller", "12/01/126", 10, 0, O::kKept, O::kKept},
  };
  writeUsers(rows);
  const std::string tail(300, '\x5C');
  writeFile(path("MWORK/USERS.DAT"), usersFile() + tail);
  Expected e = expect(rows, true, 0, 40, "Mon Dec 22 00:00:00 2025");
  e.usersFile += tail;
  expectRun(run({}, kDecember22), e);
}

// The tests below meet a real second process: the fake node, which locks, appends to,
// shrinks and rewrites the user file the way a node of the BBS would.

std::string lockStep(const char* verb, int record) {
  return std::string(verb) + ":" + std::to_string((record - 1) * 1024) + ":1024";
}

// A node holds a record that the pass comes to, and changes the user file meanwhile;
// the pass waits for the record and goes on with the file as the node left it.
struct NodeMeanwhile {
  const char* name;
  std::vector<Row> rows;           // the users in the file at the start, then those appended
  size_t inFile;                   // how many of the rows the file holds at the start
  std::vector<std::string> steps;  // the node's; "append" appends the rows beyond inFile
  size_t visited;                  // how many of the rows the pass visits, from the first
};

void PrintTo(const NodeMeanwhile& c, std::ostream* out) { *out << c.name; }

class NodeMeanwhileTest : public QuintarrRun, public ::testing::WithParamInterface<NodeMeanwhile> {};

TEST_P(NodeMeanwhileTest, ThePassGoesOnWithTheFileAsTheNodeLeftIt) {
  const NodeMeanwhile& c = GetParam();
  writeUsers({c.rows.begin(), c.rows.begin() + static_cast<std::ptrdiff_t>(c.inFile)});
  std::vector<USERSDATA> appended;
  for (size_t i = c.inFile; i < c.rows.size(); ++i) appended.push_back(record(c.rows[i], static_cast<int>(i + 1)));
  if (!appended.empty()) writeFile(path("appended"), recordsBytes(appended));
  std::vector<std::string> arguments = {path("MWORK/USERS.DAT")};
  for (const std::string& step : c.steps) arguments.push_back(step == "append" ? "append:" + path("appended") : step);
  NodeProcess node(arguments);
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  expectRun(run({}, kDecember22), expect({c.rows.begin(), c.rows.begin() + static_cast<std::ptrdiff_t>(c.visited)},
                                         true, 0, 40, "Mon Dec 22 00:00:00 2025"));
  EXPECT_EQ(node.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    , NodeMeanwhileTest,
    ::testing::Values(
        NodeMeanwhile{"ARecordLockedByANodeIsWaitedFor",
                      {
                          {"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
                          {"Busy Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
                          {"Recent Caller", "12/01/126", 10, 0, O::kKept, O::kKept},
                      },
                      3,
                      {lockStep("lock", 2), "ready", "sleep:2500", lockStep("unlock", 2)},
                      3},
        NodeMeanwhile{"RecordsAppendedWhileThePassWaitsAreVisited",
                      {
                          {"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
                          {"Busy Caller", "12/01/126", 10, 0, O::kKept, O::kKept},
                          {"Recent Caller", "12/01/126", 10, 0, O::kKept, O::kKept},
                          {"New Old Caller", "01/01/80", 10, 0, O::kDeleted, O::kDeleted},
                          {"New Sysop", "01/01/80", 90, 0, O::kSkippedUpper, O::kSkippedUpper},
                      },
                      3,
                      {lockStep("lock", 2), "ready", "sleep:300", "append", "sleep:1200", lockStep("unlock", 2)},
                      5},
        NodeMeanwhile{"AFileShrunkWhileThePassWaitsEndsThePassAtTheNewEnd",
                      {
                          {"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
                          {"Recent Caller", "12/01/126", 10, 0, O::kKept, O::kKept},
                          {"Removed One", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
                          {"Removed Two", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
                      },
                      4,
                      {lockStep("lock", 3), "ready", "sleep:1500", "truncate:2048", lockStep("unlock", 3)},
                      2}),
    [](const ::testing::TestParamInfo<NodeMeanwhile>& info) { return std::string(info.param.name); });

TEST_F(QuintarrRun, NoNodeUpdateIsLostWhileTheSameRecordIsDeleted) {
  const std::vector<Row> rows = {
      {"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
      {"Hammered Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
      {"Another Old One", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
  };
  writeUsers(rows);
  // The node counts its rewrites in a 32-bit number in the record's opaque bytes.
  constexpr int kCounterOffset = 420;
  uint32_t counterBefore;
  std::memcpy(&counterBefore, usersFile().data() + 1024 + kCounterOffset, 4);
  NodeProcess node({path("MWORK/USERS.DAT"), "ready", "rewrite:1024:2:" + std::to_string(kCounterOffset) + ":1500"});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  const ChildResult result = run({}, kDecember22);
  EXPECT_EQ(result.exitCode, 1);
  const std::optional<std::string> rewrites = node.readLine(10000);
  ASSERT_TRUE(rewrites.has_value());
  ASSERT_EQ(rewrites->rfind("rewrites ", 0), 0u) << *rewrites;
  const uint32_t count = static_cast<uint32_t>(std::stoul(rewrites->substr(9)));
  EXPECT_EQ(node.wait(), 0);
  EXPECT_GT(count, 0u);

  const std::string after = usersFile();
  const USERSDATA hammered = recordFromBytes<USERSDATA>(after.substr(1024, 1024));
  uint32_t counterAfter;
  std::memcpy(&counterAfter, after.data() + 1024 + kCounterOffset, 4);
  EXPECT_EQ(counterAfter, counterBefore + count) << "a node update was undone";
  EXPECT_TRUE(hammered.flags[0] & kDeletedBit);
  EXPECT_EQ(hammered.reserved[0], 0);
  EXPECT_EQ(readFile(path("QUINTARR.OUT")).find(" Hammered Caller deleted (level 10), last call: 01/01/90\r\n") ==
                std::string::npos,
            false);
}

// What a terminal was sent, with the program's own clear-to-end-of-line sequences taken
// out: any escape byte left came from somewhere else.
std::string withoutLineClears(std::string shown) {
  for (size_t at; (at = shown.find("\x1B[K")) != std::string::npos;) shown.erase(at, 3);
  return shown;
}

TEST_F(QuintarrRun, OnATerminalStoredTextIsShownAsGlyphsThatCannotActOnIt) {
  const std::vector<Row> rows = {
      {"Ren\x82 \x1B[2J M\x81ller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
  };
  writeUsers(rows);
  const std::string shown = runOnTerminal(quintarrCommand({}, dir_.path(), kDecember22)).out;
  EXPECT_NE(shown.find("\r\x1B[K1 - René ←[2J Müller deleted (level 10), last call: 01/01/90\r\n"), std::string::npos)
      << shown;
  EXPECT_EQ(withoutLineClears(shown).find('\x1B'), std::string::npos) << "an escape byte reached the terminal";
  // The report keeps the bytes exactly as stored.
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), " Ren\x82 \x1B[2J M\x81ller deleted (level 10), last call: 01/01/90\r\n");
}

// A progress line that follows a longer one clears what is left of it, on a terminal;
// a file or a pipe gets the bytes as before.
TEST_F(QuintarrRun, OnATerminalEachProgressLineClearsTheTailOfTheLastOne) {
  const std::vector<Row> rows = {
      {"A Much Longer Name Than The Next", "01/01/90", 99, 0, O::kSkippedUpper, O::kSkippedUpper},
      {"Short", "01/01/90", 0, 0, O::kSkippedLower, O::kSkippedLower},
  };
  writeUsers(rows);
  const std::string shown = runOnTerminal(quintarrCommand({}, dir_.path(), kDecember22)).out;
  EXPECT_NE(
      shown.find("\r\x1B[K1 - A Much Longer Name Than The Next -- SKIPPED UPPER\r\x1B[K2 - Short -- SKIPPED LOWER"),
      std::string::npos)
      << shown;
  writeUsers(rows);
  expectRun(runProgram(quintarrCommand({}, dir_.path(), kDecember22)),
            expect(rows, true, 0, 40, "Mon Dec 22 00:00:00 2025"));
}

// A terminal that takes no escape sequences (TERM dumb, empty or unset) gets the
// progress lines as a pipe does, with no escape in them.
TEST_F(QuintarrRun, OnATerminalWithoutEscapesNoEscapeIsSent) {
  const std::vector<Row> rows = {
      {"A Much Longer Name Than The Next", "01/01/90", 99, 0, O::kSkippedUpper, O::kSkippedUpper},
      {"Short", "01/01/90", 0, 0, O::kSkippedLower, O::kSkippedLower},
  };
  for (const char* term : std::initializer_list<const char*>{"dumb", "", nullptr}) {
    SCOPED_TRACE(term ? std::string("TERM=") + term : std::string("TERM unset"));
    writeUsers(rows);
    Command command = quintarrCommand({}, dir_.path(), kDecember22);
    if (term) {
      command.environment.emplace_back("TERM", term);
    } else {
      command.argv.insert(command.argv.begin(), {"/usr/bin/env", "-u", "TERM"});
    }
    const ChildResult run = runOnTerminal(command);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find('\x1B'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\r1 - A Much Longer Name Than The Next -- SKIPPED UPPER\r2 - Short -- SKIPPED LOWER"),
              std::string::npos)
        << run.out;
  }
}

// The fatal message names a stored path; on a terminal its bytes are shown the way names
// are, elsewhere exactly as stored.
TEST_F(QuintarrRun, AFatalMessageCannotActOnATerminal) {
  writeUsers({});
  const std::string mainDirectory =
      "\\NO\x1B[2JSUCH\x07"
      "DIR";
  writeFile(path("SYSDAT2.DAT"), sysdat2Bytes(mainDirectory));
  const std::string expected =
      "Unable to open: \\NO\x1B[2JSUCH\x07"
      "DIR\\SYSDAT1.DAT";
  const ChildResult piped = runProgram(quintarrCommand({}, dir_.path(), kDecember22));
  EXPECT_EQ(piped.exitCode, 1);
  EXPECT_EQ(piped.out, dosText(kBanner) + expected);
  const std::string shown = runOnTerminal(quintarrCommand({}, dir_.path(), kDecember22)).out;
  EXPECT_NE(shown.find("Unable to open: \\NO←[2JSUCH•DIR\\SYSDAT1.DAT"), std::string::npos) << shown;
  EXPECT_EQ(shown.find('\x1B'), std::string::npos) << "an escape byte reached the terminal";
  EXPECT_EQ(shown.find('\x07'), std::string::npos) << "a bell reached the terminal";
}

TEST_F(QuintarrRun, AUserFileOfMoreThan32767RecordsIsWalkedToItsEnd) {
  // A 16-bit record number would wrap round after record 32,767 and never end.
  std::vector<Row> rows(32770, Row{"Recent Caller", "12/01/126", 10, 0, O::kKept, O::kKept});
  rows[0] = {"First Old One", "01/01/90", 10, 0, O::kDeleted, O::kDeleted};
  rows[32768] = {"Beyond 32767", "01/01/90", 10, 0, O::kDeleted, O::kDeleted};
  writeUsers(rows);
  expectRun(run({}, kDecember22), expect(rows, true, 0, 40, "Mon Dec 22 00:00:00 2025"));
}

TEST_F(QuintarrRun, TheReportHoldsALineForEveryWrittenRecordEvenWhenTheRunIsKilled) {
  const std::vector<Row> rows = {
      {"Old One", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
      {"Old Two", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
      {"Old Three", "01/01/90", 10, 0, O::kDeleted, O::kDeleted},
  };
  writeUsers(rows);
  // The node keeps record 3 locked, so the pass waits there after writing records 1 and 2.
  NodeProcess node({path("MWORK/USERS.DAT"), lockStep("lock", 3), "ready", "wait-line", lockStep("unlock", 3)});
  ASSERT_TRUE(node.waitForLine("ready", 5000));
  ProgramProcess pass(quintarrCommand({"30"}, dir_.path(), kDecember22), {.out = kNullDevice});
  // Wait until both records are written, then kill the run where it waits.
  bool bothWritten = false;
  for (int i = 0; i < 500 && !bothWritten; ++i) {
    const std::string file = usersFile();
    bothWritten = (file[458] & kDeletedBit) && (file[1024 + 458] & kDeletedBit);
    if (!bothWritten) ::usleep(10000);
  }
  pass.kill();
  node.sendLine("go");
  EXPECT_EQ(node.wait(), 0);
  ASSERT_TRUE(bothWritten);
  EXPECT_EQ(readFile(path("QUINTARR.OUT")),
            " Old One deleted (level 10), last call: 01/01/90\r\n"
            " Old Two deleted (level 10), last call: 01/01/90\r\n");
}

TEST_F(QuintarrRun, AConsoleReaderThatGoesAwayDoesNotStopTheRun) {
  std::vector<Row> rows(3000, Row{"Old Caller", "01/01/90", 10, 0, O::kDeleted, O::kDeleted});
  writeUsers(rows);
  int console[2];
  ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
  ::close(console[0]);  // nobody will ever read what the program prints
  ProgramProcess pass(quintarrCommand({}, dir_.path(), kDecember22), {.out = console[1]});
  ::close(console[1]);
  const int exitCode = pass.wait();
  ASSERT_LT(exitCode, 128) << "ended by signal " << exitCode - 128;
  EXPECT_EQ(exitCode, 1);
  const Expected e = expect(rows, true, 0, 40, "");
  EXPECT_TRUE(usersFile() == e.usersFile);
  EXPECT_EQ(readFile(path("QUINTARR.OUT")), e.report);
}

TEST_F(QuintarrRun, TheSampleBbsMeetsEveryOutcome) {
  // The README's demo: the generator's users, dated from the same pinned today.
  const ChildResult made = writeSampleBbs(dir_.path());
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const ChildResult deleting = run({}, kDecember22);
  EXPECT_EQ(deleting.exitCode, 1);
  for (const char* outcome :
       {" -- ALREADY DELETED\r\n", " -- LOCKED OUT\r\n", " -- SKIPPED LOWER", " -- SKIPPED UPPER", " deleted (level "})
    EXPECT_NE(deleting.out.find(outcome), std::string::npos) << outcome;
  EXPECT_NE(deleting.out.find("\r\nTotal number of real users -- 24\r\n\t5 skipped.\r\n\t5 were already deleted.\r\n"
                              "\t14 new deletions.\r\n\t2 locked-out.\r\n"),
            std::string::npos)
      << deleting.out;
  const ChildResult undeleting = run({"0"}, kDecember22);
  EXPECT_EQ(undeleting.exitCode, 1);
  EXPECT_NE(undeleting.out.find("\r\nTotal number of real users -- 27\r\n\t6 skipped.\r\n\t0 were already deleted.\r\n"
                                "\t17 new undeletions.\r\n\t3 locked-out.\r\n"),
            std::string::npos)
      << undeleting.out;
}

}  // namespace

namespace {

TEST_F(QuintarrRun, ADryRunPrintsAndEndsAsTheRealRunAndWritesNothing) {
  std::vector<USERSDATA> users;
  for (size_t i = 0; i < kEveryKindOfUser.size(); ++i)
    users.push_back(record(kEveryKindOfUser[i], static_cast<int>(i + 1)));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"0"}, {"30", "5", "20"}, {"0", "10", "95"}, {"30", "50", "20"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    writeUsers(kEveryKindOfUser);
    TempDir dry;
    writeBbs(dry.path(), users);
    const auto before = treeSnapshot(dry.path());
    std::vector<std::string> dryArgs = args;
    dryArgs.push_back("--dry-run");
    const ChildResult dryRun = runProgram(quintarrCommand(dryArgs, dry.path(), kDecember22));
    const ChildResult realRun = run(args, kDecember22);
    EXPECT_EQ(dryRun.out, realRun.out);
    EXPECT_EQ(dryRun.exitCode, realRun.exitCode);
    // The preview's warnings come before the note.
    EXPECT_EQ(withoutUserFileLine(dryRun.err), realRun.err + previewWarnings(dry.path(), args) + nothingWritten());
    EXPECT_TRUE(treeSnapshot(dry.path()) == before);
  }
}

}  // namespace
