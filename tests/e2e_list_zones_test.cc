// quintarr-list's preview and ages table in zones other than the one most tests run in,
// each beside real Quintarr runs in the same zone at the same moment: one east of UTC
// without daylight saving, on a day that is already tomorrow there, and one west of the
// usual zone with daylight saving, on a day that is still yesterday there. A zone read
// wrongly, or not read at all, moves a cutoff by a day and changes the decisions.
//
// And the due list beside real runs on the next days: the users it lists for the next
// seven days are exactly those that a run one to seven days later (the clock pinned
// there) deletes and today's run does not, each on the first day a run deletes it,
// without a keep list and with one, which the list and the runs both take. In a
// zone east of UTC on a day that is already tomorrow there, and in zones with daylight
// saving across the day it starts and the day it ends, where a cutoff is not a local
// midnight and a day may make nobody due or two users at once.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/program_texts.h"
#include "tests/support/temp_dir.h"

namespace {

// One user for every day from 2026-12-23 back to 1830 days before it, the user of record
// k + 1 having last called k days before 2026-12-23.
constexpr int kDaysBack = 1830;
constexpr int kUsers = kDaysBack + 1;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDecember23Utc = 1797984000;  // 2026-12-23 00:00:00 UTC

std::vector<USERSDATA> oneUserADay() {
  std::vector<USERSDATA> users;
  for (int k = 0; k <= kDaysBack; ++k)
    users.push_back(makeUser("Caller " + std::to_string(k) + " Days Back",
                             storedDate(kDecember23Utc / kSecondsPerDay - k), 10, false, false));
  return users;
}

struct Zone {
  const char* name;
  const char* tz;
  int64_t now;                       // the moment of every run
  const char* cutoff365;             // the cutoff a default run announces
  std::map<int, int> deletedAtDays;  // what a delete pass with DAYS deletes
};

void PrintTo(const Zone& zone, std::ostream* out) { *out << zone.name; }

// In Tokyo it is 2026-12-23 05:30 (kDecember22); a user whose last call is DAYS days
// back or later is kept. On the Pacific coast it is 2026-12-22 22:30, while it is
// already the 23rd in the usual zone. There a cutoff DAYS whole days of seconds before
// midnight in winter falls at 01:00 of a summer day (daylight saving), so the user of
// exactly DAYS days back is deleted as well after 60, 90 and 180 days.
const Zone kZones[] = {
    {"EastWithoutDaylightSaving",
     "JST-9",
     kDecember22,
     "Tue Dec 23 00:00:00 2025",
     {{30, 1800}, {60, 1770}, {90, 1740}, {180, 1650}, {365, 1465}, {730, 1100}, {1825, 5}}},
    {"WestWithDaylightSaving",
     "PST8PDT",
     kDecember22 + 10 * 3600,
     "Mon Dec 22 00:00:00 2025",
     {{30, 1799}, {60, 1770}, {90, 1740}, {180, 1650}, {365, 1464}, {730, 1099}, {1825, 4}}},
};

// The number after `key":` in a line of JSON, or -1; the text of a string member, or "".
long long jsonNumber(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 3));
}
std::string jsonText(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":\"");
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size() + 4;
  return line.substr(begin, line.find('"', begin) - begin);
}

// A number that follows `before` in text, or -1.
long long numberAfter(const std::string& text, const std::string& before) {
  const size_t at = text.find(before);
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + before.size()));
}

class ListZoneTest : public ::testing::TestWithParam<Zone> {
 protected:
  void SetUp() override {
    writeBbs(dir_.path(), oneUserADay());
    original_ = readFile(dir_.file("MWORK/USERS.DAT"));
  }
  ChildResult list(const std::vector<std::string>& args) {
    return runProgram(programCommand(QUINTARR_LIST_BINARY, args, dir_.path(), GetParam().now, GetParam().tz));
  }
  // A real run on the BBS as it was at the start, in the zone; the records it deleted
  // come in `deleted`, by number. The user file is put back as it was afterwards.
  ChildResult purge(int days, std::vector<int>& deleted) {
    const ChildResult run =
        runProgram(quintarrCommand({std::to_string(days)}, dir_.path(), GetParam().now, GetParam().tz));
    deleted = newlyDeleted(original_, readFile(dir_.file("MWORK/USERS.DAT")));
    writeFile(dir_.file("MWORK/USERS.DAT"), original_);
    return run;
  }

  TempDir dir_;
  std::string original_;
};

// The preview's decisions, record by record, its cutoff and its count are those of a
// real run in the same zone, for a cutoff in winter and one in summer.
TEST_P(ListZoneTest, ThePreviewDecidesAsARealRunInTheSameZone) {
  const Zone& zone = GetParam();
  for (const int days : {365, 180}) {
    SCOPED_TRACE(std::to_string(days) + " days");
    const ChildResult preview = list({"--preview", "--json", std::to_string(days)});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    std::vector<int> foretold;
    std::string summary;
    std::istringstream lines(preview.out);
    for (std::string line; std::getline(lines, line);) {
      if (jsonText(line, "type") == "summary") summary = line;
      if (jsonText(line, "outcome") == "delete") foretold.push_back(static_cast<int>(jsonNumber(line, "record")));
    }
    ASSERT_FALSE(summary.empty()) << preview.out.substr(0, 500);

    std::vector<int> deleted;
    const ChildResult run = purge(days, deleted);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(foretold, deleted);
    EXPECT_EQ(static_cast<int>(deleted.size()), zone.deletedAtDays.at(days));
    // The counts of the preview's summary are those of the run's.
    EXPECT_EQ(jsonNumber(summary, "newDeletions"), static_cast<long long>(deleted.size()));
    EXPECT_EQ(numberAfter(run.out, "\t0 were already deleted.\r\n\t"), static_cast<long long>(deleted.size()));
    EXPECT_EQ(jsonNumber(summary, "realUsers"), numberAfter(run.out, "Total number of real users -- "));
    const std::string cutoff = jsonText(summary, "cutoff");
    EXPECT_NE(run.out.find("who haven't called since " + cutoff + "\r\n"), std::string::npos) << cutoff;
    if (days == 365) {
      EXPECT_EQ(cutoff, zone.cutoff365);
    }
  }
}

// Each row of the ages table counts what a real delete pass with that many days, in the
// same zone, deletes.
TEST_P(ListZoneTest, TheAgesTableCountsWhatRealRunsInTheSameZoneDelete) {
  const Zone& zone = GetParam();
  const ChildResult ages = list({"--ages"});
  ASSERT_EQ(ages.exitCode, 0) << ages.err;
  EXPECT_NE(ages.out.find(" " + std::to_string(kUsers) + " users in the window"), std::string::npos) << ages.out;
  std::map<int, int> rows;
  std::istringstream lines(ages.out);
  for (std::string line; std::getline(lines, line);) {
    int days = 0, users = 0;
    if (std::sscanf(line.c_str(), " %d %d %*d%%", &days, &users) == 2) rows[days] = users;
  }
  EXPECT_EQ(rows, zone.deletedAtDays) << ages.out;
  for (const auto& [days, users] : rows) {
    SCOPED_TRACE(std::to_string(days) + " days");
    std::vector<int> deleted;
    const ChildResult run = purge(days, deleted);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(static_cast<int>(deleted.size()), users);
    EXPECT_EQ(numberAfter(run.out, "Total number of real users -- "), kUsers);
  }
}

INSTANTIATE_TEST_SUITE_P(, ListZoneTest, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<Zone>& info) { return std::string(info.param.name); });

// ---- the due list beside the runs of the next days -------------------------------------

constexpr int kNextDays = 7;

struct DueZone {
  const char* name;
  const char* tz;
  int64_t now;        // today's moment; later runs are whole days of seconds on
  int64_t eastAtNow;  // seconds from UTC to local time at `now`
  int16_t days;       // the DAYS of the pass
};

void PrintTo(const DueZone& zone, std::ostream* out) { *out << zone.name; }

// Each moment lies far enough from midnight that an hour of daylight saving cannot move
// a run k days on to another local day.
const DueZone kDueZones[] = {
    // 2026-12-23 05:30 in Tokyo, 2026-12-22 in UTC.
    {"EastWithoutDaylightSaving", "JST-9", 1797971400, 9 * 3600, 30},
    // 2027-04-01 12:00 EST; daylight saving starts on 2027-04-04, and 160 days back it
    // ended on 2026-10-25.
    {"WestAcrossTheStartOfDaylightSaving", "EST5EDT", 1806598800, -5 * 3600, 160},
    // The same days at 12:00 in Moscow, three hours east, with daylight saving.
    {"EastAcrossTheStartOfDaylightSaving", "MSK-3MSD", 1806570000, 3 * 3600, 160},
    // 2027-10-28 12:00 EDT; daylight saving ends on 2027-10-31, and 180 days back it
    // had started on 2027-04-04.
    {"WestAcrossTheEndOfDaylightSaving", "EST5EDT", 1824739200, -4 * 3600, 180},
};

struct Due {
  int inDays;
  std::string dueOn;
  bool operator==(const Due&) const = default;
};
void PrintTo(const Due& due, std::ostream* out) { *out << due.dueOn << " in " << due.inDays; }

class DueAgainstRunsTest : public ::testing::TestWithParam<DueZone> {
 protected:
  // A user for each day from DAYS - 10 to DAYS + 3 days back, and beside them users
  // whom no run deletes or every run does, each with a last call among those days.
  void SetUp() override {
    const DueZone& zone = GetParam();
    const int64_t today = (zone.now + zone.eastAtNow) / kSecondsPerDay;
    std::vector<USERSDATA> users;
    for (int back = zone.days - 10; back <= zone.days + 3; ++back)
      users.push_back(
          makeUser("Caller " + std::to_string(back) + " Days Back", storedDate(today - back), 10, false, false));
    const std::string dueDay = storedDate(today - (zone.days - 2));
    users.push_back(makeUser("Locked Out", dueDay, 10, true, false));
    users.push_back(makeUser("Deleted Already", dueDay, 10, false, true));
    users.push_back(makeUser("Above The Window", dueDay, 40, false, false));
    users.push_back(makeUser("At The Bottom Of It", dueDay, 0, false, false));
    users.push_back(makeUser("Never Called", "", 10, false, false));
    users.push_back(makeUser("No Date", "someday", 10, false, false));
    writeBbs(dir_.path(), users);
    original_ = readFile(dir_.file("MWORK/USERS.DAT"));
  }

  // The records that a real run `later` days from now deletes from the BBS as it was;
  // the user file put back afterwards.
  std::vector<int> deletedBy(int later) {
    const DueZone& zone = GetParam();
    const ChildResult run = runProgram(
        quintarrCommand({std::to_string(zone.days)}, dir_.path(), zone.now + later * kSecondsPerDay, zone.tz));
    EXPECT_LE(run.exitCode, 1) << run.err;
    const std::vector<int> deleted = newlyDeleted(original_, readFile(dir_.file("MWORK/USERS.DAT")));
    writeFile(dir_.file("MWORK/USERS.DAT"), original_);
    return deleted;
  }

  // The due list for the next days, each user with its day, checked against what the
  // runs of today and of those days delete.
  std::map<int, Due> dueAgainstRuns() {
    const DueZone& zone = GetParam();
    const ChildResult listed = runProgram(
        programCommand(QUINTARR_LIST_BINARY, {"--due", std::to_string(kNextDays), "--json", std::to_string(zone.days)},
                       dir_.path(), zone.now, zone.tz));
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(withoutUserFileLine(listed.err, "quintarr-list"), "");
    std::map<int, Due> foretold;
    std::vector<int> order;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(jsonText(line, "type"), "due") << line;
      const int record = static_cast<int>(jsonNumber(line, "record"));
      order.push_back(record);
      foretold[record] = Due{static_cast<int>(jsonNumber(line, "inDays")), jsonText(line, "dueOn")};
    }
    // Record order, each once.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && foretold.size() == order.size()) << listed.out;

    std::map<int, Due> deleted;
    const std::vector<int> today = deletedBy(0);
    EXPECT_FALSE(today.empty());
    for (int later = 1; later <= kNextDays; ++later)
      for (const int record : deletedBy(later))
        if (std::find(today.begin(), today.end(), record) == today.end() && deleted.count(record) == 0)
          deleted[record] = Due{later, isoDate((zone.now + zone.eastAtNow) / kSecondsPerDay + later)};
    EXPECT_EQ(foretold, deleted) << listed.out;
    return foretold;
  }

  TempDir dir_;
  std::string original_;
};

TEST_P(DueAgainstRunsTest, TheDueListIsWhatTheRunsOfTheNextDaysDelete) {
  const DueZone& zone = GetParam();
  const std::map<int, Due> due = dueAgainstRuns();
  // A user a day: about one due a day, as many as the days within an hour of daylight
  // saving.
  EXPECT_GE(due.size(), static_cast<size_t>(kNextDays - 1));
  EXPECT_LE(due.size(), static_cast<size_t>(kNextDays + 1));

  // With a keep list, which the runs take as the list does: one user due kept by its
  // record number, one by its name, and the others due as before.
  const int byNumber = 10, byName = 7;  // the users of DAYS - 1 and DAYS - 4 days back
  ASSERT_TRUE(due.count(byNumber) == 1 && due.count(byName) == 1);
  writeFile(dir_.file("MWORK/QUINTARR.KEP"), "; kept by the sysop\n#" + std::to_string(byNumber) + "\ncaller " +
                                                 std::to_string(zone.days - 4) + " days back\n");
  std::map<int, Due> notKept = due;
  notKept.erase(byNumber);
  notKept.erase(byName);
  EXPECT_EQ(dueAgainstRuns(), notKept);
}

INSTANTIATE_TEST_SUITE_P(, DueAgainstRunsTest, ::testing::ValuesIn(kDueZones),
                         [](const ::testing::TestParamInfo<DueZone>& info) { return std::string(info.param.name); });

}  // namespace
