// A run and a preview on either side of the end of 32-bit time (2038-01-19 03:14:07 UTC),
// the clock set through the host's seam (host.now) in a child process, so that the
// 64-bit clock is tried in this process on every host, a 32-bit one included, without a
// preloaded fake clock. In the last hour before the end every decision is the one a
// 32-bit clock gives; in 2040 the cutoff lies in 2039 and last calls of 2039 and 2030 are
// dates like any other, while one in the future stays invalid.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafile/records.h"
#include "datafile/undo_journal.h"
#include "host/host.h"
#include "list/driver.h"
#include "purge/run_driver.h"
#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int64_t kLastHourOf32Bits = 2147482800;  // 2038-01-18 22:00:00 EST
constexpr int64_t kJune2040 = 2223388800;          // 2040-06-15 12:00:00 EDT

struct Caller {
  const char* name;
  const char* lastCall;
  bool deleted;  // by a delete pass with the defaults
};

// The clock of the child's run, read by the seam.
int64_t childNow = 0;

// Runs a program's whole command in a child process in the BBS directory dir, the clock
// at `now`, in the zone EST5EDT.
ChildResult runAt(const std::string& dir, int64_t now, int (*program)(int, char**), const char* name,
                  std::vector<std::string> arguments) {
  return runInChild([&] {
    if (::chdir(dir.c_str()) != 0 || ::setenv("TZ", "EST5EDT", 1) != 0) std::_Exit(100);
    childNow = now;
    host.now = [] { return childNow; };
    std::vector<std::string> words = {name};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::exit(program(static_cast<int>(words.size()), argv.data()));
  });
}

// The line of `text` that holds `part`, without its line end; empty where none does.
std::string lineWith(const std::string& text, const std::string& part) {
  const size_t at = text.find(part);
  if (at == std::string::npos) return "";
  const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  if (end > start && text[end - 1] == '\r') --end;
  return text.substr(start, end - start);
}

TEST(ClockPast2038, ARunDecidesAndJournalsByTheClockItIsGiven) {
  const struct {
    const char* name;
    int64_t now;
    const char* cutoffShown;
    std::vector<Caller> callers;
  } cases[] = {
      {"the last hour of 32 bits",
       kLastHourOf32Bits,
       "Sun Jan 18 00:00:00 2037",
       {{"Today", "01/18/138", false},
        {"Year Ago", "01/17/137", true},
        {"Past The End", "01/19/138", true},
        {"In 2039", "05/01/139", true}}},
      {"2040",
       kJune2040,
       "Thu Jun 16 00:00:00 2039",
       {{"July 2039", "07/01/139", false},
        {"May 2039", "05/01/139", true},
        {"March 2030", "03/04/130", true},
        {"Yesterday", "06/14/140", false},
        {"Past The End", "01/19/138", true},
        {"In The Future", "12/31/140", true},
        {"Blank", "", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<USERSDATA> users;
    std::string report;
    for (const Caller& caller : c.callers) {
      users.push_back(makeUser(caller.name, caller.lastCall, 10, false, false));
      if (caller.deleted)
        report += std::string(" ") + caller.name + " deleted (level 10), last call: " + caller.lastCall + "\r\n";
    }
    writeBbs(dir.path(), users);

    const ChildResult run = runAt(dir.path(), c.now, runQuintarr, "quintarr", {});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lineWith(run.out, "who haven't called since"), std::string("who haven't called since ") + c.cutoffShown);
    EXPECT_EQ(readFile(dir.file("QUINTARR.OUT")), report);
    const std::string file = readFile(dir.file("MWORK/USERS.DAT"));
    ASSERT_EQ(file.size(), users.size() * sizeof(USERSDATA));
    for (size_t i = 0; i < users.size(); ++i)
      EXPECT_EQ(isDeleted(recordFromBytes<USERSDATA>(file.substr(i * sizeof(USERSDATA), sizeof(USERSDATA)))),
                c.callers[i].deleted)
          << c.callers[i].name;

    // The journal's header holds the run's start time whole, as 64 bits.
    const std::string journal = readFile(dir.file("QUINTARR.UND"));
    ASSERT_GE(journal.size(), kJournalHeaderSize);
    const HeaderReading header = readJournalHeader(reinterpret_cast<const unsigned char*>(journal.data()));
    ASSERT_EQ(header.verdict, HeaderVerdict::kGood);
    EXPECT_EQ(header.header.startTime, c.now);
  }
}

// quintarr-list's preview in 2040: the cutoff of 2039, and the ages of 2039's and 2030's
// last calls counted from the clock it is given.
TEST(ClockPast2038, APreviewCountsAgesFromTheClockItIsGiven) {
  TempDir dir;
  writeBbs(dir.path(),
           {makeUser("July 2039", "07/01/139", 10, false, false), makeUser("May 2039", "05/01/139", 10, false, false),
            makeUser("March 2030", "03/04/130", 10, false, false), makeUser("Future", "12/31/140", 10, false, false)});
  const ChildResult preview = runAt(dir.path(), kJune2040, runList, "quintarr-list", {"--preview"});
  EXPECT_EQ(preview.exitCode, 0) << preview.err;
  EXPECT_EQ(lineWith(preview.out, "who haven't called since"), "who haven't called since Thu Jun 16 00:00:00 2039");
  const struct {
    const char* name;
    const char* row;
  } rows[] = {
      {"July 2039",
       "         1  July 2039                                     10  07/01/139          2039-07-01     350            "
       "       kept"},
      {"May 2039",
       "         2  May 2039                                      10  05/01/139          2039-05-01     411            "
       "       DELETE"},
      {"March 2030",
       "         3  March 2030                                    10  03/04/130          2030-03-04    3756            "
       "       DELETE"},
      {"Future",
       "         4  Future                                        10  12/31/140          invalid                       "
       "       DELETE"},
  };
  for (const auto& r : rows) EXPECT_EQ(lineWith(preview.out, r.name), r.row);
}

}  // namespace
