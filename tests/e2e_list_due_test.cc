// quintarr-list's due list against real Quintarr runs: the users it lists for the next
// seven days are exactly those that a run one to seven days later (the clock pinned
// there) deletes and today's run does not, each on the first day a run deletes it. In a
// zone east of UTC on a day that is already tomorrow there, and in zones with daylight
// saving across the day it starts and the day it ends, where a cutoff is not a local
// midnight and a day may make nobody due or two users at once.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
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
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int kNextDays = 7;

struct Zone {
  const char* name;
  const char* tz;
  int64_t now;      // today's moment; later runs are whole days of seconds on
  int64_t eastAtNow;  // seconds from UTC to local time at `now`
  int16_t days;     // the DAYS of the pass
};

void PrintTo(const Zone& zone, std::ostream* out) { *out << zone.name; }

// Each moment lies far enough from midnight that an hour of daylight saving cannot move
// a run k days on to another local day.
const Zone kZones[] = {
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

// The date of a moment shifted to local time, as YYYY-MM-DD, and as the BBS stores it.
std::string isoDate(int64_t local) {
  const time_t t = static_cast<time_t>(local);
  struct tm date;
  gmtime_r(&t, &date);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &date);
  return text;
}
std::string storedDate(int64_t local) {
  const time_t t = static_cast<time_t>(local);
  struct tm date;
  gmtime_r(&t, &date);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%d", date.tm_mon + 1, date.tm_mday, date.tm_year);
  return text;
}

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

struct Due {
  int inDays;
  std::string dueOn;
  bool operator==(const Due&) const = default;
};
void PrintTo(const Due& due, std::ostream* out) { *out << due.dueOn << " in " << due.inDays; }

class DueAgainstRunsTest : public ::testing::TestWithParam<Zone> {
 protected:
  // A user for each day from DAYS - 10 to DAYS + 3 days back, and beside them users
  // whom no run deletes or every run does, each with a last call among those days.
  void SetUp() override {
    const Zone& zone = GetParam();
    const int64_t today = zone.now + zone.eastAtNow;
    std::vector<USERSDATA> users;
    for (int back = zone.days - 10; back <= zone.days + 3; ++back)
      users.push_back(makeUser("Caller " + std::to_string(back) + " Days Back", storedDate(today - back * kDay), 10,
                               false, false));
    const std::string dueDay = storedDate(today - (zone.days - 2) * kDay);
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
    const Zone& zone = GetParam();
    const ChildResult run =
        runProgram(quintarrCommand({std::to_string(zone.days)}, dir_.path(), zone.now + later * kDay, zone.tz));
    EXPECT_LE(run.exitCode, 1) << run.err;
    const std::string users = readFile(dir_.file("MWORK/USERS.DAT"));
    std::vector<int> deleted;
    for (size_t at = 0; at + sizeof(USERSDATA) <= users.size(); at += sizeof(USERSDATA))
      if (isDeleted(recordFromBytes<USERSDATA>(users.substr(at, sizeof(USERSDATA)))) &&
          !isDeleted(recordFromBytes<USERSDATA>(original_.substr(at, sizeof(USERSDATA)))))
        deleted.push_back(static_cast<int>(at / sizeof(USERSDATA)) + 1);
    writeFile(dir_.file("MWORK/USERS.DAT"), original_);
    return deleted;
  }

  TempDir dir_;
  std::string original_;
};

TEST_P(DueAgainstRunsTest, TheDueListIsWhatTheRunsOfTheNextDaysDelete) {
  const Zone& zone = GetParam();
  const ChildResult listed = runProgram(
      programCommand(QUINTARR_LIST_BINARY, {"--due", std::to_string(kNextDays), "--json", std::to_string(zone.days)},
                     dir_.path(), zone.now, zone.tz));
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  std::map<int, Due> foretold;
  std::vector<int> order;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(jsonText(line, "type"), "due") << line;
    const int record = static_cast<int>(jsonNumber(line, "record"));
    order.push_back(record);
    foretold[record] = Due{static_cast<int>(jsonNumber(line, "inDays")), jsonText(line, "dueOn")};
  }
  // Record order, each once.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && foretold.size() == order.size()) << listed.out;

  std::map<int, Due> deleted;
  const std::vector<int> today = deletedBy(0);
  ASSERT_FALSE(today.empty());
  for (int later = 1; later <= kNextDays; ++later)
    for (const int record : deletedBy(later))
      if (std::find(today.begin(), today.end(), record) == today.end() && deleted.count(record) == 0)
        deleted[record] = Due{later, isoDate(zone.now + zone.eastAtNow + later * kDay)};
  EXPECT_EQ(foretold, deleted) << listed.out;
  // A user a day: about one due a day, as many as the days within an hour of daylight
  // saving.
  EXPECT_GE(deleted.size(), static_cast<size_t>(kNextDays - 1));
  EXPECT_LE(deleted.size(), static_cast<size_t>(kNextDays + 1));
}

INSTANTIATE_TEST_SUITE_P(, DueAgainstRunsTest, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<Zone>& info) { return std::string(info.param.name); });

}  // namespace
