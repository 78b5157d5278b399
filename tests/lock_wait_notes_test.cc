// The notes on a long wait for a record that a node holds, timed through the host's
// monotonic clock: a test clock that moves only with the pauses, so that a wait of
// twenty minutes takes no time and its notes fall on the second they are due, however
// busy the machine is. The pass waits for record 3 of DATA.DAT, held by another owner
// until the pause given, over rounds of attempts with a reopen between them.

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "datafile/datafile.h"
#include "datafile/fatal_error.h"
#include "host/host.h"
#include "host/wait_events.h"
#include "purge/lock_wait_log.h"
#include "purge/pass_lines.h"
#include "tests/support/child_process.h"
#include "tests/support/four_record_file.h"
#include "tests/support/region_lock.h"

namespace {

// The test clock, in the child, and the holder let go at its pause.
int64_t clockMillis = 0;
int releaseAtPause = 0;
int pausesMade = 0;
RegionHolder* holder = nullptr;

int64_t testClock() { return clockMillis; }

void pauseOnTheTestClock(unsigned millis) {
  clockMillis += millis;
  if (++pausesMade == releaseAtPause) holder->release();
}

struct NoteCase {
  const char* name;
  int heldForPauses;  // the record is let go at the end of this pause
  const char* notes;  // what standard error gets
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

class LockWaitNotesTest : public FourRecordFileTest {
 protected:
  // Reads record 3 while another owner holds it to the end of pause `heldForPauses`,
  // with `listener` listening; what the child wrote.
  ChildResult waitForTheRecord(WaitListener& listener, int heldForPauses) {
    return runInChild([this, &listener, heldForPauses] {
      host.monotonicMillis = testClock;
      host.pause = pauseOnTheTestClock;
      RegionHolder held(dataPath(), kThird, kRecord);
      if (!held.held()) std::_Exit(99);
      holder = &held;
      releaseAtPause = heldForPauses;
      checkShare();
      DATAFILE<Record> file;
      file.open("DATA.DAT");
      const ListeningToWaits listening(listener);
      if (!file.readRecord(3) || file.record[0] != 'C') std::_Exit(98);
    });
  }

  using Record = std::array<char, kRecord>;
};

class LockWaitNotes : public LockWaitNotesTest, public ::testing::WithParamInterface<NoteCase> {};

// On standard error, for a log: once the wait has lasted a minute, and every ten minutes
// after that, with the seconds waited; the rounds of attempts between the reopens of the
// file are one wait.
TEST_P(LockWaitNotes, OnStandardErrorAfterAMinuteAndEveryTenMinutes) {
  LockWaitLog log;
  const ChildResult child = waitForTheRecord(log, GetParam().heldForPauses);
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.out, "");
  EXPECT_EQ(child.err, GetParam().notes);
}

const NoteCase kNotes[] = {
    {"LetGoJustBeforeAMinute", 59, ""},
    {"LetGoAtAMinute", 60, "quintarr: record 3: waiting for a node to let go of it (60 s)\r\n"},
    {"LetGoBeforeElevenMinutes", 659, "quintarr: record 3: waiting for a node to let go of it (60 s)\r\n"},
    {"LetGoAfterTwentyOneMinutes", 1261,
     "quintarr: record 3: waiting for a node to let go of it (60 s)\r\n"
     "quintarr: record 3: waiting for a node to let go of it (660 s)\r\n"
     "quintarr: record 3: waiting for a node to let go of it (1260 s)\r\n"},
};

INSTANTIATE_TEST_SUITE_P(, LockWaitNotes, ::testing::ValuesIn(kNotes),
                         [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// On the progress line of a terminal: once the wait has lasted more than two seconds,
// after every pause, and cleared once it is over; on a terminal without escape
// sequences the note and the clearing are blanks to the width of a line.
TEST_F(LockWaitNotesTest, OnTheProgressLineAfterTwoSecondsUntilTheWaitIsOver) {
  const std::string padded(29, ' ');  // to 79 columns
  const std::string blankLine = std::string(79, ' ') + "\r";
  for (const auto& [heldFor, shown] :
       {std::pair<int, std::string>{2, ""},
        {4, "\rrecord 3: waiting for a node to let go of it (3 s)" + padded +
                "\rrecord 3: waiting for a node to let go of it (4 s)" + padded + "\r" + blankLine}}) {
    SCOPED_TRACE(heldFor);
    LockWaitLine line;
    const ChildResult child = waitForTheRecord(line, heldFor);
    EXPECT_EQ(child.exitCode, 0);
    EXPECT_EQ(child.out, shown);
    EXPECT_EQ(child.err, "");
  }
}

}  // namespace
