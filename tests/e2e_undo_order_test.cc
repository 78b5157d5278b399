// The order of the journals named to quintarr-undo, after real runs whose clocks lie:
// one set back 30 days (a reset CMOS clock, a board without network time), two runs in
// one second. Each on two BBSs: users whose unused flag bits and reserved tails hold
// bytes, so that the record a run wrote tells which run came first (a one-way chain);
// and users whose bytes there are zero, so that a deletion and the undeletion before it
// are each what the other's run would have written (a chain both ways), where only the
// start times are left to decide, or nothing is. Every expected user file is the one
// written before the runs, byte for byte.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kDay = 86400;

enum class Fixture { kOneWay, kBothWays };

std::string fixtureName(Fixture fixture) { return fixture == Fixture::kOneWay ? "OneWay" : "BothWays"; }

// A user as a node leaves one: opaque bytes and the BBS's own flag bits that must come
// back; in the one-way fixture also bytes in the flag bits and the tail that every write
// of Quintarr clears.
USERSDATA fixtureUser(Fixture fixture, const std::string& name, const std::string& lastCall, int16_t level,
                      bool deleted, int number) {
  USERSDATA u = makeUser(name, lastCall, level, false, deleted);
  std::memset(u.opaque410, 0x40 + number, sizeof u.opaque410);
  u.flags[0] |= 0x0C;
  u.flags[1] = 0x02;  // bit 9, one of the BBS's own
  if (fixture == Fixture::kOneWay) {
    u.flags[1] = 0xFE;
    u.flags[6] = 0x77;
    std::memset(u.reserved, 0xE0 + number, sizeof u.reserved);
  }
  return u;
}

class UndoOrder : public ::testing::TestWithParam<Fixture> {
 protected:
  std::string usersPath() const { return dir_.file("MWORK/USERS.DAT"); }
  std::string usersFile() const { return readFile(usersPath()); }
  void run(const std::vector<std::string>& args, int64_t now, const std::string& keptAs) {
    const ChildResult result = runProgram(quintarrCommand(args, dir_.path(), now));
    ASSERT_EQ(result.exitCode, 1) << result.out << result.err;
    std::filesystem::copy_file(dir_.file("QUINTARR.UND"), dir_.file(keptAs),
                               std::filesystem::copy_options::overwrite_existing);
  }
  ChildResult undo(const std::vector<std::string>& journals) {
    return runProgram(programCommand(QUINTARR_UNDO_BINARY, journals, dir_.path(), kDecember22 + 2 * kDay));
  }
  // The README's mistake pair: night 1 deletes Ann and Bob; night 2 runs `quintarr 0`,
  // which undeletes them and Cy, deleted long before, under a clock `secondNight` seconds
  // after night 1's (a day; 29 days behind; or the same second).
  void mistakePair(int64_t secondNight) {
    writeBbs(dir_.path(), {
                              fixtureUser(GetParam(), "Ann", "01/01/90", 10, false, 1),
                              fixtureUser(GetParam(), "Recent", "12/20/126", 10, false, 2),
                              fixtureUser(GetParam(), "Bob", "03/04/99", 20, false, 3),
                              fixtureUser(GetParam(), "Cy", "01/01/90", 10, true, 4),
                          });
    original_ = usersFile();
    run({"30"}, kDecember22, "NIGHT1.UND");
    run({"0"}, kDecember22 + secondNight, "NIGHT2.UND");
    afterRuns_ = usersFile();
  }
  // The advice of a refusal: one journal at a time, newest first, gives back the user
  // file of before both runs.
  void undoOneAtATime() {
    writeFile(usersPath(), afterRuns_);
    for (const char* journal : {"NIGHT2.UND", "NIGHT1.UND"}) {
      const ChildResult undone = undo({journal});
      EXPECT_EQ(undone.exitCode, 1) << journal << ": " << undone.out << undone.err;
    }
    EXPECT_TRUE(usersFile() == original_) << "one journal at a time did not give back the user file";
  }

  TempDir dir_;
  std::string original_, afterRuns_;
};

const std::string kNotNamedOldestFirst = "quintarr-undo: the journals are not named oldest first (";
const std::string kRenamed = "; nothing was undone. Name each journal once, oldest first: ";

// Night 2's clock is 30 days behind night 1's. Where the records show the order, the
// true order is undone exactly and the clocks are only told; the reverse is refused with
// the true order. Where they fit both orders, the start times decide, which a clock set
// back misleads: that is told with the way out, one journal at a time, newest first.
TEST_P(UndoOrder, AClockSetBack30Days) {
  mistakePair(kDay - 30 * kDay);
  const ChildResult trueOrder = undo({"NIGHT1.UND", "NIGHT2.UND"});
  const bool afterUndo = usersFile() == original_;
  writeFile(usersPath(), afterRuns_);
  const ChildResult reverse = undo({"NIGHT2.UND", "NIGHT1.UND"});
  if (GetParam() == Fixture::kOneWay) {
    EXPECT_EQ(trueOrder.exitCode, 1) << trueOrder.out << trueOrder.err;
    EXPECT_TRUE(afterUndo) << "the true order was not undone exactly: " << trueOrder.out;
    const std::string clocks =
        "quintarr-undo: NIGHT2.UND holds record 1 as NIGHT1.UND's run wrote it, so "
        "NIGHT1.UND's run came first, though its start time is later than NIGHT2.UND's: a "
        "run's clock was wrong\r\n";
    EXPECT_EQ(trueOrder.err, clocks);
    EXPECT_EQ(reverse.exitCode, 2);
    EXPECT_EQ(reverse.out, "");
    EXPECT_EQ(reverse.err, clocks + kNotNamedOldestFirst + "NIGHT2.UND holds record 1 as NIGHT1.UND's run wrote it)" +
                               kRenamed + "NIGHT1.UND NIGHT2.UND\r\n");
  } else {
    const auto told = [](const std::string& first, const std::string& second) {
      return "quintarr-undo: " + first + " and " + second +
             " each hold record 1 as the other's run would have "
             "written it, so their records cannot tell which run came first; their start times put NIGHT2.UND's "
             "first: if a run's clock was wrong, undo one journal at a time, newest first\r\n";
    };
    EXPECT_EQ(trueOrder.exitCode, 2) << trueOrder.out;
    EXPECT_EQ(trueOrder.err, told("NIGHT1.UND", "NIGHT2.UND") + kNotNamedOldestFirst +
                                 "their start times put NIGHT2.UND's run before NIGHT1.UND's)" + kRenamed +
                                 "NIGHT2.UND NIGHT1.UND\r\n");
    EXPECT_FALSE(afterUndo) << "a refused undo changed the user file";
    // The order of the start times is taken, as told: here it is the wrong one, and
    // NIGHT1.UND's entries find their records changed since the run.
    EXPECT_EQ(reverse.exitCode, 4) << reverse.out;
    EXPECT_EQ(reverse.err, told("NIGHT2.UND", "NIGHT1.UND"));
  }
  undoOneAtATime();
}

// Two runs in one second. Where the records show the order, either way of naming them
// comes to the true order; where they fit both orders, nothing can tell, and both are
// refused with the advice to undo one journal at a time, newest first.
TEST_P(UndoOrder, TwoRunsInOneSecond) {
  mistakePair(0);
  const ChildResult trueOrder = undo({"NIGHT1.UND", "NIGHT2.UND"});
  const bool afterUndo = usersFile() == original_;
  writeFile(usersPath(), afterRuns_);
  const ChildResult reverse = undo({"NIGHT2.UND", "NIGHT1.UND"});
  EXPECT_TRUE(usersFile() == afterRuns_) << "a refused undo changed the user file";
  EXPECT_EQ(reverse.exitCode, 2);
  EXPECT_EQ(reverse.out, "");
  if (GetParam() == Fixture::kOneWay) {
    EXPECT_EQ(trueOrder.exitCode, 1) << trueOrder.out << trueOrder.err;
    EXPECT_EQ(trueOrder.err, "");
    EXPECT_TRUE(afterUndo) << "the true order was not undone exactly: " << trueOrder.out;
    EXPECT_EQ(reverse.err, kNotNamedOldestFirst + "NIGHT2.UND holds record 1 as NIGHT1.UND's run wrote it)" + kRenamed +
                               "NIGHT1.UND NIGHT2.UND\r\n");
  } else {
    const auto cannotTell = [](const std::string& first, const std::string& second) {
      return "quintarr-undo: " + first + " and " + second +
             " each hold record 1 as the other's run would have "
             "written it, and their runs started in the same second: which came first cannot be told; nothing was "
             "undone. Undo one journal at a time, newest first\r\n";
    };
    EXPECT_EQ(trueOrder.exitCode, 2);
    EXPECT_EQ(trueOrder.err, cannotTell("NIGHT1.UND", "NIGHT2.UND"));
    EXPECT_FALSE(afterUndo) << "a refused undo changed the user file";
    EXPECT_EQ(reverse.err, cannotTell("NIGHT2.UND", "NIGHT1.UND"));
  }
  undoOneAtATime();
}

// Three runs whose records are apart (each its own level window, one of them undeleting),
// their clocks all over the place: two in one second, one 30 days behind. The order named
// stands whichever it is, and every one undoes the runs exactly.
TEST_P(UndoOrder, ThreeJournalsOfRecordsApartInAnyOrder) {
  std::vector<USERSDATA> users;
  for (int i = 0; i < 3; ++i) {
    const int16_t level = static_cast<int16_t>(10 + 10 * i);
    users.push_back(fixtureUser(GetParam(), "Old " + std::to_string(level), "01/01/90", level, i == 2, 2 * i + 1));
    users.push_back(fixtureUser(GetParam(), "Also " + std::to_string(level), "05/06/01", level, i == 2, 2 * i + 2));
  }
  writeBbs(dir_.path(), users);
  original_ = usersFile();
  run({"30", "5", "15"}, kDecember22, "A.UND");
  run({"30", "15", "25"}, kDecember22, "B.UND");
  run({"0", "25", "35"}, kDecember22 - 30 * kDay, "C.UND");
  afterRuns_ = usersFile();
  std::vector<std::string> order = {"A.UND", "B.UND", "C.UND"};
  int orders = 0;
  do {
    SCOPED_TRACE(order[0] + " " + order[1] + " " + order[2]);
    writeFile(usersPath(), afterRuns_);
    const ChildResult undone = undo(order);
    EXPECT_EQ(undone.exitCode, 1) << undone.out << undone.err;
    EXPECT_EQ(undone.err, "");
    EXPECT_TRUE(usersFile() == original_) << undone.out;
    ++orders;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(orders, 6);
}

INSTANTIATE_TEST_SUITE_P(, UndoOrder, ::testing::Values(Fixture::kOneWay, Fixture::kBothWays),
                         [](const ::testing::TestParamInfo<Fixture>& info) { return fixtureName(info.param); });

}  // namespace
