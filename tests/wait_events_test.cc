// The waits of the file layer as its listeners hear of them: every wait (an open, a
// region lock, a read, a write) told pause by pause and once more when it is over, with
// what is waited for, the region, the attempt and when the wait began; and the console
// written out before each pause.

#include "host/wait_events.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "console/standard_output.h"
#include "datafile/datafile.h"
#include "host/host.h"
#include "host/stop_signals.h"
#include "share/shared_file.h"
#include "tests/support/child_process.h"
#include "tests/support/four_record_file.h"
#include "tests/support/region_lock.h"

namespace {

struct Heard {
  WaitEvent event;
  std::string path;  // event.path, kept beyond the call
};

std::vector<Heard> heard;

// Keeps every event it hears in `heard`.
class Recorder final : public WaitListenerOf<Recorder> {
 public:
  void heard(const WaitEvent& event) { ::heard.push_back({event, event.path ? event.path : ""}); }
};
Recorder record;

class WaitEventsTest : public FourRecordFileTest {
 protected:
  void SetUp() override {
    FourRecordFileTest::SetUp();
    heard.clear();
    listenToWaits(record);
  }
  void TearDown() override { stopListeningToWaits(record); }
};

using Record = std::array<char, kRecord>;

SharedFile openData() { return sharedOpen("DATA.DAT", "r+b", kDenyNone); }

struct WaitCase {
  const char* name;
  // Provokes the wait through the file layer, with the test's recording host.
  std::function<void(RecordingHost& calls, const std::string& dataPath)> provoke;
  WaitFor what;
  int64_t start;
  uint32_t length;
  const char* path;
  int pauses;
  bool heldByOther;
};

void PrintTo(const WaitCase& c, std::ostream* out) { *out << c.name; }

class EveryWait : public WaitEventsTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(EveryWait, IsToldPauseByPauseAndOnceMoreWhenItIsOver) {
  const WaitCase& c = GetParam();
  checkShare();
  const int64_t before = host.monotonicMillis();
  c.provoke(calls, dataPath());
  const int64_t after = host.monotonicMillis();

  ASSERT_EQ(calls.callsOf('P'), c.pauses);
  ASSERT_EQ(heard.size(), 2u * c.pauses + 1);
  for (size_t i = 0; i < heard.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    const WaitEvent& e = heard[i].event;
    const bool over = i + 1 == heard.size();
    EXPECT_EQ(e.stage, over ? WaitStage::kOver : i % 2 == 0 ? WaitStage::kPause : WaitStage::kPaused);
    EXPECT_EQ(e.attempt, over ? c.pauses : static_cast<int>(i / 2 + 1));
    EXPECT_EQ(e.what, c.what);
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.length, c.length);
    EXPECT_EQ(heard[i].path, c.path);
    EXPECT_EQ(e.heldByOther, c.heldByOther);
    // One wait, one beginning: when its first attempt failed.
    EXPECT_EQ(e.sinceMillis, heard[0].event.sinceMillis);
  }
  EXPECT_GE(heard[0].event.sinceMillis, before);
  EXPECT_LE(heard[0].event.sinceMillis, after);
}

const WaitCase kWaits[] = {
    {"OpenRefusedThreeTimes",
     [](RecordingHost& calls, const std::string&) {
       calls.setFaults({fails('O', EMFILE).between(1, 3)});
       EXPECT_TRUE(sharedOpen("DATA.DAT", "r+b", kDenyNone).isOpen());
     },
     WaitFor::kOpen, 0, 0, "DATA.DAT", 3, false},
    {"RecordHeldByAnotherOwnerUntilTheThirdPause",
     [](RecordingHost& calls, const std::string& dataPath) {
       SharedFile stream = openData();
       RegionHolder holder(dataPath, kThird, kRecord);
       ASSERT_TRUE(holder.held());
       calls.afterPause([&holder](int pause) {
         if (pause == 3) holder.release();
       });
       ASSERT_TRUE(stream.seek(kThird));
       Record buffer;
       EXPECT_EQ(lockedRead(buffer.data(), kRecord, 1, stream).status, TransferStatus::kDone);
     },
     WaitFor::kLock, kThird, kRecord, "", 3, true},
    {"RecordHeldThroughEveryAttempt",
     [](RecordingHost&, const std::string& dataPath) {
       SharedFile stream = openData();
       RegionHolder holder(dataPath, kThird + 10, 1);
       ASSERT_TRUE(holder.held());
       ASSERT_TRUE(stream.seek(kThird));
       Record buffer{};
       EXPECT_EQ(lockedWrite(buffer.data(), kRecord, 1, stream).status, TransferStatus::kLockHeld);
     },
     WaitFor::kLock, kThird, kRecord, "", kAttemptLimit, true},
    {"LocksRefusedOnce",
     [](RecordingHost& calls, const std::string&) {
       SharedFile stream = openData();
       // Both kinds of lock refused on the first attempt, as when the lock table is full.
       calls.setFaults({fails('L', ENOLCK).between(1, 2)});
       ASSERT_TRUE(stream.seek(kThird));
       Record buffer;
       EXPECT_EQ(lockedRead(buffer.data(), kRecord, 1, stream).status, TransferStatus::kDone);
     },
     WaitFor::kLock, kThird, kRecord, "", 1, false},
    {"WriteFailingTwice",
     [](RecordingHost& calls, const std::string&) {
       SharedFile stream = openData();
       calls.setFaults({fails('W', EIO).between(1, 2)});
       ASSERT_TRUE(stream.seek(kThird));
       Record buffer{};
       EXPECT_EQ(lockedWrite(buffer.data(), kRecord, 1, stream).status, TransferStatus::kDone);
     },
     WaitFor::kWrite, kThird, kRecord, "", 2, false},
    {"RecordReadFailingTwice",
     [](RecordingHost& calls, const std::string&) {
       DATAFILE<Record> file;
       file.open("DATA.DAT");
       calls.setFaults({fails('R', EIO).between(1, 2)});
       EXPECT_TRUE(file.readRecord(3));
       EXPECT_EQ(file.record[0], 'C');
     },
     WaitFor::kRead, kThird, kRecord, "", 2, false},
};

INSTANTIATE_TEST_SUITE_P(, EveryWait, ::testing::ValuesIn(kWaits),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  // Provokes a wait that would go on for many pauses; true when it gave up, as it must.
  std::function<bool(RecordingHost& calls, const std::string& dataPath)> provoke;
  // Whether the stop signal comes before the first failed attempt rather than at the end
  // of the first pause.
  bool stopBefore;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class AStopCutsShort : public WaitEventsTest, public ::testing::WithParamInterface<StopCase> {};

// A stop signal cuts short every wait of the file layer: once it has come, no pause is
// begun and the attempts are given up, whatever they wait for, so that the run ends at
// once, not after its sixty pauses.
TEST_P(AStopCutsShort, EveryWaitOfTheFileLayer) {
  const StopCase& c = GetParam();
  const ChildResult child = runInChild([this, &c] {
    catchStopSignals();
    checkShare();
    if (c.stopBefore) std::raise(SIGTERM);
    calls.afterPause([](int) { std::raise(SIGTERM); });
    const bool gaveUp = c.provoke(calls, dataPath());
    std::printf("gave up %d, pauses %d, heard %zu", gaveUp, calls.callsOf('P'), heard.size());
  });
  EXPECT_EQ(child.exitCode, 0) << child.err;
  // The one pause during which the signal came, told as it began, as it ended, and as
  // the wait was over; none at all once it had come.
  EXPECT_EQ(child.out, c.stopBefore ? "gave up 1, pauses 0, heard 0" : "gave up 1, pauses 1, heard 3");
}

// A read of a record another description holds, which a stop must cut short.
bool readOfAHeldRecordStops(RecordingHost&, const std::string& dataPath) {
  SharedFile stream = openData();
  RegionHolder holder(dataPath, kThird, kRecord);
  Record buffer;
  return holder.held() && stream.seek(kThird) &&
         lockedRead(buffer.data(), kRecord, 1, stream).status == TransferStatus::kStopped;
}

const StopCase kStops[] = {
    {"OpenRefused",
     [](RecordingHost& calls, const std::string&) {
       calls.setFaults({fails('O', EMFILE).from(1)});
       return !sharedOpen("DATA.DAT", "r+b", kDenyNone).isOpen();
     },
     false},
    {"RecordHeld", readOfAHeldRecordStops, false},
    {"RecordHeldWhenTheStopCameBefore", readOfAHeldRecordStops, true},
    {"RecordWriteFailing",
     [](RecordingHost& calls, const std::string&) {
       SharedFile stream = openData();
       calls.setFaults({fails('W', ENOSPC).from(1)});
       Record buffer{};
       return stream.seek(kThird) &&
              lockedWrite(buffer.data(), kRecord, 1, stream).status == TransferStatus::kWriteFailed;
     },
     false},
    {"RecordReadFailing",
     [](RecordingHost& calls, const std::string&) {
       DATAFILE<Record> file;
       file.open("DATA.DAT");
       calls.setFaults({fails('R', EIO).from(1)});
       return !file.readRecord(3);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(, AStopCutsShort, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A transfer that gets its lock at once and an open that succeeds make no wait to tell.
TEST_F(WaitEventsTest, NothingIsToldWhenNothingIsWaitedFor) {
  checkShare();
  SharedFile stream = openData();
  ASSERT_TRUE(stream.seek(kThird));
  Record buffer;
  EXPECT_EQ(lockedRead(buffer.data(), kRecord, 1, stream).status, TransferStatus::kDone);
  EXPECT_EQ(calls.callsOf('P'), 0);
  EXPECT_TRUE(heard.empty());
}

// A listener that stops listening hears of no more waits; one added twice hears once.
TEST_F(WaitEventsTest, AListenerIsToldOnceAndNoMoreOnceItStops) {
  listenToWaits(record);
  {
    FileWait wait(WaitFor::kWrite, 5, 6);
    EXPECT_TRUE(wait.pauseAfterFailedAttempt());
  }
  EXPECT_EQ(heard.size(), 3u);
  stopListeningToWaits(record);
  {
    FileWait wait(WaitFor::kWrite, 5, 6);
    EXPECT_TRUE(wait.pauseAfterFailedAttempt());
  }
  EXPECT_EQ(heard.size(), 3u);
}

// The console, once started, writes out what it holds before the file layer pauses, so
// that a sysop watching a pipe or a file sees where the program waits.
TEST_F(WaitEventsTest, TheConsoleIsWrittenOutBeforeEveryPause) {
  const ChildResult child = runInChild([this] {
    startConsole();
    std::vector<size_t> pendingAtPause;
    calls.afterPause([&pendingAtPause](int) { pendingAtPause.push_back(consoleHeld()); });
    calls.setFaults({fails('O', EBUSY).between(1, 2)});
    writeOutput("shown before the wait");
    const bool opened = openData().isOpen();
    std::fprintf(stderr, "opened %d, pauses %zu, pending at them %zu %zu", opened, pendingAtPause.size(),
                 pendingAtPause.empty() ? 99 : pendingAtPause.front(),
                 pendingAtPause.empty() ? 99 : pendingAtPause.back());
  });
  EXPECT_EQ(child.exitCode, 0);
  EXPECT_EQ(child.out, "shown before the wait");
  EXPECT_EQ(child.err, "opened 1, pauses 2, pending at them 0 0");
}

}  // namespace
