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
  bool named;               // the line is told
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
    {"the undo's dry run, to a log", QUINTARR_UNDO_BINARY, {"-n", "QUINTARR.UND"}, false, true, "\r\n",
     "QUINTARR.UND"},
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
    if (drive == Drive::kMapped)
      writeFile(dir_.file("SYSDAT2.DAT"), sysdat2Bytes("C:\\" + here.filename().string()));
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
        const ChildResult result =
            run.onTerminal ? runOnTerminal(command(run, d.drive, tzSet)) : runWithOneOutput(command(run, d.drive, tzSet));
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
