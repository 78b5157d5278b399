// The line in which each program names the user file it works on and the zone it uses,
// once, before it writes anything: always where it only reads or is a dry run, and for
// the writers only where standard error is a terminal, so that a nightly log stays as
// it was. An empty SYSDAT2.DAT is told as the one that an earlier run may have left.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"

namespace {

// How SYSDAT2.DAT names the main directory, and what stands for its drive.
enum class Drive { kNone, kMapped, kUnmapped };

struct ProgramRun {
  const char* what;
  const char* program;
  std::vector<std::string> arguments;
  bool onTerminal;
  bool named;  // the line is told
  const char* lineEnd;
  const char* spokenAfter;  // a text of standard output that comes after the line; "" when nothing comes before it
};

const ProgramRun kRuns[] = {
    {"the run, to a log", QUINTARR_BINARY, {"30"}, false, false, "\r\n", ""},
    {"the run, on a terminal", QUINTARR_BINARY, {"30"}, true, true, "\r\n", "Deleting all users"},
    {"the dry run, to a log", QUINTARR_BINARY, {"--dry-run", "30"}, false, true, "\r\n", "Deleting all users"},
    {"the dry run, on a terminal", QUINTARR_BINARY, {"-n", "30"}, true, true, "\r\n", "Deleting all users"},
    {"the listing", QUINTARR_LIST_BINARY, {}, false, true, "\n", ""},
    {"the listing in JSON", QUINTARR_LIST_BINARY, {"--json"}, false, true, "\n", ""},
    {"the preview", QUINTARR_LIST_BINARY, {"--preview", "30"}, false, true, "\n", ""},
    {"the ages", QUINTARR_LIST_BINARY, {"--ages"}, true, true, "\n", ""},
    {"the undo, to a log", QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, false, false, "\r\n", ""},
    {"the undo, on a terminal", QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, true, true, "\r\n", "QUINTARR.UND"},
    {"the undo's dry run, to a log", QUINTARR_UNDO_BINARY, {"-n", "QUINTARR.UND"}, false, true, "\r\n", "QUINTARR.UND"},
};

std::string programName(const char* binary) { return std::filesystem::path(binary).filename().string(); }

class UserFileNamed : public ::testing::Test {
 protected:
  // A BBS of three old callers in dir_, whose SYSDAT2.DAT names it as `drive` says, and
  // a journal of a run that deleted them, put back so that the undo finds its records
  // as that run wrote them.
  void writeTree(Drive drive) {
    writeBbs(dir_.path(), oldCallers(3));
    const std::filesystem::path here(dir_.path());
    if (drive == Drive::kMapped) writeFile(dir_.file("SYSDAT2.DAT"), sysdat2Bytes("C:\\" + here.filename().string()));
    if (drive == Drive::kUnmapped) writeFile(dir_.file("SYSDAT2.DAT"), sysdat2Bytes("C:" + dir_.dosPath()));
  }

  Command command(const ProgramRun& run, Drive drive, bool tzSet) const {
    Command c = programCommand(run.program, run.arguments, dir_.path(), kDecember22);
    if (drive == Drive::kMapped)
      c.environment.push_back({"QUINTARR_DRIVE_C", std::filesystem::path(dir_.path()).parent_path().string()});
    std::vector<std::string> unset = {"/usr/bin/env"};
    if (drive != Drive::kMapped) unset.insert(unset.end(), {"-u", "QUINTARR_DRIVE_C"});
    if (!tzSet) unset.insert(unset.end(), {"-u", "TZ"});
    c.argv.insert(c.argv.begin(), unset.begin(), unset.end());
    return c;
  }

  TempDir dir_;
};

TEST_F(UserFileNamed, EachProgramNamesTheFileAndTheZoneOnceBeforeItWrites) {
  const struct {
    const char* what;
    Drive drive;
    std::string told;  // between the record count and the zone
  } drives[] = {
      {"no drive", Drive::kNone, ""},
      {"a drive mapped", Drive::kMapped,
       "; C: is " + std::filesystem::path(dir_.path()).parent_path().string() + " by QUINTARR_DRIVE_C"},
      {"a drive not mapped", Drive::kUnmapped, "; C: is the host root, QUINTARR_DRIVE_C not set"},
  };
  for (const auto& d : drives) {
    for (const bool tzSet : {true, false}) {
      for (const ProgramRun& run : kRuns) {
        SCOPED_TRACE(std::string(d.what) + ", " + (tzSet ? "TZ=EST5EDT" : "TZ unset") + ": " + run.what);
        writeTree(d.drive);
        const std::string name = programName(run.program);
        if (name == "quintarr-undo") {
          ASSERT_EQ(runProgram(command(kRuns[0], d.drive, tzSet)).exitCode, 1);
        }
        const std::string line = name + ": user file " + dir_.path() + "/MWORK/USERS.DAT (3 records" + d.told +
                                 "), zone EST5EDT" + (tzSet ? "" : " (TZ not set)") + run.lineEnd;
        // Standard output and standard error in one, as a terminal or a log has them.
        const ChildResult result = run.onTerminal ? runOnTerminal(command(run, d.drive, tzSet))
                                                  : runWithOneOutput(command(run, d.drive, tzSet));
        EXPECT_LE(result.exitCode, 1) << result.out;
        const size_t at = result.out.find(line);
        if (!run.named) {
          EXPECT_EQ(result.out.find(name + ": user file "), std::string::npos) << result.out;
          continue;
        }
        ASSERT_NE(at, std::string::npos) << result.out;
        EXPECT_EQ(result.out.find(name + ": user file ", at + 1), std::string::npos) << "told twice: " << result.out;
        if (*run.spokenAfter == '\0') {
          EXPECT_EQ(at, 0u) << result.out;
        } else {
          EXPECT_LT(at, result.out.find(run.spokenAfter)) << result.out;
        }
      }
    }
  }
}

// The line is standard error's alone: standard output, in JSON too, is what it was, and
// a writer's log has no new line at all.
TEST_F(UserFileNamed, StandardOutputIsAsItWasAndALogOfTheWritersHasNoNewLine) {
  for (const ProgramRun& run : kRuns) {
    if (run.onTerminal) continue;
    SCOPED_TRACE(run.what);
    writeTree(Drive::kMapped);
    const std::string name = programName(run.program);
    if (name == "quintarr-undo") {
      ASSERT_EQ(runProgram(command(kRuns[0], Drive::kMapped, true)).exitCode, 1);
    }
    const ChildResult result = runProgram(command(run, Drive::kMapped, true));
    EXPECT_EQ(result.out.find("user file /"), std::string::npos) << result.out;
    const std::string left = withoutUserFileLine(result.err, name);
    if (run.named) {
      EXPECT_NE(left, result.err);
    } else {
      EXPECT_EQ(left, result.err);
    }
    EXPECT_EQ(left.find("user file /"), std::string::npos) << result.err;
  }
}

// An empty SYSDAT2.DAT that was there before the run, the one a run outside the system
// directory leaves: the fatal message on standard output is as it was, and the reason
// on standard error says where it most likely came from and what to do either way.
TEST_F(UserFileNamed, AnEmptySysdat2IsToldAsTheOneAnEarlierRunLeft) {
  const TempDir elsewhere;
  const std::string stored = upperCased(elsewhere.dosPath()) + "\\SYSDAT2.DAT";
  const std::string host = elsewhere.path() + "/SYSDAT2.DAT";
  // The first run outside a BBS makes the empty file and says so.
  const ChildResult first = runProgram(quintarrCommand({}, elsewhere.path(), kDecember22));
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(first.err, "quintarr: " + host + ": " + kEmptySysdat2Created + "\r\n");
  ASSERT_EQ(readFile(host), "");
  // A journal for the undo to read before it looks for the BBS: one of another BBS.
  writeTree(Drive::kNone);
  ASSERT_EQ(runProgram(quintarrCommand({"30"}, dir_.path(), kDecember22)).exitCode, 1);
  writeFile(elsewhere.path() + "/QUINTARR.UND", readFile(dir_.file("QUINTARR.UND")));
  const struct {
    const char* what;
    const char* program;
    std::vector<std::string> arguments;
    std::string message;  // on standard output, or for quintarr-list the first line of standard error
    const char* lineEnd;
  } runs[] = {
      {"the run", QUINTARR_BINARY, {}, "Possibly Corrupted Data File: " + stored, "\r\n"},
      {"the dry run", QUINTARR_BINARY, {"-n"}, "Possibly Corrupted Data File: " + stored, "\r\n"},
      {"the listing", QUINTARR_LIST_BINARY, {}, "Possibly Corrupted Data File: " + stored, "\n"},
      {"the undo", QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, "", "\r\n"},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    const ChildResult second = runProgram(programCommand(r.program, r.arguments, elsewhere.path(), kDecember22));
    const std::string name = programName(r.program);
    const std::string reason = name + ": " + host + ": " + kEmptySysdat2 + r.lineEnd;
    EXPECT_NE(second.exitCode, 0);
    EXPECT_NE(second.err.find(reason), std::string::npos) << second.err;
    EXPECT_EQ(second.err.find("shorter than one record"), std::string::npos) << second.err;
    if (name == "quintarr") {
      EXPECT_EQ(second.exitCode, 1);
      EXPECT_EQ(second.out, dosText(kBanner) + r.message);
    }
    if (name == "quintarr-list") {
      EXPECT_EQ(second.err.rfind(name + ": " + r.message + "\n", 0), 0u) << second.err;
    }
    EXPECT_EQ(readFile(host), "") << "the empty file was written";
  }
}

}  // namespace

namespace {

// The journal's header without what differs between two runs on two trees alike: the
// start time (24-31), the user file's device and inode (44-59) and the CRC over them
// (60-63).
std::string comparableJournal(std::string journal) {
  if (journal.size() < 64) return journal;
  journal.replace(24, 8, 8, '\0');
  journal.replace(44, 20, 20, '\0');
  return journal;
}

// Standard output of a run with its lines per user taken out: the progress lines and
// their outcomes from the first record's up to the blanking of the last.
std::string withoutUserLines(const std::string& out) {
  const size_t first = out.find("\r1 - ");
  const std::string blanking = "\r" + std::string(50, ' ');
  const size_t blank = out.find(blanking);
  if (first == std::string::npos || blank == std::string::npos) return out;
  return out.substr(0, first) + out.substr(blank + blanking.size());
}

// Text with the tree's host path and DOS path as "<BBS>".
std::string inTree(std::string text, const TempDir& tree) {
  for (const std::string& path : {tree.path(), upperCased(tree.dosPath()), tree.dosPath()})
    for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "<BBS>");
  return text;
}

// The undo's output with its lines per entry taken out.
std::string withoutEntryLines(const std::string& out) {
  std::string kept;
  for (size_t start = 0, end; start < out.size(); start = end + 1) {
    end = out.find('\n', start);
    if (end == std::string::npos) end = out.size() - 1;
    const std::string line = out.substr(start, end + 1 - start);
    if (line.rfind("QUINTARR.UND, record ", 0) != 0) kept += line;
  }
  return kept;
}

}  // namespace

// --quiet leaves out the console's lines per user and nothing else: standard output is
// the normal run's with those lines taken out, and standard error, the exit status, the
// records, the report and the journal are the normal run's byte for byte.
TEST(Quiet, LeavesOutTheLinesPerUserAndChangesNothingElse) {
  std::vector<USERSDATA> users = oldCallers(4);
  users.push_back(makeUser("Gone Already", "01/01/90", 10, false, true));
  users.push_back(makeUser("Locked Out", "01/01/90", 10, true, false));
  users.push_back(makeUser("Sysop", "01/01/90", 100, false, false));
  users.push_back(makeUser("Recent Caller", "12/01/126", 10, false, false));
  const struct {
    const char* what;
    std::vector<std::string> arguments;
  } runs[] = {
      {"the defaults", {}},          {"delete", {"30"}},
      {"undelete", {"0"}},           {"a window", {"30", "5", "20"}},
      {"the dry run", {"-n", "30"}}, {"nobody in the window", {"30", "90", "95"}},
  };
  for (const auto& r : runs) {
    for (const char* quiet : {"--quiet", "-q"}) {
      SCOPED_TRACE(std::string(r.what) + " " + quiet);
      TempDir normalTree, quietTree;
      writeBbs(normalTree.path(), users);
      writeBbs(quietTree.path(), users);
      std::vector<std::string> quietArguments = r.arguments;
      quietArguments.insert(quietArguments.begin(), quiet);
      const ChildResult normal = runProgram(quintarrCommand(r.arguments, normalTree.path(), kDecember22));
      const ChildResult quieter = runProgram(quintarrCommand(quietArguments, quietTree.path(), kDecember22));
      EXPECT_EQ(quieter.exitCode, normal.exitCode);
      EXPECT_EQ(inTree(quieter.err, quietTree), inTree(normal.err, normalTree));
      ASSERT_NE(withoutUserLines(normal.out), normal.out) << "no lines per user to take out";
      EXPECT_EQ(quieter.out, withoutUserLines(normal.out));
      EXPECT_EQ(quieter.out.find(" - "), std::string::npos) << quieter.out;
      for (const char* file : {"MWORK/USERS.DAT", "QUINTARR.OUT"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(pathExists(quietTree.file(file)), pathExists(normalTree.file(file)));
        if (pathExists(normalTree.file(file))) {
          EXPECT_EQ(readFile(quietTree.file(file)), readFile(normalTree.file(file)));
        }
      }
      EXPECT_EQ(pathExists(quietTree.file("QUINTARR.UND")), pathExists(normalTree.file("QUINTARR.UND")));
      if (!pathExists(normalTree.file("QUINTARR.UND"))) continue;
      EXPECT_TRUE(comparableJournal(readFile(quietTree.file("QUINTARR.UND"))) ==
                  comparableJournal(readFile(normalTree.file("QUINTARR.UND"))));

      // The undo of each, the one quiet.
      const ChildResult undone =
          runProgram(programCommand(QUINTARR_UNDO_BINARY, {"QUINTARR.UND"}, normalTree.path(), kDecember22));
      const ChildResult undoneQuietly =
          runProgram(programCommand(QUINTARR_UNDO_BINARY, {quiet, "QUINTARR.UND"}, quietTree.path(), kDecember22));
      EXPECT_EQ(undoneQuietly.exitCode, undone.exitCode);
      EXPECT_EQ(inTree(undoneQuietly.err, quietTree), inTree(undone.err, normalTree));
      ASSERT_NE(withoutEntryLines(undone.out), undone.out) << "no entry lines to take out";
      EXPECT_EQ(inTree(undoneQuietly.out, quietTree), inTree(withoutEntryLines(undone.out), normalTree));
      EXPECT_EQ(readFile(quietTree.file("MWORK/USERS.DAT")), readFile(normalTree.file("MWORK/USERS.DAT")));
      EXPECT_EQ(readFile(quietTree.file("MWORK/USERS.DAT")), recordsBytes(users));
    }
  }
}
