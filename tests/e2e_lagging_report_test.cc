// End-to-end runs whose report is a FIFO with a reader that falls behind: the pipe fills
// up, and the run must wait for its reader as for a slow disk, losing no line and making
// no retries of its own meanwhile.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/bbs_files.h"
#include "tests/support/child_process.h"
#include "tests/support/pinned_clock.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kUsers = 3000;  // some 170 KB of report lines

// The reader of the FIFO is the test. It opens its end first, so that the run's open
// finds a reader, and makes the pipe one page, so that the run meets a full pipe after a
// few dozen lines, while its console (a file, written out when its 64 KiB buffer fills,
// before every pause, or at the end) has shown no progress line yet. It then reads
// nothing until the pipe is full and a while longer: a run that waits in its write, as
// for any file, has still shown no progress line, while one that took the full pipe for
// a failed write would have paused to retry it, and written out its console before the
// pause. Then the test reads to the end: every line of the report arrives, whole and in
// order.
TEST(LaggingReport, AReaderThatFallsBehindAPipesWorthGetsEveryLine) {
  TempDir dir;
  writeBbs(dir.path(), oldCallers(kUsers));
  const std::string fifo = dir.file("QUINTARR.OUT");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int pipeSize = ::fcntl(reader, F_SETPIPE_SZ, 4096);
  ASSERT_GT(pipeSize, 0);
  const std::string consolePath = dir.file("console");
  const int console = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  ASSERT_GE(console, 0);
  ProgramProcess run(quintarrCommand({}, dir.path(), kDecember22), {.in = kNullDevice, .out = console});
  ::close(console);

  // Full: too little room is left for another line, which goes in whole or not at all.
  constexpr int kLongestLine = 64;
  int waiting = 0;  // bytes in the pipe, unread
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pipeSize - waiting >= kLongestLine && !run.ended() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::ioctl(reader, FIONREAD, &waiting), 0);
  }
  ASSERT_LT(pipeSize - waiting, kLongestLine) << "the pipe never filled: " << waiting << " bytes in it";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(run.ended());
  EXPECT_EQ(readFile(consolePath).find("\r1 - Old Caller 1 deleted"), std::string::npos)
      << "the run paused while its reader fell behind";

  // From here on the reader keeps up, in reads that wait for the writer.
  ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_EQ(run.wait(), 1);
  std::string expected;
  for (int i = 1; i <= kUsers; ++i) expected += oldCallerReportLine(i);
  EXPECT_TRUE(report == expected) << report.size() << " bytes read of " << expected.size();
  EXPECT_NE(readFile(consolePath).find("\t3000 new deletions.\r\n"), std::string::npos);
}

}  // namespace
